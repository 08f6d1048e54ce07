#pragma once
// Noise gate: gain 0 below the threshold, 1 at and above. Threshold and
// enable rewrite the gate curve on every call.
#include "zeltadsp/Compressor.h"
#include "zeltadsp/RecordArchives.h"

class NoiseGate : public Compressor {
public:
	// Settings-file record; neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	// Threshold -135 dB: the gate starts open.
	NoiseGate(uint16_t address, uint16_t timingAddress, bool is1701);

	uint8_t mSetThreshold(float dB) override;
	uint8_t mSetEnable(bool enable) override;
	uint8_t mReset() override;

	uint8_t mWriteNoiseGate();
	// Curve, then attack, decay and hold; the hold setter's result.
	uint8_t mUpdateNoiseGate();
	// Threshold -135: the gate passes everything.
	uint8_t mSetFlat();
};
