#pragma once
// The power amplifier's two output ports (1 the line output, 2 the speaker
// output) and its two playback channels: what each port plays (the local
// input, the push-to-talk microphone or the network), which channel the
// router sends to it, and how loud it is. Every change of a port goes
// through here, so the switch positions recorded match the chip.
//
// Threads: the run loop and the SIP and media hooks call it; one mutex
// serialises the chip writes and the recorded positions. It calls only the
// DSP blocks and the gain controller, never the SIP or media layer.
#include <mutex>

#include "KRPWNetSw.h"

class GainController;
class KRPWRouter;

class PWOutputPorts {
public:
	static constexpr unsigned kPorts = 2;

	// Builds the router (nothing routed) and the switches (both ports on
	// the local input); `gain` outlives this object.
	explicit PWOutputPorts(GainController& gain);
	~PWOutputPorts();
	PWOutputPorts(const PWOutputPorts&) = delete;
	PWOutputPorts& operator=(const PWOutputPorts&) = delete;

	// Port 1 or 2: the router's output to 0 dB, then the port fades to dB
	// over fadeMs. Other ports: nothing.
	void SetVolume(int dB, unsigned port, unsigned fadeMs);
	// Port 1 or 2: muted, output closed.
	void Mute(unsigned port);

	// The source of port 1 or port 2. A source already selected changes
	// nothing; the local input plays at 0 dB.
	void SetLineOutMode(eKRPWNetSw mode);
	void SetSpeakerMode(eKRPWNetSw mode);
	eKRPWNetSw LineOutMode() const;
	eKRPWNetSw SpeakerMode() const;
	void EnableDefaultRoute();
	void DisableDefaultRoute();

	// Channel and port 1 or 2: the port plays that channel only.
	void MapRouterInput(unsigned channel, unsigned port);
	// The channel feeds neither port.
	void ResetChannel(unsigned channel);
	// Nothing routed, both router outputs at 0 dB.
	void ResetRouter();

	// Line input 1 to 4 has a signal (one chip read).
	bool SignalPresent(unsigned input);

private:
	void selectSource(unsigned port, eKRPWNetSw mode);

	GainController& gain_;
	mutable std::mutex mutex_;
	std::unique_ptr<KRPWRouter> router_;
	std::unique_ptr<KRPWNetSw> netSwitch_;
	eKRPWNetSw routerModeLineOut_ = KRPWNetSw_DEFAULT;
	eKRPWNetSw routerModeSpeaker_ = KRPWNetSw_DEFAULT;
};
