/*
 * Configures a signal detector from a threshold in dB and a trigger time in seconds. The time is
 * written as a sample count to the first word and the threshold as a linear gain to the third.
 * Setters refuse values out of range and keep the old setting, whereas the constructor replaces
 * such values with defaults.
 */
#include "zeltadsp/SignalDetect.h"

namespace {
constexpr int16_t kMinDB = -144;
constexpr int16_t kMaxDB = 24;
constexpr int16_t kDefaultDB = -50;
constexpr float kMinS = 0.05f;
constexpr float kMaxS = 200.0f;
constexpr float kDefaultS = 2.0f;
constexpr float kSampleRate = 48000.0f;
}  // namespace

SignalDetect::SignalDetect(uint16_t address, int16_t thresholdDB, float triggerS, bool is1701)
	: TLVDSPControl(address, is1701),
	  _iThreshold(thresholdDB < kMinDB || thresholdDB > kMaxDB ? kDefaultDB : thresholdDB),
	  _uTriggerTimeS(triggerS >= kMinS && triggerS <= kMaxS ? triggerS : kDefaultS)
{
	// The members already hold these values, so the setters see no change, but they write
	// regardless and so bring the chip into line.
	mSetThreshold(_iThreshold);
	mSetTriggerTimeS(_uTriggerTimeS);
}

uint8_t SignalDetect::mSetThreshold(int16_t dB)
{
	if (dB < kMinDB || dB > kMaxDB)
		return eDSPReturnFailure;
	const bool unchanged = dB == _iThreshold;
	_iThreshold = dB;
	// The default -50 dB becomes a linear gain of about 0.00316 before the fixed-point conversion.
	if (mWriteWord(static_cast<uint16_t>(uAddress + 2), mFixed(zeltadsp::dBToLinear(dB))) != 0)
		return eDSPReturnFailure;
	return unchanged ? eDSPReturnNoUpdate : eDSPReturnSuccess;
}

uint8_t SignalDetect::mSetTriggerTimeS(float s)
{
	// Written as a negated range test so that NaN is refused too.
	if (!(s >= kMinS && s <= kMaxS))
		return eDSPReturnFailure;
	const bool unchanged = s == _uTriggerTimeS;
	_uTriggerTimeS = s;
	// 2 s gives 96000 samples; the 200 s limit gives 9600000, well inside 32 bits.
	const auto samples = static_cast<uint32_t>(s * kSampleRate);
	if (mWriteWord(uAddress, samples) != 0)
		return eDSPReturnFailure;
	return unchanged ? eDSPReturnNoUpdate : eDSPReturnSuccess;
}

int16_t SignalDetect::mGetThreshold()
{
	return _iThreshold;
}

int16_t SignalDetect::mGetThresholdMax()
{
	return kMaxDB;
}

int16_t SignalDetect::mGetThresholdMin()
{
	return kMinDB;
}

int16_t SignalDetect::mGetTriggerTimeS()
{
	// Whole seconds only: 2.7 s reads back as 2 and anything under one second as 0.
	return static_cast<int16_t>(_uTriggerTimeS);
}

int16_t SignalDetect::mGetTriggerTimeSMax()
{
	return 200;
}

int16_t SignalDetect::mGetTriggerTimeSMin()
{
	// The lower limit of 0.05 s, cut to whole seconds.
	return 0;
}

uint8_t SignalDetect::mReset()
{
	mSetThreshold(kDefaultDB);
	mSetTriggerTimeS(kDefaultS);
	return eDSPReturnSuccess;
}
