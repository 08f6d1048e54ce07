#pragma once
// Base of the gain-curve dynamics processors. Threshold, ratio and knee are
// not sent as numbers: the derived blocks compute a static gain curve (one
// linear gain per input level) and write the whole table at the block
// address; attack, hold and decay are three words at the timing address.
#include <cstdint>
#include <utility>
#include <vector>

#include "zeltadsp/TLVDSPControl.h"
#include "zeltadsp/RecordArchives.h"

// n evenly spaced values from a to b (a <= 0 <= b); the last one is b exactly.
void mlinspace(float a, float b, int n, float* out);

class Compressor : public TLVDSPControl {
public:
	// Threshold at the type's maximum, ratio 1, attack 73, hold 73,
	// decay 868, knee 1, enabled, 53 points. Writes nothing.
	Compressor(uint16_t address, uint16_t timingAddress, bool is1701);

	// Threshold, ratio and knee are only stored; out of range they take
	// their fallback and the result is 2.
	virtual uint8_t mSetThreshold(float dB);
	virtual float mGetThreshold();
	virtual void mSetMaxThreshold(float dB);
	virtual void mSetMinThreshold(float dB);
	virtual float mGetMaxThreshold();
	virtual float mGetMinThreshold();
	virtual uint8_t mSetRatio(float ratio);
	virtual float mGetRatio();
	virtual float mGetMaxRatio();
	virtual float mGetMinRatio();
	// The timing setters write their word on every call.
	virtual uint8_t mSetAttackMS(float ms);
	virtual float mGetAttackMS();
	virtual float mGetMaxAttackMS();
	virtual float mGetMinAttackMS();
	virtual uint8_t mSetHoldMS(float ms);
	virtual float mGetHoldMS();
	virtual float mGetMaxHoldMS();
	virtual float mGetMinHoldMS();
	virtual uint8_t mSetDecayMS(float ms);
	virtual float mGetDecayMS();
	virtual float mGetMaxDecayMS();
	virtual float mGetMinDecayMS();
	virtual uint8_t mSetKnee(uint8_t knee);
	virtual uint8_t mGetKnee();
	virtual uint8_t mGetMaxKnee();
	virtual uint8_t mGetMinKnee();
	// (input dB, output dB) of the last curve written.
	virtual std::vector<std::pair<float, float>> mGetPlot();
	virtual uint8_t mSetEnable(bool enable);
	virtual uint8_t mReset();

	bool mGetEnabled();

	// Coefficients of a rate in dB per second.
	float mAttackDBPStoRatio(float dBPerSecond);
	float mDecayDBPStoRatio(float dBPerSecond);

protected:
	// Members shared by the gate, compressor and RMS limiter records
	// (enable, threshold, attack, hold, decay); false when one failed.
	bool mSaveGateMembers(cereal::JSONOutputArchive& ar);
	bool mLoadGateMembers(cereal::JSONInputArchive& ar);
	// Sends the loaded threshold, attack, decay and hold to the chip.
	void mApplyGateMembers();
	enum class CurveKind { RMS, Limiter, Standard };

	// Input level range of the curve on this chip type.
	float mCurveLow() const;
	float mCurveHigh() const;
	// Soft-knee curve of the RMS family; write results are not checked.
	uint8_t mWriteGainCurve(CurveKind kind);
	// Gate curve: 0 below the threshold, 1 at and above.
	uint8_t mWriteGateCurve();
	// {input, output, reduction} in dB from the level cells.
	std::vector<int> mReadLevels();

	uint32_t mAttackWord(float ms);
	uint32_t mDecayWord(float ms);

	float fThreshold;
	float fMinThreshold;
	float fMaxThreshold;
	float fRatio;
	float fAttack;
	float fHold;
	float fDecay;
	uint8_t uPoints;
	uint16_t uTimingAddress;
	uint16_t uLevelAddress;
	uint8_t uKnee;
	bool bEnabled;
	std::vector<std::pair<float, float>> vPlot;
};
