#pragma once
// Input of the power amplifiers: the mixer input with the select line the
// other way round (high for microphone, low for line).
#include "zeltadsp/MixerInputChannel.h"

class PWInputChannel : public MixerInputChannel {
public:
	// The MixerInputChannel arguments.
	PWInputChannel(uint16_t volume, uint16_t signalPresent, uint16_t clip, uint16_t limiting,
		       uint16_t levelIn, uint16_t level, uint16_t graphicEQ, uint16_t parametricEQ,
		       uint16_t limiter, uint16_t limiterSecond, uint16_t clipLimit,
		       uint16_t signalDetect, uint16_t mute, uint16_t compressor,
		       uint16_t compressorTiming, uint16_t noiseGate, uint16_t noiseGateTiming,
		       uint16_t hp1, uint16_t hp2, uint16_t hp3, uint16_t hp4, uint16_t hp5,
		       uint16_t hp6, uint16_t lp1, uint16_t lp2, uint16_t lp3, uint16_t lp4,
		       uint16_t lp5, uint16_t lp6, uint32_t selectGpio, uint32_t phantomGpio,
		       uint8_t gainDevice, uint16_t preGain);
	~PWInputChannel() override;

	using MixerInputChannel::mSetMode;
	uint8_t mSetMode(uint8_t mode) override;
};
