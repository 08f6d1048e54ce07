/*
 * Passes mode changes and signal reads to the two DSP objects it owns, handing their results back
 * unchanged.
 */
#include "MixerNetSw.h"

#include "LineSignalFlags.h"
#include "zeltadsp/Switch.h"

MixerNetSw::MixerNetSw()
{
	_PTTSw = std::make_unique<Switch>(kSwitch, MixerNetSw_NETWORK, false);
	_PTTSw->mSetActive(MixerNetSw_DEFAULT);
	// The program's flags are not in input order.
	_SP = std::make_unique<LineSignalFlags>(std::array<uint16_t, 4>{326, 324, 327, 325},
						std::array<uint16_t, 4>{292, 296, 300, 304});
}

// Defined here because the header only forward-declares the types the pointers delete.
MixerNetSw::~MixerNetSw() = default;

uint8_t MixerNetSw::mSetMode(uint8_t mode)
{
	return _PTTSw->mSetActive(mode);
}

bool MixerNetSw::mGetSignalPresent(uint8_t input)
{
	return _SP->mGetSignalPresent(input);
}
