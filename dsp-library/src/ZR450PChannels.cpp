/*
 * Builds input and output strips from DSP addresses, one control object per block. The input strip
 * has a limiter and a SignalGain, which takes gainDevice instead of a DSP address; the output
 * strip has crossovers and a parametric equaliser in their place. Each strip owns its objects and
 * keeps its name and colour as plain strings that are not passed to them.
 */
#include "zeltadsp/ZR450PChannels.h"

#include <utility>

#include "ChannelDefaults.h"

using namespace zeltadsp::strip;

namespace {
constexpr bool k1701 = true;
}

// The addresses are alike in type, so the compiler cannot catch a swapped pair. limiting precedes
// limiter and limiterSecond here but goes to Limiter after them.
InputChannelZR450P::InputChannelZR450P(uint16_t volume, uint16_t signalPresent,
				       uint16_t signalDetect, uint16_t limiting, uint16_t limiter,
				       uint16_t limiterSecond, uint16_t levelIn, uint16_t levelOut,
				       uint16_t mute, uint8_t gainDevice)
	: _Volume(std::make_unique<Volume>(volume, 0, k1701, true)),
	  _Limiter(std::make_unique<Limiter>(limiter, limiterSecond, limiting, kLimiterThresholdDB,
					     kLimiterDecay, kLimiterRMSTC, k1701)),
	  _SignalPresent(std::make_unique<ReadbackBool>(signalPresent, true, k1701)),
	  _SignalDetect(std::make_unique<SignalDetect>(signalDetect, kSignalDetectDB, kSignalDetectS, k1701)),
	  _Name(kDefaultName),
	  _Color(kDefaultColor),
	  _LevelIn(std::make_unique<ReadbackLevel>(levelIn, k1701)),
	  _LevelOut(std::make_unique<ReadbackLevel>(levelOut, k1701)),
	  _SignalGain(std::make_unique<SignalGain>(gainDevice)),
	  _Mute(std::make_unique<Mute>(mute, false, k1701))
{
}

InputChannelZR450P::~InputChannelZR450P() = default;

// There is no length or content check: the result is success for any string, an empty one
// included.
uint8_t InputChannelZR450P::mSetName(std::string name)
{
	_Name = std::move(name);
	return eDSPReturnSuccess;
}

uint8_t InputChannelZR450P::mSetColor(std::string color)
{
	_Color = std::move(color);
	return eDSPReturnSuccess;
}

// The six hp and six lp addresses keep their order on the way into CrossoverHP and CrossoverLP.
// Signal detection starts with the same level and time as on the input strip.
OutputChannelZR450P::OutputChannelZR450P(uint16_t volume, uint16_t signalPresent,
					 uint16_t signalDetect, uint16_t hp1, uint16_t hp2,
					 uint16_t hp3, uint16_t hp4, uint16_t hp5, uint16_t hp6,
					 uint16_t lp1, uint16_t lp2, uint16_t lp3, uint16_t lp4,
					 uint16_t lp5, uint16_t lp6, uint16_t parametricEQ,
					 uint16_t mute, uint16_t levelIn, uint16_t levelOut)
	: _Volume(std::make_unique<Volume>(volume, 0, k1701, true)),
	  _SignalPresent(std::make_unique<ReadbackBool>(signalPresent, true, k1701)),
	  _SignalDetect(std::make_unique<SignalDetect>(signalDetect, kSignalDetectDB, kSignalDetectS, k1701)),
	  _HP(std::make_unique<CrossoverHP>(hp1, hp2, hp3, hp4, hp5, hp6, kCrossoverType, kHPFrequency, k1701)),
	  _LP(std::make_unique<CrossoverLP>(lp1, lp2, lp3, lp4, lp5, lp6, kCrossoverType, kLPFrequency, k1701)),
	  _EqParametric(std::make_unique<EQParametric5>(parametricEQ, k1701)),
	  _Mute(std::make_unique<Mute>(mute, false, k1701)),
	  _Name(kDefaultName),
	  _Color(kDefaultColor),
	  _LevelIn(std::make_unique<ReadbackLevel>(levelIn, k1701)),
	  _LevelOut(std::make_unique<ReadbackLevel>(levelOut, k1701))
{
	// Both crossovers are disabled once built, so a new strip starts without them until a caller
	// enables them.
	_HP->mSetEnable(false);
	_LP->mSetEnable(false);
}

OutputChannelZR450P::~OutputChannelZR450P() = default;

uint8_t OutputChannelZR450P::mSetName(std::string name)
{
	_Name = std::move(name);
	return eDSPReturnSuccess;
}

uint8_t OutputChannelZR450P::mSetColor(std::string color)
{
	_Color = std::move(color);
	return eDSPReturnSuccess;
}
