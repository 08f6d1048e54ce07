#pragma once
// A bypass path: a signal detector and a mute. Enabled means the mute is open.
#include <memory>

#include "zeltadsp/Mute.h"
#include "zeltadsp/SignalDetect.h"

class Bypass {
public:
	// Detector at -90 dB and 10 s, mute open; both default type, written at once.
	Bypass(uint16_t detectAddress, uint16_t muteAddress);
	Bypass(const Bypass&) = delete;
	Bypass& operator=(const Bypass&) = delete;

	// The mute's result.
	uint8_t mEnableBypass(bool on);
	// True when the mute is open; the enabled flag follows.
	bool mBypassEnabled();

protected:
	std::unique_ptr<SignalDetect> pDetect;
	std::unique_ptr<Mute> pMute;
	bool bEnabled;
};
