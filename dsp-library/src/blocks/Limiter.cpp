/*
 * Drives a limiter on the DSP: threshold, decay and RMS time constant are range-checked, stored,
 * turned into coefficients and written as fixed-point words. The threshold has its own address,
 * and the timing words start at a second one. Whether the limiter is acting comes from a separate
 * readback.
 */
#include "zeltadsp/Limiter.h"

#include <cmath>

namespace {

bool thresholdInRange(int8_t dB)
{
	return dB >= -90 && dB <= 24;
}

bool decayInRange(uint8_t decay)
{
	return decay >= 5 && decay <= 23;
}

bool rmsTCInRange(uint16_t rmsTC)
{
	return rmsTC >= 1 && rmsTC <= 10000;
}

}  // namespace

// An out-of-range argument falls back to the reset value (0 dB, 12 or 50) instead of failing. The
// writes run last, since they read the stored fields.
Limiter::Limiter(uint16_t address, uint16_t secondAddress, uint16_t readbackAddress,
		 int8_t thresholdDB, uint8_t decay, uint16_t rmsTC, bool is1701)
	: TLVDSPControl(address, is1701),
	  iThreshold(thresholdInRange(thresholdDB) ? thresholdDB : 0),
	  uDecay(decayInRange(decay) ? decay : 12),
	  uRMSTC(rmsTCInRange(rmsTC) ? rmsTC : 50),
	  uSecondAddress(secondAddress),
	  _Limiting(std::make_unique<ReadbackBool>(readbackAddress, false, is1701))
{
	mWriteDecay();
	mWriteRMSTC();
	mWriteThreshold();
}

Limiter::~Limiter() = default;

int Limiter::mWriteThreshold()
{
	const float gain = zeltadsp::dBToLinear(iThreshold);
	const uint32_t word = mFixed(gain);
	CLog::Write(1, "Limiter Address: %d\n", uAddress);
	CLog::Write(1, "Limiter Threshold: %f\n", gain);
	if (_bIs1701)
		CLog::Write(1, "Limiter Threshold: %x\n", word);
	return mWriteWord(uAddress, word);
}

int Limiter::mWriteRMSTC()
{
	// The power is above 1 for any accepted value, so the difference is negative and fabs makes it
	// usable: 50 gives about 0.00024.
	const float coef = std::fabs(1.0f - std::pow(10.0f, uRMSTC / 480000.0f));
	CLog::Write(1, "Limiter RMSTC: %f\n", coef);
	return mWriteWord(uSecondAddress, mFixed(coef));
}

int Limiter::mWriteDecay()
{
	// Two to the power of minus decay: 12 gives 1/4096, about 0.000244.
	const float coef = std::ldexp(1.0f, -uDecay);
	CLog::Write(1, "Limiter Decay: %f\n", coef);
	int ret = mWriteWord(static_cast<uint16_t>(uSecondAddress + 1), mFixed(coef));
	if (_bIs1701) {
		// For decay 12 the mask shifts right by 11 to 0x7F, then left to 0xFE0, leaving 0x7FF000.
		// The range 5 to 23 keeps the shift between 18 and 0; a larger decay would make it
		// negative.
		const uint32_t comp = 0x7FFFE0u - ((0x3FFFFu >> (23 - uDecay)) << 5);
		CLog::Write(1, "Limiter Decay Comp: %x\n", comp);
		ret = mWriteWord(static_cast<uint16_t>(uSecondAddress + 2), comp);
	}
	return ret;
}

// An unchanged value is still written but returns NoUpdate, so success means a new value whose
// write returned 0. The decay and RMS setters follow the same pattern.
uint8_t Limiter::mSetThreshold(int8_t dB)
{
	if (!thresholdInRange(dB))
		return eDSPReturnNoUpdate;
	const bool same = dB == iThreshold;
	iThreshold = dB;
	if (mWriteThreshold() != 0 || same)
		return eDSPReturnNoUpdate;
	return eDSPReturnSuccess;
}

uint8_t Limiter::mSetDecay(uint8_t decay)
{
	if (!decayInRange(decay))
		return eDSPReturnNoUpdate;
	const bool same = decay == uDecay;
	uDecay = decay;
	if (mWriteDecay() != 0 || same)
		return eDSPReturnNoUpdate;
	return eDSPReturnSuccess;
}

uint8_t Limiter::mSetRMSTC(uint16_t rmsTC)
{
	if (!rmsTCInRange(rmsTC))
		return eDSPReturnNoUpdate;
	const bool same = rmsTC == uRMSTC;
	uRMSTC = rmsTC;
	if (mWriteRMSTC() != 0 || same)
		return eDSPReturnNoUpdate;
	return eDSPReturnSuccess;
}

uint8_t Limiter::mResetLimiter()
{
	mSetThreshold(0);
	mSetDecay(12);
	mSetRMSTC(50);
	return eDSPReturnSuccess;
}

int8_t Limiter::mGetThreshold()
{
	return iThreshold;
}

int8_t Limiter::mGetMaxThreshold()
{
	return 24;
}

int8_t Limiter::mGetMinThreshold()
{
	return -90;
}

uint8_t Limiter::mGetDecay()
{
	return uDecay;
}

uint8_t Limiter::mGetMaxDecay()
{
	return 23;
}

uint8_t Limiter::mGetMinDecay()
{
	return 5;
}

uint16_t Limiter::mGetRMSTC()
{
	return uRMSTC;
}

uint16_t Limiter::mGetMaxRMSTC()
{
	return 10000;
}

uint16_t Limiter::mGetMinRMSTC()
{
	return 1;
}

bool Limiter::mGetLimiterActive()
{
	return _Limiting->mGetValue();
}
