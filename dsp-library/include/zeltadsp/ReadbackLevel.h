#pragma once
// A level meter read back in dBFS, floor -144.
#include "zeltadsp/TLVDSPControl.h"
#include "zeltadsp/RecordArchives.h"

class ReadbackLevel : public TLVDSPControl {
public:
	// Settings-file record; neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	ReadbackLevel(uint16_t address, bool is1701);
	float mGetValue();

protected:
	float fLevel;
};
