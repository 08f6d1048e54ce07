/*
 * Turns audio settings into filter coefficients for one EQ stage, writes them to the DSP as
 * fixed-point words and plots the resulting curve. A setter checks its range, stores the value and
 * runs a design; the design reads all the fields, checks stability and word range, then writes.
 * mDesignSecond handles the second-order types with five words, mDesignFirst types 10 and 11 with
 * three. Both leave their coefficients in a0 to b2, and bFirstOrder tells the plot how to read
 * them.
 */
#include "zeltadsp/EQChannel.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace {

bool inRange(float value, float lo, float hi)
{
	// NaN fails both comparisons, so it is refused like a value out of range.
	return value >= lo && value <= hi;
}

bool isSecondOrderType(uint8_t type)
{
	// Types 10 and 11 belong to mDesignFirst; 16 and 17 are taken by neither design.
	return type <= 18 && type != 10 && type != 11 && type != 16 && type != 17;
}

// Boost, Q, slope, bandwidth (and the first-order frequency and gain): the
// stage is redesigned and written even when the value is unchanged (1); a
// change announces itself (0). A refused design puts the old value back.
template <typename Redesign>
uint8_t setAndRedesign(bool valid, float& field, float value, Redesign redesign,
		       const std::function<void()>& callback)
{
	if (!valid)
		return eDSPReturnFailure;
	const float old = field;
	const bool same = value == field;
	// Stored before the redesign, since the design reads the member and not the argument.
	// WrongType keeps the new value; only Refused restores the old one.
	field = value;
	if (redesign() == EQDesign::Refused) {
		field = old;
		return eDSPReturnFailure;
	}
	if (same)
		return eDSPReturnNoUpdate;
	if (callback)
		callback();
	return eDSPReturnSuccess;
}

// Frequency and gain: an unchanged value writes nothing (1); otherwise the
// design's result, announced when the design succeeded.
template <typename Redesign>
uint8_t setIfChanged(bool valid, float& field, float value, Redesign redesign,
		     const std::function<void()>& callback)
{
	if (!valid)
		return eDSPReturnFailure;
	if (value == field)
		return eDSPReturnNoUpdate;
	const float old = field;
	field = value;
	const EQDesign outcome = redesign();
	if (outcome == EQDesign::Refused)
		field = old;
	// WrongType also ends here as a failure, but the value stays stored for a later design.
	if (outcome != EQDesign::Written)
		return eDSPReturnFailure;
	if (callback)
		callback();
	return eDSPReturnSuccess;
}

// Enable and polarity: the design's result; a refused design keeps the old
// flag.
template <typename Redesign>
uint8_t setFlag(bool& flag, bool value, Redesign redesign)
{
	const bool old = flag;
	flag = value;
	const EQDesign outcome = redesign();
	if (outcome == EQDesign::Refused)
		flag = old;
	return outcome == EQDesign::Written ? eDSPReturnSuccess : eDSPReturnFailure;
}

uint8_t result(EQDesign outcome)
{
	return outcome == EQDesign::Written ? eDSPReturnSuccess : eDSPReturnFailure;
}

// The narrowest band pass or notch: the Q maximum.
constexpr float kMaxQ = 20.0f;
// Half the narrow notch's bandwidth angle must stay below pi/2, where its
// poles leave the unit circle; 98 % of that keeps them well inside also in
// 5.23 words.
constexpr double kWidestNotch = 0.49 * std::numbers::pi;
// A plot level of a point where the section has an exact zero; JSON has no
// infinity.
constexpr double kPlotFloorDB = -300.0;

// Gain factor and the angle of the stage frequency at the sample rate.
struct Angle {
	float g;
	float w;
	float s;
	float c;
};

