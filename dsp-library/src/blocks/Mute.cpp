/*
 * Mutes a DSP cell by writing 0 and unmutes it by writing fixed-point 1.0, keeping the requested
 * state for the getter.
 */
#include "zeltadsp/Mute.h"

Mute::Mute(uint16_t address, bool mute, bool is1701) : TLVDSPControl(address, is1701), bMute(mute)
{
	mWriteWord(uAddress, bMute ? 0 : mOne());
}

uint8_t Mute::mSetMute(bool mute)
{
	// Compared before bMute changes; an unchanged state is still written to the chip.
	const uint8_t result = mute == bMute ? eDSPReturnNoUpdate : eDSPReturnSuccess;
	bMute = mute;
	if (mWriteWord(uAddress, mute ? 0 : mOne()) != 0)
		return eDSPReturnFailure;
	return result;
}

bool Mute::mGetMute()
{
	return bMute;
}
