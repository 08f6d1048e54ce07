/*
 * Adapts the mixer input to hardware whose select pin works the other way round. Everything else,
 * including phantom power and pre-gain, comes from MixerInputChannel.
 */
#include "zeltadsp/PWInputChannel.h"

PWInputChannel::PWInputChannel(uint16_t volume, uint16_t signalPresent, uint16_t clip,
			       uint16_t limiting, uint16_t levelIn, uint16_t level, uint16_t graphicEQ,
			       uint16_t parametricEQ, uint16_t limiter, uint16_t limiterSecond,
			       uint16_t clipLimit, uint16_t signalDetect, uint16_t mute,
			       uint16_t compressor, uint16_t compressorTiming, uint16_t noiseGate,
			       uint16_t noiseGateTiming, uint16_t hp1, uint16_t hp2, uint16_t hp3,
			       uint16_t hp4, uint16_t hp5, uint16_t hp6, uint16_t lp1, uint16_t lp2,
			       uint16_t lp3, uint16_t lp4, uint16_t lp5, uint16_t lp6,
			       uint32_t selectGpio, uint32_t phantomGpio, uint8_t gainDevice,
			       uint16_t preGain)
	: MixerInputChannel(volume, signalPresent, clip, limiting, levelIn, level, graphicEQ,
			    parametricEQ, limiter, limiterSecond, clipLimit, signalDetect, mute,
			    compressor, compressorTiming, noiseGate, noiseGateTiming, hp1, hp2, hp3,
			    hp4, hp5, hp6, lp1, lp2, lp3, lp4, lp5, lp6, selectGpio, phantomGpio,
			    gainDevice, preGain)
{
	// The mixer constructor left the select line at the mixer's level.
	_InputMode = kModeLine;
	// Moves the pin from 1, the mixer's line level, to 0, which means line here. The qualified
	// name fixes the call to this class, even if a further class derives from it.
	PWInputChannel::mSetMode(kModeLine);
}

PWInputChannel::~PWInputChannel() = default;

// Same range check and sequence as the mixer version, but microphone gives 1 and line gives 0.
uint8_t PWInputChannel::mSetMode(uint8_t mode)
{
	if (mode > kModeMic)
		return eDSPReturnFailure;
	CLog::Write(1, "Mode %d\n", mode);
	return mSelectMode(mode, mode == kModeMic ? 1 : 0);
}
