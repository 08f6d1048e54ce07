#pragma once
// The parts behind the network amplifier's microphone port: the
// push-to-talk controller, the talkback relay and the voice switch that
// drives it, and the microphone's mute and gain on the mixer.
//
// Threads: made and driven by the run loop; the remembered gain is read on
// the SIP threads, which hand the mixer work back to the run loop.
#include <atomic>
#include <memory>
#include <string>

class PTTController;

class MicrophonePort {
public:
	// Active low: "0" lets the loudspeaker listen for talkback.
	static constexpr const char* kTalkbackRelayFile = "/sys/class/gpio/gpio46/value";
	static constexpr unsigned kTalkbackRelayGpio = 46;
	// The voice switch's pid, so that only the one we started is stopped.
	static constexpr const char* kLoopbackPidFile = "/run/korvane-duplex.pid";
	static constexpr const char* kMixerCard = "default";
	static constexpr const char* kAdcElement = "ADC Level";
	static constexpr const char* kMicMuteElement = "ADCFGA Right Mute";

	MicrophonePort();
	~MicrophonePort();

	PTTController& PushToTalk() { return *pushToTalk_; }

	// False when the line cannot be written (a board without talkback).
	bool SetTalkbackRelay(bool enable);
	// The voice switch on the loopback capture, at the given threshold
	// and hold time (numbers); at most the one we started runs.
	void StartVoiceSwitch(const std::string& threshold, const std::string& holdTime);
	// Stops the voice switch we started and closes the talkback relay.
	void StopVoiceSwitch();
	void UnmuteMic();
	// All channels (configuration) or channels 0 and 1 (a call's set-up);
	// gains outside -12..+20 dB are applied as 0 dB.
	void SetTalkbackGain(int tb_gain);
	void ApplyTalkbackGain(int tb_gain);

	// TALKBACK_GAIN of port 1 as last read, for the SIP threads.
	void RememberGain(int gain) { gain_ = gain; }
	int Gain() const { return gain_.load(); }

private:
	std::unique_ptr<PTTController> pushToTalk_;
	std::atomic<int> gain_{0};
};