Angle angleOf(float gainDB, float frequency, float sampleRate)
{
	// At 1000 Hz and 48 kHz, w is 0.1309, s 0.1305 and c 0.9914. A gain of 0 dB gives g = 1, and 6
	// dB about 1.995.
	Angle a;
	a.g = std::pow(10.0f, gainDB / 20.0f);
	a.w = static_cast<float>(2.0 * std::numbers::pi * frequency / sampleRate);
	a.s = static_cast<float>(std::sin(static_cast<double>(a.w)));
	a.c = static_cast<float>(std::cos(static_cast<double>(a.w)));
	return a;
}

}  // namespace

// Writes nothing to the DSP. Q, slope, order and section start at 0, which most designs turn into
// pass-through, so derived constructors set their fields and then run the design.
EQChannel::EQChannel(uint16_t address, uint8_t type, uint16_t frequency, bool is1701)
	: TLVDSPControl(address, is1701),
	  fQ(0.0f),
	  fSlope(0.0f),
	  fBandwidth(0.0f),
	  fGain(0.0f),
	  fFrequency(frequency),
	  fBoost(0.0f),
	  fUnused(0.0f),
	  fSampleRate(48000.0f),
	  fOrder(0.0f),
	  fSection(0.0f),
	  uType(type),
	  bInverted(false),
	  bEnabled(true),
	  fMaxBoost(12.0f),
	  fMinBoost(-50.0f),
	  fMaxFrequency(20000.0f),
	  fMinFrequency(20.0f),
	  fMaxGain(12.0f),
	  fMinGain(-12.0f),
	  fMaxBandwidth(11.0f),
	  fMinBandwidth(0.0f),
	  a0(1.0f), a1(0.0f), a2(0.0f), b0(1.0f), b1(0.0f), b2(0.0f)
{
}

uint8_t EQChannel::mSetBoost(float dB)
{
	return setAndRedesign(inRange(dB, fMinBoost, fMaxBoost), fBoost, dB, [this] { return mDesignSecond(); },
			      UpdateCallback);
}

float EQChannel::mGetBoost()
{
	return fBoost;
}

int8_t EQChannel::mGetMinBoost()
{
	// Fixed numbers that must stay equal to fMinBoost and fMaxBoost, which mSetBoost checks
	// against.
	return -50;
}

int8_t EQChannel::mGetMaxBoost()
{
	return 12;
}

uint8_t EQChannel::mSetQ(float q)
{
	// The lower limit keeps the division by 2Q in the design finite.
	return setAndRedesign(inRange(q, 0.05f, kMaxQ), fQ, q, [this] { return mDesignSecond(); },
			      UpdateCallback);
}

float EQChannel::mGetQ()
{
	return fQ;
}

float EQChannel::mGetMaxQ()
{
	return kMaxQ;
}

float EQChannel::mGetMinQ()
{
	return 0.05f;
}

// Any finite slope is taken; the design falls back to pass-through when a
// slope gives no real section.
uint8_t EQChannel::mSetSlope(float slope)
{
	return setAndRedesign(std::isfinite(slope), fSlope, slope, [this] { return mDesignSecond(); },
			      UpdateCallback);
}

float EQChannel::mGetSlope()
{
	return fSlope;
}

uint8_t EQChannel::mSetBandwidth(float octaves)
{
	return setAndRedesign(inRange(octaves, fMinBandwidth, fMaxBandwidth), fBandwidth, octaves,
			      [this] { return mDesignSecond(); }, UpdateCallback);
}

float EQChannel::mGetBandwidth()
{
	return fBandwidth;
}

float EQChannel::mGetMinBandwidth()
{
	return fMinBandwidth;
}

float EQChannel::mGetMaxBandwidth()
{
	return fMaxBandwidth;
}

uint8_t EQChannel::mSetFrequency(float hz)
{
	return setIfChanged(inRange(hz, fMinFrequency, fMaxFrequency), fFrequency, hz,
			    [this] { return mDesignSecond(); }, UpdateCallback);
}

float EQChannel::mGetFrequency()
{
	return fFrequency;
}

float EQChannel::mGetMinFrequency()
{
	return fMinFrequency;
}

float EQChannel::mGetMaxFrequency()
{
	return fMaxFrequency;
}

