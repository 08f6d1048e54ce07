#pragma once
// Polarity flip: the integer 1 when inverted, 0 otherwise.
#include "zeltadsp/TLVDSPControl.h"

class PhaseInvert : public TLVDSPControl {
public:
	PhaseInvert(uint16_t address, bool is1701);
	uint8_t mSetInvert(bool invert);
	bool mGetInvert();

protected:
	bool bPhaseInvert;
};
