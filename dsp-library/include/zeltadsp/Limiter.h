#pragma once
// Peak/RMS limiter with a limiting readback. Words: A threshold (linear
// gain); B RMS time-constant coefficient; B + 1 decay 2^-decay; B + 2 (1701
// type only) the decay compensation word.
#include <memory>

#include "zeltadsp/ReadbackBool.h"
#include "zeltadsp/TLVDSPControl.h"
#include "zeltadsp/RecordArchives.h"

class Limiter : public TLVDSPControl {
public:
	// Settings-file record; neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	// Out-of-range arguments become threshold 0, decay 12, time constant 50.
	// Writes decay, time constant and threshold.
	Limiter(uint16_t address, uint16_t secondAddress, uint16_t readbackAddress,
		int8_t thresholdDB, uint8_t decay, uint16_t rmsTC, bool is1701);
	~Limiter() override;
	Limiter(const Limiter&) = delete;
	Limiter& operator=(const Limiter&) = delete;

	// These return 1 (never 2) for a value out of range, unchanged, or not
	// written; out of range changes nothing.
	uint8_t mSetThreshold(int8_t dB);
	uint8_t mSetDecay(uint8_t decay);
	uint8_t mSetRMSTC(uint16_t rmsTC);
	uint8_t mResetLimiter();

	int8_t mGetThreshold();
	int8_t mGetMaxThreshold();
	int8_t mGetMinThreshold();
	uint8_t mGetDecay();
	uint8_t mGetMaxDecay();
	uint8_t mGetMinDecay();
	uint16_t mGetRMSTC();
	uint16_t mGetMaxRMSTC();
	uint16_t mGetMinRMSTC();
	bool mGetLimiterActive();

private:
	int mWriteThreshold();
	int mWriteRMSTC();
	int mWriteDecay();

	int8_t iThreshold;
	uint8_t uDecay;
	uint16_t uRMSTC;
	uint16_t uSecondAddress;
	std::unique_ptr<ReadbackBool> _Limiting;
};
