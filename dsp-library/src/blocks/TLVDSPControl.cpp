/*
 * Gives DSP blocks their common base: an address, the shared driver instance and the choice
 * between the two chip types. _bIs1701 selects both the number format and the driver call, so
 * words for mWriteWord should come from mFixed or mOne of the same object unless they are plain
 * integers.
 */
#include "zeltadsp/TLVDSPControl.h"

#include <utility>

TLVDSPControl::TLVDSPControl(uint16_t address, bool is1701)
	: uAddress(address), uLen(0), _DSP(ZeltaDSPIOCTRL::getInstance()), _bIs1701(is1701)
{
}

void TLVDSPControl::accept(Visitor& v)
{
	v.visit(this);
}

ZeltaDSPIOCTRL* TLVDSPControl::mDSP()
{
	return _DSP;
}

uint8_t TLVDSPControl::mSetCallback(std::function<void()> callback)
{
	UpdateCallback = std::move(callback);
	return eDSPReturnSuccess;
}

uint32_t TLVDSPControl::mFixed(double value) const
{
	return zeltadsp::toFixed(value, _bIs1701);
}

uint32_t TLVDSPControl::mOne() const
{
	return _bIs1701 ? zeltadsp::kOne523 : zeltadsp::kOne824;
}

int TLVDSPControl::mWriteWord(uint16_t address, uint32_t word)
{
	if (_bIs1701)
		return _DSP->dsp_writeparam1701(0, address, word);
	return _DSP->dsp_writeparam(0, address, word);
}

// Goes through the driver's biquad call, which carries several words in one request.
int TLVDSPControl::mWriteWords(uint16_t address, uint8_t count, const uint32_t* words)
{
	if (_bIs1701)
		return _DSP->dsp_writebiquad1701(0, address, count, words);
	return _DSP->dsp_writebiquad(0, address, count, words);
}

// Returns the word as the driver gives it; the readback blocks shift a 1701 capture right by 8
// themselves.
uint32_t TLVDSPControl::mReadWord(uint16_t address)
{
	if (_bIs1701)
		return _DSP->dsp_readdatacap(0, address);
	return _DSP->dsp_readparam(0, address);
}
