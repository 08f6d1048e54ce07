#pragma once
// RMS compressor: threshold, ratio, knee and enable rewrite the gain curve
// when they change.
#include "zeltadsp/Compressor.h"
#include "zeltadsp/RecordArchives.h"

class CompressorRMS : public Compressor {
public:
	// Settings-file record; neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	CompressorRMS(uint16_t address, uint16_t timingAddress, bool is1701);
	// levelAddress: the 1701 type's level cells for mGetLevels().
	CompressorRMS(uint16_t address, uint16_t timingAddress, uint16_t levelAddress, bool is1701);

	uint8_t mSetThreshold(float dB) override;
	uint8_t mSetRatio(float ratio) override;
	uint8_t mSetKnee(uint8_t knee) override;
	uint8_t mSetEnable(bool enable) override;
	uint8_t mReset() override;

	uint8_t mWriteCompressor();
	// Curve, then attack, decay and hold words.
	uint8_t mUpdateCompressor();
	// Knee 1, ratio 1, threshold at the top: a straight line.
	uint8_t mSetFlat();
	// {input level, output level, gain reduction} in whole dB.
	std::vector<int> mGetLevels();
};
