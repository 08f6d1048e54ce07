/*
 * Builds a call box strip from chip addresses: a volume, a high-pass and a low-pass crossover and
 * two level readbacks, created with the shared defaults and the 1701 flag set.
 */
#include "zeltadsp/CallBoxStrip.h"

#include "ChannelDefaults.h"

using namespace zeltadsp::strip;

CallBoxStrip::CallBoxStrip(uint16_t volume, uint16_t hp1, uint16_t hp2, uint16_t hp3,
			   uint16_t hp4, uint16_t lp1, uint16_t lp2, uint16_t lp3, uint16_t lp4,
			   uint16_t levelIn, uint16_t levelOut)
	: _Volume(makeVolume(volume, k1701)),
	  _HP(std::make_unique<SimpleCrossover>(hp1, hp2, hp3, hp4, kCrossoverType, kHighPass, kHPFrequency, k1701)),
	  _LP(std::make_unique<SimpleCrossover>(lp1, lp2, lp3, lp4, kCrossoverType, kLowPass, kLPFrequency, k1701)),
	  _LevelIn(std::make_unique<ReadbackLevel>(levelIn, k1701)),
	  _LevelOut(std::make_unique<ReadbackLevel>(levelOut, k1701))
{
	// Both crossovers start disabled, with 20 Hz and 20000 Hz already set.
	_HP->mSetEnable(false);
	_LP->mSetEnable(false);
}

CallBoxStrip::~CallBoxStrip() = default;
