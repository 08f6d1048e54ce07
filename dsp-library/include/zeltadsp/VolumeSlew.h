#pragma once
// A Volume with a slew-rate word 2^-slew at address + 1.
#include "zeltadsp/Volume.h"

struct VolumeSlewArgs {
	uint16_t target_addr;
	uint16_t step_addr;
	int16_t volume_value;
	uint8_t slew_val;
	bool is_1701;
};

class VolumeSlew : public Volume {
public:
	// stepAddress is not used: the slew word is always at address + 1.
	// A slew above 23 becomes 7.
	VolumeSlew(uint16_t address, uint16_t stepAddress, int16_t dB, uint8_t slew, bool is1701);
	explicit VolumeSlew(const VolumeSlewArgs& args);

	uint8_t mSetSlew(uint8_t slew);
	uint8_t mGetSlew();
	uint8_t mGetMinSlew();
	uint8_t mGetMaxSlew();

protected:
	uint8_t uSlew;
};
