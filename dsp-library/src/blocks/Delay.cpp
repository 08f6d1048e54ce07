/*
 * Sets one delay line through a single DSP word and keeps the delay in samples. Millisecond calls
 * convert at 48 samples per millisecond and end in mSetDelaySamples, which checks the maximum and
 * writes.
 */
#include "zeltadsp/Delay.h"

namespace {
constexpr double kSamplesPerMS = 48.0;
}  // namespace

Delay::Delay(uint16_t address, uint16_t maxSamples, bool is1701)
	: TLVDSPControl(address, is1701), uDelay(0), uMaxDelay(maxSamples)
{
}

uint8_t Delay::mSetDelaySamples(uint16_t samples)
{
	if (samples > uMaxDelay) {
		CLog::Write(1, "Fret: %d\n", eDSPReturnFailure);
		return eDSPReturnFailure;
	}
	CLog::Write(1, "Samples: %d\n", samples);
	// Sent even when the value is unchanged, so repeating a call refreshes the DSP.
	const int written = mWriteWord(uAddress, samples);
	const bool unchanged = samples == uDelay;
	uDelay = samples;
	uint8_t result = eDSPReturnSuccess;
	if (unchanged)
		result = eDSPReturnNoUpdate;
	else if (written != 0)
		result = eDSPReturnFailure;
	CLog::Write(1, "Fret: %d\n", result);
	return result;
}

uint8_t Delay::mSetDelayMS(float ms)
{
	// Compared before narrowing, so a huge or NaN time cannot wrap.
	if (!(ms >= 0.0f))
		return eDSPReturnFailure;
	const double samples = static_cast<double>(ms) * kSamplesPerMS;
	// The fraction is dropped later, so anything below maximum plus one fits: with a maximum of
	// 480, 10.02 ms is 480.96 and becomes 480, while 481 is refused.
	if (samples >= static_cast<double>(uMaxDelay) + 1.0) {
		CLog::Write(1, "Fret: %d\n", eDSPReturnFailure);
		return eDSPReturnFailure;
	}
	return mSetDelaySamples(static_cast<uint16_t>(samples));
}

float Delay::mGetDelayMS()
{
	return uDelay / 48.0f;
}

float Delay::mGetMAXDelayMS()
{
	return uMaxDelay / 48.0f;
}

uint16_t Delay::mGetDelaySamples()
{
	return uDelay;
}

uint16_t Delay::mGetDelayMaxSamples()
{
	return uMaxDelay;
}
