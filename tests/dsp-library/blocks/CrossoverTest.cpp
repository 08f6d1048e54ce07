// Crossovers: which stages each filter type uses, with which design and
// cascade position, and what reaches each stage address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "ChipRoot.h"
#include "zeltadsp/Crossover.h"
#include "zeltadsp/SimpleCrossover.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Builds crossovers on the stage addresses S, changes their type, corner and enable flag, and
// judges each step by the words the chip then holds. The fixture helpers decode those words: they
// tell whether a stage filters at all, in which direction and with which Q. Write checks take a
// mark after construction, so that the constructor's own writes stay out of the result. Crossovers
// built one after another in a test share these addresses, and the words of the newest replace the
// earlier ones.
constexpr uint16_t S[6] = {0x0600, 0x0610, 0x0620, 0x0630, 0x0640, 0x0650};
constexpr bool kSecondOrder[6] = {true, false, true, false, true, true};
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The position in this list is the type number: index 11 is Butterworth_48DB, index 14
// Bessel_24DB.
const std::vector<std::string> kNames = {
	"Linkwitz_Riley_12DB", "Linkwitz_Riley_24DB", "Linkwitz_Riley_36DB", "Linkwitz_Riley_48DB",
	"Butterworth_6DB",     "Butterworth_12DB",    "Butterworth_18DB",    "Butterworth_24DB",
	"Butterworth_30DB",    "Butterworth_36DB",    "Butterworth_42DB",    "Butterworth_48DB",
	"Bessel_12DB",         "Bessel_18DB",         "Bessel_24DB",
};

class Crossovers : public ::testing::Test {
protected:
	std::vector<uint32_t> words(int stage) const
	{
		std::vector<uint32_t> out;
		for (int i = 0; i < (kSecondOrder[stage] ? 5 : 3); i++)
			out.push_back(r.chip->word(static_cast<uint16_t>(S[stage] + i)));
		return out;
	}
	bool passThrough(int stage) const
	{
		// Unity gain sits in the third word of a second-order stage and in the second of a
		// first-order one. Its value is 1.0 with 24 fraction bits, so this check fits the default
		// type only.
		if (kSecondOrder[stage])
			return words(stage) == std::vector<uint32_t>{0, 0, 0x01000000, 0, 0};
		return words(stage) == std::vector<uint32_t>{0, 0x01000000, 0};
	}
	// Q of a low- or high-pass section from its feedback word D2.
	double qOf(int stage, double hz) const
	{
		const double d2 = static_cast<int32_t>(r.chip->word(S[stage] + 3)) / 16777216.0;
		// Solves D2 = (alpha - 1) / (alpha + 1) for alpha. At 1000 Hz, D2 = -0.83101 gives alpha =
		// 0.16899 / 1.83101 = 0.0923 and Q = 0.13053 / 0.1846 = 0.7071. The result has a meaning
		// only for a second-order stage that filters, and only at the corner it was designed for.
		const double alpha = (1 + d2) / (1 - d2);
		return std::sin(2 * std::numbers::pi * hz / 48000) / (2 * alpha);
	}
	// B1 is positive for a low pass and negative for a high pass; it is
	// the second word of a second-order stage and the first of a
	// first-order one.
	bool lowPass(int stage) const
	{
		const auto w = words(stage);
		// A stage that passes everything has 0 here and so reads as not low pass. A false result
		// shows a high pass only together with a check that the stage filters.
		return static_cast<int32_t>(w[kSecondOrder[stage] ? 1 : 0]) > 0;
	}
	std::vector<uint16_t> startsSince(uint64_t mark) const
	{
		std::vector<uint16_t> out;
		const auto writes = r.chip->writesSince(mark);
		// Walks the log one stage at a time, with one entry per word: all six stages make 5 + 3 +
		// 5 + 3 + 5 + 5 = 26 entries and six starts.
		for (size_t i = 0; i < writes.size();) {
			out.push_back(writes[i].address);
			const int stage = static_cast<int>(std::find(std::begin(S), std::end(S), writes[i].address) - S);
			// For an address that starts no stage std::find gives index 6. The range check keeps
			// that index out of kSecondOrder, and the walk goes on by five words.
			i += stage < 6 && !kSecondOrder[stage] ? 3 : 5;
		}
		return out;
	}

	ChipRoot r;
};

