// Equaliser stages and groups: what each setter writes, where the groups
// put their stages, their combined plots and the shared stage list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ChipRoot.h"
#include "zeltadsp/EQChannel.h"
#include "zeltadsp/EQGraphic16.h"
#include "zeltadsp/EQParametric5.h"
#include "zeltadsp/EQParametric7.h"
#include "zeltadsp/EQVector.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using zeltadsp::DspRequest;
using zeltadsp::DspWordWrite;

namespace {

// Base address for most of the stages. A biquad takes five words and a first-order stage three, so
// tests step by 5 to keep neighbours apart: X + 5 is 0x0505, X + 10 is 0x050A.
constexpr uint16_t X = 0x0500;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Addresses the chip in two ways: words() reads what the memory holds now, while a mark with
// writesSince() gives the log of writes, which also shows a rewrite of equal values or no write at
// all.
class Equaliser : public ::testing::Test {
protected:
	std::vector<uint32_t> words(uint16_t at, int n = 5) const
	{
		std::vector<uint32_t> out;
		for (int i = 0; i < n; i++)
			out.push_back(r.chip->word(static_cast<uint16_t>(at + i)));
		return out;
	}
	// Start addresses of the biquad groups written since mark.
	std::vector<uint16_t> groupsSince(uint64_t mark, int size = 5) const
	{
		// Takes each size-th write as the start of a group, so it holds only if every stage since
		// the mark wrote exactly size words in ascending order. Ten writes from 0x0500 give 0x0500
		// and 0x0505; a three-word first-order stage in between would shift all later starts.
		std::vector<uint16_t> out;
		const auto writes = r.chip->writesSince(mark);
		for (size_t i = 0; i < writes.size(); i += size)
			out.push_back(writes[i].address);
		return out;
	}

