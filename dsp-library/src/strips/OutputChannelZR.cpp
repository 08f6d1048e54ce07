/*
 * Builds the output strip of a network amplifier from its DSP addresses, with compressor and both
 * crossovers switched off until a caller or a loaded record changes them. The low-pass may share
 * its last two addresses with the high-pass.
 */
#include "zeltadsp/OutputChannelZR.h"

#include "ChannelDefaults.h"

using namespace zeltadsp::strip;

namespace {

// Both addresses must be given for the low-pass to use its own pair; 0 counts as not given. With
// lp5 = 40 and lp6 = 0 the answer is false, so hp5 and hp6 are used and the two pairs are never
// mixed.
bool ownLowPassEnd(uint16_t lp5, uint16_t lp6)
{
	return lp5 != 0 && lp6 != 0;
}

}  // namespace

OutputChannelZR::OutputChannelZR(uint16_t volume, uint16_t levelIn, uint16_t level,
				 uint16_t parametricEQ, uint16_t limiting, uint16_t limiter,
				 uint16_t limiterSecond, uint16_t mute, uint16_t compressor,
				 uint16_t compressorTiming, uint16_t compressorLevel, uint16_t hp1,
				 uint16_t hp2, uint16_t hp3, uint16_t hp4, uint16_t hp5, uint16_t hp6,
				 uint16_t lp1, uint16_t lp2, uint16_t lp3, uint16_t lp4, uint16_t lp5,
				 uint16_t lp6, uint16_t clip, uint16_t signalPresent,
				 uint16_t clipLimit, uint16_t signalDetect)
	: _Volume(makeVolume(volume, k1701)),
	  _LevelIn(std::make_unique<ReadbackLevel>(levelIn, k1701)),
	  _Level(std::make_unique<ReadbackLevel>(level, k1701)),
	  _EqParametric(std::make_unique<EQParametric7>(parametricEQ, k1701)),
	  _Limiter(makeLimiter(limiter, limiterSecond, limiting, k1701)),
	  _Mute(makeMute(mute, k1701)),
	  _Compressor(std::make_unique<CompressorRMS>(compressor, compressorTiming, compressorLevel, k1701)),
	  _HP(std::make_unique<CrossoverHP>(hp1, hp2, hp3, hp4, hp5, hp6, kCrossoverType, kHPFrequency, k1701)),
	  _LP(std::make_unique<CrossoverLP>(lp1, lp2, lp3, lp4, ownLowPassEnd(lp5, lp6) ? lp5 : hp5,
					    ownLowPassEnd(lp5, lp6) ? lp6 : hp6, kCrossoverType, kLPFrequency,
					    k1701)),
	  _Clip(makeFlag(clip, k1701)),
	  _SignalPresent(makeFlag(signalPresent, k1701)),
	  _ClipLimiter(makeClipLimit(clipLimit, k1701)),
	  _SignalDetect(makeSignalDetect(signalDetect, k1701))
{
	// The constructors above have already received their addresses, so these calls can write to
	// the DSP.
	_Compressor->mSetEnable(false);
	_HP->mSetEnable(false);
	_LP->mSetEnable(false);
}

OutputChannelZR::~OutputChannelZR() = default;
