/*
 * Drives the microphone port's hardware: a GPIO file switches the talkback relay, mixer elements
 * take mute and gain, and a separate loopback process does the voice switching. Starting and
 * stopping that process go through the same pid file, and stopping it also switches the relay off.
 */
#include "MicrophonePort.h"

#include <vector>

#include "KorvaneAppliance.h"
#include "KorvaneLogger.h"
#include "PTTController.h"
#include "VoiceSwitch.h"
#include "platform/Mixer.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"zrXX"};
}  // namespace

MicrophonePort::MicrophonePort() : pushToTalk_(std::make_unique<PTTController>()) {}

MicrophonePort::~MicrophonePort() = default;

bool MicrophonePort::SetTalkbackRelay(bool enable)
{
	return WritePathFD(kTalkbackRelayFile, enable ? "0" : "1") == 0;
}

void MicrophonePort::StartVoiceSwitch(const std::string& threshold, const std::string& holdTime)
{
	const std::vector<std::string> argv = talkback::Command("loop_record_ch1", kTalkbackRelayGpio, threshold, holdTime);
	talkback::Start(keptProcesses(), argv, kLoopbackPidFile);
}

void MicrophonePort::StopVoiceSwitch()
{
	// The process goes first because it drives the same relay line: written earlier, the off value
	// could be overwritten by a voice switch still running.
	talkback::StopRecorded(keptProcesses(), kLoopbackPidFile);
	if (!SetTalkbackRelay(false))
		kLog.error("Error writing to talkback relay");
}

void MicrophonePort::UnmuteMic()
{
	kLog.info("Unmute Mic");
	if (!talkback::systemMixer().setSwitch(kMixerCard, kMicMuteElement, false))
		kLog.warning("SetTalkbackGain: mixer element not found");
}

void MicrophonePort::SetTalkbackGain(int tb_gain)
{
	kLog.info("Setting talkback gain to " + std::to_string(tb_gain));
	if (!talkback::systemMixer().setDb(kMixerCard, kAdcElement, platform::Mixer::AllChannels,
					   talkback::GainCentiDb(tb_gain)))
		kLog.warning("SetTalkbackGain: mixer element not found");
}

void MicrophonePort::ApplyTalkbackGain(int tb_gain)
{
	talkback::Mixer& mixer = talkback::systemMixer();
	const long centiDb = talkback::GainCentiDb(tb_gain);
	// The || stops at the first failure, so when channel 0 cannot be set, channel 1 is left
	// untouched and no gain is logged as applied.
	if (!mixer.setDb(kMixerCard, kAdcElement, 0, centiDb) || !mixer.setDb(kMixerCard, kAdcElement, 1, centiDb)) {
		kLog.warning("SetTalkbackGain: mixer element not found");
		return;
	}
	LoggerManager::getInstance()->log(KorvaneLogCategory::INTERCOM,
					  " Applying talkback gain of " + std::to_string(tb_gain) + " dB");
}
