#pragma once
// Input strip with an analog input gain, for a first-generation amplifier
// model.
#include <memory>

#include "zeltadsp/InputChannel.h"
#include "zeltadsp/SignalGain.h"

class AmpAnalogChannel : public InputChannel {
public:
	// The 29 InputChannel addresses and the gain's IIO device.
	AmpAnalogChannel(uint16_t volume, uint16_t signalPresent, uint16_t clip, uint16_t limiting,
			 uint16_t levelIn, uint16_t level, uint16_t graphicEQ, uint16_t parametricEQ,
			 uint16_t limiter, uint16_t limiterSecond, uint16_t clipLimit,
			 uint16_t signalDetect, uint16_t mute, uint16_t compressor,
			 uint16_t compressorTiming, uint16_t noiseGate, uint16_t noiseGateTiming,
			 uint16_t hp1, uint16_t hp2, uint16_t hp3, uint16_t hp4, uint16_t hp5,
			 uint16_t hp6, uint16_t lp1, uint16_t lp2, uint16_t lp3, uint16_t lp4,
			 uint16_t lp5, uint16_t lp6, uint8_t gainDevice);
	~AmpAnalogChannel() override;

	// The strip record plus "SignalGain" ("JSON Error Mixer Input").
	void save(cereal::JSONOutputArchive& ar) override;
	void load(cereal::JSONInputArchive& ar) override;

	SignalGain* mSignalGain() { return _SignalGain.get(); }

protected:
	std::unique_ptr<SignalGain> _SignalGain;
};