TEST_F(Crossovers, Butterworth48LowPass)
{
	CrossoverLP co(S[0], S[1], S[2], S[3], S[4], S[5], 0, 1000, false);
	const auto mark = r.chip->mark();
	EXPECT_EQ(co.mSetFilterType(std::string("Butterworth_48DB")), 0);
	EXPECT_EQ(co.mGetFilterType(), 11);
	// Each stage written once, in chain order, at its own address.
	EXPECT_EQ(startsSince(mark), std::vector<uint16_t>(std::begin(S), std::end(S)));
	EXPECT_TRUE(passThrough(1));
	EXPECT_TRUE(passThrough(3));
	const double q[] = {2.562915, 0, 0.899976, 0, 0.601345, 0.509795};
	for (int i : {0, 2, 4, 5}) {
		EXPECT_FALSE(passThrough(i)) << i;
		EXPECT_TRUE(lowPass(i)) << i;
		EXPECT_NEAR(qOf(i, 1000), q[i], 2e-4) << i;
	}
	// Eighth-order Butterworth: -3 dB at the corner.
	const auto plot = co.mGetPlot(31);
	// The plot need not hit the corner exactly. With 31 points at equal ratios from 20 Hz to 20
	// kHz, point 17 lies at 20 * 1000^(17/30) = 1002 Hz, slightly below -3.01 dB; the tolerance
	// covers that.
	for (const auto& [f, level] : plot)
		if (std::fabs(f - 1000) < 30) {
			EXPECT_NEAR(level, -3.01f, 0.3f);
		}
}

TEST_F(Crossovers, LinkwitzRiley24HighPass)
{
	CrossoverHP co(S[0], S[1], S[2], S[3], S[4], S[5], 1, 80, false);
	// Two equal Butterworth sections in cascade make this filter. lowPass is false for an open
	// stage too, so the Q is what shows that these two filter: an open stage would give about
	// 0.005 at 80 Hz.
	for (int i : {0, 2}) {
		EXPECT_FALSE(lowPass(i));
		EXPECT_NEAR(qOf(i, 80), 0.7071, 2e-4);
	}
	for (int i : {1, 3, 4, 5})
		EXPECT_TRUE(passThrough(i)) << i;
	EXPECT_EQ(co.mGetFilterTypeString(), "Linkwitz_Riley_24DB");
	EXPECT_EQ(co.mGetFrequency(), 80.0f);
}

// Which stages each type uses, for both passes.
TEST_F(Crossovers, EveryTypeUsesItsStages)
{
	// The slopes add up, 12 dB for each second-order stage and 6 dB for each first-order one.
	// Butterworth_42DB uses {0, 1, 2, 4}, which is 12 + 6 + 12 + 12.
	const std::vector<int> active[15] = {
		{1, 3}, {0, 2}, {0, 1, 2, 3}, {0, 2, 4, 5}, {1}, {0}, {0, 1}, {0, 2},
		{0, 1, 2}, {0, 2, 4}, {0, 1, 2, 4}, {0, 2, 4, 5}, {0}, {0, 1}, {0, 2},
	};
	// Q of the second-order stages (S1, S3, S5, S6) by type.
	const double q[15][4] = {
		{0, 0, 0, 0},
		{0.7071, 0.7071, 0, 0},
		{1.0, 1.0, 0, 0},
		{1.306563, 0.541196, 1.306563, 0.541196},
		{0, 0, 0, 0},
		{0.7071, 0, 0, 0},
		{1.0, 0, 0, 0},
		{1.306563, 0.541196, 0, 0},
		{1.618034, 0.618034, 0, 0},
		{1.931852, 0.707107, 0.517638, 0},
		{2.246980, 0.801938, 0.554958, 0},
		{2.562915, 0.899976, 0.601345, 0.509795},
		{0.57735, 0, 0, 0},
		{0.57735, 0, 0, 0},
		{0.57735, 0.57735, 0, 0},
	};
	const int secondIndex[6] = {0, -1, 1, -1, 2, 3};
	for (uint8_t pass : {0, 1}) {
		Crossover co(S[0], S[1], S[2], S[3], S[4], S[5], 0, pass, 2000, false);
		for (uint8_t type = 0; type < 15; type++) {
			EXPECT_EQ(co.mSetFilterType(type), type == 0 ? 1 : 0);
			EXPECT_EQ(co.mGetFilterTypeString(), kNames[type]);
			for (int i = 0; i < 6; i++) {
				const bool on = std::find(active[type].begin(), active[type].end(), i) !=
						active[type].end();
				EXPECT_EQ(!passThrough(i), on) << kNames[type] << " stage " << i + 1;
				if (!on)
					continue;
				EXPECT_EQ(lowPass(i), pass == 1) << kNames[type] << " stage " << i + 1;
				if (kSecondOrder[i]) {
					EXPECT_NEAR(qOf(i, 2000), q[type][secondIndex[i]], 2e-4)
						<< kNames[type] << " stage " << i + 1;
				}
			}
			// Going back to type 0 gives each type the same start, with stages 2 and 4 filtering.
			// Linkwitz_Riley_24DB, for one, then has to open both again.
			co.mSetFilterType(static_cast<uint8_t>(0));
		}
	}
}

