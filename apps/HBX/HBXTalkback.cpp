/*
 * Switches a channel's talkback by writing its relay file, by running a listener process and by
 * setting the codec's mute and gain through the mixer. A listener is tied to its channel by a pid
 * file: the start records it there and the stop finds it there, so both must build the same path.
 * The relay setter checks its channel, while the other calls take any channel but 1 as channel 2
 * or use the number as given.
 */
#include "HBXTalkback.h"

#include <alsa/asoundlib.h>

#include <cstdio>

#include "KorvaneAppliance.h"
#include "KorvaneLogger.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"HBX"};
}  // namespace

HBXTalkback::HBXTalkback(KeptProcesses& processes, Mixer& mixer) : processes_(processes), mixer_(mixer) {}

std::vector<std::string> HBXTalkback::ListenerCommand(unsigned channel, const std::string& threshold,
						      const std::string& holdTime)
{
	bool one = channel == 1;
	return talkback::Command(one ? "loop_record_ch1" : "loop_record_ch2", one ? 69 : 67, threshold, holdTime);
}

std::string HBXTalkback::RelayPath(unsigned channel)
{
	return "/sys/relays/channels/ch" + std::to_string(channel) + "/mode";
}

std::string HBXTalkback::PidPath(unsigned channel)
{
	return "/run/korvane-duplex-ch" + std::to_string(channel) + ".pid";
}

// Only channels 1 and 2 and modes 0 and 1 reach the file: channel 2 with mode 1 writes "1" to
// /sys/relays/channels/ch2/mode.
bool HBXTalkback::SetTalkbackRelay(unsigned channel, unsigned mode)
{
	if (channel != 1 && channel != 2) {
		kLog.error("SetRelayMode: Invalid channel " + std::to_string(channel));
		return false;
	}
	if (mode >= 2) {
		kLog.error("SetRelayMode: Invalid mode " + std::to_string(mode));
		return false;
	}
	if (KorvaneAppliance::WritePathFD(RelayPath(channel), std::to_string(mode)) != 0) {
		kLog.error("Error writing to talkback relay (channel " + std::to_string(channel) + ")");
		return false;
	}
	return true;
}

void HBXTalkback::StartLoopbackListener(unsigned channel, const std::string& threshold, const std::string& holdTime)
{
	kLog.printf("Starting loopback listener for channel %u\n", channel);
	std::fflush(stdout);
	talkback::Start(processes_, ListenerCommand(channel, threshold, holdTime), PidPath(channel));
}

void HBXTalkback::StopLoopbackListener(unsigned channel)
{
	talkback::StopRecorded(processes_, PidPath(1));
	talkback::StopRecorded(processes_, PidPath(2));
	SetTalkbackRelay(channel, 1);
}

void HBXTalkback::ALSAMicMuteOff(unsigned channel)
{
	// Channel 1 is the right side of the converter and channel 2 the left, as in
	// ApplyTalkbackGain.
	mixer_.setSwitch(card_, channel == 1 ? "ADCFGA Right Mute" : "ADCFGA Left Mute", false);
}

void HBXTalkback::ALSAMicMuteOn(unsigned channel)
{
	mixer_.setSwitch(card_, channel == 1 ? "ADCFGA Right Mute" : "ADCFGA Left Mute", true);
}

void HBXTalkback::ApplyTalkbackGain(int tb_gain, unsigned channel)
{
	// A gain outside the range is applied as 0 dB, though the log line below still names the
	// requested value: 25 sets 0 dB and logs 25.
	mixer_.setDb(card_, adc_elem_name_, channel == 1 ? SND_MIXER_SCHN_FRONT_RIGHT : SND_MIXER_SCHN_FRONT_LEFT,
		     TalkbackGainCentiDb(tb_gain));
	LoggerManager::getInstance()->log(KorvaneLogCategory::INTERCOM,
					  "Applying talkback gain of " + std::to_string(tb_gain));
}