uint8_t EQChannel::mSetGain(float dB)
{
	return setIfChanged(inRange(dB, fMinGain, fMaxGain), fGain, dB, [this] { return mDesignSecond(); },
			    UpdateCallback);
}

float EQChannel::mGetGain()
{
	return fGain;
}

float EQChannel::mGetMinGain()
{
	return fMinGain;
}

float EQChannel::mGetMaxGain()
{
	return fMaxGain;
}

uint8_t EQChannel::mEnable(bool enable)
{
	// Redesigns and writes even when the flag does not change. The crossover relies on this to
	// send a new type.
	return setFlag(bEnabled, enable, [this] { return mDesignSecond(); });
}

uint8_t EQChannel::mSetType(uint8_t type)
{
	if (type > 18)
		return eDSPReturnFailure;
	if (type == uType)
		return eDSPReturnNoUpdate;
	// Only stores the type; the DSP keeps the old filter until the next design, for example
	// through mEnable.
	uType = type;
	if (UpdateCallback)
		UpdateCallback();
	return eDSPReturnSuccess;
}

uint8_t EQChannel::mGetType()
{
	return uType;
}

uint8_t EQChannel::mInvert(bool invert)
{
	return setFlag(bInverted, invert, [this] { return mDesignSecond(); });
}

bool EQChannel::mInverted()
{
	return bInverted;
}

bool EQChannel::mEnabled()
{
	return bEnabled;
}

float EQChannel::mBandwithtoQ(float octaves)
{
	// Q is sqrt(2^N) / (2^N - 1): one octave gives 1.414, two give 0.667. Zero octaves divide by 0
	// and give infinity, which the design caps at kMaxQ.
	const double p = std::pow(2.0, static_cast<double>(octaves));
	const float q = static_cast<float>(std::sqrt(p) / (p - 1.0));
	CLog::Write(1, "Q: %f\tBW: %f\n", q, octaves);
	return q;
}

void EQChannel::mTraceDesign()
{
	CLog::Write(1, "EQ: Address %d\n", uAddress);
	CLog::Write(1, "Freq: %f\tQ: %f\tType: %d\n", fFrequency, fQ, uType);
}

bool EQChannel::mStable(float d1, float d2)
{
	// Both poles of 1 - D1 z^-1 - D2 z^-2 strictly inside the unit circle,
	// for the words as the chip will hold them.
	const double na1 = -zeltadsp::fromFixed(mFixed(d1), _bIs1701);
	const double na2 = -zeltadsp::fromFixed(mFixed(d2), _bIs1701);
	// A 1000 Hz low pass of type 8 has na1 = -1.8153 and na2 = 0.8310, and 1.8153 is below 1.8310.
	// At 20 Hz that margin shrinks to about 0.000007, so the rounding to the DSP word matters. NaN
	// fails the test.
	if (std::fabs(na2) < 1.0 && std::fabs(na1) < 1.0 + na2)
		return true;
	CLog::Write(4, "EQ: Address %d: unstable filter not written\n", uAddress);
	return false;
}

float EQChannel::mFitNumerator(float* b, int count)
{
	// Scales the feed-forward coefficients only, all by one factor, so zeros and poles stay where
	// they are. With a limit of 16 and a largest value of 20, k is about 0.8, a drop of 1.94 dB.
	const double limit = zeltadsp::fixedLimit(_bIs1701);
	double largest = 0.0;
	for (int i = 0; i < count; i++)
		largest = std::max(largest, static_cast<double>(std::fabs(b[i])));
	if (largest < limit)
		return 1.0f;
	// Lower the level rather than let a word wrap into another filter;
	// the shape stays.
	const auto k = static_cast<float>(limit * (1.0 - 1e-6) / largest);
	for (int i = 0; i < count; i++)
		b[i] *= k;
	CLog::Write(4, "EQ: Address %d: level lowered by %.2f dB to fit the DSP word\n", uAddress,
		    -20.0 * std::log10(static_cast<double>(k)));
	// Returned so that the caller can lower its stored coefficients too and the plot shows the
	// real level.
	return k;
}