TEST_F(Crossovers, TypeNamesAndRefusals)
{
	CrossoverLP co(S[0], S[1], S[2], S[3], S[4], S[5], 0, 1000, false);
	EXPECT_EQ(co.mGetFilterTypes(), kNames);
	int calls = 0;
	co.mSetCallback([&] { ++calls; });
	const auto mark = r.chip->mark();
	for (const char* bad : {"Butterworth_48dB", "", "Linkwitz_Riley_12DB ", "Bessel_6DB"})
		EXPECT_EQ(co.mSetFilterType(std::string(bad)), 2) << bad;
	EXPECT_EQ(co.mSetFilterType(static_cast<uint8_t>(15)), 2);
	EXPECT_EQ(co.mSetFrequency(25000), 2);
	EXPECT_EQ(co.mSetFrequency(-1), 2);
	// NaN compares false with both limits, so a check that only looks for values outside them
	// would let it through.
	EXPECT_EQ(co.mSetFrequency(kNaN), 2);
	EXPECT_EQ(co.mSetFrequency(std::numeric_limits<float>::infinity()), 2);
	EXPECT_THAT(r.chip->writesSince(mark), IsEmpty());
	EXPECT_EQ(co.mGetFilterType(), 0);
	EXPECT_EQ(co.mGetFrequency(), 1000.0f);
	EXPECT_EQ(calls, 0);

	EXPECT_EQ(co.mSetFilterType(std::string("Bessel_24DB")), 0);
	EXPECT_EQ(co.mSetFilterType(std::string("Bessel_24DB")), 1);
	EXPECT_EQ(co.mSetFilterType(static_cast<uint8_t>(14)), 1);
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(co.mSetFrequency(2000), 0);
	EXPECT_EQ(co.mSetFrequency(2000), 1);
	EXPECT_EQ(calls, 2);
	EXPECT_EQ(co.mSetEnable(false), 0);
	EXPECT_EQ(co.mSetEnable(false), 1);
	EXPECT_EQ(calls, 3);
}

TEST_F(Crossovers, FrequenciesBelowTheStagesAreStoredNotSent)
{
	CrossoverHP co(S[0], S[1], S[2], S[3], S[4], S[5], 1, 80, false);
	const auto mark = r.chip->mark();
	// The return is 0 because the stored corner changes, yet the stages keep their last design, as
	// the corner is below 20 Hz.
	EXPECT_EQ(co.mSetFrequency(10), 0);
	EXPECT_EQ(co.mGetFrequency(), 10.0f);
	EXPECT_THAT(r.chip->writesSince(mark), IsEmpty());
	EXPECT_NEAR(qOf(0, 80), 0.7071, 2e-4);	// still designed at 80 Hz
	EXPECT_EQ(co.mSetFrequency(0), 0);
	EXPECT_EQ(co.mSetFrequency(0), 1);
	EXPECT_THAT(r.chip->writesSince(mark), IsEmpty());
	EXPECT_EQ(co.mSetFrequency(20), 0);
	EXPECT_NEAR(qOf(0, 20), 0.7071, 2e-4);
}

