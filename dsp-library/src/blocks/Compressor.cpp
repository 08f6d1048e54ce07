/*
 * Shared core of the compressors: it keeps threshold, ratio, knee and times and turns them into
 * DSP words. The threshold, ratio, knee and enable setters here change fields only, so a derived
 * class has to call a curve writer to send the table of gains, one per input level. The attack,
 * hold and decay setters write their word at once, at uTimingAddress plus 0, 1 and 2. mReadLevels
 * goes the other way and turns meter cells into dB.
 */
#include "zeltadsp/Compressor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

constexpr float kLowDefault = -135.0f;
constexpr float kHighDefault = 21.0f;
constexpr float kLow1701 = -90.0f;
constexpr float kHigh1701 = 6.0f;

constexpr float kAttackFallback = 73.0f;
constexpr float kDecayFallback = 868.0f;

// A NaN fails every comparison, so it counts as out of range.
bool inRange(float value, float lo, float hi)
{
	return value >= lo && value <= hi;
}

// Levels from the meter cells; a zero or negative cell has no logarithm.
double levelDB(double ratio)
{
	if (!(ratio > 0.0))
		return -144.0;
	return 20.0 * std::log10(ratio);
}

int truncLevel(double dB)
{
	// The clamp keeps the cast defined for extreme values. -12.7 becomes -12 here but -13 in
	// roundLevel.
	return static_cast<int>(std::trunc(std::clamp(dB, -1000.0, 1000.0)));
}

int roundLevel(double dB)
{
	return static_cast<int>(std::lround(std::clamp(dB, -1000.0, 1000.0)));
}

}  // namespace

// Fills out with n evenly spaced values and sets the last to b itself, free of rounding. The span
// is |a| + |b|, which equals b - a only while a <= 0 <= b, as in both curve ranges: -135 to 21
// with 53 points gives 156 / 52 = 3 dB a step.
void mlinspace(float a, float b, int n, float* out)
{
	if (n <= 0 || !out)
		return;
	if (n > 1) {
		const double step = (std::fabs(a) + std::fabs(b)) / (n - 1);
		for (int i = 0; i < n - 1; i++)
			out[i] = static_cast<float>(a + i * step);
	}
	out[n - 1] = b;
}

Compressor::Compressor(uint16_t address, uint16_t timingAddress, bool is1701)
	: TLVDSPControl(address, is1701),
	  fThreshold(is1701 ? kHigh1701 : kHighDefault),
	  fMinThreshold(is1701 ? kLow1701 : kLowDefault),
	  fMaxThreshold(is1701 ? kHigh1701 : kHighDefault),
	  fRatio(1.0f),
	  fAttack(kAttackFallback),
	  fHold(kAttackFallback),
	  fDecay(kDecayFallback),
	  uPoints(53),
	  uTimingAddress(timingAddress),
	  uLevelAddress(0),
	  uKnee(1),
	  bEnabled(true)
{
}

float Compressor::mCurveLow() const
{
	return _bIs1701 ? kLow1701 : kLowDefault;
}

float Compressor::mCurveHigh() const
{
	return _bIs1701 ? kHigh1701 : kHighDefault;
}

// A level outside the limits falls back to fMaxThreshold and reports failure. The old value is
// compared before it is overwritten, so a derived setter can tell a change from a repeat.
uint8_t Compressor::mSetThreshold(float dB)
{
	if (!inRange(dB, fMinThreshold, fMaxThreshold)) {
		fThreshold = fMaxThreshold;
		return eDSPReturnFailure;
	}
	const uint8_t ret = dB == fThreshold ? eDSPReturnNoUpdate : eDSPReturnSuccess;
	fThreshold = dB;
	return ret;
}

float Compressor::mGetThreshold()
{
	return fThreshold;
}

// A limit that is not a number would make every threshold fail and
// leave the fallback undefined, so it is not taken.
void Compressor::mSetMaxThreshold(float dB)
{
	if (std::isfinite(dB))
		fMaxThreshold = dB;
}

void Compressor::mSetMinThreshold(float dB)
{
	if (std::isfinite(dB))
		fMinThreshold = dB;
}

float Compressor::mGetMaxThreshold()
{
	return kHighDefault;
}

float Compressor::mGetMinThreshold()
{
	return kLowDefault;
}