uint8_t EQChannel::mUpdateEQ()
{
	return result(mDesignSecond());
}

// Works in four steps: coefficients with na0 not yet divided out, then normalising with the
// stability and range checks, then storing for the plot, then writing. A refusal returns before
// the storing, so the DSP and the plot both keep the previous filter.
EQDesign EQChannel::mDesignSecond()
{
	if (!isSecondOrderType(uType))
		return EQDesign::WrongType;

	// The square root of the linear boost. The peak uses it once above and once below the line, so
	// +12 dB gives A = 1.995 and a centre gain of A * A = 3.98.
	const float A = static_cast<float>(std::pow(10.0, fBoost / 40.0));
	const auto [g, w, s, c] = angleOf(fGain, fFrequency, fSampleRate);
	// A Q of 0 makes this infinite or NaN; types that need Q then end as pass-through, and several
	// cases below replace it.
	float alpha = s / (2.0f * fQ);
	bool flat = false;
	float na0 = 1.0f, na1 = 0.0f, na2 = 0.0f, nb0 = 1.0f, nb1 = 0.0f, nb2 = 0.0f;

	switch (uType) {
	case 0:
	case 1:
		// Without boost the section is just the gain g. Taking the short way also avoids needing a
		// valid Q.
		if (fBoost == 0.0f) {
			flat = true;
			break;
		}
		nb0 = (1.0f + alpha * A) * g;
		nb1 = -2.0f * c * g;
		nb2 = (1.0f - alpha * A) * g;
		na0 = 1.0f + alpha / A;
		na1 = -2.0f * c;
		na2 = 1.0f - alpha / A;
		break;
	case 2:
	case 3: {
		// Checked before the slope is used, so a shelf at 0 dB works even with the default slope
		// of 0.
		if (fBoost == 0.0f) {
			flat = true;
			break;
		}
		// The root turns NaN when the slope is too steep for the boost. At +12 dB the limit is
		// about 5: a slope of 10 gives 2 + 2.4965 * (0.1 - 1) = -0.25, and the stage passes the
		// signal through.
		alpha = (s / 2.0f) * static_cast<float>(std::sqrt(
					     static_cast<double>(2.0f + (A + 1.0f / A) * (1.0f / fSlope - 1.0f))));
		const float sa = 2.0f * std::sqrt(A) * alpha;
		// Type 2 lifts the low end: its gain is A * A at DC and 1 at half the sample rate, before
		// g. The other branch mirrors this for the high end.
		if (uType == 2) {
			nb0 = A * ((A + 1.0f) - (A - 1.0f) * c + sa) * g;
			nb1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c) * g;
			nb2 = A * ((A + 1.0f) - (A - 1.0f) * c - sa) * g;
			na0 = (A + 1.0f) + (A - 1.0f) * c + sa;
			na1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * c);
			na2 = (A + 1.0f) + (A - 1.0f) * c - sa;
		} else {
			nb0 = A * ((A + 1.0f) + (A - 1.0f) * c + sa) * g;
			nb1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c) * g;
			nb2 = A * ((A + 1.0f) + (A - 1.0f) * c - sa) * g;
			na0 = (A + 1.0f) - (A - 1.0f) * c + sa;
			na1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * c);
			na2 = (A + 1.0f) - (A - 1.0f) * c - sa;
		}
		break;
	}
	case 4:
	case 5:
	case 8:
	case 9:
	case 12:
	case 13:
	case 14:
	case 15:
		// Alpha is s / (2Q). Types 8 and 9 fix Q at 0.707 and types 14 and 15 at 0.577. Types 12
		// and 13 take it from the cascade place: order 4 gives Q 1.307 for section 0 and 0.541 for
		// section 1. Types 4 and 5 keep the Q setting.
		if (uType == 8 || uType == 9)
			alpha = static_cast<float>(s / std::numbers::sqrt2);
		else if (uType == 14 || uType == 15)
			alpha = static_cast<float>(s / 1.1547005383792517);
		else if (uType == 12 || uType == 13)
			alpha = s * static_cast<float>(std::sin(std::numbers::pi / fOrder * (fSection + 0.5)));
		// Even types are low pass, with their double zero at half the sample rate; odd types are
		// high pass, with it at DC. The pass band gain is g in both.
		if (uType % 2 == 0) {
			nb1 = (1.0f - c) * g;
			nb0 = nb2 = nb1 / 2.0f;
		} else {
			nb1 = -(1.0f + c) * g;
			nb0 = nb2 = -nb1 / 2.0f;
		}
		na0 = 1.0f + alpha;
		na1 = -2.0f * c;
		na2 = 1.0f - alpha;
		break;
	case 6:
	case 7:
		// A bandwidth of 0 (the default) would leave the poles undamped.
		alpha = s / (2.0f * std::min(mBandwithtoQ(fBandwidth), kMaxQ));
		// Type 6 reaches gain g at the stage frequency; type 7 has its zeros there and passes the
		// rest at g.
		if (uType == 6) {
			nb0 = alpha * g;
			nb1 = 0.0f;
			nb2 = -alpha * g;
		} else {
			nb0 = nb2 = g;
			nb1 = -2.0f * c * g;
		}
		na0 = 1.0f + alpha;
		na1 = -2.0f * c;
		na2 = 1.0f - alpha;
		break;
	case 18: {
		if (fBoost == 0.0f) {
			flat = true;
			break;
		}
		double halfWidth = static_cast<double>(w / (2.0f * fQ));
		// An infinite width, from a Q of 0, must not be capped to a usable number: it stays
		// infinite, gives NaN in tan and ends as pass-through.
		if (std::isfinite(halfWidth))
			halfWidth = std::min(halfWidth, kWidestNotch);
		// At 1000 Hz and Q 10 the half width is 0.00654, so h is 0.9935 and the normalised na2 is
		// 0.987, a very narrow notch.
		const float h = static_cast<float>(1.0 / (1.0 + std::tan(halfWidth)));
		na0 = 1.0f + alpha / A;
		// na0 is a factor of all the coefficients and cancels when they are normalised, so the
		// boost only switches this type between flat and notch and does not set its depth.
		nb0 = nb2 = na0 * h * g;
		nb1 = na0 * (-2.0f * h * c) * g;
		na1 = na0 * (-2.0f * h * c);
		na2 = na0 * (2.0f * h - 1.0f);
		break;
	}
	}
	if (flat) {
		na0 = 1.0f;
		na1 = na2 = 0.0f;
		nb0 = g;
		nb1 = nb2 = 0.0f;
	}

	float B0 = 1.0f, B1 = 0.0f, B2 = 0.0f, D1 = 0.0f, D2 = 0.0f;
	if (na0 != 0.0f) {
		// The feedback terms change sign because the DSP adds them, while the formulas above
		// subtract them.
		float designed[5] = {nb0 / na0, nb1 / na0, nb2 / na0, -na1 / na0, -na2 / na0};
		// Parameters without a real section (a slope beyond the shelf's
		// limit, a Q or order of 0) leave the signal untouched rather
		// than send words that are not numbers.
		bool finite = true;
		for (float v : designed)
			finite = finite && std::isfinite(v);
		if (finite) {
			// Checked also while disabled, so enabling cannot fail.
			if (!mStable(designed[3], designed[4]))
				return EQDesign::Refused;
			// The stored numerators get the same factor as the written ones, or the plot would
			// show a level the DSP does not give.
			const float k = mFitNumerator(designed, 3);
			nb0 *= k;
			nb1 *= k;
			nb2 *= k;
			// While disabled the words stay at 1, 0, 0, 0, 0, but the design is still stored
			// below; mGetPlot tests bEnabled itself.
			if (bEnabled) {
				B0 = designed[0];
				B1 = designed[1];
				B2 = designed[2];
				D1 = designed[3];
				D2 = designed[4];
				// Only the feed-forward side is negated; touching the feedback would move the
				// poles.
				if (bInverted) {
					B0 = -B0;
					B1 = -B1;
					B2 = -B2;
				}
			}
		}
	}
	// Kept undivided by a0. They may be non-finite for unusable settings, so mGetPlot tests them
	// again.
	a0 = na0;
	a1 = na1;
	a2 = na2;
	b0 = nb0;
	b1 = nb1;
	b2 = nb2;
	bFirstOrder = false;

	mTraceDesign();
	CLog::Write(1, "B2: %f\n", B2);
	CLog::Write(1, "B1: %f\n", B1);
	CLog::Write(1, "B0: %f\n", B0);
	CLog::Write(1, "A2: %f\n", D2);
	CLog::Write(1, "A1: %f\n", D1);

	uint32_t words[5];
	// The two chips take the words in a different order: feed-forward first and ascending here,
	// each group descending in the other branch.
	if (_bIs1701) {
		words[0] = mFixed(B0);
		words[1] = mFixed(B1);
		words[2] = mFixed(B2);
		words[3] = mFixed(D1);
		words[4] = mFixed(D2);
	} else {
		words[0] = mFixed(B2);
		words[1] = mFixed(B1);
		words[2] = mFixed(B0);
		words[3] = mFixed(D2);
		words[4] = mFixed(D1);
	}
	mWriteWords(uAddress, 5, words);

	if (UpdateCallback)
		UpdateCallback();
	return EQDesign::Written;
}