	// googletest builds a new fixture for each test, so request counts such as the single
	// WriteBiquad below are not carried over from another test. Stages are locals of the test
	// bodies and are therefore destroyed before this member.
	ChipRoot r;
};

TEST_F(Equaliser, FlatPeakingStageWritesTheGainAlone)
{
	// The mark has to be taken before the stage is built, because the constructor itself designs
	// and writes the section.
	const auto mark = r.chip->mark();
	EQParametric stage(X, 1000, 0, 1.41f, false);
	EXPECT_THAT(r.chip->writesSince(mark),
		    ElementsAre(DspWordWrite{X, 0}, DspWordWrite{X + 1, 0}, DspWordWrite{X + 2, 0x01000000},
				DspWordWrite{X + 3, 0}, DspWordWrite{X + 4, 0}));
	// All five words travel in one request, so the coefficients of a section arrive together
	// rather than word by word.
	EXPECT_EQ(r.chip->requests(DspRequest::WriteBiquad), 1u);
	EXPECT_EQ(stage.mSetGain(-6), 0);
	// With a flat design, B0 is the linear gain in steps of 2^-24: -6 dB is 10^(-6/20) = 0.501187,
	// times 16777216 gives 8408526, which is 0x00804DCE.
	EXPECT_EQ(r.chip->word(X + 2), 0x00804DCEu);
}

TEST_F(Equaliser, WordOrderOfTheTwoChipTypes)
{
	EQParametric plain(X, 1000, 6, 1.41f, false);
	EQParametric other(X + 5, 1000, 6, 1.41f, true);
	const auto a = words(X), b = words(X + 5);
	// The last constructor argument picks the number format as well as the word order: 24
	// fractional bits when false, 23 when true. The value 1.0 is thus 0x01000000 on one and
	// 0x00800000 on the other.
	const double step824 = 1.0 / (1 << 24), step523 = 1.0 / (1 << 23);
	// Default: B2 B1 B0 D2 D1; 1701: B0 B1 B2 D1 D2.
	const int order[5] = {2, 1, 0, 4, 3};
	// order[i] is the place in b of the coefficient held in a[i]: a[0] is B2, found at b[2], and
	// a[3] is D2, found at b[4]. The tolerance is two steps of the coarser format, since each side
	// rounds on its own.
	for (int i = 0; i < 5; i++)
		EXPECT_NEAR(static_cast<int32_t>(a[i]) * step824, static_cast<int32_t>(b[order[i]]) * step523,
			    2 * step523)
			<< i;
	EXPECT_GT(static_cast<int32_t>(a[2]), 0x01000000);	// B0 above 1: a boost
	EXPECT_EQ(r.chip->requests(DspRequest::WriteBiquad1701), 1u);
}

TEST_F(Equaliser, SetterResultsAndWhatTheyWrite)
{
	EQParametric stage(X, 1000, 0, 1.41f, false);
	int calls = 0;
	stage.mSetCallback([&] { ++calls; });
	struct Case {
		const char* what;
		std::function<uint8_t()> set;
		uint8_t result;
		size_t words;
		int callbacks;	// a change announces itself twice: design and setter
	};
	// The rows run in order on one stage, so each starts from the state left by those above: "same
	// slope" returns 1 only because "new slope" has just set -3. A row inserted or moved can
	// change the results below it and the getter checks after the loop.
	const Case cases[] = {
		{"frequency below range", [&] { return stage.mSetFrequency(10); }, 2, 0, 0},
		{"frequency above range", [&] { return stage.mSetFrequency(20001); }, 2, 0, 0},
		{"same frequency", [&] { return stage.mSetFrequency(1000); }, 1, 0, 0},
		{"new frequency", [&] { return stage.mSetFrequency(500); }, 0, 5, 2},
		{"same gain", [&] { return stage.mSetGain(0); }, 1, 0, 0},
		{"new gain", [&] { return stage.mSetGain(3); }, 0, 5, 2},
		{"gain out of range", [&] { return stage.mSetGain(12.5f); }, 2, 0, 0},
		{"same boost", [&] { return stage.mSetBoost(0); }, 1, 5, 1},
		{"new boost", [&] { return stage.mSetBoost(-50); }, 0, 5, 2},
		{"boost out of range", [&] { return stage.mSetBoost(12.1f); }, 2, 0, 0},
		{"same Q", [&] { return stage.mSetQ(1.41f); }, 1, 5, 1},
		{"new Q", [&] { return stage.mSetQ(20); }, 0, 5, 2},
		{"Q out of range", [&] { return stage.mSetQ(0.04f); }, 2, 0, 0},
		{"new bandwidth", [&] { return stage.mSetBandwidth(11); }, 0, 5, 2},
		{"bandwidth out of range", [&] { return stage.mSetBandwidth(-0.1f); }, 2, 0, 0},
		{"new slope", [&] { return stage.mSetSlope(-3); }, 0, 5, 2},
		{"same slope", [&] { return stage.mSetSlope(-3); }, 1, 5, 1},
		{"same type", [&] { return stage.mSetType(1); }, 1, 0, 0},
		{"type out of range", [&] { return stage.mSetType(19); }, 2, 0, 0},
		{"disable", [&] { return stage.mEnable(false); }, 0, 5, 1},
		{"invert", [&] { return stage.mInvert(true); }, 0, 5, 1},
	};
	for (const Case& c : cases) {
		const auto mark = r.chip->mark();
		calls = 0;
		EXPECT_EQ(c.set(), c.result) << c.what;
		EXPECT_EQ(r.chip->writesSince(mark).size(), c.words) << c.what;
		EXPECT_EQ(calls, c.callbacks) << c.what;
	}
	// These are the last accepted values. The refused ones, such as the gain of 12.5 after 3, must
	// leave the stored settings as they were.
	EXPECT_EQ(stage.mGetFrequency(), 500.0f);
	EXPECT_EQ(stage.mGetGain(), 3.0f);
	EXPECT_EQ(stage.mGetBoost(), -50.0f);
	EXPECT_EQ(stage.mGetQ(), 20.0f);
	EXPECT_EQ(stage.mGetBandwidth(), 11.0f);
	EXPECT_EQ(stage.mGetSlope(), -3.0f);
	EXPECT_FALSE(stage.mEnabled());
	EXPECT_TRUE(stage.mInverted());
	EXPECT_EQ(stage.mGetMinBoost(), -50);
	EXPECT_EQ(stage.mGetMaxBoost(), 12);
	EXPECT_EQ(stage.mGetMinQ(), 0.05f);
	EXPECT_EQ(stage.mGetMaxQ(), 20.0f);
	EXPECT_EQ(stage.mGetMinFrequency(), 20.0f);
	EXPECT_EQ(stage.mGetMaxFrequency(), 20000.0f);
	EXPECT_EQ(stage.mGetMinGain(), -12.0f);
	EXPECT_EQ(stage.mGetMaxGain(), 12.0f);
	EXPECT_EQ(stage.mGetMinBandwidth(), 0.0f);
	EXPECT_EQ(stage.mGetMaxBandwidth(), 11.0f);
}

TEST_F(Equaliser, ATypeChangeWaitsForTheNextDesign)
{
	EQParametric stage(X, 1000, 6, 1.41f, false);
	const auto mark = r.chip->mark();
	EXPECT_EQ(stage.mSetType(10), 0);
	EXPECT_EQ(stage.mGetType(), 10);
	EXPECT_THAT(r.chip->writesSince(mark), IsEmpty());
	// The second-order design refuses a first-order type.
	EXPECT_EQ(stage.mSetFrequency(500), 2);
	// Type 16 is accepted by the setter but refused by both the second-order and the first-order
	// design, so neither update may write a word.
	EXPECT_EQ(stage.mSetType(16), 0);
	EXPECT_EQ(stage.mUpdateEQ(), 2);
	EXPECT_EQ(stage.mUpdateFirst(), 2);
	EXPECT_THAT(r.chip->writesSince(mark), IsEmpty());
}

TEST_F(Equaliser, DisabledAndInvertedStages)
{
	EQParametric stage(X, 1000, 6, 1.41f, false);
	const auto designed = words(X);
	stage.mInvert(true);
	const auto inverted = words(X);
	// Inversion negates the three B words and leaves D2 and D1 alone, because flipping the
	// feedback terms would change the filter itself and not just its sign. The words are compared
	// as integers, so the negation has to be exact.
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(static_cast<int32_t>(inverted[i]), -static_cast<int32_t>(designed[i])) << i;
	EXPECT_EQ(inverted[3], designed[3]);
	EXPECT_EQ(inverted[4], designed[4]);
	// The stage is still inverted here, yet disabling it writes plain +1.0 in B0: the bypass
	// ignores polarity. The boost setting is kept for when the stage is enabled again.
	stage.mEnable(false);
	EXPECT_THAT(words(X), ElementsAre(0u, 0u, 0x01000000u, 0u, 0u));
	EXPECT_EQ(stage.mGetBoost(), 6.0f);
	// 1701 order: B0 first.
	EQParametric other(X + 5, 1000, 6, 1.41f, true);
	other.mEnable(false);
	EXPECT_THAT(words(X + 5), ElementsAre(0x00800000u, 0u, 0u, 0u, 0u));
}

TEST_F(Equaliser, FirstOrderStage)
{
	const auto mark = r.chip->mark();
	EQBaseFirst stage(X, 10, 1000, 0, false);
	ASSERT_EQ(r.chip->writesSince(mark).size(), 3u);
	// B1 B0 D1 on both chip types.
	const auto w = words(X, 3);
	EXPECT_EQ(w[0], w[1]);	// low pass: B0 = B1
	int calls = 0;
	stage.mSetCallback([&] { ++calls; });
	auto m = r.chip->mark();
	EXPECT_EQ(stage.mSetFrequency(1000), 1);	// written all the same
	EXPECT_EQ(r.chip->writesSince(m).size(), 3u);
	EXPECT_EQ(stage.mSetFrequency(19), 2);
	EXPECT_EQ(stage.mSetGain(13), 2);
	EXPECT_EQ(stage.mSetFrequency(2000), 0);
	// The count of five comes from one call for the repeated 1000 Hz, none for the refused 19 Hz
	// and 13 dB, and two each for 2000 Hz and -3 dB.
	EXPECT_EQ(stage.mSetGain(-3), 0);
	// The unchanged frequency is designed (one call); changes announce
	// themselves from the design and the setter.
	EXPECT_EQ(calls, 5);
	EXPECT_EQ(stage.mEnable(false), 0);
	EXPECT_THAT(words(X, 3), ElementsAre(0u, 0x01000000u, 0u));
	// The type is changed while the stage is off; enabling it then runs the design, which is what
	// brings the new type into the words.
	EXPECT_EQ(stage.mSetType(11), 0);
	stage.mEnable(true);
	const auto hp = words(X, 3);
	// B1 = -B0 puts the zero at 0 Hz, as a high pass needs, where the low pass above has equal B
	// words and its zero at half the sample rate.
	EXPECT_EQ(static_cast<int32_t>(hp[0]), -static_cast<int32_t>(hp[1]));
	for (const auto& [f, level] : stage.mGetPlot(3))
		EXPECT_LE(level, 0.001f) << f;
	EXPECT_EQ(stage.mSetType(12), 0);
	EXPECT_EQ(stage.mUpdateFirst(), 2);
}

TEST_F(Equaliser, OtherStageKinds)
{
	EQNotch notch(X, 1000, -12, 5, false);
	EXPECT_EQ(notch.mGetType(), 18);
	// Three points fall at 20, about 632 and 20000 Hz, so index 0 lies far below the 1000 Hz
	// centre. For the high shelf further down, index 0 is the untouched side and index 2 the fully
	// boosted one.
	const auto plot = notch.mGetPlot(3);
	EXPECT_NEAR(plot[0].second, 0.0f, 0.01f);	// far from the notch: flat
	notch.mSetBoost(0);				// off: flat
	EXPECT_THAT(words(X), ElementsAre(0u, 0u, 0x01000000u, 0u, 0u));

	EQHighShelf shelf(X + 5, 1000, 6, 1, false);
	EXPECT_EQ(shelf.mGetType(), 3);
	const auto s = shelf.mGetPlot(3);
	EXPECT_NEAR(s[0].second, 0.0f, 0.05f);
	EXPECT_NEAR(s[2].second, 6.0f, 0.05f);

	EQGraphic band(X + 10, 1000, 3, 2.15f, false);
	EXPECT_EQ(band.mGetType(), 1);
	EXPECT_EQ(band.mGetQ(), 2.15f);
}

TEST_F(Equaliser, PlotFrequenciesAndLevels)
{
	// 632 Hz is close to the geometric middle of the plot range, sqrt(20 * 20000) = 632.5. Points
	// are spaced logarithmically, so the middle one of three lands on the peak and shows the full
	// 6 dB.
	EQParametric stage(X, 632, 6, 1.41f, false);
	const auto plot = stage.mGetPlot(3);
	ASSERT_EQ(plot.size(), 3u);
	EXPECT_NEAR(plot[0].first, 20.0f, 0.01f);
	EXPECT_NEAR(plot[1].first, 632.5f, 0.1f);
	EXPECT_NEAR(plot[2].first, 20000.0f, 1.0f);
	EXPECT_NEAR(plot[1].second, 6.0f, 0.01f);
	// Polarity is not part of the plot; a disabled stage is flat.
	stage.mInvert(true);
	EXPECT_NEAR(stage.mGetPlot(3)[1].second, 6.0f, 0.01f);
	stage.mEnable(false);
	for (const auto& [f, level] : stage.mGetPlot(3))
		EXPECT_EQ(level, 0.0f) << f;
	EXPECT_THAT(stage.mGetPlot(0), IsEmpty());
	// A single point leaves no interval to divide the range by, so it must come out as the lower
	// end, 20 Hz, and not as a NaN.
	const auto one = stage.mGetPlot(1);
	ASSERT_EQ(one.size(), 1u);
	EXPECT_NEAR(one[0].first, 20.0f, 0.01f);
}

// The setters fed with values that are not numbers: refused or kept out
// of the words, with no undefined conversion (the sanitizer build runs it).
TEST_F(Equaliser, NonFiniteValuesNeverReachTheWords)
{
	EQParametric stage(X, 1000, 6, 1.41f, false);
	EQBaseFirst first(X + 5, 11, 1000, 0, true);
	EQHighShelf shelf(X + 10, 1000, 6, 1, false);
	// NaN compares false with everything, so a check that only asks whether a value is below the
	// minimum or above the maximum would let it through. The 1e30 pair is finite but far outside
	// the ranges.
	const float bad[] = {kNaN, kInf, -kInf, 1e30f, -1e30f};
	for (EQChannel* s : std::vector<EQChannel*>{&stage, &first, &shelf}) {
		for (float v : bad) {
			const auto mark = r.chip->mark();
			EXPECT_EQ(s->mSetFrequency(v), 2);
			EXPECT_EQ(s->mSetGain(v), 2);
			EXPECT_EQ(s->mSetBoost(v), 2);
			EXPECT_EQ(s->mSetQ(v), 2);
			EXPECT_EQ(s->mSetBandwidth(v), 2);
			// The slope is checked only for non-finite values: its setter takes 40 further down,
			// so a refusal of a large finite slope is not expected here.
			if (!std::isfinite(v)) {
				EXPECT_EQ(s->mSetSlope(v), 2);
			}
			EXPECT_THAT(r.chip->writesSince(mark), IsEmpty());
		}
	}
	// Slopes beyond a shelf's limit have no real section: pass-through.
	EXPECT_EQ(shelf.mSetSlope(40), 0);
	EXPECT_THAT(words(X + 10), ElementsAre(0u, 0u, 0x01000000u, 0u, 0u));
	EXPECT_EQ(shelf.mSetSlope(0), 0);
	EXPECT_THAT(words(X + 10), ElementsAre(0u, 0u, 0x01000000u, 0u, 0u));
	for (const auto& [f, level] : shelf.mGetPlot(4))
		EXPECT_EQ(level, 0.0f) << f;
	// A stage whose Q was never set.
	EQChannel bare(X + 15, 4, 1000, false);
	EXPECT_EQ(bare.mUpdateEQ(), 0);
	EXPECT_THAT(words(X + 15), ElementsAre(0u, 0u, 0x01000000u, 0u, 0u));
	EXPECT_EQ(bare.mSetType(12), 0);	// order 0: no cascade section
	EXPECT_EQ(bare.mUpdateEQ(), 0);
	EXPECT_THAT(words(X + 15), ElementsAre(0u, 0u, 0x01000000u, 0u, 0u));
}

TEST_F(Equaliser, GraphicEqualiserBands)
{
	const auto mark = r.chip->mark();
	// Sixteen bands of five words fill 80 consecutive addresses, with the last band starting at X
	// + 75, or 0x054B.
	EQGraphic16 eq(X);
	std::vector<uint16_t> starts;
	for (int k = 0; k < 16; k++)
		starts.push_back(static_cast<uint16_t>(X + 5 * k));
	EXPECT_EQ(groupsSince(mark), starts);
	EQGraphic* bands[] = {eq.mChannel25Hz(),   eq.mChannel40Hz(),   eq.mChannel63Hz(),
			      eq.mChannel100Hz(),  eq.mChannel160Hz(),  eq.mChannel250Hz(),
			      eq.mChannel400Hz(),  eq.mChannel630Hz(),  eq.mChannel1000Hz(),
			      eq.mChannel1600Hz(), eq.mChannel2500Hz(), eq.mChannel4000Hz(),
			      eq.mChannel6300Hz(), eq.mChannel10000Hz(), eq.mChannel16000Hz(),
			      eq.mChannel20000Hz()};
	const float centres[] = {25,   40,   63,   100,  160,  250,   400,   630,
				 1000, 1600, 2500, 4000, 6300, 10000, 16000, 20000};
	for (int k = 0; k < 16; k++) {
		EXPECT_EQ(bands[k]->mGetFrequency(), centres[k]);
		EXPECT_EQ(bands[k]->mGetQ(), 2.15f);
		EXPECT_EQ(bands[k]->mGetBoost(), 0.0f);
	}
	eq.mChannel1000Hz()->mSetBoost(6);
	eq.mChannel4000Hz()->mSetBoost(-6);
	const auto plot = eq.mGetPlot(31);
	const auto b1 = eq.mChannel1000Hz()->mGetPlot(31), b2 = eq.mChannel4000Hz()->mGetPlot(31);
	// Sections in series multiply their magnitudes, so their levels in dB add. The other fourteen
	// bands are at 0 dB and contribute nothing to the sum.
	for (size_t i = 0; i < plot.size(); i++)
		EXPECT_NEAR(plot[i].second, b1[i].second + b2[i].second, 1e-4);
	EXPECT_EQ(eq.mResetEQ(), 0);
	for (EQGraphic* b : bands)
		EXPECT_EQ(b->mGetBoost(), 0.0f);
	for (const auto& [f, level] : eq.mGetPlot(7))
		EXPECT_NEAR(level, 0.0f, 1e-6) << f;
}

TEST_F(Equaliser, FiveStageParametric)
{
	const auto mark = r.chip->mark();
	EQParametric5 eq(X, false);
	EXPECT_EQ(groupsSince(mark), (std::vector<uint16_t>{X, X + 5, X + 10, X + 15, X + 20}));
	EQParametric* stages[] = {eq.mStage1(), eq.mStage2(), eq.mStage3(), eq.mStage4(), eq.mStage5()};
	const float freqs[] = {60, 250, 1000, 4000, 16000};
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(stages[i]->mGetFrequency(), freqs[i]);
		EXPECT_EQ(stages[i]->mGetQ(), 1.41f);
		// Frequency, Q and boost are all moved off their defaults so that the reset below has
		// something to restore in each.
		stages[i]->mSetFrequency(300);
		stages[i]->mSetQ(4);
		stages[i]->mSetBoost(3);
	}
	const auto plot = eq.mGetPlot(9);
	for (size_t p = 0; p < plot.size(); p++) {
		float sum = 0;
		for (EQParametric* s : stages)
			sum += s->mGetPlot(9)[p].second;
		EXPECT_NEAR(plot[p].second, sum, 1e-4);
	}
	// The nine points miss 300 Hz, the nearest being about 267 Hz, so the full 15 dB is not seen.
	// A limit of 5 dB is still more than one 3 dB stage could reach.
	float peak = -100;
	for (const auto& point : plot)
		peak = std::max(peak, point.second);
	EXPECT_GT(peak, 5.0f);	// five 3 dB peaks at 300 Hz add up
	EXPECT_EQ(eq.mResetEQ(), 0);
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(stages[i]->mGetFrequency(), freqs[i]);
		EXPECT_EQ(stages[i]->mGetQ(), 1.41f);
		EXPECT_EQ(stages[i]->mGetBoost(), 0.0f);
	}
}

