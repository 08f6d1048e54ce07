/*
 * Treats a bypass path as a mute turned round: enabling the bypass unmutes it, and the state is
 * read back from the mute.
 */
#include "zeltadsp/Bypass.h"

Bypass::Bypass(uint16_t detectAddress, uint16_t muteAddress)
	: pDetect(std::make_unique<SignalDetect>(detectAddress, -90, 10.0f, false)),
	  pMute(std::make_unique<Mute>(muteAddress, false, false)), bEnabled(false)
{
}

uint8_t Bypass::mEnableBypass(bool on)
{
	bEnabled = on;
	return pMute->mSetMute(!on);
}

bool Bypass::mBypassEnabled()
{
	bEnabled = !pMute->mGetMute();
	return bEnabled;
}
