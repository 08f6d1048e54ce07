#pragma once
// Standard RMS compressor, the ducker's side chain. Threshold, ratio and
// enable always rewrite the curve; the hold reaches 2000 ms.
#include "zeltadsp/Compressor.h"

class CompStdRMS : public Compressor {
public:
	// Starts flat: the default type's threshold of 54 dB is above the
	// settable range (6 dB on the 1701 type); hold 500 ms.
	CompStdRMS(uint16_t address, uint16_t timingAddress, bool is1701);

	uint8_t mSetThreshold(float dB) override;
	uint8_t mSetRatio(float ratio) override;
	uint8_t mSetEnable(bool enable) override;
	// 1..2000 ms; out of range the hold becomes 500 and the result is 1.
	uint8_t mSetHoldMS(float ms) override;
	float mGetMaxHoldMS() override;

	uint8_t mWriteCompStdRMS();
	// Curve, then attack, decay and hold; the hold setter's result.
	uint8_t mUpdateCompStdRMS();
	uint8_t mSetFlat();
};