uint8_t EQChannel::mUpdateFirst()
{
	return result(mDesignFirst());
}

// The first-order counterpart of mDesignSecond, with the same order of checking, storing and
// writing. It divides by na0 at once, so its results are already normalised.
EQDesign EQChannel::mDesignFirst()
{
	if (uType != 10 && uType != 11)
		return EQDesign::WrongType;

	const auto [g, w, s, c] = angleOf(fGain, fFrequency, fSampleRate);
	const float na0 = s + c + 1.0f;
	// At 1000 Hz na0 is 2.122 and h is -0.877. The low pass then has nb0 = nb1 = 0.0615, and 0.123
	// / (1 - 0.877) gives a gain of 1 at DC.
	const float h = (s - c - 1.0f) / na0;
	float nb0, nb1;
	if (uType == 10) {
		nb0 = nb1 = (s / na0) * g;
	} else {
		// Opposite signs put the zero at DC, which makes this the high pass.
		nb0 = ((c + 1.0f) / na0) * g;
		nb1 = -nb0;
	}

	float B0 = 1.0f, B1 = 0.0f, D1 = 0.0f;
	// Parameters without a real section: pass-through, as above.
	if (na0 != 0.0f && std::isfinite(nb0) && std::isfinite(nb1) && std::isfinite(h)) {
		if (!mStable(-h, 0.0f))
			return EQDesign::Refused;
		float numerator[2] = {nb0, nb1};
		const float k = mFitNumerator(numerator, 2);
		nb0 *= k;
		nb1 *= k;
		if (bEnabled) {
			B0 = nb0;
			B1 = nb1;
			D1 = -h;
			if (bInverted) {
				B0 = -B0;
				B1 = -B1;
			}
		}
	}
	a0 = na0;
	// h is stored with its own sign, as the plot expects, while the DSP word D1 is -h.
	a1 = h;
	a2 = b2 = 0.0f;
	b0 = nb0;
	b1 = nb1;
	bFirstOrder = true;

	mTraceDesign();
	CLog::Write(1, "fB1: %f\n", B1);
	CLog::Write(1, "fB0: %f\n", B0);
	CLog::Write(1, "fA1: %f\n", D1);

	// A single order serves both chips here, with B1 ahead of B0.
	const uint32_t words[3] = {mFixed(B1), mFixed(B0), mFixed(D1)};
	mWriteWords(uAddress, 3, words);

	if (UpdateCallback)
		UpdateCallback();
	return EQDesign::Written;
}

