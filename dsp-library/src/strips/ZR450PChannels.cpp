/*
 * Builds the input and output strips of a two-port amplifier. The input only forwards to
 * NetworkAmpInput, while the output owns its blocks and starts with both crossovers disabled.
 */
#include "zeltadsp/ZR450PChannels.h"

#include "ChannelDefaults.h"

using namespace zeltadsp::strip;

InputChannelZR450P::InputChannelZR450P(uint16_t volume, uint16_t signalPresent,
				       uint16_t signalDetect, uint16_t limiting, uint16_t limiter,
				       uint16_t limiterSecond, uint16_t levelIn, uint16_t levelOut,
				       uint16_t mute, uint8_t gainDevice)
	: NetworkAmpInput(volume, signalPresent, signalDetect, limiting, limiter, limiterSecond,
			  levelIn, levelOut, mute, gainDevice)
{
}

InputChannelZR450P::~InputChannelZR450P() = default;

// lp5 and lp6 go straight to the low-pass, with no fallback to the high-pass pair as in
// OutputChannelZR, so callers must pass real addresses for both. The parametric equaliser here is
// EQParametric5, against EQParametric7 there.
OutputChannelZR450P::OutputChannelZR450P(uint16_t volume, uint16_t signalPresent,
					 uint16_t signalDetect, uint16_t hp1, uint16_t hp2,
					 uint16_t hp3, uint16_t hp4, uint16_t hp5, uint16_t hp6,
					 uint16_t lp1, uint16_t lp2, uint16_t lp3, uint16_t lp4,
					 uint16_t lp5, uint16_t lp6, uint16_t parametricEQ,
					 uint16_t mute, uint16_t levelIn, uint16_t levelOut)
	: _Volume(makeVolume(volume, k1701)),
	  _SignalPresent(makeFlag(signalPresent, k1701)),
	  _SignalDetect(makeSignalDetect(signalDetect, k1701)),
	  _HP(std::make_unique<CrossoverHP>(hp1, hp2, hp3, hp4, hp5, hp6, kCrossoverType, kHPFrequency, k1701)),
	  _LP(std::make_unique<CrossoverLP>(lp1, lp2, lp3, lp4, lp5, lp6, kCrossoverType, kLPFrequency, k1701)),
	  _EqParametric(std::make_unique<EQParametric5>(parametricEQ, k1701)),
	  _Mute(makeMute(mute, k1701)),
	  _LevelIn(std::make_unique<ReadbackLevel>(levelIn, k1701)),
	  _LevelOut(std::make_unique<ReadbackLevel>(levelOut, k1701))
{
	// The type and frequency defaults are passed first and the filters then switched off, so the
	// strip starts without crossover filtering.
	_HP->mSetEnable(false);
	_LP->mSetEnable(false);
}

OutputChannelZR450P::~OutputChannelZR450P() = default;