TEST_F(Equaliser, StageListAndSevenStageView)
{
	const auto mark = r.chip->mark();
	EQVector list(X, 4, false);
	EXPECT_EQ(groupsSince(mark), (std::vector<uint16_t>{X, X + 5, X + 10, X + 15}));
	auto m = r.chip->mark();
	// A refused addition must be all or nothing: no word is written, and the list can still take
	// two stages afterwards. Those start at their own base address, so a list need not be
	// contiguous.
	EXPECT_EQ(list.mAddStages(0x0700, 17), 2);
	EXPECT_THAT(r.chip->writesSince(m), IsEmpty());
	EXPECT_EQ(list.mAddStages(0x0700, 2), 0);
	EXPECT_EQ(groupsSince(m), (std::vector<uint16_t>{0x0700, 0x0705}));
	EXPECT_EQ(list.mResetEQ(), 0);

	EQParametric7 seven(X + 100, false);
	const auto v = seven.mGetVector();
	ASSERT_EQ(v.size(), 7u);
	const float freqs[] = {40, 100, 400, 1000, 4000, 10000, 16000};
	for (int i = 0; i < 7; i++) {
		EXPECT_EQ(v[i]->mGetFrequency(), freqs[i]);
		EXPECT_EQ(v[i]->mGetBoost(), 0.0f);
		EXPECT_EQ(v[i]->mGetQ(), 1.41f);
	}
	EXPECT_EQ(seven.mStage1(), v[0]);
	EXPECT_EQ(seven.mStage7(), v[6]);
	v[3]->mSetBoost(6);
	const auto plot = seven.mGetPlot(3);
	// Only the fourth stage has a boost, so the combined curve must equal its own curve at the
	// middle point.
	EXPECT_NEAR(plot[1].second, v[3]->mGetPlot(3)[1].second, 1e-4);
}

