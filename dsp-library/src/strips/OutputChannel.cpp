/*
 * Builds the blocks of the generic output strip, passing false where the network strips pass
 * k1701, and can bring its main settings back to defaults.
 */
#include "zeltadsp/OutputChannel.h"

#include "ChannelDefaults.h"

using namespace zeltadsp::strip;

OutputChannel::OutputChannel(uint16_t volume, uint16_t signalPresent, uint16_t clip,
			     uint16_t limiting, uint16_t level, uint16_t limiter,
			     uint16_t limiterSecond, uint16_t signalDetect, uint16_t clipLimit)
	: _SP(makeFlag(signalPresent, false)),
	  _Volume(makeVolume(volume, false)),
	  _Clip(makeFlag(clip, false)),
	  _Level(std::make_unique<ReadbackLevel>(level, false)),
	  _Limiter(makeLimiter(limiter, limiterSecond, limiting, false)),
	  _ClipLimiter(makeClipLimit(clipLimit, false)),
	  _SignalDetect(makeSignalDetect(signalDetect, false))
{
}

OutputChannel::~OutputChannel() = default;

// Touches only the volume, signal detector and limiter; the clip limiter keeps its setting.
// Success is returned whatever the blocks report.
uint8_t OutputChannel::mChannelReset()
{
	_Volume->mSetVoume(0);
	_SignalDetect->mReset();
	_Limiter->mResetLimiter();
	return eDSPReturnSuccess;
}
