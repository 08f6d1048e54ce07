/*
 * Switches a DSP block's phase inversion with an integer 1 or 0 and remembers the requested state.
 */
#include "zeltadsp/PhaseInvert.h"

PhaseInvert::PhaseInvert(uint16_t address, bool is1701)
	: TLVDSPControl(address, is1701), bPhaseInvert(false)
{
}

uint8_t PhaseInvert::mSetInvert(bool invert)
{
	// Taken before the state changes; the flag is written even when nothing changed.
	const uint8_t result = invert == bPhaseInvert ? eDSPReturnNoUpdate : eDSPReturnSuccess;
	bPhaseInvert = invert;
	// A plain integer flag, not a fixed-point gain.
	if (mWriteWord(uAddress, invert ? 1 : 0) != 0)
		return eDSPReturnFailure;
	return result;
}

bool PhaseInvert::mGetInvert()
{
	return bPhaseInvert;
}
