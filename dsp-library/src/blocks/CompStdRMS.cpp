/*
 * Runs a compressor with the standard gain curve. The threshold, ratio and enable setters store
 * the value through the base class and rewrite the curve whatever it reports, so the fallback for
 * a rejected value reaches the DSP too. The constructor sets the point count and default times
 * before it writes curve and timing.
 */
#include "zeltadsp/CompStdRMS.h"

CompStdRMS::CompStdRMS(uint16_t address, uint16_t timingAddress, bool is1701)
	: Compressor(address, timingAddress, is1701)
{
	uPoints = is1701 ? 34 : 54;
	fThreshold = is1701 ? 6.0f : 54.0f;
	fAttack = 73.0f;
	fHold = 500.0f;
	fDecay = 868.0f;
	mUpdateCompStdRMS();
}

uint8_t CompStdRMS::mSetThreshold(float dB)
{
	Compressor::mSetThreshold(dB);
	return mWriteCompStdRMS();
}

uint8_t CompStdRMS::mSetRatio(float ratio)
{
	Compressor::mSetRatio(ratio);
	return mWriteCompStdRMS();
}

uint8_t CompStdRMS::mSetEnable(bool enable)
{
	Compressor::mSetEnable(enable);
	return mWriteCompStdRMS();
}

uint8_t CompStdRMS::mSetHoldMS(float ms)
{
	// Allows up to 2000 ms, against 500 in the base class. Anything outside becomes 500 ms, which
	// is 24000 samples, and returns eDSPReturnNoUpdate.
	uint8_t ret = eDSPReturnSuccess;
	if (ms >= 1.0f && ms <= 2000.0f) {
		fHold = ms;
	} else {
		fHold = 500.0f;
		ret = eDSPReturnNoUpdate;
	}
	// A plain sample count on both chip types, as the other compressors
	// write their hold.
	const uint32_t samples = static_cast<uint32_t>(fHold * 48.0f);
	CLog::Write(1, "Hold: %d fixed %x \n", static_cast<int>(samples), samples);
	mWriteWord(static_cast<uint16_t>(uTimingAddress + 1), samples);
	return ret;
}

float CompStdRMS::mGetMaxHoldMS()
{
	return 2000.0f;
}

uint8_t CompStdRMS::mWriteCompStdRMS()
{
	return mWriteGainCurve(CurveKind::Standard);
}

uint8_t CompStdRMS::mUpdateCompStdRMS()
{
	mWriteCompStdRMS();
	mSetAttackMS(fAttack);
	mSetDecayMS(fDecay);
	return mSetHoldMS(fHold);
}

uint8_t CompStdRMS::mSetFlat()
{
	// With the threshold at the top no point lies above it and the knee has no width, so every
	// gain is 1 whatever the ratio.
	fThreshold = mCurveHigh();
	return mWriteCompStdRMS();
}
