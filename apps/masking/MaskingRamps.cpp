/*
 * Moves a port's gain in 1 dB steps on two polled timers per port: a step is made when the Service
 * function is called at or after the due time. Starting a ramp stores its gains in the
 * SoundMasking record and arms the timer; each step reads them back, sets the output and arms the
 * timer again. The fast ramp changes the output alone and climbs towards the current gain, while
 * the scheduled ramp moves the current gain itself.
 */
#include "MaskingRamps.h"

#include <algorithm>
#include <chrono>

namespace {

std::string num(long long v)
{
	return std::to_string(v);
}

}  // namespace

void MaskingRamps::arm(Timer& t, unsigned seconds)
{
	// The period counts from now, not from the previous due time, so a late pass delays the later
	// steps instead of bunching them.
	t.armed = true;
	t.due = platform::clock().now() + std::chrono::seconds(seconds);
}

bool MaskingRamps::due(const Timer& t)
{
	return t.armed && platform::clock().now() >= t.due;
}

void MaskingRamps::StartFastRamp(unsigned port)
{
	if (!valid(port))
		return;
	// From a gain of -20 dB the output drops to -30 dB. Steps every 30 s bring it back to -20 dB
	// after 300 s, and the pass at 330 s finds nothing left to climb and ends the ramp.
	const int start = sm_.GetCurrentGain(port) - kFastRampRangeDB;
	frp_[port - 1] = SoundMasking::ComputeFastRampPeriod(port);
	outputs_.AdjustSync(start, port);
	sm_.SetTempFastRampGain(start, port);
	arm(fast_[port - 1], frp_[port - 1]);
}

void MaskingRamps::DeleteFastRampTimer(unsigned port)
{
	if (!valid(port))
		return;
	LogSoundMasking("Delete fast ramp timer for port " + num(port));
	fast_[port - 1].armed = false;
}

bool MaskingRamps::ServiceFastRamp(unsigned port)
{
	if (!valid(port) || !due(fast_[port - 1]))
		return false;
	LogSoundMasking("Fast ramp update for port " + num(port));
	IncrementFastRamp(port);
	return true;
}

void MaskingRamps::IncrementFastRamp(unsigned port)
{
	Timer& t = fast_[port - 1];
	t.armed = false;
	const int temp = sm_.GetTempFastRampGain(port);
	// The goal is read afresh at each step, so a gain changed during the ramp moves its end.
	if (temp < sm_.GetCurrentGain(port)) {
		const int next = temp + 1;
		LogSoundMasking("Incrementing pink noise volume for sound masking to " + num(next));
		outputs_.AdjustSync(next, port);
		arm(t, frp_[port - 1]);
		sm_.SetTempFastRampGain(next, port);
		return;
	}
	LogSoundMasking("Finished pink noise volume for sound masking at " + num(temp));
	frp_[port - 1] = 0;
}

bool MaskingRamps::StartScheduledRamp(unsigned port, const std::string& direction, unsigned minutes, int dB)
{
	LogSoundMasking("Start scheduled ramp");
	if (!valid(port))
		return false;
	// The old ramp goes before the enabled check, so a refused request stops it as well.
	DeleteScheduledRampTimer(port);
	if (!sm_.IsEnabled(port)) {
		LogSoundMasking("  Sound masking is not enabled for port " + num(port) + ", cannot schedule a ramp");
		return false;
	}
	const long long lowest = SoundMasking::MIN_SOUND_MASKING_VOLUME;
	long long current = sm_.GetCurrentGain(port);
	long long target = direction == "up" ? current + dB : direction == "down" ? current - dB : 0;
	// Both ends are held within -62..0 dB: 10 dB down from -60 dB becomes a ramp of 2 dB to -62
	// dB.
	current = std::clamp(current, lowest, 0LL);
	target = std::clamp(target, lowest, 0LL);
	sm_.SetTargetScheduledRampGain(static_cast<int>(target), port);
	sm_.SetTempScheduledRampGain(static_cast<int>(current), port);

	const unsigned long long delta = static_cast<unsigned long long>(current > target ? current - target : target - current);
	const unsigned long long duration = static_cast<unsigned long long>(minutes) * 60;
	// Whole seconds, rounded down: 7 dB in 1 minute gives 60 / 7 = 8 s a step, 56 s in all. 62 dB
	// in 1 minute gives 0, which is handled below as a jump.
	const unsigned period = delta ? static_cast<unsigned>(duration / delta) : 0;
	LogSoundMasking("  Gain delta: " + num(static_cast<long long>(delta)));
	LogSoundMasking("  Duration: " + num(static_cast<long long>(duration)) + " s");
	LogSoundMasking("  Period: " + num(period) + " s");
	sm_.SetScheduledRampPeriod(period, port);
	if (delta == 0) {
		LogSoundMasking(" Met target scheduled ramp gain of " + num(target));
		return false;
	}
	if (period == 0) {
		// Less than a second per dB: the ramp is over as soon as it starts.
		LogSoundMasking(" Scheduled ramp for port " + num(port) + " too short for steps, gain set to " + num(target));
		sm_.SetTempScheduledRampGain(static_cast<int>(target), port);
		sm_.SetCurrentGain(static_cast<int>(target), port);
		outputs_.AdjustSync(static_cast<int>(target), port);
		return false;
	}
	arm(scheduled_[port - 1], period);
	return true;
}

void MaskingRamps::DeleteScheduledRampTimer(unsigned port)
{
	if (valid(port))
		scheduled_[port - 1].armed = false;
}

bool MaskingRamps::ServiceScheduledRamp(unsigned port)
{
	if (!valid(port) || !due(scheduled_[port - 1]))
		return false;
	ScheduledRampChange(port);
	return true;
}

void MaskingRamps::ScheduledRampChange(unsigned port)
{
	Timer& t = scheduled_[port - 1];
	const std::string n = num(port);
	LogSoundMasking("Scheduled ramp change, port " + n);
	const int temp = sm_.GetTempScheduledRampGain(port);
	const int target = sm_.GetTargetScheduledRampGain(port);
	// While paused, the timer is armed again without a step, so the ramp ends later by the periods
	// spent waiting.
	if (outputs_.IsPaused(port)) {
		LogSoundMasking("Scheduled ramp for port " + n + " is paused, fall through");
		arm(t, sm_.GetScheduledRampPeriod(port));
		return;
	}
	if (temp == target) {
		LogSoundMasking(" Met target scheduled ramp gain of " + num(target));
		t.armed = false;
		return;
	}
	const int next = target < temp ? temp - 1 : temp + 1;
	LogSoundMasking(std::string(target < temp ? " Decreasing" : " Increasing") + " gain from " + num(temp) + " to " +
			num(next) + " to match " + num(target));
	sm_.SetTempScheduledRampGain(next, port);
	sm_.SetCurrentGain(next, port);
	outputs_.AdjustSync(next, port);
	arm(t, sm_.GetScheduledRampPeriod(port));
}
