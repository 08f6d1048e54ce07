#pragma once
// Masking gain ramps of the amplifier ports, in steps of 1 dB:
//  - fast: after a page, or at start-up, the noise comes back 10 dB below
//    its gain and climbs 1 dB per period (30 s) back to it;
//  - scheduled: on command the gain moves up or down by a number of dB
//    spread evenly over a number of minutes, within -62..0 dB.
// (The slow ramp needs no timer: its step is the "start-ramp" command.)
//
// A ramp's next step falls due on the clock seam; the run loop calls the
// Service functions once per pass and they make the steps that are due.
// There are no timer threads and no flags: a ramp stopped or replaced
// never takes a stale step, and nothing is left to release.
//
// Main thread only, like the SoundMasking records it changes.
#include "SoundMasking.h"
#include "platform/Clock.h"

#include <array>
#include <string>

class MaskingRamps {
public:
	// What the amplifier gives the ramps.
	class Outputs {
	public:
		// Sets the port's output gain in dB at once.
		virtual void AdjustSync(int gain, unsigned port) = 0;
		// Masking paused on the port (a page or a pause command).
		virtual bool IsPaused(unsigned port) const = 0;

	protected:
		~Outputs() = default;
	};

	// Fast-ramp steps below the gain it climbs back to.
	static constexpr int kFastRampRangeDB = 10;

	MaskingRamps(SoundMasking& sm, Outputs& outputs) : sm_(sm), outputs_(outputs) {}

	// Sets the output 10 dB below the port's current gain; the first step
	// follows one period later.
	void StartFastRamp(unsigned port);
	void DeleteFastRampTimer(unsigned port);
	bool IsFastRampRunning(unsigned port) const { return valid(port) && fast_[port - 1].armed; }
	// Seconds per fast step; 0 once the ramp has finished.
	unsigned GetFastRampPeriod(unsigned port) const { return valid(port) ? frp_[port - 1] : 0; }

	// Replaces any scheduled ramp of the port. False when refused (masking
	// not enabled on the port) or when the ramp ended at once (nothing to
	// ramp, or too little time for one step per dB: the gain then goes to
	// the target at once).
	bool StartScheduledRamp(unsigned port, const std::string& direction, unsigned minutes, int dB);
	void DeleteScheduledRampTimer(unsigned port);
	bool IsScheduledRampRunning(unsigned port) const { return valid(port) && scheduled_[port - 1].armed; }

	// One step of each ramp of the port that is due; true when one was.
	bool ServiceFastRamp(unsigned port);
	bool ServiceScheduledRamp(unsigned port);

private:
	struct Timer {
		bool armed = false;
		platform::Clock::TimePoint due{};
	};

	static bool valid(unsigned port) { return port >= 1 && port <= SoundMasking::kMaxPorts; }
	static void arm(Timer& t, unsigned seconds);
	static bool due(const Timer& t);
	void IncrementFastRamp(unsigned port);
	void ScheduledRampChange(unsigned port);

	SoundMasking& sm_;
	Outputs& outputs_;
	std::array<Timer, SoundMasking::kMaxPorts> fast_{};
	std::array<Timer, SoundMasking::kMaxPorts> scheduled_{};
	std::array<unsigned, SoundMasking::kMaxPorts> frp_{};
};
