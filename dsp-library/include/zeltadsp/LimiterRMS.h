#pragma once
// RMS limiter: a compressor with ratio 100 that announces its changes
// through the update callback.
#include "zeltadsp/Compressor.h"
#include "zeltadsp/RecordArchives.h"

class LimiterRMS : public Compressor {
public:
	// Settings-file record; neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	LimiterRMS(uint16_t address, uint16_t timingAddress, bool is1701);
	LimiterRMS(uint16_t address, uint16_t timingAddress, uint16_t levelAddress, bool is1701);
	// Out-of-range arguments take the defaults (threshold at the top,
	// attack 73, decay 868; the hold is 73 when the attack was refused).
	LimiterRMS(uint16_t address, uint16_t timingAddress, float thresholdDB, uint16_t attack,
		   uint16_t hold, uint16_t decay, bool is1701);

	uint8_t mSetThreshold(float dB) override;
	uint8_t mSetEnable(bool enable) override;
	uint8_t mSetAttackMS(float ms) override;
	uint8_t mSetHoldMS(float ms) override;
	uint8_t mSetDecayMS(float ms) override;
	uint8_t mReset() override;

	uint8_t mWriteCompressor();
	uint8_t mUpdateCompressor();
	std::vector<int> mGetLevels();
};
