// Sound masking on the amplifier outputs: the port's DSP strip switches
// between normal audio and the masking noise, a page pauses it and its end
// brings it back with a fast ramp; the run loop serves the FIFOs, queued
// MQTT commands and ramps once per pass.
#include "TwinAmp.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include "ConfigFile.h"
#include "GainController.h"
#include "KorvaneConfiguration.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "zeltadsp/AmpChannel.h"
#include "LogSink.h"

namespace {
// In this part it only echoes the contents of a saved ramp file, on units with chatty masking; the
// other messages go through LogSoundMasking or LoggerManager.
const ModuleLog kLog{"twXXX"};
}  // namespace

namespace {

// Takes long long so that unsigned ports and negative gains both convert without wrapping.
std::string num(long long v)
{
	return std::to_string(v);
}

// Argument `i` (from 0) of a command as a number; the intake passes only checked
// decimal numbers on, so `fallback` is for a missing word.
long long wordNumber(const std::vector<std::string>& words, size_t i, long long fallback)
{
	// std::from_chars leaves v untouched when the word holds no number or one out of range, so the
	// fallback also stands there. With words {"x", "30"}, i = 1 gives 30 and i = 2 gives the
	// fallback.
	long long v = fallback;
	if (i < words.size())
		std::from_chars(words[i].data(), words[i].data() + words[i].size(), v);
	return v;
}

}  // namespace

// Ports count from 1 while portType_ counts from 0. The range test comes first, so port 0 or a
// port past the slots is answered false without an array access.
bool TwinAmp::IsMaskingPort(unsigned port) const
{
	return port >= 1 && port <= traits_.slots && portType_[port - 1] == PORT_TYPE_SOUND_MASKING;
}

// Upper bound of the ports whose FIFOs and ramps the run loop serves. Start-up code walks all
// slots instead, so the two ranges can differ.
unsigned TwinAmp::MaskingPorts() const
{
	return traits_.maskAllSlots ? traits_.slots : std::min(GetNumberOfChannels(), traits_.slots);
}

// Null for a port out of range; callers test the result before touching the DSP.
AmpChannel* TwinAmp::MaskingStrip(unsigned port) const
{
	if (port < 1 || port > traits_.slots)
		return nullptr;
	// The generation is asked again at every use, as the model may be.
	return traits_.maskingStrip(FirstGeneration(), port);
}

void TwinAmp::AdjustSync(int gain, unsigned port)
{
	if (port >= 1 && port <= traits_.slots)
		gainController_->AdjustSync(gain, port);
}

bool TwinAmp::IsPaused(unsigned port) const
{
	return port >= 1 && port <= traits_.slots && soundMaskingPaused_[port - 1];
}

// Carries out one command on the run loop. The in-progress mark set or cleared here decides later
// whether a page pauses the masking and whether its end brings it back.
void TwinAmp::ProcessSoundMaskingCommand(SoundMasking::SoundMaskingData& data, unsigned port)
{
	if (!IsMaskingPort(port) || !soundMasking_)
		return;
	SoundMasking& sm = *soundMasking_;
	const std::string& command = data.command_;
	if (command == "start-ramp") {
		// Muted first, so the strip changes mode silently; the gain follows once the noise route
		// and preset are in place.
		Mute(port);
		TurnOnSoundMasking(port);
		sm.SetInProgress(true, port);
		AdjustSync(sm.GetCurrentGain(port), port);
		// This ramp starts from the current gain, so a fast ramp left from a page must not go on
		// moving the same output.
		ramps_->DeleteFastRampTimer(port);
	} else if (command == "stop-ramp") {
		sm.SetInProgress(false, port);
		ramps_->DeleteFastRampTimer(port);
	} else if (command == "pause") {
		PauseSoundMasking(port);
	} else if (command == "resume") {
		ResumeSoundMasking(port);
	} else if (command == "enable-sm") {
		EnableSoundMasking(port);
		sm.SetInProgress(true, port);
		ramps_->DeleteFastRampTimer(port);
	} else if (command == "disable-sm") {
		TurnOffSoundMasking(port);
		sm.SetInProgress(false, port);
		// Both timers go, since either ramp would otherwise go on being served for a port that is
		// back on normal audio.
		ramps_->DeleteScheduledRampTimer(port);
		ramps_->DeleteFastRampTimer(port);
	} else if (command == "scheduled-ramp") {
		const auto& a = data.arguments_;
		// The intake passes only checked decimal numbers on.
		const std::string direction = a.empty() ? "" : a[0];
		// Missing words count as 0: a command with just a direction asks for 0 minutes and 0 dB.
		const auto minutes = static_cast<unsigned>(wordNumber(a, 1, 0));
		const auto dB = static_cast<int>(wordNumber(a, 2, 0));
		LogSoundMasking("Scheduled Ramp");
		LogSoundMasking("    Direction: " + direction + "   Duration: " + num(minutes) + "   Value: " + num(dB));
		// A new scheduled ramp replaces the one running on this port.
		ramps_->DeleteScheduledRampTimer(port);
		ramps_->StartScheduledRamp(port, direction, minutes, dB);
	} else if (command == "adjust-volume") {
		// Without an argument the end gain stays as it is. While masking is not enabled, the new
		// value is only stored as the end gain, which EnableSoundMasking reads when it is next
		// called.
		const auto gain = static_cast<int>(wordNumber(data.arguments_, 0, sm.GetEndRampGain(port)));
		LogSoundMasking("Adjust volume to " + num(gain));
		if (sm.IsEnabled(port)) {
			AdjustSync(gain, port);
			sm.SetCurrentGain(gain, port);
		}
		sm.SetEndRampGain(gain, port);
	} else if (command == "update-config") {
		// The reload follows the configuration FIFO's request.
	} else {
		LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING, "Unknown sound masking command " + command);
	}
	sm.ClearArguments(port);
	data.arguments_.clear();
}

