/*
 * Builds an input strip from DSP addresses, with the 1701 flag set for each block except the
 * signal gain, which is given a device number instead. After construction the methods here change
 * only the name and colour strings.
 */
#include "zeltadsp/InputChannelZR.h"

#include <utility>

#include "ChannelDefaults.h"

using namespace zeltadsp::strip;

namespace {
constexpr bool k1701 = true;
}

// The Limiter takes limiting as its third address, although this constructor receives it before
// limiter. The addresses are all uint16_t, so the compiler cannot catch a swap. SignalDetect
// serves twice: at -50 dB with 2 s for presence, and at -3 dB with 0.1 s for clipping.
InputChannelZR::InputChannelZR(uint16_t volume, uint16_t signalPresent, uint16_t signalDetect,
			       uint16_t clip, uint16_t clipLimit, uint16_t limiting, uint16_t limiter,
			       uint16_t limiterSecond, uint16_t levelIn, uint16_t levelOut,
			       uint16_t mute, uint8_t gainDevice)
	: _Volume(std::make_unique<Volume>(volume, 0, k1701, true)),
	  _Limiter(std::make_unique<Limiter>(limiter, limiterSecond, limiting, kLimiterThresholdDB,
					     kLimiterDecay, kLimiterRMSTC, k1701)),
	  _SignalPresent(std::make_unique<ReadbackBool>(signalPresent, true, k1701)),
	  _SignalDetect(std::make_unique<SignalDetect>(signalDetect, kSignalDetectDB, kSignalDetectS, k1701)),
	  _Clip(std::make_unique<ReadbackBool>(clip, true, k1701)),
	  _ClipLimiter(std::make_unique<SignalDetect>(clipLimit, kClipLimitDB, kClipLimitS, k1701)),
	  _Name(kDefaultName),
	  _Color(kDefaultColor),
	  _LevelIn(std::make_unique<ReadbackLevel>(levelIn, k1701)),
	  _LevelOut(std::make_unique<ReadbackLevel>(levelOut, k1701)),
	  _SignalGain(std::make_unique<SignalGain>(gainDevice)),
	  _Mute(std::make_unique<Mute>(mute, false, k1701))
{
}

InputChannelZR::~InputChannelZR() = default;

uint8_t InputChannelZR::mSetName(std::string name)
{
	_Name = std::move(name);
	return eDSPReturnSuccess;
}

uint8_t InputChannelZR::mSetColor(std::string color)
{
	_Color = std::move(color);
	return eDSPReturnSuccess;
}
