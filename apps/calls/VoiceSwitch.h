#pragma once
// Talkback through a unit's loudspeaker: the voice switch ("Duplex"), a
// tool that listens on a loopback capture device and drives the talkback
// relay line itself while it runs, and the codec's mixer controls for the
// microphone mute and the talkback gain.
//
// The tool runs detached from us, one of the processes the unit keeps
// (KeptProcesses.h): its pid is recorded in a file, and a stop ends the one
// this unit started, or one that an earlier start left running, never
// another program that reused the pid nor a listener someone else started.
// Called from the run loop; the mixer calls also from SIP threads (each
// call opens and closes its own handle).
#include <string>
#include <vector>

#include "KeptProcesses.h"

namespace talkback {

constexpr const char* kTool = "/usr/local/bin/Duplex";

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

// The board form: the installed mixer (tests, host set-ups) or else ALSA.
Mixer& systemMixer();

// The tool's command line for a capture device and the relay's GPIO line.
std::vector<std::string> Command(const std::string& device, unsigned relayGpio, const std::string& threshold,
				 const std::string& holdTime);
// Hundredths of a dB; gains outside -12..+20 dB give 0.
long GainCentiDb(int tb_gain);

// Starts the tool under `pidFile` (a /run path); false when it did not
// start.
bool Start(KeptProcesses& kept, const std::vector<std::string>& argv, const std::string& pidFile);
// Ends the listener `pidFile` records, and forgets it.
void StopRecorded(KeptProcesses& kept, const std::string& pidFile);

}  // namespace talkback