// Switches the strip and marks the port in progress but sets no gain; each caller does that
// itself, before or after the call.
void TwinAmp::TurnOnSoundMasking(unsigned port)
{
	LogSoundMasking("Turn on sound masking, port " + num(port));
	LogSoundMasking(" Setting pink noise route with cut " + num(soundMasking_->GetCurrentGain(port)));
	SetPortToSoundMasking(port);
	ApplySoundMaskingPreset(port);
	soundMasking_->SetInProgress(true, port);
}

// Goes straight to the end gain with no ramp. Needs soundMasking_ to be set.
void TwinAmp::EnableSoundMasking(unsigned port)
{
	SoundMasking& sm = *soundMasking_;
	const int end = sm.GetEndRampGain(port);
	LogSoundMasking("Enable Sound Masking, port " + num(port));
	LogSoundMasking(" Setting pink noise route with cut " + num(end));
	Mute(port);
	sm.SetCurrentGain(end, port);
	// From here on adjust-volume changes the output at once instead of only storing the gain.
	sm.SetEnabled(true, port);
	LogSoundMasking("  Masking Preset: " + sm.GetSpeakerPreset(port));
	LogSoundMasking("    Enum: " + num(SoundMasking::GetMaskingPresetEnumFromString(sm.GetSpeakerPreset(port))));
	LogSoundMasking("    Phased: " + num(sm.GetInPhase(port) ? 1 : 0));
	// Holds the run loop for half a second between the mute and the mode switch, so no other port
	// is served meanwhile.
	clock().sleepFor(std::chrono::milliseconds(500));
	SetPortToSoundMasking(port);
	ApplySoundMaskingPreset(port);
	AdjustSync(end, port);
	sm.SetInProgress(true, port);
}

// Only mutes and returns the strip to normal audio. The in-progress mark and the ramp timers are
// left to the caller, because a pause must keep the mark while disable-sm clears it.
void TwinAmp::TurnOffSoundMasking(unsigned port)
{
	LogSoundMasking("Turning off sound masking, current gain: " + num(soundMasking_->GetCurrentGain(port)));
	Mute(port);
	if (AmpChannel* strip = MaskingStrip(port))
		strip->mSetChannelMode(eAmpChannelMode_Normal);
}

void TwinAmp::PauseSoundMasking(unsigned port)
{
	LogSoundMasking("Pause sound masking, port " + num(port));
	if (!IsMaskingPort(port))
		return;
	TurnOffSoundMasking(port);
	// The in-progress mark stays set, which is how ResumeMaskingAfterPage knows there is something
	// to bring back.
	soundMaskingPaused_[port - 1] = true;
}

