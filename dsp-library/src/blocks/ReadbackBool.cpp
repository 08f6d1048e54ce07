#include "zeltadsp/ReadbackBool.h"

ReadbackBool::ReadbackBool(uint16_t address, bool invert, bool is1701)
	: TLVDSPControl(address, is1701), bValue(false), bInvert(invert)
{
	mGetValue();
}

bool ReadbackBool::mGetValue()
{
	bool set;
	// The bit of 1.0 or the lowest bit; the capture's 1.0 is bit 19.
	if (_bIs1701)
		set = ((_DSP->dsp_readdatacap(0, uAddress) >> 8) & 0x00080001u) != 0;
	else
		set = (_DSP->dsp_readparam(0, uAddress) & 0x01000001u) != 0;
	bValue = bInvert ? !set : set;
	return bValue;
}
