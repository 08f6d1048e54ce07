#pragma once
// The models' tables from steps to gain-block dB, shared by the channel
// classes of the volume sets.
#include <cstdint>

#include "zeltadsp/VolumeTypes.h"

namespace modelsteps {

struct Step {
	int16_t dB;
	bool accepted;
	uint8_t recorded;  // the step kept when accepted
};

// Line level of the network and speaker amplifiers: 2 V -3 dB, 3 V 0 dB.
Step lineLevel(unsigned step);

// Output power of the one-channel speaker amplifiers: 3 dB per step from
// 1/8 W; without the auto-transformer 16 W is not available and every step
// is 3 dB louder.
Step speakerWatts(unsigned step, bool autoTransformer);

// Output power of the PoE-powered amplifier: the PoE class caps the power.
Step poeWatts(unsigned step, int poeClass);

// dB steps around a base level: base - 6 to base + 6.
Step dbAroundBase(unsigned step, int base);

// Model index from the board name: the first token found, else 0.
int modelIndex(const char* const tokens[4], const char* boardName);

}  // namespace modelsteps
