/*
 * Reads a DSP cell as a raw count, dropping the low 8 bits of a 1701 capture or the top bit
 * otherwise.
 */
#include "zeltadsp/ReadbackADC.h"

ReadbackADC::ReadbackADC(uint16_t address, bool is1701) : TLVDSPControl(address, is1701), uValue(0)
{
}

float ReadbackADC::mGetValue()
{
	if (_bIs1701)
		uValue = _DSP->dsp_readdatacap(0, uAddress) >> 8;
	else
		uValue = _DSP->dsp_readparam(0, uAddress) & 0x7FFFFFFFu;
	CLog::Write(1, "ADC: %d Fixed %x\n", uValue, uValue);
	return static_cast<float>(uValue);
}