void TwinAmp::ResumeSoundMasking(unsigned port)
{
	if (!IsMaskingPort(port))
		return;
	SoundMasking& sm = *soundMasking_;
	// A port still flagged as paused gets its strip mode and preset back without a fast ramp. The
	// page path clears the flag before calling, and so reaches the ramp below.
	if (soundMaskingPaused_[port - 1]) {
		SetPortToSoundMasking(port);
		ApplySoundMaskingPreset(port);
		soundMaskingPaused_[port - 1] = false;
		return;
	}
	// After a page: back 10 dB down, climbing 1 dB a step.
	if (traits_.muteBeforeFastRamp)
		Mute(port);
	LogSoundMasking("Port " + num(port) + ": Resuming sound masking with cut " + num(sm.GetCurrentGain(port)));
	LogSoundMasking("  Fast Ramp Period: " + num(SoundMasking::ComputeFastRampPeriod(port)));
	SetPortToSoundMasking(port);
	ApplySoundMaskingPreset(port);
	ramps_->StartFastRamp(port);
	soundMaskingPaused_[port - 1] = false;
}

void TwinAmp::SetPortToSoundMasking(unsigned port)
{
	if (AmpChannel* strip = MaskingStrip(port))
		strip->mSetChannelMode(eAmpChannelMode_Masking);
}

// Preset and phase are read from the masking records at each call, so a changed setting takes
// effect the next time masking is switched on or resumed.
void TwinAmp::ApplySoundMaskingPreset(unsigned port)
{
	AmpChannel* strip = MaskingStrip(port);
	if (!strip)
		return;
	const std::string name = soundMasking_->GetSpeakerPreset(port);
	LogSoundMasking("Apply sound masking preset " + name + " for port " + num(port));
	strip->mSetChannelMakskingPreset(SoundMasking::GetMaskingPresetEnumFromString(name));
	strip->mSetChannelPhase(SoundMasking::GetPhaseEnum(soundMasking_->GetInPhase(port)));
}

// One pass of the run loop, which needs soundMasking_ to be set. Within a port the scheduled ramp
// is served after the commands, so one started in this pass is already served in it, and one
// deleted by disable-sm no longer is.
void TwinAmp::SoundMaskingHandler()
{
	SoundMasking& sm = *soundMasking_;
	// MQTT commands were checked on the MQTT thread; they act here.
	sm.RunQueuedCommands();
	for (unsigned port = 1; port <= MaskingPorts(); ++port) {
		ramps_->ServiceFastRamp(port);
		SoundMasking::SoundMaskingData data;
		// One FIFO read may hold several commands: each is served.
		while (sm.CheckCommand(data, port)) {
			LogSoundMasking("Sound masking data command: " + data.command_);
			ProcessSoundMaskingCommand(data, port);
			// Starts the next read from an empty record, so words of the last command cannot carry
			// over.
			data = SoundMasking::SoundMaskingData();
		}
		ramps_->ServiceScheduledRamp(port);
	}
	reload_->CheckConfigFifo();
	reload_->ServiceConfigReloadTimer();
	sm.SetLEDs(static_cast<int>(MaskingPorts()));
}

void TwinAmp::SetImpedance(const std::string& text, unsigned port)
{
	gainController_->SetImpedance(text, port);
}

void TwinAmp::SetOutputPower(const std::string& text, unsigned port)
{
	gainController_->SetOutputPower(text, port);
}

std::string TwinAmp::GetCurrentFWVer() const
{
	// Empty until a configuration exists.
	return configuration_ ? configuration_->GetCurrentFWVer() : std::string();
}

