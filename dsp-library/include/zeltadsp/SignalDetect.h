#pragma once
// A signal detector: trigger time in samples at A, threshold as a linear
// gain at A + 2.
#include "zeltadsp/TLVDSPControl.h"
#include "zeltadsp/RecordArchives.h"

class SignalDetect : public TLVDSPControl {
public:
	// Settings-file record; neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	// A threshold outside -144..24 becomes -50 dB, a trigger time outside
	// 0.05..200 s becomes 2 s; both are written at once.
	SignalDetect(uint16_t address, int16_t thresholdDB, float triggerS, bool is1701);

	uint8_t mSetThreshold(int16_t dB);
	uint8_t mSetTriggerTimeS(float s);
	int16_t mGetThreshold();
	int16_t mGetThresholdMax();
	int16_t mGetThresholdMin();
	// Truncated to whole seconds.
	int16_t mGetTriggerTimeS();
	int16_t mGetTriggerTimeSMax();
	int16_t mGetTriggerTimeSMin();
	uint8_t mReset();

protected:
	int16_t _iThreshold;
	float _uTriggerTimeS;
};
