/*
 * Turns the general compressor into a limiter by fixing the ratio at 100 and writing the limiter
 * gain curve. Setters let the base class accept the value first, then run UpdateCallback if one is
 * set. Threshold and enable also rewrite the curve.
 */
#include "zeltadsp/LimiterRMS.h"

LimiterRMS::LimiterRMS(uint16_t address, uint16_t timingAddress, bool is1701)
	: LimiterRMS(address, timingAddress, 0, is1701)
{
}

LimiterRMS::LimiterRMS(uint16_t address, uint16_t timingAddress, uint16_t levelAddress, bool is1701)
	: Compressor(address, timingAddress, is1701)
{
	uLevelAddress = levelAddress;
	uPoints = is1701 ? 34 : 53;
	fRatio = 100.0f;
	// Comes after the point count and ratio are set, so the first curve write sees them.
	mUpdateCompressor();
}

LimiterRMS::LimiterRMS(uint16_t address, uint16_t timingAddress, float thresholdDB,
		       uint16_t attack, uint16_t hold, uint16_t decay, bool is1701)
	: Compressor(address, timingAddress, is1701)
{
	// The table the DSP cell holds decides the point count, also here.
	uPoints = is1701 ? 34 : 53;
	// NaN fails both comparisons and so also ends at the maximum.
	fThreshold = thresholdDB >= fMinThreshold && thresholdDB <= fMaxThreshold ? thresholdDB
										 : fMaxThreshold;
	fRatio = 100.0f;
	// Attack decides for hold too: attack 0 with hold 200 gives 73 for both.
	if (attack >= 1 && attack <= 500) {
		fAttack = attack;
		fHold = hold;
	} else {
		fAttack = 73.0f;
		fHold = 73.0f;
	}
	fDecay = decay <= 2000 ? decay : 868.0f;
	uKnee = 1;
	mUpdateCompressor();
}

// Any base result other than success is passed on with no callback and no curve write. Otherwise
// the caller gets the result of the curve write, which comes after the callback.
uint8_t LimiterRMS::mSetThreshold(float dB)
{
	const uint8_t ret = Compressor::mSetThreshold(dB);
	if (ret != eDSPReturnSuccess)
		return ret;
	if (UpdateCallback)
		UpdateCallback();
	return mWriteCompressor();
}

uint8_t LimiterRMS::mSetEnable(bool enable)
{
	const uint8_t ret = Compressor::mSetEnable(enable);
	if (ret != eDSPReturnSuccess)
		return ret;
	if (UpdateCallback)
		UpdateCallback();
	return mWriteCompressor();
}

uint8_t LimiterRMS::mSetAttackMS(float ms)
{
	const uint8_t ret = Compressor::mSetAttackMS(ms);
	if (ret == eDSPReturnSuccess && UpdateCallback)
		UpdateCallback();
	return ret;
}

uint8_t LimiterRMS::mSetHoldMS(float ms)
{
	const uint8_t ret = Compressor::mSetHoldMS(ms);
	if (ret == eDSPReturnSuccess && UpdateCallback)
		UpdateCallback();
	return ret;
}

uint8_t LimiterRMS::mSetDecayMS(float ms)
{
	const uint8_t ret = Compressor::mSetDecayMS(ms);
	if (ret == eDSPReturnSuccess && UpdateCallback)
		UpdateCallback();
	return ret;
}

// Fields are set directly and then sent together. The callback may run several times, since the
// time setters called by the update trigger it as well.
uint8_t LimiterRMS::mReset()
{
	fAttack = 73.0f;
	fHold = 73.0f;
	fRatio = 100.0f;
	fThreshold = mCurveHigh();
	fDecay = 868.0f;
	uKnee = 1;
	mUpdateCompressor();
	if (UpdateCallback)
		UpdateCallback();
	return eDSPReturnSuccess;
}

uint8_t LimiterRMS::mWriteCompressor()
{
	return mWriteGainCurve(CurveKind::Limiter);
}

// Passes the stored times back through this class's own setters, after the curve is written.
uint8_t LimiterRMS::mUpdateCompressor()
{
	mWriteCompressor();
	mSetAttackMS(fAttack);
	mSetDecayMS(fDecay);
	mSetHoldMS(fHold);
	return eDSPReturnSuccess;
}

std::vector<int> LimiterRMS::mGetLevels()
{
	return mReadLevels();
}
