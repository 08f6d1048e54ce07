/*
 * Runs a compressor with the RMS gain curve. The constructor sets the level address and the point
 * count, then writes curve and timing. After that the threshold, ratio, knee and enable setters
 * rewrite the whole curve, but only when the base class reports success, so a repeated threshold,
 * ratio or knee costs no writes.
 */
#include "zeltadsp/CompressorRMS.h"

CompressorRMS::CompressorRMS(uint16_t address, uint16_t timingAddress, bool is1701)
	: CompressorRMS(address, timingAddress, 0, is1701)
{
}

CompressorRMS::CompressorRMS(uint16_t address, uint16_t timingAddress, uint16_t levelAddress,
			     bool is1701)
	: Compressor(address, timingAddress, is1701)
{
	uLevelAddress = levelAddress;
	// Must be set before mUpdateCompressor, as it decides how many gain words are written.
	uPoints = is1701 ? 34 : 53;
	mUpdateCompressor();
}

uint8_t CompressorRMS::mSetThreshold(float dB)
{
	const uint8_t ret = Compressor::mSetThreshold(dB);
	if (ret != eDSPReturnSuccess)
		return ret;
	return mWriteCompressor();
}

uint8_t CompressorRMS::mSetRatio(float ratio)
{
	const uint8_t ret = Compressor::mSetRatio(ratio);
	if (ret != eDSPReturnSuccess)
		return ret;
	return mWriteCompressor();
}

uint8_t CompressorRMS::mSetKnee(uint8_t knee)
{
	const uint8_t ret = Compressor::mSetKnee(knee);
	if (ret != eDSPReturnSuccess)
		return ret;
	return mWriteCompressor();
}

uint8_t CompressorRMS::mSetEnable(bool enable)
{
	const uint8_t ret = Compressor::mSetEnable(enable);
	if (ret != eDSPReturnSuccess)
		return ret;
	return mWriteCompressor();
}

uint8_t CompressorRMS::mReset()
{
	fRatio = 1.0f;
	fThreshold = mCurveHigh();
	fDecay = 868.0f;
	uKnee = 1;
	fAttack = 73.0f;
	fHold = 73.0f;
	mUpdateCompressor();
	return eDSPReturnSuccess;
}

uint8_t CompressorRMS::mWriteCompressor()
{
	return mWriteGainCurve(CurveKind::RMS);
}

uint8_t CompressorRMS::mUpdateCompressor()
{
	mWriteCompressor();
	mSetAttackMS(fAttack);
	mSetDecayMS(fDecay);
	mSetHoldMS(fHold);
	return eDSPReturnSuccess;
}

uint8_t CompressorRMS::mSetFlat()
{
	// Ratio and knee are reset as well, so the curve stays flat when the threshold is moved later,
	// until a new ratio is set. The timing is left alone, unlike in mReset.
	uKnee = 1;
	fRatio = 1.0f;
	fThreshold = mCurveHigh();
	mWriteCompressor();
	return eDSPReturnSuccess;
}

std::vector<int> CompressorRMS::mGetLevels()
{
	return mReadLevels();
}