TEST_F(Crossovers, DisabledCrossoverPassesEverythingAndKeepsItsType)
{
	CrossoverLP co(S[0], S[1], S[2], S[3], S[4], S[5], 11, 1000, false);
	const auto mark = r.chip->mark();
	EXPECT_EQ(co.mSetEnable(false), 0);
	EXPECT_EQ(startsSince(mark), std::vector<uint16_t>(std::begin(S), std::end(S)));
	for (int i = 0; i < 6; i++)
		EXPECT_TRUE(passThrough(i)) << i;
	EXPECT_EQ(co.mGetFilterTypeString(), "Butterworth_48DB");
	EXPECT_FALSE(co.mGetEnable());
	for (const auto& [f, level] : co.mGetPlot(9))
		EXPECT_EQ(level, 0.0f) << f;
	// A type change while disabled still leaves every stage open.
	co.mSetFilterType(static_cast<uint8_t>(1));
	for (int i = 0; i < 6; i++)
		EXPECT_TRUE(passThrough(i)) << i;
	// Enabling designs from the type stored meanwhile: type 1 has Q 0.7071 in this stage, where
	// type 11 would show 2.5629.
	co.mSetEnable(true);
	EXPECT_FALSE(passThrough(0));
	EXPECT_NEAR(qOf(0, 1000), 0.7071, 2e-4);
}

TEST_F(Crossovers, ConstructorFallbacks)
{
	// A refused type becomes 0. A refused corner goes to the end of the band that opens the
	// filter, 20000 Hz for a low pass and 0 Hz for a high pass. 5 Hz is accepted and kept as
	// asked.
	struct Case {
		uint8_t type, pass;
		float frequency;
		uint8_t wantType;
		float wantFrequency;
	} const cases[] = {
		{15, 1, 1000, 0, 1000},	{3, 2, 1000, 3, 1000},	  {0, 1, 20001, 0, 20000},
		{0, 0, kNaN, 0, 0},	{0, 1, -5, 0, 20000},	  {0, 0, 5, 0, 5},
	};
	for (const Case& c : cases) {
		Crossover co(S[0], S[1], S[2], S[3], S[4], S[5], c.type, c.pass, c.frequency, false);
		EXPECT_EQ(co.mGetFilterType(), c.wantType);
		EXPECT_EQ(co.mGetFrequency(), c.wantFrequency);
		EXPECT_TRUE(co.mGetEnable());
		// Corners below 20 Hz leave the stages at 20 Hz, never at DC.
		for (const auto& [f, level] : co.mGetPlot(5))
			EXPECT_TRUE(std::isfinite(level)) << f;
	}
	// A pass above 1 makes a high pass.
	Crossover co(S[0], S[1], S[2], S[3], S[4], S[5], 1, 7, 1000, false);
	EXPECT_FALSE(lowPass(0));
}

TEST_F(Crossovers, LinkwitzRileyIsSixDecibelsDownAtTheCorner)
{
	CrossoverLP lp(S[0], S[1], S[2], S[3], S[4], S[5], 1, 632.45575f, false);
	// 632.45575 is the square root of 20 * 20000, the middle of three plot points, so the corner
	// is hit. Both halves of the filter are 3.01 dB down there.
	EXPECT_NEAR(lp.mGetPlot(3)[1].second, -6.02f, 0.05f);
	CrossoverHP hp(S[0], S[1], S[2], S[3], S[4], S[5], 0, 632.45575f, false);
	EXPECT_NEAR(hp.mGetPlot(3)[1].second, -6.02f, 0.05f);
}

TEST_F(Crossovers, The1701TypeUsesItsBiquadRequest)
{
	CrossoverLP co(S[0], S[1], S[2], S[3], S[4], S[5], 0, 1000, true);
	const auto before = r.chip->requests(zeltadsp::DspRequest::WriteBiquad1701);
	co.mSetEnable(false);
	EXPECT_EQ(r.chip->requests(zeltadsp::DspRequest::WriteBiquad1701), before + 6);
	EXPECT_EQ(r.chip->requests(zeltadsp::DspRequest::WriteBiquad), 0u);
	// Unity in this type has 23 fraction bits and is the first word of a second-order stage, not
	// the third, so passThrough cannot be used here.
	EXPECT_THAT(words(0), ElementsAre(0x00800000u, 0u, 0u, 0u, 0u));
	EXPECT_THAT(words(1), ElementsAre(0u, 0x00800000u, 0u));
}

class SimpleCrossovers : public Crossovers {};

