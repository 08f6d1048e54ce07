// Gain-curve dynamics blocks and the peak limiter: curve tables, timing
// words, level read-outs, and setters fed with values out of range.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

#include "ChipRoot.h"
#include "zeltadsp/CompStdRMS.h"
#include "zeltadsp/CompressorRMS.h"
#include "zeltadsp/Limiter.h"
#include "zeltadsp/LimiterRMS.h"
#include "zeltadsp/NoiseGate.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using zeltadsp::DspRequest;
using zeltadsp::DspWordWrite;

namespace {

// Runs a family of gain-curve blocks through their setters and compares the words they leave on
// the chip with curves computed here. A block writes a table of gains over the input level at A,
// then attack, decay and hold at T, T + 2 and T + 1; the fixture reads back both the order and the
// content. The blocks share their setters but differ in when they rewrite, in their fallbacks and
// in their return codes. The tests at the end cover a peak limiter without a curve, which works
// with single words for threshold, time constant and decay.
constexpr uint16_t A = 0x0200;	// curve table
constexpr uint16_t T = 0x0100;	// timing words
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class Dynamics : public ::testing::Test {
protected:
	// The addresses written since mark, in order.
	std::vector<uint16_t> addressesSince(uint64_t mark) const
	{
		std::vector<uint16_t> out;
		for (const auto& w : r.chip->writesSince(mark))
			out.push_back(w.address);
		return out;
	}
	// Curve words at A.. A + n - 1 as the chip holds them.
	std::vector<uint32_t> curve(int n) const
	{
		std::vector<uint32_t> out;
		for (int i = 0; i < n; i++)
			out.push_back(r.chip->word(static_cast<uint16_t>(A + i)));
		return out;
	}
	// Gives the expected addresses of a block of n words: run(A, 3) is 0x0200, 0x0201, 0x0202.
	static std::vector<uint16_t> run(uint16_t from, int n)
	{
		std::vector<uint16_t> out;
		for (int i = 0; i < n; i++)
			out.push_back(static_cast<uint16_t>(from + i));
		return out;
	}

	ChipRoot r;
};

// Reference of one point of the soft-knee curve (double precision).
double curveOutput(double x, double threshold, double ratio, double width)
{
	const double d = x - threshold;
	if (2 * d < -width)
		return x;
	// Without the test for width 0, a point exactly on the threshold of a hard knee would get to
	// the last line and divide 0 by 0.
	if (2 * std::fabs(d) > width || width == 0)
		return threshold + d / ratio;
	// A parabola joins the two straight parts. At d = -width / 2 the added term is 0 and the
	// output is x; at d = width / 2 the term is (1 / ratio - 1) * width / 2, which gives threshold
	// + d / ratio.
	return x + (1 / ratio - 1) * (d + width / 2) * (d + width / 2) / (2 * width);
}

// |word - expected| in the word's last bits.
int64_t lsbOff(uint32_t word, double gain, bool is1701)
{
	return std::llabs(static_cast<int64_t>(static_cast<int32_t>(word)) -
			  static_cast<int64_t>(static_cast<int32_t>(zeltadsp::toFixed(gain, is1701))));
}

TEST(Mlinspace, SpansTheRangeAndEndsExactlyOnTheTop)
{
	float x[54];
	// 53 points over 156 dB are exactly 3 dB apart, while 54 points make steps of 156 / 53 = 2.943
	// dB. That is why the tests with 54 points take x from mlinspace and not from 3 * i.
	mlinspace(-135, 21, 53, x);
	for (int i = 0; i < 53; i++)
		EXPECT_FLOAT_EQ(x[i], -135.0f + 3.0f * i) << i;
	mlinspace(-135, 21, 54, x);
	EXPECT_NEAR(x[1] - x[0], 156.0 / 53.0, 1e-4);
	EXPECT_NEAR(x[52], -135.0 + 52 * 156.0 / 53.0, 1e-4);
	// Compared exactly, because the last point has to be the top itself and not a sum of rounded
	// steps.
	EXPECT_EQ(x[53], 21.0f);
	mlinspace(-90, 6, 34, x);
	EXPECT_EQ(x[0], -90.0f);
	EXPECT_EQ(x[33], 6.0f);
	mlinspace(-5, 5, 1, x);
	EXPECT_EQ(x[0], 5.0f);
	mlinspace(-5, 5, 0, x);	// nothing to fill, nothing divided by zero
}

TEST_F(Dynamics, CompressorBuildsAFlatCurveAndItsTimingWords)
{
	const auto mark = r.chip->mark();
	CompressorRMS comp(A, T, false);
	// The timing words follow the table in the order attack, decay, hold, which is not the order
	// of their addresses.
	std::vector<uint16_t> expected = run(A, 53);
	expected.insert(expected.end(), {T, T + 2, T + 1});
	EXPECT_EQ(addressesSince(mark), expected);
	EXPECT_THAT(curve(53), ::testing::Each(0x01000000u));
	EXPECT_EQ(r.chip->word(T), 0x0000256Au);	// attack 73 ms
	EXPECT_EQ(r.chip->word(T + 1), 3504u);		// hold 73 ms in samples
	EXPECT_EQ(r.chip->word(T + 2), 0x00000024u);	// decay 868 ms
	EXPECT_EQ(comp.mGetThreshold(), 21.0f);
	EXPECT_EQ(comp.mGetRatio(), 1.0f);
	EXPECT_EQ(comp.mGetKnee(), 1);
	EXPECT_TRUE(comp.mGetEnabled());
	ASSERT_EQ(comp.mGetPlot().size(), 53u);
	EXPECT_EQ(comp.mGetPlot().front(), std::make_pair(-135.0f, -135.0f));
	EXPECT_EQ(comp.mGetPlot().back(), std::make_pair(21.0f, 21.0f));
}

TEST_F(Dynamics, MinusTwentyDecibelsFourToOneCurve)
{
	CompressorRMS comp(A, T, false);
	auto mark = r.chip->mark();
	EXPECT_EQ(comp.mSetThreshold(-20), 0);
	EXPECT_EQ(addressesSince(mark), run(A, 53));
	mark = r.chip->mark();
	EXPECT_EQ(comp.mSetRatio(4), 0);
	EXPECT_EQ(addressesSince(mark), run(A, 53));

	const auto words = curve(53);
	const auto plot = comp.mGetPlot();
	ASSERT_EQ(plot.size(), 53u);
	for (int i = 0; i < 53; i++) {
		const double x = -135.0 + 3 * i;
		const double y = curveOutput(x, -20, 4, 0);
		EXPECT_FLOAT_EQ(plot[i].first, static_cast<float>(x));
		EXPECT_NEAR(plot[i].second, y, 1e-4) << x;
		// The chip gets the gain y - x as a factor, while the plot gives the output level y. The
		// two last bits of tolerance allow for rounding in the block's own arithmetic.
		EXPECT_LE(lsbOff(words[i], std::pow(10.0, (y - x) / 20), false), 2) << x;
	}
	// Below the threshold the gain is exactly 1; at -9 dB in, -17.25 out.
	EXPECT_EQ(words[34], 0x01000000u);	// x = -33
	EXPECT_NEAR(plot[42].second, -17.25f, 1e-4);
	EXPECT_LE(lsbOff(words[42], std::pow(10.0, -8.25 / 20), false), 2);
}

TEST_F(Dynamics, CompressorWritesTheCurveOnlyWhenASettingChanged)
{
	CompressorRMS comp(A, T, false);
	auto mark = r.chip->mark();
	EXPECT_EQ(comp.mSetRatio(4), 0);
	EXPECT_EQ(r.chip->writesSince(mark).size(), 53u);
	mark = r.chip->mark();
	EXPECT_EQ(comp.mSetRatio(4), 1);
	EXPECT_EQ(comp.mSetKnee(1), 1);
	EXPECT_EQ(comp.mSetThreshold(21), 1);
	EXPECT_THAT(r.chip->writesSince(mark), IsEmpty());
	// Out of range: the fallback is kept but not written.
	EXPECT_EQ(comp.mSetRatio(200), 2);
	// The stored ratio is now 1 while the chip still has the curve for 4. The next curve write,
	// here the one from mSetEnable, brings the two together.
	EXPECT_EQ(comp.mGetRatio(), 1.0f);
	EXPECT_EQ(comp.mSetKnee(101), 2);
	EXPECT_EQ(comp.mSetThreshold(-136), 2);
	EXPECT_EQ(comp.mGetThreshold(), 21.0f);
	EXPECT_THAT(r.chip->writesSince(mark), IsEmpty());
	// Enabling rewrites the curve every time.
	EXPECT_EQ(comp.mSetEnable(true), 0);
	EXPECT_EQ(r.chip->writesSince(mark).size(), 53u);
}

TEST_F(Dynamics, KneeWidthAndTheSoftKnee)
{
	CompressorRMS comp(A, T, false);
	comp.mSetThreshold(-20);
	comp.mSetRatio(4);
	comp.mSetKnee(50);
	// c = trunc(41 / 3 + 1) * 0.006 * 50 = 4.2; W = 3 * 8.4.
	const double width = 25.2;
	const auto plot = comp.mGetPlot();
	const auto words = curve(53);
	for (int i = 0; i < 53; i++) {
		const double x = -135.0 + 3 * i;
		const double y = curveOutput(x, -20, 4, width);
		EXPECT_NEAR(plot[i].second, y, 1e-4) << x;
		EXPECT_LE(lsbOff(words[i], std::pow(10.0, (y - x) / 20), false), 2) << x;
	}
	// x = -24 lies inside the knee.
	EXPECT_NEAR(plot[37].second, -24 - 0.75 * 8.6 * 8.6 / 50.4, 1e-4);
}

TEST_F(Dynamics, KneeOfNoWidthAtTheTopOfTheRange)
{
	CompressorRMS comp(A, T, false);
	EXPECT_EQ(comp.mSetKnee(50), 0);	// threshold 21: c = 0, W = 0
	// The top point of the table equals the threshold, so with width 0 it has to be treated as a
	// hard knee; dividing by the width there would give NaN.
	EXPECT_THAT(curve(53), ::testing::Each(0x01000000u));
	for (const auto& [x, y] : comp.mGetPlot())
		EXPECT_EQ(x, y);
}

TEST_F(Dynamics, DisabledCurvePassesEverything)
{
	CompressorRMS comp(A, T, false);
	comp.mSetThreshold(-40);
	comp.mSetRatio(10);
	EXPECT_EQ(comp.mSetEnable(false), 0);
	EXPECT_THAT(curve(53), ::testing::Each(0x01000000u));
	for (const auto& [x, y] : comp.mGetPlot())
		EXPECT_EQ(x, y);
}

TEST_F(Dynamics, TimingWords)
{
	CompressorRMS comp(A, T, false);
	struct Case {
		std::function<uint8_t()> set;
		uint16_t address;
		uint32_t word;
		uint8_t result;
	};
	// The cases build on each other: the refused hold gives 960 = 20 * 48 only because the case
	// before it set the attack to 20 ms. Results are 0 for a change, 1 for the same value and 2
	// for a refusal, and each call writes its word all the same, unlike the curve setters.
	const Case cases[] = {
		{[&] { return comp.mSetAttackMS(73); }, T, 0x0000256A, 1},
		{[&] { return comp.mSetDecayMS(868); }, T + 2, 0x00000024, 1},
		{[&] { return comp.mSetHoldMS(10); }, T + 1, 480, 0},
		{[&] { return comp.mSetHoldMS(500); }, T + 1, 24000, 0},
		// A decay of 0 takes the largest coefficient, not a division by 0.
		{[&] { return comp.mSetDecayMS(0); }, T + 2, 0x7FFFFFFF, 0},
		{[&] { return comp.mSetDecayMS(2001); }, T + 2, 0x00000024, 2},
		{[&] { return comp.mSetAttackMS(0.5f); }, T, 0x0000256A, 2},
		{[&] { return comp.mSetAttackMS(20); }, T, 0, 0},
		// A refused hold takes the attack time.
		{[&] { return comp.mSetHoldMS(501); }, T + 1, 960, 2},
	};
	for (size_t i = 0; i < std::size(cases); i++) {
		const auto mark = r.chip->mark();
		EXPECT_EQ(cases[i].set(), cases[i].result) << i;
		const auto writes = r.chip->writesSince(mark);
		ASSERT_EQ(writes.size(), 1u) << i;
		EXPECT_EQ(writes[0].address, cases[i].address) << i;
		if (cases[i].word != 0) {
			EXPECT_EQ(writes[0].value, cases[i].word) << i;
		}
	}
	EXPECT_EQ(comp.mGetHoldMS(), 20.0f);
	// Attack 20 ms: |1 - 10^(20 / (20 ln 10) / 480)|.
	const double attack = std::fabs(1 - std::pow(10.0, 20 / (20 * std::log(10.0)) / 480));
	EXPECT_LE(lsbOff(r.chip->word(T), attack, false), 4);
	EXPECT_NEAR(comp.mAttackDBPStoRatio(480000.0f * 0.5f), std::sqrt(10.0) - 1, 1e-5);
	EXPECT_FLOAT_EQ(comp.mDecayDBPStoRatio(4608.0f), 0.001f);
}

TEST_F(Dynamics, RangeGettersAreConstants)
{
	// The getters report the limits of the default type also for this 1701 block, whose own table
	// runs from -90 to 6 dB.
	CompressorRMS comp(A, T, true);
	CompStdRMS side(A, T, false);
	EXPECT_EQ(comp.mGetMaxThreshold(), 21.0f);
	EXPECT_EQ(comp.mGetMinThreshold(), -135.0f);
	EXPECT_EQ(comp.mGetMinRatio(), 1.0f);
	EXPECT_EQ(comp.mGetMaxRatio(), 100.0f);
	EXPECT_EQ(comp.mGetMinAttackMS(), 1.0f);
	EXPECT_EQ(comp.mGetMaxAttackMS(), 500.0f);
	EXPECT_EQ(comp.mGetMaxHoldMS(), 500.0f);
	EXPECT_EQ(side.mGetMaxHoldMS(), 2000.0f);
	EXPECT_EQ(comp.mGetMinDecayMS(), 0.0f);
	EXPECT_EQ(comp.mGetMaxDecayMS(), 2000.0f);
	EXPECT_EQ(comp.mGetMinKnee(), 1);
	EXPECT_EQ(comp.mGetMaxKnee(), 100);
}

TEST_F(Dynamics, ThresholdLimitsAreStoredAndUsed)
{
	CompressorRMS comp(A, T, false);
	comp.mSetMaxThreshold(0);
	EXPECT_EQ(comp.mSetThreshold(10), 2);
	EXPECT_EQ(comp.mGetThreshold(), 0.0f);
	comp.mSetMinThreshold(-10);
	EXPECT_EQ(comp.mSetThreshold(-11), 2);
	EXPECT_EQ(comp.mSetThreshold(-10), 0);
	// A limit that is not a number is not taken.
	comp.mSetMaxThreshold(kNaN);
	comp.mSetMinThreshold(-kInf);
	// Refused because the limits are still -10 and 0: NaN and minus infinity did not replace them.
	EXPECT_EQ(comp.mSetThreshold(-11), 2);
	EXPECT_EQ(comp.mGetThreshold(), 0.0f);
}

TEST_F(Dynamics, The1701TypeHas34PointsIn523Words)
{
	const auto before = r.chip->requests(DspRequest::WriteParam1701);
	CompressorRMS comp(A, T, true);
	EXPECT_EQ(r.chip->requests(DspRequest::WriteParam1701), before + 34 + 3);
	EXPECT_EQ(r.chip->requests(DspRequest::WriteParam), 0u);
	EXPECT_THAT(curve(34), ::testing::Each(0x00800000u));
	EXPECT_EQ(comp.mGetThreshold(), 6.0f);
	EXPECT_EQ(comp.mSetThreshold(-91), 2);
	EXPECT_EQ(comp.mGetThreshold(), 6.0f);
	const auto mark = r.chip->mark();
	EXPECT_EQ(comp.mSetThreshold(-30), 0);
	EXPECT_EQ(addressesSince(mark), run(A, 34));
	EXPECT_EQ(comp.mGetPlot().front().first, -90.0f);
	EXPECT_EQ(comp.mGetPlot().back().first, 6.0f);
	// This is half of the 0x0000256A of the default type, as the word has one fraction bit less.
	EXPECT_EQ(r.chip->word(T), 0x000012B5u);	// attack 73 ms in 5.23
}

TEST_F(Dynamics, CompressorResetAndFlat)
{
	CompressorRMS comp(A, T, false);
	// Each setting is moved off its default first, so that a value left out by the reset would
	// show.
	comp.mSetThreshold(-30);
	comp.mSetRatio(8);
	comp.mSetKnee(20);
	comp.mSetAttackMS(5);
	comp.mSetHoldMS(6);
	comp.mSetDecayMS(7);
	comp.mSetEnable(false);
	auto mark = r.chip->mark();
	EXPECT_EQ(comp.mReset(), 0);
	std::vector<uint16_t> expected = run(A, 53);
	expected.insert(expected.end(), {T, T + 2, T + 1});
	EXPECT_EQ(addressesSince(mark), expected);
	EXPECT_EQ(comp.mGetThreshold(), 21.0f);
	EXPECT_EQ(comp.mGetRatio(), 1.0f);
	EXPECT_EQ(comp.mGetKnee(), 1);
	EXPECT_EQ(comp.mGetAttackMS(), 73.0f);
	EXPECT_EQ(comp.mGetHoldMS(), 73.0f);
	EXPECT_EQ(comp.mGetDecayMS(), 868.0f);
	EXPECT_FALSE(comp.mGetEnabled());	// the reset keeps the enable flag

	comp.mSetEnable(true);
	comp.mSetThreshold(-30);
	comp.mSetRatio(8);
	mark = r.chip->mark();
	EXPECT_EQ(comp.mSetFlat(), 0);
	EXPECT_EQ(addressesSince(mark), run(A, 53));
	EXPECT_THAT(curve(53), ::testing::Each(0x01000000u));
}

TEST_F(Dynamics, LevelReadoutOfTheDefaultType)
{
	CompressorRMS comp(A, T, false);
	// The three levels are input, output and gain reduction in dB, where output is input minus
	// reduction: the last case gives -144 - 144 = -288.
	struct Case {
		uint32_t high, low, gain;
		std::vector<int> levels;
	} const cases[] = {
		// 0 dB in, 6 dB reduction.
		{0x01000000, 0, 0x00800000, {0, -6, 6}},
		// Square level 0x00100000 (-24 dB) halves to -12 dB.
		{0x00100000, 0, 0x01000000, {-12, -12, 0}},
		// A negative low word flips the sign.
		{0x00100000, 0x80000000, 0x01000000, {12, 12, 0}},
		// High word 0: from the low word, 144 dB further down.
		{0, 0x01000000, 0x01000000, {-72, -72, 0}},
		// Empty cells: floors, no logarithm of zero.
		{0, 0, 0, {-144, -288, 144}},
	};
	for (const Case& c : cases) {
		// The level and gain cells lie behind the 53 curve points, so a rewrite of the curve does
		// not touch them.
		r.chip->setWord(A + 53, c.high);
		r.chip->setWord(A + 54, c.low);
		r.chip->setWord(A + 56, c.gain);
		EXPECT_EQ(comp.mGetLevels(), c.levels) << std::hex << c.high;
	}
}

TEST_F(Dynamics, LevelReadoutOfThe1701Type)
{
	constexpr uint16_t L = 0x0010;
	CompressorRMS comp(A, T, L, true);
	LimiterRMS limiter(A, T, L, true);
	// Full scale is 0x080000 here. c1 is a squared level: 0x020000 is a quarter, -12 dB, which
	// halves to -6. c2 is the gain and is not halved: 0x040000 is -6 dB, so the output is -12. An
	// empty cell reads as -144.
	struct Case {
		uint32_t c1, c2;
		std::vector<int> levels;
	} const cases[] = {
		{0x080000, 0x080000, {0, 0, 0}},
		{0x020000, 0x040000, {-6, -12, 6}},
		{0, 0x040000, {-144, -150, 6}},
		{0x080000, 0, {0, -144, 144}},
	};
	for (const Case& c : cases) {
		// Both blocks read the same two captures, 16 * 4 + 2 = 66 for the level and 52 * 4 + 2 =
		// 210 for the gain.
		r.chip->setCapture(L * 4 + 2, c.c1);
		r.chip->setCapture((L + 36) * 4 + 2, c.c2);
		EXPECT_EQ(comp.mGetLevels(), c.levels) << std::hex << c.c1;
		EXPECT_EQ(limiter.mGetLevels(), c.levels) << std::hex << c.c1;
	}
}

TEST_F(Dynamics, LimiterRMSAnnouncesItsChanges)
{
	LimiterRMS limiter(A, T, false);
	EXPECT_EQ(limiter.mGetRatio(), 100.0f);
	int calls = 0;
	limiter.mSetCallback([&] { ++calls; });
	auto mark = r.chip->mark();
	EXPECT_EQ(limiter.mSetThreshold(-10), 0);
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(addressesSince(mark), run(A, 53));
	EXPECT_EQ(limiter.mSetThreshold(-10), 1);
	EXPECT_EQ(limiter.mSetThreshold(kNaN), 2);
	EXPECT_EQ(calls, 1);
	// Ratio and knee are only stored, for the next curve.
	mark = r.chip->mark();
	EXPECT_EQ(limiter.mSetRatio(10), 0);
	EXPECT_EQ(limiter.mSetKnee(10), 0);
	EXPECT_THAT(r.chip->writesSince(mark), IsEmpty());
	EXPECT_EQ(limiter.mSetAttackMS(10), 0);
	EXPECT_EQ(limiter.mSetAttackMS(10), 1);
	EXPECT_EQ(limiter.mSetHoldMS(10), 0);
	EXPECT_EQ(limiter.mSetDecayMS(10), 0);
	// Threshold, attack, hold and decay made one call each; ratio, knee and the repeated or
	// refused values made none.
	EXPECT_EQ(calls, 4);
	EXPECT_EQ(limiter.mSetEnable(false), 0);
	EXPECT_EQ(calls, 5);
	mark = r.chip->mark();
	EXPECT_EQ(limiter.mReset(), 0);
	EXPECT_GE(calls, 6);
	EXPECT_EQ(limiter.mGetRatio(), 100.0f);
	EXPECT_EQ(limiter.mGetThreshold(), 21.0f);
	EXPECT_EQ(limiter.mGetKnee(), 1);
	std::vector<uint16_t> expected = run(A, 53);
	expected.insert(expected.end(), {T, T + 2, T + 1});
	EXPECT_EQ(addressesSince(mark), expected);
}

TEST_F(Dynamics, LimiterRMSSevenArgumentForm)
{
	// The hold depends on the attack: 40 ms is valid by itself, but after a refused attack it
	// becomes 73 ms like the attack. A refused threshold goes to 21 dB and leaves the times alone.
	struct Case {
		float threshold;
		uint16_t attack, hold, decay;
		float wantThreshold, wantAttack, wantHold, wantDecay;
	} const cases[] = {
		{-6, 500, 1, 2000, -6, 500, 1, 2000},	// the RMS limiter of an amplifier channel
		{-6, 1, 1, 100, -6, 1, 1, 100},		// its peak limiter
		{30, 0, 40, 2001, 21, 73, 73, 868},	// refused attack: hold 73 too
		{kNaN, 600, 1, 0, 21, 73, 73, 0},
		{-kInf, 200, 0, 10, 21, 200, 200, 10},	// refused hold: the attack
		{-135, 10, 700, 5, -135, 10, 10, 5},
	};
	for (const Case& c : cases) {
		LimiterRMS limiter(A, T, c.threshold, c.attack, c.hold, c.decay, false);
		EXPECT_EQ(limiter.mGetThreshold(), c.wantThreshold) << c.threshold;
		EXPECT_EQ(limiter.mGetAttackMS(), c.wantAttack) << c.attack;
		EXPECT_EQ(limiter.mGetHoldMS(), c.wantHold) << c.hold;
		EXPECT_EQ(limiter.mGetDecayMS(), c.wantDecay) << c.decay;
		EXPECT_EQ(limiter.mGetRatio(), 100.0f);
		EXPECT_EQ(r.chip->word(T + 1), static_cast<uint32_t>(c.wantHold * 48));
	}
}

TEST_F(Dynamics, StandardCompressorRewritesOnEverySetting)
{
	const auto build = r.chip->mark();
	CompStdRMS side(A, T, false);
	std::vector<uint16_t> expected = run(A, 54);
	expected.insert(expected.end(), {T, T + 2, T + 1});
	EXPECT_EQ(addressesSince(build), expected);
	EXPECT_EQ(side.mGetThreshold(), 54.0f);	// above the range: flat
	EXPECT_THAT(curve(54), ::testing::Each(0x01000000u));
	EXPECT_EQ(r.chip->word(T + 1), 24000u);	// hold 500 ms

	auto mark = r.chip->mark();
	EXPECT_EQ(side.mSetThreshold(50), 0);
	// A threshold above the range is limited to 21 and reported as success, where CompressorRMS
	// returns 2.
	EXPECT_EQ(side.mGetThreshold(), 21.0f);
	EXPECT_EQ(addressesSince(mark), run(A, 54));
	mark = r.chip->mark();
	EXPECT_EQ(side.mSetThreshold(21), 0);
	EXPECT_EQ(side.mSetRatio(100), 0);
	EXPECT_EQ(side.mSetEnable(true), 0);
	EXPECT_EQ(r.chip->writesSince(mark).size(), 3u * 54);
	mark = r.chip->mark();
	EXPECT_EQ(side.mSetKnee(20), 0);	// stored only
	EXPECT_THAT(r.chip->writesSince(mark), IsEmpty());

	// The exact threshold point passes unchanged.
	side.mSetThreshold(-135);
	side.mSetRatio(4);
	EXPECT_EQ(r.chip->word(A), 0x01000000u);
	// The next point is 2.943 dB above the threshold; at ratio 4 its gain is -0.75 * 2.943 = -2.2
	// dB.
	EXPECT_LT(r.chip->word(A + 1), 0x01000000u);

	EXPECT_EQ(side.mSetFlat(), 0);
	EXPECT_EQ(side.mGetThreshold(), 21.0f);
}

TEST_F(Dynamics, StandardCompressorHold)
{
	CompStdRMS side(A, T, false);
	// The result is 0 for an accepted hold, also an unchanged one, and 1 for a refused one, which
	// becomes 500 ms. Either way one word is written.
	struct Case {
		float ms;
		uint8_t result;
		float stored;
	} const cases[] = {
		{2000, 0, 2000}, {2000, 0, 2000}, {1, 0, 1}, {3000, 1, 500}, {0.5f, 1, 500},
		{kNaN, 1, 500},  {-kInf, 1, 500}, {kInf, 1, 500}, {1234.5f, 0, 1234.5f},
	};
	for (const Case& c : cases) {
		const auto mark = r.chip->mark();
		EXPECT_EQ(side.mSetHoldMS(c.ms), c.result) << c.ms;
		EXPECT_EQ(side.mGetHoldMS(), c.stored);
		EXPECT_THAT(r.chip->writesSince(mark),
			    ElementsAre(DspWordWrite{T + 1, static_cast<uint32_t>(c.stored * 48)}));
	}
	EXPECT_EQ(side.mUpdateCompStdRMS(), 0);
}

TEST_F(Dynamics, NoiseGateCurve)
{
	const auto build = r.chip->mark();
	NoiseGate gate(A, T, false);
	EXPECT_EQ(r.chip->writesSince(build).size(), 54u + 3);
	EXPECT_THAT(curve(54), ::testing::Each(0x01000000u));	// open at -135

	auto mark = r.chip->mark();
	EXPECT_EQ(gate.mSetThreshold(-60), 0);
	EXPECT_EQ(addressesSince(mark), run(A, 54));
	float x[54];
	mlinspace(-135, 21, 54, x);
	const auto words = curve(54);
	const auto plot = gate.mGetPlot();
	for (int i = 0; i < 54; i++) {
		// The step at -60 falls between point 25 at -61.4 dB, which is shut with gain 0, and point
		// 26 at -58.5 dB. The plot puts shut points at -135, the bottom of the range, as gain 0
		// has no finite level in dB.
		EXPECT_EQ(words[i], x[i] < -60 ? 0u : 0x01000000u) << x[i];
		EXPECT_EQ(plot[i].second, x[i] < -60 ? -135.0f : x[i]);
	}
	// The gate curve is rewritten also when nothing changed.
	mark = r.chip->mark();
	EXPECT_EQ(gate.mSetThreshold(-60), 0);
	EXPECT_EQ(gate.mSetEnable(true), 0);
	EXPECT_EQ(r.chip->writesSince(mark).size(), 2u * 54);
	EXPECT_EQ(gate.mSetEnable(false), 0);
	EXPECT_THAT(curve(54), ::testing::Each(0x01000000u));
	gate.mSetEnable(true);
	// Flat moves the threshold to the lowest input level, so no point is below it and the whole
	// table is open.
	EXPECT_EQ(gate.mSetFlat(), 0);
	EXPECT_EQ(gate.mGetThreshold(), -135.0f);
	EXPECT_THAT(curve(54), ::testing::Each(0x01000000u));

	gate.mSetThreshold(-20);
	gate.mSetAttackMS(3);
	mark = r.chip->mark();
	EXPECT_EQ(gate.mReset(), 0);
	EXPECT_EQ(gate.mGetThreshold(), -135.0f);
	EXPECT_EQ(gate.mGetAttackMS(), 73.0f);
	EXPECT_EQ(r.chip->writesSince(mark).size(), 54u + 3);
}

TEST_F(Dynamics, NoiseGateOf1701TypeHas34Points)
{
	NoiseGate gate(A, T, true);
	gate.mSetThreshold(-40);
	float x[34];
	mlinspace(-90, 6, 34, x);
	for (int i = 0; i < 34; i++)
		EXPECT_EQ(r.chip->word(A + i), x[i] < -40 ? 0u : 0x00800000u) << x[i];
}

// Every setter of the family, fed with values that are not numbers or far
// out of range: a fallback is kept, the words stay valid, and the
// sanitizer build sees no undefined conversion.
TEST_F(Dynamics, SettersRefuseNonFiniteAndOutOfRangeValues)
{
	// The offsets keep the blocks apart: tables of up to 54 words at steps of 100, three timing
	// words at steps of 10.
	CompressorRMS comp(A, T, false);
	LimiterRMS limiter(A + 100, T + 10, false);
	CompStdRMS side(A + 200, T + 20, false);
	NoiseGate gate(A + 300, T + 30, true);
	std::vector<Compressor*> blocks = {&comp, &limiter, &side, &gate};
	// 1e30 is finite, so a check for NaN and infinity alone would pass it, but no 32-bit integer
	// can hold it.
	const float bad[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, -1.0f};
	for (Compressor* block : blocks) {
		for (float v : bad) {
			block->mSetThreshold(v);
			EXPECT_TRUE(std::isfinite(block->mGetThreshold()));
			block->mSetRatio(v);
			EXPECT_EQ(block->mGetRatio(), 1.0f) << v;
			EXPECT_EQ(block->mSetAttackMS(v), 2);
			EXPECT_EQ(block->mGetAttackMS(), 73.0f);
			// The return is not checked, because the blocks do not agree on it: CompStdRMS answers
			// a refused hold with 1, CompressorRMS with 2.
			block->mSetHoldMS(v);
			EXPECT_TRUE(std::isfinite(block->mGetHoldMS()));
			EXPECT_EQ(block->mSetDecayMS(v), 2);
			EXPECT_EQ(block->mGetDecayMS(), 868.0f);
			for (const auto& [x, y] : block->mGetPlot()) {
				EXPECT_TRUE(std::isfinite(x));
				EXPECT_TRUE(std::isfinite(y));
			}
		}
		EXPECT_EQ(block->mSetKnee(0), 2);
		EXPECT_EQ(block->mSetKnee(255), 2);
		EXPECT_EQ(block->mGetKnee(), 1);
	}
	EXPECT_EQ(comp.mSetThreshold(kNaN), 2);
	EXPECT_EQ(gate.mSetThreshold(kNaN), 2);
	EXPECT_EQ(gate.mGetThreshold(), 6.0f);
}

TEST_F(Dynamics, WriteFailuresAreNotReportedByTheCurve)
{
	CompressorRMS comp(A, T, false);
	// The next five of the 53 table writes fail. The setter still returns 0 and keeps the ratio,
	// while Limiter returns 1 for a failed write.
	r.chip->failNext(DspRequest::WriteParam, 5);
	EXPECT_EQ(comp.mSetRatio(3), 0);
	EXPECT_EQ(comp.mGetRatio(), 3.0f);
}

// Fixture for Limiter, which writes its threshold at LA, its time constant at LB and its decay at
// LB + 1, and reads its state at LR.
class PeakLimiter : public ::testing::Test {
protected:
	ChipRoot r;
	static constexpr uint16_t LA = 0x0300, LB = 0x0310, LR = 0x0320;
};

TEST_F(PeakLimiter, ConstructionReadsOnceThenWritesDecayTimeConstantAndThreshold)
{
	const auto mark = r.chip->mark();
	const auto reads = r.chip->requests(DspRequest::ReadParam);
	Limiter limiter(LA, LB, LR, 0, 12, 50, false);
	EXPECT_EQ(r.chip->requests(DspRequest::ReadParam), reads + 1);
	// This has to be worked out in float: just above 1.0 a float has steps of two last bits of the
	// word, so a double result could differ and fail the exact comparison.
	const uint32_t tc = zeltadsp::toFixed824(std::fabs(1.0f - std::pow(10.0f, 50 / 480000.0f)));
	// The decay word is 2^(24 - decay): 12 gives 0x00001000, and 5 gives 0x00080000.
	EXPECT_THAT(r.chip->writesSince(mark),
		    ElementsAre(DspWordWrite{LB + 1, 0x00001000}, DspWordWrite{LB, tc},
				DspWordWrite{LA, 0x01000000}));
	EXPECT_EQ(limiter.mGetThreshold(), 0);
	EXPECT_EQ(limiter.mGetDecay(), 12);
	EXPECT_EQ(limiter.mGetRMSTC(), 50);
}

TEST_F(PeakLimiter, ConstructorFallbacks)
{
	// Each argument lies just outside its range on one side, and the second limiter takes the
	// other side.
	Limiter limiter(LA, LB, LR, 25, 4, 10001, false);
	EXPECT_EQ(limiter.mGetThreshold(), 0);
	EXPECT_EQ(limiter.mGetDecay(), 12);
	EXPECT_EQ(limiter.mGetRMSTC(), 50);
	Limiter low(LA, LB, LR, -91, 24, 0, false);
	EXPECT_EQ(low.mGetThreshold(), 0);
	EXPECT_EQ(low.mGetDecay(), 12);
	EXPECT_EQ(low.mGetRMSTC(), 50);
}

TEST_F(PeakLimiter, SettersReturnOneForRefusedUnchangedOrFailed)
{
	Limiter limiter(LA, LB, LR, 0, 12, 50, false);
	auto mark = r.chip->mark();
	EXPECT_EQ(limiter.mSetThreshold(30), 1);
	EXPECT_EQ(limiter.mSetThreshold(-91), 1);
	EXPECT_EQ(limiter.mSetDecay(4), 1);
	EXPECT_EQ(limiter.mSetDecay(24), 1);
	EXPECT_EQ(limiter.mSetRMSTC(0), 1);
	EXPECT_EQ(limiter.mSetRMSTC(10001), 1);
	EXPECT_THAT(r.chip->writesSince(mark), IsEmpty());
	EXPECT_EQ(limiter.mGetThreshold(), 0);

	EXPECT_EQ(limiter.mSetThreshold(-6), 0);
	EXPECT_EQ(r.chip->word(LA), 0x00804DCEu);
	EXPECT_EQ(limiter.mSetThreshold(-6), 1);	// written again
	EXPECT_EQ(limiter.mSetDecay(5), 0);
	EXPECT_EQ(r.chip->word(LB + 1), 0x00080000u);
	EXPECT_EQ(limiter.mSetRMSTC(10000), 0);
	// There are four writes, since the repeated -6 went out again although it returned 1.
	EXPECT_EQ(r.chip->writesSince(mark).size(), 4u);

	r.chip->failNext(DspRequest::WriteParam, 1);
	EXPECT_EQ(limiter.mSetThreshold(24), 1);
	EXPECT_EQ(limiter.mGetThreshold(), 24);	// kept all the same

	EXPECT_EQ(limiter.mResetLimiter(), 0);
	EXPECT_EQ(limiter.mGetThreshold(), 0);
	EXPECT_EQ(limiter.mGetDecay(), 12);
	EXPECT_EQ(limiter.mGetRMSTC(), 50);
	EXPECT_EQ(limiter.mGetMaxThreshold(), 24);
	EXPECT_EQ(limiter.mGetMinThreshold(), -90);
	EXPECT_EQ(limiter.mGetMaxDecay(), 23);
	EXPECT_EQ(limiter.mGetMinDecay(), 5);
	EXPECT_EQ(limiter.mGetMaxRMSTC(), 10000);
	EXPECT_EQ(limiter.mGetMinRMSTC(), 1);
}

TEST_F(PeakLimiter, DecayCompensationOfThe1701Type)
{
	Limiter limiter(LA, LB, LR, 0, 12, 50, true);
	// With 23 fraction bits the decay word is 2^(23 - decay). The compensation is 0x7FFFE0 less
	// 2^(decay - 5) - 1 shifted left by 5: decay 12 takes off 127 * 32, decay 5 nothing, and decay
	// 23 all of it.
	struct Case {
		uint8_t decay;
		uint32_t word, comp;
	} const cases[] = {
		{23, 0x00000001, 0x000000}, {5, 0x00040000, 0x7FFFE0}, {12, 0x00000800, 0x7FFFE0 - (0x7F << 5)},
	};
	for (const Case& c : cases) {
		const auto mark = r.chip->mark();
		limiter.mSetDecay(c.decay);
		EXPECT_THAT(r.chip->writesSince(mark),
			    ElementsAre(DspWordWrite{LB + 1, c.word}, DspWordWrite{LB + 2, c.comp}))
			<< int(c.decay);
	}
}

TEST_F(PeakLimiter, LimitingReadback)
{
	Limiter limiter(LA, LB, LR, 0, 12, 50, false);
	// A word of 1.0 here counts as limiting and 0 as idle; the limiter has to read it anew on each
	// call, as it changes after construction.
	r.chip->setWord(LR, 0x01000000);
	EXPECT_TRUE(limiter.mGetLimiterActive());
	r.chip->setWord(LR, 0);
	EXPECT_FALSE(limiter.mGetLimiterActive());
}

}  // namespace
