#pragma once
// A peak meter's hold time (samples at A) and decay (integer at A + 1).
#include "zeltadsp/TLVDSPControl.h"
#include "zeltadsp/RecordArchives.h"

class PeakEnvelope : public TLVDSPControl {
public:
	// Settings-file record; neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	PeakEnvelope(uint16_t address, bool is1701);

	// Both return 0 whatever the write gave; 2 out of range.
	uint8_t mSetHoldMS(uint16_t ms);
	uint8_t mSetDecayKPS(uint16_t rate);
	uint16_t mGetHoldMS();
	uint16_t mGetDecayKPS();

protected:
	uint16_t uHoldMS;
	uint16_t uDecay;
};