// An amplifier channel's 18 stages: one list, seen as a whole and through
// its seven-stage equaliser; each stage is destroyed once whichever goes
// first (the address sanitizer build checks the frees).
TEST_F(Equaliser, SharedStagesHaveOneLife)
{
	for (bool viewFirst : {true, false}) {
		auto list = std::make_unique<EQVector>(X, 16, false);
		list->mAddStages(0x0700, 2);
		const auto mark = r.chip->mark();
		auto view = std::make_unique<EQParametric7>(*list);
		// The view resets all 18 shared stages, then places the first seven.
		const auto writes = r.chip->writesSince(mark);
		EXPECT_GT(writes.size(), 0u);
		const auto stages = view->mGetVector();
		ASSERT_EQ(stages.size(), 7u);
		EXPECT_EQ(stages[0]->mGetFrequency(), 40.0f);
		EXPECT_EQ(stages[6]->mGetFrequency(), 16000.0f);
		// The list sees the view's changes: same objects.
		stages[2]->mSetBoost(5);
		list->mResetEQ();
		EXPECT_EQ(stages[2]->mGetBoost(), 0.0f);
		// The list's reset puts the stage at 1000 Hz, not at the 400 Hz the view gave its third
		// stage. The view's layout is lost until the view itself is reset, as the 40 Hz check on
		// stage 1 shows below.
		EXPECT_EQ(stages[2]->mGetFrequency(), 1000.0f);
		EXPECT_EQ(view->mGetPlot(4).size(), 4u);
		if (viewFirst) {
			view.reset();
			EXPECT_EQ(list->mResetEQ(), 0);
			list.reset();
		} else {
			// The view must keep the stages alive by itself once the list is gone, since it goes
			// on to reset and read them.
			list.reset();
			EXPECT_EQ(view->mResetEQ(), 0);
			EXPECT_EQ(view->mStage1()->mGetFrequency(), 40.0f);
			view.reset();
		}
	}
	// A view over fewer than seven stages has no stages beyond them.
	EQVector shortList(X, 3, false);
	EQParametric7 view(shortList);
	EXPECT_EQ(view.mGetVector().size(), 3u);
	// Accessors past the end of a short list return null instead of a stage, so a caller has to
	// check before using them. The stages that do exist keep their usual places, the third at 400
	// Hz.
	EXPECT_EQ(view.mStage4(), nullptr);
	EXPECT_EQ(view.mStage3()->mGetFrequency(), 400.0f);
}

}  // namespace
