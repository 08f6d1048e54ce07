#pragma once
// A flag read back from the DSP: set when the word has the bit of 1.0 or
// its lowest bit set. Reads once at construction.
#include "zeltadsp/TLVDSPControl.h"
#include "zeltadsp/RecordArchives.h"

class ReadbackBool : public TLVDSPControl {
public:
	// Settings-file record; neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	ReadbackBool(uint16_t address, bool invert, bool is1701);
	bool mGetValue();

protected:
	bool bValue;
	bool bInvert;
};