// Restores masking at start-up. A port with a ramp file continues that slow ramp; otherwise a port
// enabled in the configuration comes back with a fast ramp. The waits block the caller, port after
// port.
void TwinAmp::ResumeInProgressSoundMasking()
{
	SoundMasking& sm = *soundMasking_;
	LogSoundMasking("Checking for in-progress slow ramp");
	HD::ConfigFile sip(sip_config_filename);
	for (unsigned port = 1; port <= traits_.slots; ++port) {
		// A ramp file or enabled key left from when the port was a masking
		// port would start noise that no command can stop.
		if (!IsMaskingPort(port)) {
			LogSoundMasking(" Port " + num(port) + " is not a sound masking port, nothing to restore");
			continue;
		}
		// The file's presence marks an unfinished slow ramp; port 2 looks for sm_ramp_2.
		const std::string rampFile = "/etc/korvane/sm_ramp_" + num(port);
		std::ifstream ramp(platform::path(rampFile));
		if (ramp.is_open()) {
			LogSoundMasking(" Slow ramp is in progress for port " + num(port));
			if (traits_.maskingChatty) {
				std::ostringstream text;
				text << ramp.rdbuf();
				kLog.out() << text.str() << std::flush;
			}
			// When the ramp is not resumed the port is left as it is, and its enabled key is not
			// consulted.
			if (sm.RestoreSlowRamp(port) != SoundMasking::SlowRampFile::Resumed)
				continue;
			AdjustSync(sm.GetCurrentGain(port), port);
			TurnOnSoundMasking(port);
			continue;
		}
		LogSoundMasking(" No slow ramp in progress, check for enabled sound masking ");
		std::string enabled = "0";
		if (!sip.getValue("SOUND_MASKING_ZONE_ENABLED_" + num(port), enabled))
			enabled = "0";
		LogSoundMasking("  Sound masking enabled: " + enabled);
		// The value may come with its trailing semicolon, so both spellings count as enabled.
		if (enabled != "1" && enabled != "1;")
			continue;
		LogSoundMasking("    Sound masking is enabled on port " + num(port));
		const int end = sm.GetEndRampGain(port);
		sm.SetCurrentGain(end, port);
		// Lowest masking volume before the noise route opens, so the fast ramp begins from quiet.
		AdjustSync(SoundMasking::MIN_SOUND_MASKING_VOLUME, port);
		// The wait is split so that the watchdog is fed inside it: restoreWaitS = 5 sleeps 1 s,
		// feeds, then sleeps 4 s. Values of 0 and 1 both wait 1 s.
		clock().sleepFor(std::chrono::seconds(1));
		UpdateWatchdogTimer();
		if (traits_.restoreWaitS > 1)
			clock().sleepFor(std::chrono::seconds(traits_.restoreWaitS - 1));
		TurnOnSoundMasking(port);
		UpdateWatchdogTimer();
		ramps_->StartFastRamp(port);
		LogSoundMasking("      Resuming sound masking with cut " + num(end - MaskingRamps::kFastRampRangeDB));
		LogSoundMasking("       Fast ramp period: " + num(ramps_->GetFastRampPeriod(port)));
	}
}

void TwinAmp::InitializeMaskingPorts()
{
	SoundMasking& sm = *soundMasking_;
	// Loaded before the loop, which takes each port's load impedance and output power from it.
	sm.GetConfig(ConfigFileName());
	LogSoundMasking(MaskingInitText());
	// Covers every slot, masking port or not, so all strips start muted and in normal mode. The
	// sleep is per slot: 4 slots at 2 s take 8 s, with the watchdog fed once for each.
	for (unsigned port = 1; port <= traits_.slots; ++port) {
		Mute(port);
		gainController_->SetImpedance(sm.GetLoadImpedance(port), port);
		gainController_->SetOutputPower(sm.GetOutputPower(port), port);
		UpdateWatchdogTimer();
		TurnOffSoundMasking(port);
		if (traits_.maskingInitSleepS)
			clock().sleepFor(std::chrono::seconds(traits_.maskingInitSleepS));
	}
}

std::string TwinAmp::MaskingInitText() const
{
	return "Initializing sound masking";
}

void TwinAmp::PauseMaskingForPage(unsigned port)
{
	// The masking records, ramps and strips belong to the run loop; the
	// post wakes it. The page connect silences the port itself.
	PostToRunLoop([this, port] {
		// Tested when the posted work runs, not when the page asks, since a command handled in
		// between may have stopped the masking.
		if (!soundMasking_ || !IsMaskingPort(port) || !soundMasking_->IsInProgress(port))
			return;
		// Removed before the pause, so a fast ramp cannot raise the gain while the page plays;
		// ResumeSoundMasking starts a new one.
		ramps_->DeleteFastRampTimer(port);
		PauseSoundMasking(port);
	});
}

// Acts at once instead of posting, so it must be called on the run loop. Masking stopped during
// the page has lost its in-progress mark and stays off.
void TwinAmp::ResumeMaskingAfterPage(unsigned port)
{
	if (!hasSoundMasking_ || !soundMasking_)
		return;
	if (soundMasking_->IsInProgress(port)) {
		if (traits_.maskingChatty)
			LogSoundMasking("Sound masking in progress....resume");
		// Cleared first so that ResumeSoundMasking takes its ramp branch: a page on port 2 set
		// entry 1 to true, and left so it would bring the noise back without the climb.
		if (port >= 1 && port <= traits_.slots)
			soundMaskingPaused_[port - 1] = false;
		ResumeSoundMasking(port);
	} else if (traits_.maskingChatty) {
		LogSoundMasking("Sound masking not in progress....");
	}
}
