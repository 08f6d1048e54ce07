#pragma once
// An n-way selector of count + 1 positions: 1.0 at the selected one, 0 at
// the others.
#include "zeltadsp/TLVDSPControl.h"
#include "zeltadsp/RecordArchives.h"

class Switch : public TLVDSPControl {
public:
	// Settings-file record; neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	Switch(uint16_t address, uint8_t count, bool is1701);

	// A position above the count writes nothing and returns 2.
	uint8_t mSetActive(uint8_t position);
	uint8_t mGetActive();
	// The first position whose word reads non-zero, else 0.
	uint8_t mReadActive();
	// The switch's own callback, run after each position a set writes.
	uint8_t mSetCallback(std::function<void()> callback);

protected:
	uint8_t uSwitchCount;
	uint8_t uSwitchState;
	std::function<void()> UpdateCallback;
};
