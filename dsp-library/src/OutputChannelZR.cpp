/*
 * Builds one output strip by creating a control object for each DSP block from the addresses the
 * caller passes. The strip owns these objects for its whole life. Once all of them exist, the
 * compressor and both crossovers are disabled. Name and colour are plain strings kept beside them
 * and are not passed to any control object.
 */
#include "zeltadsp/OutputChannelZR.h"

#include <utility>

#include "ChannelDefaults.h"

using namespace zeltadsp::strip;

namespace {
constexpr bool k1701 = true;
}

// The addresses share one integer type, so two swapped arguments still compile. limiting comes
// first here but goes to Limiter after limiter and limiterSecond.
OutputChannelZR::OutputChannelZR(uint16_t volume, uint16_t levelIn, uint16_t level,
				 uint16_t parametricEQ, uint16_t limiting, uint16_t limiter,
				 uint16_t limiterSecond, uint16_t mute, uint16_t compressor,
				 uint16_t compressorTiming, uint16_t compressorLevel, uint16_t hp1,
				 uint16_t hp2, uint16_t hp3, uint16_t hp4, uint16_t hp5, uint16_t hp6,
				 uint16_t lp1, uint16_t lp2, uint16_t lp3, uint16_t lp4, uint16_t lp5,
				 uint16_t lp6, uint16_t clip, uint16_t signalPresent,
				 uint16_t clipLimit, uint16_t signalDetect)
	: _Volume(std::make_unique<Volume>(volume, 0, k1701, true)),
	  _LevelIn(std::make_unique<ReadbackLevel>(levelIn, k1701)),
	  _Level(std::make_unique<ReadbackLevel>(level, k1701)),
	  _EqParametric(std::make_unique<EQParametric7>(parametricEQ, k1701)),
	  _Limiter(std::make_unique<Limiter>(limiter, limiterSecond, limiting, kLimiterThresholdDB,
					     kLimiterDecay, kLimiterRMSTC, k1701)),
	  _Mute(std::make_unique<Mute>(mute, false, k1701)),
	  _Compressor(std::make_unique<CompressorRMS>(compressor, compressorTiming, compressorLevel, k1701)),
	  _HP(std::make_unique<CrossoverHP>(hp1, hp2, hp3, hp4, hp5, hp6, kCrossoverType, kHPFrequency, k1701)),
	  _LP(std::make_unique<CrossoverLP>(lp1, lp2, lp3, lp4, lp5, lp6, kCrossoverType, kLPFrequency, k1701)),
	  _Clip(std::make_unique<ReadbackBool>(clip, true, k1701)),
	  _SignalPresent(std::make_unique<ReadbackBool>(signalPresent, true, k1701)),
	  _ClipLimiter(std::make_unique<SignalDetect>(clipLimit, kClipLimitDB, kClipLimitS, k1701)),
	  _SignalDetect(std::make_unique<SignalDetect>(signalDetect, kSignalDetectDB, kSignalDetectS, k1701)),
	  _Name(kDefaultName),
	  _Color(kDefaultColor)
{
	// CompressorRMS writes its curve while it is being built, with the compressor enabled. This
	// call writes it again with a gain of 1 at all 34 points.
	_Compressor->mSetEnable(false);
	_HP->mSetEnable(false);
	_LP->mSetEnable(false);
}

OutputChannelZR::~OutputChannelZR() = default;

uint8_t OutputChannelZR::mSetName(std::string name)
{
	_Name = std::move(name);
	return eDSPReturnSuccess;
}

uint8_t OutputChannelZR::mSetColor(std::string color)
{
	_Color = std::move(color);
	return eDSPReturnSuccess;
}
