#pragma once
// The talkback path of the bridge's two channels: the channel relays, the
// voice switch that listens on each channel's loop-record device, and the
// codec's microphone mute and ADC gain.
#include <string>
#include <vector>

#include "VoiceSwitch.h"

class HBXTalkback {
public:
	using Mixer = talkback::Mixer;

	// The board forms.
	static KeptProcesses& systemProcesses() { return keptProcesses(); }
	static Mixer& alsaMixer() { return talkback::systemMixer(); }

	HBXTalkback(KeptProcesses& processes, Mixer& mixer);

	static std::vector<std::string> ListenerCommand(unsigned channel, const std::string& threshold,
							const std::string& holdTime);
	static std::string RelayPath(unsigned channel);
	static std::string PidPath(unsigned channel);
	// Hundredths of a dB; gains outside -12..+20 dB give 0.
	static long TalkbackGainCentiDb(int tb_gain) { return talkback::GainCentiDb(tb_gain); }

	bool SetTalkbackRelay(unsigned channel, unsigned mode);
	void StartLoopbackListener(unsigned channel, const std::string& threshold, const std::string& holdTime);
	// Stops the listeners of both channels, then closes this channel's relay.
	void StopLoopbackListener(unsigned channel);
	void ALSAMicMuteOff(unsigned channel);
	void ALSAMicMuteOn(unsigned channel);
	void ApplyTalkbackGain(int tb_gain, unsigned channel);

	std::string card_ = "default";
	std::string adc_elem_name_ = "ADC Level";

private:
	KeptProcesses& processes_;
	Mixer& mixer_;
};