float EQChannel::mPlotFrequency(uint32_t i, uint32_t points)
{
	// Spreads the points evenly on a logarithmic scale over three decades from 20 Hz: four points
	// give 20, 200, 2000 and 20000 Hz. A single point gets step 0 instead of a division by 0.
	const float step = points > 1 ? 3.0f / static_cast<float>(points - 1) : 0.0f;
	return std::pow(10.0f, 1.30103f + static_cast<float>(i) * step);
}

namespace {

// Level in dB of the normalised section where cos(w) is cw and cos(2w) c2w.
float plotLevel(double cw, double c2w, const double coef[5])
{
	const double nb0 = coef[0], nb1 = coef[1], nb2 = coef[2], na1 = coef[3], na2 = coef[4];
	// The squared magnitude written out in cosines, so no complex numbers are needed and the
	// cosines can come from the grid.
	const double num = nb0 * nb0 + nb1 * nb1 + nb2 * nb2 + 2.0 * (nb0 * nb1 + nb1 * nb2) * cw +
			   2.0 * nb0 * nb2 * c2w;
	const double den = 1.0 + na1 * na1 + na2 * na2 + 2.0 * (na1 * na2 + na1) * cw + 2.0 * na2 * c2w;
	const double level = 20.0 * std::log10(std::sqrt(num / den));
	// Also a rounding below 0 at an exact zero: no level, not NaN.
	if (!(level > kPlotFloorDB))
		return static_cast<float>(kPlotFloorDB);
	return static_cast<float>(level);
}

double plotAngle(float f)
{
	return 6.28318530718 * f / 48000.0;
}

// The frequencies of an n-point plot and their cosines: every stage of a
// curve is plotted on the same ones, so they are worked out once per
// point count, not once per stage.
struct PlotGrid {
	uint32_t points = 0;
	std::vector<float> f;
	std::vector<double> cw, c2w;
};

}  // namespace