uint8_t Compressor::mSetRatio(float ratio)
{
	if (!inRange(ratio, 1.0f, 100.0f)) {
		fRatio = 1.0f;
		return eDSPReturnFailure;
	}
	const uint8_t ret = ratio == fRatio ? eDSPReturnNoUpdate : eDSPReturnSuccess;
	fRatio = ratio;
	return ret;
}

float Compressor::mGetRatio()
{
	return fRatio;
}

float Compressor::mGetMaxRatio()
{
	return 100.0f;
}

float Compressor::mGetMinRatio()
{
	return 1.0f;
}

uint32_t Compressor::mAttackWord(float ms)
{
	// rate is in dB per millisecond. The ln 10 factors nearly cancel, so the coefficient is close
	// to 1 / (24 * ms): 73 ms gives about 0.00057. The power exceeds 1, hence the absolute value.
	// ms must not be 0, which the range check in mSetAttackMS ensures.
	const float rate = 20.0f / (ms * 2.3025851f);
	const float coef = std::fabs(1.0f - std::pow(10.0f, rate * 1000.0f / 480000.0f));
	const uint32_t word = mFixed(coef);
	CLog::Write(1, "Attack: %f Fixed %x\n", coef, word);
	return word;
}

uint32_t Compressor::mDecayWord(float ms)
{
	// A decay of 0 would divide by zero: it takes the fastest coefficient
	// the word can hold.
	if (ms == 0.0f) {
		const uint32_t word = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
		CLog::Write(1, "Decay: %f Fixed %x\n", 0.0, word);
		return word;
	}
	const float rate = 20.0f / (ms * 2.3025851f);
	const float coef = rate * 1000.0f / 4608000.0f;
	const uint32_t word = mFixed(coef);
	CLog::Write(1, "Decay: %f Fixed %x\n", coef, word);
	return word;
}

uint8_t Compressor::mSetAttackMS(float ms)
{
	uint8_t ret;
	if (!inRange(ms, 1.0f, 500.0f)) {
		fAttack = kAttackFallback;
		ret = eDSPReturnFailure;
	} else {
		ret = ms == fAttack ? eDSPReturnNoUpdate : eDSPReturnSuccess;
		fAttack = ms;
	}
	// Written even for a repeated value. The update methods of CompressorRMS and CompStdRMS need
	// this: they pass the stored times back in, which counts as no update, and still want the
	// words sent.
	mWriteWord(uTimingAddress, mAttackWord(fAttack));
	return ret;
}

float Compressor::mGetAttackMS()
{
	return fAttack;
}

float Compressor::mGetMaxAttackMS()
{
	return 500.0f;
}

float Compressor::mGetMinAttackMS()
{
	return 1.0f;
}

uint8_t Compressor::mSetHoldMS(float ms)
{
	uint8_t ret;
	if (!inRange(ms, 1.0f, 500.0f)) {
		// The fallback is the current attack time, not a constant: with an attack of 73 ms the
		// word written is 73 * 48 = 3504 samples.
		fHold = fAttack;
		ret = eDSPReturnFailure;
	} else {
		ret = ms == fHold ? eDSPReturnNoUpdate : eDSPReturnSuccess;
		fHold = ms;
	}
	// fHold may be a replaced attack, which is within 1..500 as well.
	const uint32_t samples = static_cast<uint32_t>(fHold * 48000.0f / 1000.0f);
	CLog::Write(1, "Hold: %d fixed %x \n", static_cast<int>(samples), samples);
	mWriteWord(static_cast<uint16_t>(uTimingAddress + 1), samples);
	return ret;
}

float Compressor::mGetHoldMS()
{
	return fHold;
}

float Compressor::mGetMaxHoldMS()
{
	return 500.0f;
}

float Compressor::mGetMinHoldMS()
{
	return 1.0f;
}

uint8_t Compressor::mSetDecayMS(float ms)
{
	uint8_t ret;
	if (!inRange(ms, 0.0f, 2000.0f)) {
		fDecay = kDecayFallback;
		ret = eDSPReturnFailure;
	} else {
		ret = ms == fDecay ? eDSPReturnNoUpdate : eDSPReturnSuccess;
		fDecay = ms;
	}
	mWriteWord(static_cast<uint16_t>(uTimingAddress + 2), mDecayWord(fDecay));
	return ret;
}

