/*
 * Selects one of several positions by writing 1.0 to its DSP word and 0 to the others. The words
 * are consecutive, one per position, and the constructor writes them all with position 0 active.
 * The selected position is kept locally, while mReadActive asks the chip.
 */
#include "zeltadsp/Switch.h"

#include <utility>

Switch::Switch(uint16_t address, uint8_t count, bool is1701)
	: TLVDSPControl(address, is1701), uSwitchCount(count), uSwitchState(0)
{
	// count is the highest position, not the number of them: 3 means positions 0 to 3 in four
	// words.
	uLen = static_cast<uint16_t>(count + 1);
	CLog::Write(1, "Switch Init\n");
	// Force every position to be written although 0 is already current.
	mSetActive(0);
}

uint8_t Switch::mSetActive(uint8_t position)
{
	uint8_t result = position == uSwitchState ? eDSPReturnNoUpdate : eDSPReturnSuccess;
	// Refused, not reported as a change: nothing is written.
	if (position > uSwitchCount)
		return eDSPReturnFailure;
	// n is wider than uint8_t so that a count of 255 still ends the loop. A failed write does not
	// stop it, and the remaining positions are still updated.
	for (unsigned n = 0; n <= uSwitchCount; n++) {
		const uint16_t address = static_cast<uint16_t>(uAddress + n);
		uint32_t word = 0;
		if (n == position) {
			word = mOne();
			uSwitchState = position;
		}
		if (mWriteWord(address, word) != 0)
			result = eDSPReturnFailure;
		// Runs after each word, so a count of 3 gives four calls per selection.
		if (UpdateCallback)
			UpdateCallback();
		CLog::Write(1, "Switch %d Num %d Active %d\n", address, n, position);
	}
	return result;
}

uint8_t Switch::mGetActive()
{
	return uSwitchState;
}

// Returns the first position whose word is not zero, without changing the stored one; 0 also means
// that none was set.
uint8_t Switch::mReadActive()
{
	for (unsigned n = 0; n <= uSwitchCount; n++) {
		const uint16_t address = static_cast<uint16_t>(uAddress + n);
		// The default-type read on both chip types.
		if (_DSP->dsp_readparam(0, address) != 0)
			return static_cast<uint8_t>(n);
		CLog::Write(1, "Switch %d Num %d Active %d\n", address, n, 0);
	}
	return 0;
}

uint8_t Switch::mSetCallback(std::function<void()> callback)
{
	UpdateCallback = std::move(callback);
	return eDSPReturnSuccess;
}