float EQChannel::mPlotLevel(float f, const double coef[5])
{
	const double w = plotAngle(f);
	return plotLevel(std::cos(w), std::cos(2.0 * w), coef);
}

std::vector<std::pair<float, float>> EQChannel::mPlotCoefficients(const double coef[5],
								  uint32_t points)
{
	CLog::Write(1, "%f %f %f %f %f\n", coef[0], coef[1], coef[2], coef[3], coef[4]);
	// One grid per thread, so plotting needs no lock. It stays allocated for the next call with
	// the same point count.
	thread_local PlotGrid grid;
	if (grid.points != points || grid.f.size() != points) {
		grid.f.resize(points);
		grid.cw.resize(points);
		grid.c2w.resize(points);
		for (uint32_t i = 0; i < points; i++) {
			grid.f[i] = mPlotFrequency(i, points);
			const double w = plotAngle(grid.f[i]);
			grid.cw[i] = std::cos(w);
			grid.c2w[i] = std::cos(2.0 * w);
		}
		// Set last, so a rebuild cut short by a failed allocation is not taken for a finished
		// grid; the size test above covers a return to the old count.
		grid.points = points;
	}
	CLog::CheckInit();
	// Tested once, so a plot does not call the log for every point when tracing is off.
	const bool trace = 1 >= CLog::m_nLevel;
	// A stage that is off (1 / 1) is exactly 0 dB everywhere.
	const bool flat = coef[0] == 1.0 && coef[1] == 0.0 && coef[2] == 0.0 && coef[3] == 0.0 && coef[4] == 0.0;
	std::vector<std::pair<float, float>> plot;
	plot.reserve(points);
	for (uint32_t i = 0; i < points; i++) {
		const float f = grid.f[i];
		const float level = flat ? 0.0f : plotLevel(grid.cw[i], grid.c2w[i], coef);
		if (trace)
			CLog::Write(1, "%f:%f\n", f, level);
		plot.emplace_back(f, level);
	}
	return plot;
}

