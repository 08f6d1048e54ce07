#pragma once
// Polarity flip: the integer 1 when inverted, 0 otherwise.
#include "zeltadsp/TLVDSPControl.h"
#include "zeltadsp/RecordArchives.h"

class PhaseInvert : public TLVDSPControl {
public:
	// Settings-file record; neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	PhaseInvert(uint16_t address, bool is1701);
	uint8_t mSetInvert(bool invert);
	bool mGetInvert();

protected:
	bool bPhaseInvert;
};
