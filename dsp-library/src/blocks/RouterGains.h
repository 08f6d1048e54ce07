#pragma once
// Gain blocks of a router, laid out one word each from the router's first
// address: inputs, outputs, then the cross gains output by output. Each
// starts at 0 dB, written at once.
#include <cstdint>
#include <memory>
#include <vector>

#include "zeltadsp/Volume.h"

namespace zeltadsp {

using Gains = std::vector<std::unique_ptr<Volume>>;

// count gains from address on; address moves past them.
inline Gains makeGains(uint16_t& address, unsigned count)
{
	Gains gains;
	for (unsigned k = 0; k < count; k++)
		gains.push_back(std::make_unique<Volume>(address++, 0, false, true));
	return gains;
}

// [output][input]
inline std::vector<Gains> makeCrossGains(uint16_t& address, unsigned inputs, unsigned outputs)
{
	std::vector<Gains> cross;
	for (unsigned o = 0; o < outputs; o++)
		cross.push_back(makeGains(address, inputs));
	return cross;
}

}  // namespace zeltadsp
