#pragma once
// A mute: 1.0 when open, 0 when muted.
#include "zeltadsp/TLVDSPControl.h"
#include "zeltadsp/RecordArchives.h"

class Mute : public TLVDSPControl {
public:
	// Settings-file record; neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	Mute(uint16_t address, bool mute, bool is1701);
	uint8_t mSetMute(bool mute);
	bool mGetMute();

protected:
	bool bMute;
};
