#pragma once
// Talkback through a unit's loudspeaker: the voice switch ("Duplex"), a
// tool that listens on a loopback capture device and drives the talkback
// relay line itself while it runs, and the codec's mixer controls for the
// microphone mute and the talkback gain.
//
// The tool runs detached from us; its pid is recorded in a file, and only
// that pid is ever stopped, and only while it still runs the tool itself
// (never another program that reused the pid, never a listener someone
// else started). Called from the run loop; the mixer calls also from SIP
// threads (each call opens and closes its own handle).
#include <sys/types.h>

#include <string>
#include <vector>

namespace talkback {

constexpr const char* kTool = "/usr/local/bin/Duplex";
// The executable name the tool runs as.
constexpr const char* kToolName = "Duplex";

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
	// Sets one mixer channel (or platform::Mixer::AllChannels) to the step
	// of `centiDb`, rounding up.
	virtual bool setDb(const std::string& card, const std::string& element, int mixerChannel, long centiDb) = 0;
};

// The board forms: fork/exec with the pid taken back, /proc, and the
// installed mixer (tests, host set-ups) or else ALSA.
Processes& systemProcesses();
Mixer& systemMixer();

// The tool's command line for a capture device and the relay's GPIO line.
std::vector<std::string> Command(const std::string& device, unsigned relayGpio, const std::string& threshold,
				 const std::string& holdTime);
// Hundredths of a dB; gains outside -12..+20 dB give 0.
long GainCentiDb(int tb_gain);

// Starts the tool and records its pid in `pidFile` (a /run path). 0, or
// the errno of a failed record; -1 when the tool did not start.
int Start(Processes& processes, const std::vector<std::string>& argv, const std::string& pidFile);
// Kills the listener `pidFile` records if that pid still runs the tool,
// and forgets it.
void StopRecorded(Processes& processes, const std::string& pidFile);

}  // namespace talkback