TEST_F(SimpleCrossovers, Butterworth18LowPass)
{
	SimpleCrossover co(S[0], S[1], S[2], S[3], 0, 1, 1000, false);
	const auto mark = r.chip->mark();
	EXPECT_EQ(co.mSetFilterType(std::string("Butterworth_18DB")), 0);
	EXPECT_EQ(startsSince(mark), (std::vector<uint16_t>{S[0], S[1], S[2], S[3]}));
	EXPECT_NEAR(qOf(0, 1000), 1.0, 2e-4);
	EXPECT_TRUE(lowPass(0));
	EXPECT_FALSE(passThrough(1));
	EXPECT_TRUE(lowPass(1));
	EXPECT_TRUE(passThrough(2));
	EXPECT_TRUE(passThrough(3));
	EXPECT_EQ(co.mGetFilterTypeString(), "Butterworth_18DB");
}

TEST_F(SimpleCrossovers, NineTypesAndTheOthers)
{
	SimpleCrossover co(S[0], S[1], S[2], S[3], 1, 0, 500, false);
	EXPECT_NEAR(qOf(0, 500), 0.7071, 2e-4);
	EXPECT_NEAR(qOf(2, 500), 0.7071, 2e-4);
	for (const char* missing : {"Linkwitz_Riley_48DB", "Butterworth_6DB", "Butterworth_30DB",
				    "Butterworth_36DB", "Butterworth_42DB", "Butterworth_48DB", "x"})
		EXPECT_EQ(co.mSetFilterType(std::string(missing)), 2) << missing;
	EXPECT_EQ(co.mGetFilterTypeString(), "Linkwitz_Riley_24DB");
	// A type number without a four-stage form: empty name, stages kept.
	const auto mark = r.chip->mark();
	EXPECT_EQ(co.mSetFilterType(static_cast<uint8_t>(11)), 0);
	EXPECT_EQ(co.mGetFilterTypeString(), "");
	const auto rewritten = r.chip->writesSince(mark);
	// These are 5 + 3 + 5 + 3 words: all four stages are written again, with the design of the
	// type before.
	EXPECT_EQ(rewritten.size(), 16u);
	EXPECT_NEAR(qOf(0, 500), 0.7071, 2e-4);
	EXPECT_NEAR(qOf(2, 500), 0.7071, 2e-4);
	// ... also across a disable and enable.
	co.mSetEnable(false);
	EXPECT_TRUE(passThrough(0));
	EXPECT_EQ(co.mSetEnable(true), 0);
	EXPECT_NEAR(qOf(0, 500), 0.7071, 2e-4);
	EXPECT_EQ(co.mSetFilterType(static_cast<uint8_t>(15)), 2);
	EXPECT_EQ(co.mSetFilterType(std::string("Bessel_18DB")), 0);
	EXPECT_EQ(co.mSetFilterType(std::string("Bessel_18DB")), 1);
	EXPECT_NEAR(qOf(0, 500), 0.57735, 2e-4);
	EXPECT_FALSE(passThrough(1));
	EXPECT_TRUE(passThrough(2));
}

TEST_F(SimpleCrossovers, FrequencyEnableAndPlot)
{
	SimpleCrossover co(S[0], S[1], S[2], S[3], 0, 1, 20000, false);
	EXPECT_EQ(co.mSetFrequency(25000), 2);
	EXPECT_EQ(co.mSetFrequency(kNaN), 2);
	EXPECT_EQ(co.mSetFrequency(1000), 0);
	EXPECT_EQ(co.mSetFrequency(1000), 1);
	EXPECT_EQ(co.mGetFrequency(), 1000.0f);
	EXPECT_EQ(co.mSetEnable(false), 0);
	EXPECT_EQ(co.mSetEnable(false), 1);
	EXPECT_FALSE(co.mGetEnable());
	for (const auto& [f, level] : co.mGetPlot(5))
		EXPECT_EQ(level, 0.0f) << f;
	co.mSetEnable(true);
	const auto plot = co.mGetPlot(3);
	EXPECT_LT(plot[2].second, -40.0f);	// 20 kHz through two first-order low passes at 1 kHz
	// At 20 Hz two first-order low passes at 1 kHz lose about 0.0035 dB, which is inside the
	// tolerance.
	EXPECT_NEAR(plot[0].second, 0.0f, 0.01f);
}

}  // namespace
