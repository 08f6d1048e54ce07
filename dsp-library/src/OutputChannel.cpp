/*
 * Builds an output strip from DSP addresses with the 1701 flag clear, and can return part of it to
 * its starting state. The reset covers the volume, signal detector and limiter; the clip detector,
 * name and colour are left as they are.
 */
#include "zeltadsp/OutputChannel.h"

#include <utility>

#include "ChannelDefaults.h"

using namespace zeltadsp::strip;

// The addresses share one type, so order matters: limiting arrives before limiter here but goes to
// the Limiter third.
OutputChannel::OutputChannel(uint16_t volume, uint16_t signalPresent, uint16_t clip,
			     uint16_t limiting, uint16_t level, uint16_t limiter,
			     uint16_t limiterSecond, uint16_t signalDetect, uint16_t clipLimit)
	: _SP(std::make_unique<ReadbackBool>(signalPresent, true, false)),
	  _Volume(std::make_unique<Volume>(volume, 0, false, true)),
	  _Clip(std::make_unique<ReadbackBool>(clip, true, false)),
	  _Level(std::make_unique<ReadbackLevel>(level, false)),
	  _Limiter(std::make_unique<Limiter>(limiter, limiterSecond, limiting, kLimiterThresholdDB,
					     kLimiterDecay, kLimiterRMSTC, false)),
	  _ClipLimiter(std::make_unique<SignalDetect>(clipLimit, kClipLimitDB, kClipLimitS, false)),
	  _SignalDetect(std::make_unique<SignalDetect>(signalDetect, kSignalDetectDB, kSignalDetectS, false)),
	  _Name(kDefaultName),
	  _Color(kDefaultColor)
{
}

OutputChannel::~OutputChannel() = default;

uint8_t OutputChannel::mChannelReset()
{
	// Zero is the level the constructor also sets, so this undoes later volume changes.
	_Volume->mSetVoume(0);
	_SignalDetect->mReset();
	_Limiter->mResetLimiter();
	return eDSPReturnSuccess;
}

uint8_t OutputChannel::mSetName(std::string name)
{
	_Name = std::move(name);
	return eDSPReturnSuccess;
}

uint8_t OutputChannel::mSetColor(std::string color)
{
	_Color = std::move(color);
	return eDSPReturnSuccess;
}