float Compressor::mGetDecayMS()
{
	return fDecay;
}

float Compressor::mGetMaxDecayMS()
{
	return 2000.0f;
}

float Compressor::mGetMinDecayMS()
{
	return 0.0f;
}

uint8_t Compressor::mSetKnee(uint8_t knee)
{
	if (knee < 1 || knee > 100) {
		uKnee = 1;
		return eDSPReturnFailure;
	}
	const uint8_t ret = knee == uKnee ? eDSPReturnNoUpdate : eDSPReturnSuccess;
	uKnee = knee;
	return ret;
}

uint8_t Compressor::mGetKnee()
{
	return uKnee;
}

uint8_t Compressor::mGetMaxKnee()
{
	return 100;
}

uint8_t Compressor::mGetMinKnee()
{
	return 1;
}

std::vector<std::pair<float, float>> Compressor::mGetPlot()
{
	return vPlot;
}

uint8_t Compressor::mSetEnable(bool enable)
{
	// Success is reported even for an unchanged flag, so a caller that rewrites the curve only on
	// success still does so.
	bEnabled = enable;
	return eDSPReturnSuccess;
}

uint8_t Compressor::mReset()
{
	return eDSPReturnSuccess;
}

bool Compressor::mGetEnabled()
{
	return bEnabled;
}

float Compressor::mAttackDBPStoRatio(float dBPerSecond)
{
	return std::fabs(1.0f - std::pow(10.0f, dBPerSecond / 480000.0f));
}

float Compressor::mDecayDBPStoRatio(float dBPerSecond)
{
	return dBPerSecond / 4608000.0f;
}

// Finds the wanted output y in dB for each input level xi and sends y - xi as a linear gain to
// uAddress + i. With a hard knee, a threshold of -20 and a ratio of 4, an input of 0 dB gives y =
// -20 + 20 / 4 = -15 and a gain of about 0.178. kind affects the log lines and, for Standard, a
// point exactly on the threshold.
uint8_t Compressor::mWriteGainCurve(CurveKind kind)
{
	const int n = uPoints;
	const float lo = mCurveLow();
	const float hi = mCurveHigh();
	std::vector<float> x(n);
	mlinspace(lo, hi, n, x.data());

	float width = 0.0f;
	if (uKnee > 1) {
		// c counts 3 dB steps from the threshold to the top, plus one, and is then scaled by the
		// knee. For a threshold of -24, a top of 21 and a knee of 50, 45 / 3 + 1 = 16, 16 * 0.006
		// * 50 = 4.8, and the width is 3 * 9.6 = 28.8 dB.
		float c = (hi - fThreshold) / 3.0f;
		if (c > 0.0f)
			c += 1.0f;
		c = std::trunc(c) * 0.006f * uKnee;
		width = 3.0f * std::min(2.0f * c, static_cast<float>(n));
	}

	if (kind == CurveKind::Limiter)
		CLog::Write(1, "Enable %d\n", bEnabled ? 1 : 0);
	else if (kind == CurveKind::Standard)
		CLog::Write(1, "Threshold: %f\n", fThreshold);
	CLog::Write(1, "Address: %d \t\tThreshold: %f\t\tRatio: %f\t\tWidth: %f\n", uAddress,
		    fThreshold, fRatio, width);

	vPlot.clear();
	for (int i = 0; i < n; i++) {
		const float xi = x[i];
		// The knee spans half the width on either side of the threshold. Its formula meets both
		// neighbours: at d = -width / 2 the squared term vanishes and y is xi, and at d = width /
		// 2 it equals fThreshold + d / fRatio, so the curve does not jump.
		const float d = xi - fThreshold;
		float y;
		if (!bEnabled)
			y = xi;
		else if (2.0f * d < -width)
			y = xi;
		else if (kind == CurveKind::Standard && d == 0.0f)
			y = xi;
		// A knee of no width (threshold at the top of the range) is a
		// hard knee; its own formula would divide 0 by 0 there.
		else if (2.0f * std::fabs(d) > width || uKnee <= 1 || width <= 0.0f)
			y = fThreshold + d / fRatio;
		else
			y = xi + (1.0f / fRatio - 1.0f) * (d + width / 2.0f) * (d + width / 2.0f) /
					 (2.0f * width);
		// A disabled compressor is written as a table of ones, so the old gains do not linger in
		// the DSP.
		const float gain = bEnabled ? std::pow(10.0f, y / 20.0f) / std::pow(10.0f, xi / 20.0f) : 1.0f;
		vPlot.emplace_back(xi, y);

		const uint16_t address = static_cast<uint16_t>(uAddress + i);
		mWriteWord(address, mFixed(gain));
		switch (kind) {
		case CurveKind::RMS:
			CLog::Write(1, "CompRMS: %d\t Addr: %d\tDB: %f\tD: %f\tRatio: %f\n", i, address, xi,
				    y - xi, fRatio);
			break;
		case CurveKind::Limiter:
			CLog::Write(1, "LimiterRMS: %d\t Addr: %d\tDB: %f\tD: %f\tRatio: %f\n", i, address,
				    xi, y - xi, fRatio);
			break;
		case CurveKind::Standard:
			CLog::Write(1, "CompRMSStd: %d\tDB: %f\tD: %f\tRatio: %f\tAddr: %d\n", i, xi, y - xi,
				    fRatio, address);
			break;
		}
	}
	return eDSPReturnSuccess;
}

