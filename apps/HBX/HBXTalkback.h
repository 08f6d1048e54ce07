#pragma once
// The talkback path of the bridge's two channels: the channel relays, the
// voice switch that listens on each channel's loop-record device, and the
// codec's microphone mute and ADC gain.
#include <sys/types.h>

#include <string>
#include <vector>

class HBXTalkback {
public:
	static constexpr const char* kTool = "/usr/local/bin/Duplex";

	// Starting and stopping the voice switch.
	class Processes {
	public:
		virtual ~Processes() = default;
		// Starts the tool detached from us; its pid, or -1.
		virtual pid_t start(const std::vector<std::string>& argv) = 0;
		// Whether `pid` runs the executable named `name`.
		virtual bool runs(pid_t pid, const std::string& name) = 0;
		virtual int kill(pid_t pid, int sig) = 0;
	};

	// The codec's mixer elements.
	class Mixer {
	public:
		virtual ~Mixer() = default;
		// Sets the playback switch of every channel of the element; false
		// when the element does not exist.
		virtual bool setSwitch(const std::string& card, const std::string& element, bool on) = 0;
		// Sets one mixer channel to the step of `centiDb`, rounding up.
		virtual bool setDb(const std::string& card, const std::string& element, int mixerChannel, long centiDb) = 0;
	};

	// The board forms: fork/exec with the pid taken back, /proc, ALSA.
	static Processes& systemProcesses();
	static Mixer& alsaMixer();

	HBXTalkback(Processes& processes, Mixer& mixer);

	static std::vector<std::string> ListenerCommand(unsigned channel, const std::string& threshold,
							const std::string& holdTime);
	static std::string RelayPath(unsigned channel);
	static std::string PidPath(unsigned channel);
	// Hundredths of a dB; gains outside -12..+20 dB give 0.
	static long TalkbackGainCentiDb(int tb_gain);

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
	void stopRecorded(unsigned channel);

	Processes& processes_;
	Mixer& mixer_;
};
