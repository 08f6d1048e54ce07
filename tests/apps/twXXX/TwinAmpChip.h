#pragma once
// What the amplifier tests read off the simulated chip: the masking
// switch and output level of each port (second generation).
#include <cstdint>

#include "zeltadsp/AmpAddressTables.h"
#include "zeltadsp/FixedPoint.h"
#include "zeltadsp/SimulatedDspImage.h"

namespace twinamptest {

constexpr uint32_t kOne = 0x01000000;  // 1.0: 0 dB, or a switch's chosen position

// Position of a port's strip switch (second generation): 1 amplifier,
// 2 masking noise, 3 masking noise of the other phase (the configured
// default).
inline int stripMode(unsigned port)
{
	zeltadsp::SimulatedDspImage chip;
	const uint16_t address = (*zeltadsp::ampaddr::kG2[port - 1])[zeltadsp::ampaddr::kG2ModeSwitchRow];
	for (int p = 0; p <= 3; ++p)
		if (chip.word(static_cast<uint16_t>(address + p)) == kOne)
			return p;
	return -1;
}

// The chip's word for a level of `dB`.
inline uint32_t dbWord(int dB)
{
	return zeltadsp::toFixed824(zeltadsp::dBToLinear(static_cast<float>(dB)));
}

// The second generation's output level blocks, outputs 1 to 4.
constexpr uint16_t kG2Level[] = {1586, 1583, 1580, 1577};

// Output `port` (second generation) plays at `dB` (-144: muted).
inline bool levelIs(unsigned port, int dB)
{
	zeltadsp::SimulatedDspImage chip;
	return chip.word(kG2Level[port - 1]) == dbWord(dB);
}

}  // namespace twinamptest
