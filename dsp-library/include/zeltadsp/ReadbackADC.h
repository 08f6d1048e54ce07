#pragma once
// A raw word read back from the DSP.
#include "zeltadsp/TLVDSPControl.h"

class ReadbackADC : public TLVDSPControl {
public:
	ReadbackADC(uint16_t address, bool is1701);
	// 1701: capture >> 8; default: the word without bit 31.
	float mGetValue();

protected:
	uint32_t uValue;
};
