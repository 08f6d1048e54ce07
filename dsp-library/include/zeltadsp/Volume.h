#pragma once
// A gain in whole dB, -144 to +24, written as one linear word.
#include "zeltadsp/TLVDSPControl.h"
#include "zeltadsp/RecordArchives.h"

class Volume : public TLVDSPControl {
public:
	// Settings-file record; neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	// A dB value outside -144..24 becomes 0; written at once when writeNow.
	Volume(uint16_t address, int16_t dB, bool is1701, bool writeNow);

	// Out of range: writes 0 (silence), keeps the stored value, returns 2.
	virtual uint8_t mSetVoume(int16_t dB);
	virtual int16_t mGetVolume();
	virtual int16_t mGetMin();
	virtual int16_t mGetMax();

protected:
	int16_t iVolume;
};
