#pragma once
// Amplifier channel of the second-generation amplifiers: an amplifier
// channel with an analog input gain.
#include "zeltadsp/AmpChannelSG.h"

class AmpAnalogChannelG2 : public AmpChannelSG {
public:
	// The 29 input addresses, the gain's IIO device, then the nine
	// amplifier addresses and the three pointers.
	AmpAnalogChannelG2(uint16_t volume, uint16_t signalPresent, uint16_t clip, uint16_t limiting,
			   uint16_t levelIn, uint16_t level, uint16_t graphicEQ,
			   uint16_t parametricEQ, uint16_t limiter, uint16_t limiterSecond,
			   uint16_t clipLimit, uint16_t signalDetect, uint16_t mute,
			   uint16_t compressor, uint16_t compressorTiming, uint16_t noiseGate,
			   uint16_t noiseGateTiming, uint16_t hp1, uint16_t hp2, uint16_t hp3,
			   uint16_t hp4, uint16_t hp5, uint16_t hp6, uint16_t lp1, uint16_t lp2,
			   uint16_t lp3, uint16_t lp4, uint16_t lp5, uint16_t lp6, uint8_t gainDevice,
			   uint16_t phaseInvert, uint16_t delay, uint16_t rmsLimiter,
			   uint16_t rmsLimiterTiming, uint16_t peakLimiter, uint16_t peakLimiterTiming,
			   uint16_t enpnSwitch, uint16_t networkSwitch, uint16_t extraEQStages,
			   AmpPresetList* presets, MaskingPresetList* maskingPresets,
			   InputValidator* validator);
	~AmpAnalogChannelG2() override;

	uint8_t mChannelReset() override;

	// Settings-file record ("JSON Error Mixer Input" at level 1).
	void save(cereal::JSONOutputArchive& ar) override;
	void load(cereal::JSONInputArchive& ar) override;

	Switch* mENPNSwitch() { return _ENPN.get(); }
	Switch* mNetworkSwitch() { return _NetworkSwitch.get(); }

protected:
	friend struct AmpStripRecord;
	void mTellValidator(ePresetOverwiteMode mode) override;
};
