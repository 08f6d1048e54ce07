/*
 * Adds a presence flag and a signal detector per channel to AmpRouter; mGetSignalPresent() counts
 * channels from 1, reads the flag at index n - 1 and answers false for a channel not served.
 */
#include "zeltadsp/AmpRouterSense.h"

AmpRouterSense::AmpRouterSense(uint16_t matrix, const std::array<uint16_t, 4>& modeSwitches,
			       const std::array<uint16_t, 4>& flags, const std::array<uint16_t, 4>& detectors)
	: AmpRouter(matrix, modeSwitches[0], modeSwitches[1], modeSwitches[2], modeSwitches[3])
{
	for (size_t k = 0; k < 4; ++k) {
		_Present[k] = std::make_unique<ReadbackBool>(flags[k], true, false);
		_Detect[k] = std::make_unique<SignalDetect>(detectors[k], -50, 2.0f, false);
	}
}

AmpRouterSense::~AmpRouterSense() = default;

bool AmpRouterSense::mGetSignalPresent(uint8_t n)
{
	if (!served(n))
		return false;
	return _Present[n - 1]->mGetValue();
}
