#pragma once
// A level meter read back in dBFS, floor -144.
#include "zeltadsp/TLVDSPControl.h"

class ReadbackLevel : public TLVDSPControl {
public:
	ReadbackLevel(uint16_t address, bool is1701);
	float mGetValue();

protected:
	float fLevel;
};