uint8_t Compressor::mWriteGateCurve()
{
	const int n = uPoints;
	const float lo = mCurveLow();
	std::vector<float> x(n);
	mlinspace(lo, mCurveHigh(), n, x.data());

	vPlot.clear();
	for (int i = 0; i < n; i++) {
		// The test is strict: with a threshold of -60 on a 3 dB grid, -63 is muted and -60 passes.
		// Ratio and knee play no part, and a closed point is plotted at the bottom of the range.
		const bool closed = bEnabled && x[i] < fThreshold;
		const float gain = closed ? 0.0f : 1.0f;
		vPlot.emplace_back(x[i], closed ? lo : x[i]);
		mWriteWord(static_cast<uint16_t>(uAddress + i), mFixed(gain));
		CLog::Write(1, "NG: %d\tDB: %f\t\tRatio: %f\n", i, x[i], gain);
	}
	return eDSPReturnSuccess;
}

// Returns input level, output level and gain reduction in whole dB, in that order. Reduction is
// the negated gain, so it is positive while the signal is turned down.
std::vector<int> Compressor::mReadLevels()
{
	int input, output, reduction;
	if (_bIs1701) {
		// The gain cell lies 36 groups of four addresses behind the input cell: with uLevelAddress
		// 10 the reads go to 42 and 186.
		const uint32_t base = static_cast<uint32_t>(uLevelAddress);
		const uint32_t c1 = mReadWord(static_cast<uint16_t>(base * 4 + 2)) >> 8;
		const uint32_t c2 = mReadWord(static_cast<uint16_t>((base + 36) * 4 + 2)) >> 8;
		// Half of 20 * log10 treats the input cell as a squared level: a quarter of 524288 gives
		// about -6 dB. The gain cell gets the full factor.
		double in = c1 == 0 ? -144.0 : 0.5 * levelDB(c1 / 524288.0);
		if (in <= -144.0)
			in = -144.0;
		const double gain = levelDB(c2 / 524288.0);
		input = roundLevel(in);
		output = roundLevel(in + gain);
		reduction = roundLevel(-gain);
		CLog::Write(1, "Input: %d\t Output: %d\tCompression: %d\n", input, output, reduction);
	} else {
		// The cells follow the gain table directly, so their place depends on uPoints: with 53
		// points they are uAddress + 53, + 54 and + 56.
		const uint16_t cell = static_cast<uint16_t>(uAddress + uPoints);
		const uint32_t h = mReadWord(cell) & 0x7FFFFFFFu;
		const uint32_t l = mReadWord(static_cast<uint16_t>(cell + 1));
		const uint32_t g = mReadWord(static_cast<uint16_t>(cell + 3));
		double in;
		if (h != 0) {
			in = 0.5 * levelDB(h / 16777216.0);
			if (static_cast<int32_t>(l) < 0)
				in = -in;
		} else {
			in = 0.5 * (levelDB(l / 16777216.0) - 144.0);
		}
		const double gain = levelDB(g / 16777216.0);
		input = truncLevel(in);
		output = truncLevel(in + gain);
		reduction = truncLevel(-gain);
		CLog::Write(1, "Input: %d\t Compression: %d\n", input, reduction);
	}
	return {input, output, reduction};
}