std::vector<std::pair<float, float>> EQChannel::mGetPlot(uint32_t points)
{
	// Order b0, b1, b2, a1, a2, with the feedback in the sign of the formulas, not of the DSP
	// words. These values are pass-through and stay when the stage is off or its design is
	// unusable.
	double coef[5] = {1.0, 0.0, 0.0, 0.0, 0.0};
	if (bFirstOrder) {
		// Stored already normalised, with the feedback coefficient as a1.
		if (bEnabled && std::isfinite(b0) && std::isfinite(b1) && std::isfinite(a1)) {
			coef[0] = b0;
			coef[1] = b1;
			coef[3] = a1;
		}
		return mPlotCoefficients(coef, points);
	}
	if (bEnabled && a0 != 0.0f) {
		// Polarity plays no part here: inverting does not change the level.
		const double c[5] = {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
		bool finite = true;
		for (double v : c)
			finite = finite && std::isfinite(v);
		if (finite)
			for (int i = 0; i < 5; i++)
				coef[i] = c[i];
	}
	CLog::Write(1, "Plotting Channel\n");
	return mPlotCoefficients(coef, points);
}

EQBaseQB::EQBaseQB(uint16_t address, uint8_t type, uint16_t frequency, float boost, float q,
		   bool is1701)
	: EQChannel(address, type, frequency, is1701)
{
	// Set directly and designed once. The setters would write to the DSP for each value, the first
	// time with the other still at 0. No range check is made on this path.
	fBoost = boost;
	fQ = q;
	mUpdateEQ();
}

EQParametric::EQParametric(uint16_t address, uint16_t frequency, float boost, float q, bool is1701)
	: EQBaseQB(address, 1, frequency, boost, q, is1701)
{
}

EQNotch::EQNotch(uint16_t address, uint16_t frequency, float boost, float q, bool is1701)
	: EQBaseQB(address, 18, frequency, boost, q, is1701)
{
}

EQGraphic::EQGraphic(uint16_t address, uint16_t frequency, float boost, float q, bool is1701)
	: EQChannel(address, 1, frequency, is1701)
{
	fBoost = boost;
	fQ = q;
	mUpdateEQ();
}

EQBaseSlope::EQBaseSlope(uint16_t address, uint8_t type, uint16_t frequency, float boost,
			 float slope, bool is1701)
	: EQChannel(address, type, frequency, is1701)
{
	// Boost and slope go in together for the same reason, as a shelf needs both before its design
	// means anything.
	fBoost = boost;
	fSlope = slope;
	mUpdateEQ();
}

EQHighShelf::EQHighShelf(uint16_t address, uint16_t frequency, float boost, float slope, bool is1701)
	: EQBaseSlope(address, 3, frequency, boost, slope, is1701)
{
}

EQBaseFirst::EQBaseFirst(uint16_t address, uint8_t type, uint16_t frequency, float q, bool is1701)
	: EQChannel(address, type, frequency, is1701)
{
	// Kept and shown in the trace, but the first-order design does not use it.
	fQ = q;
	mUpdateFirst();
}

uint8_t EQBaseFirst::mSetFrequency(float hz)
{
	// The base version would run mDesignSecond, which turns types 10 and 11 away. Unlike the base,
	// an unchanged frequency is designed and written again here.
	return setAndRedesign(inRange(hz, fMinFrequency, fMaxFrequency), fFrequency, hz,
			      [this] { return mDesignFirst(); }, UpdateCallback);
}

uint8_t EQBaseFirst::mSetGain(float dB)
{
	return setAndRedesign(inRange(dB, fMinGain, fMaxGain), fGain, dB,
			      [this] { return mDesignFirst(); }, UpdateCallback);
}

uint8_t EQBaseFirst::mEnable(bool enable)
{
	// Needs mDesignFirst for the same reason, and writes even when the flag is unchanged.
	return setFlag(bEnabled, enable, [this] { return mDesignFirst(); });
}

std::vector<std::pair<float, float>> EQBaseFirst::mGetPlot(uint32_t points)
{
	return EQChannel::mGetPlot(points);
}
