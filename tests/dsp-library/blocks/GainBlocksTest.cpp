// Gain, mute, switch and delay blocks: the words that reach the chip.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ChipRoot.h"
#include "zeltadsp/Bypass.h"
#include "zeltadsp/Delay.h"
#include "zeltadsp/Mute.h"
#include "zeltadsp/PhaseInvert.h"
#include "zeltadsp/Switch.h"
#include "zeltadsp/Volume.h"
#include "zeltadsp/VolumeSlew.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using zeltadsp::DspRequest;
using zeltadsp::DspWordWrite;

namespace {

// Drives the gain, mute, invert, switch, delay and bypass blocks against a simulated chip and
// compares the exact words that arrive. A test marks the chip's write journal, calls a setter and
// looks at the writes made since the mark. Setters answer 0 for a changed value, 1 for an
// unchanged one and 2 for a refused value or a failed write. Fixed-point one is 0x01000000 on the
// default type and 0x00800000 on the 1701 type.
class GainBlocks : public ::testing::Test {
protected:
	ChipRoot r;
	static constexpr uint16_t A = 0x0123;
};

struct VolumeGolden {
	int16_t dB;
	bool is1701;
	uint32_t word;
	uint8_t result;
};

// The word is the linear gain times fixed-point one with the fraction dropped. At -20 dB that is
// 0.1 * 16777216 = 1677721.6, so 0x00199999; at -144 dB the default type still gets 1 (from 1.06)
// while the 1701 type gets 0 (from 0.53).
TEST_F(GainBlocks, VolumeWritesTheGoldenWordsOfBothChipTypes)
{
	const VolumeGolden golden[] = {
		{0, false, 0x01000000, 0},   {-6, false, 0x00804DCE, 0},  {-144, false, 0x00000001, 0},
		{24, false, 0x0FD953B0, 0},  {-20, false, 0x00199999, 0}, {0, true, 0x00800000, 0},
		{-6, true, 0x004026E7, 0},   {-144, true, 0x00000000, 0}, {24, true, 0x07ECA9D8, 0},
		{25, false, 0x00000000, 2},  {-145, true, 0x00000000, 2},
	};
	for (const VolumeGolden& g : golden) {
		Volume v(A, 10, g.is1701, false);
		const auto mark = r.chip->mark();
		const auto own = g.is1701 ? DspRequest::WriteParam1701 : DspRequest::WriteParam;
		const auto before = r.chip->requests(own);
		EXPECT_EQ(v.mSetVoume(g.dB), g.result) << g.dB;
		EXPECT_THAT(r.chip->writesSince(mark), ElementsAre(DspWordWrite{A, g.word})) << g.dB;
		EXPECT_EQ(r.chip->requests(own), before + 1) << g.dB;
		// Out of range silences the output and keeps the setting.
		EXPECT_EQ(v.mGetVolume(), g.result == 2 ? 10 : g.dB);
	}
	Volume v(A, 0, false, false);
	EXPECT_EQ(v.mGetMin(), -144);
	EXPECT_EQ(v.mGetMax(), 24);
}

TEST_F(GainBlocks, VolumeWritesAnUnchangedValueAgain)
{
	Volume v(A, 0, false, false);
	const auto mark = r.chip->mark();
	EXPECT_EQ(v.mSetVoume(-6), 0);
	EXPECT_EQ(v.mSetVoume(-6), 1);
	EXPECT_EQ(r.wordsAt(A, mark), (std::vector<uint32_t>{0x00804DCE, 0x00804DCE}));
}

TEST_F(GainBlocks, VolumeConstructorTakesZeroForAnOutOfRangeValueAndWritesOnlyWhenAsked)
{
	auto mark = r.chip->mark();
	Volume quiet(A, 30, false, false);
	EXPECT_EQ(quiet.mGetVolume(), 0);
	EXPECT_THAT(r.chip->writesSince(mark), IsEmpty());
	Volume loud(A, -12, true, true);
	EXPECT_EQ(loud.mGetVolume(), -12);
	EXPECT_EQ(r.chip->word(A), zeltadsp::toFixed523(zeltadsp::dBToLinear(-12)));
}

// The new value is stored although its write failed, so the repeat returns 1 for unchanged even
// though it is the first to reach the chip.
TEST_F(GainBlocks, VolumeKeepsTheValueOfAFailedWrite)
{
	Volume v(A, 0, false, false);
	r.chip->failNext(DspRequest::WriteParam, 1);
	testing::internal::CaptureStderr();
	EXPECT_EQ(v.mSetVoume(-10), 2);
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(v.mGetVolume(), -10);
	EXPECT_EQ(v.mSetVoume(-10), 1);
}

// The slew word follows the gain word and is fixed-point one shifted right by the slew: 0x01000000
// >> 7 = 0x00020000. The constructor replaces an out-of-range slew of 30 by 7.
TEST_F(GainBlocks, VolumeSlewWritesTheSlewWordAfterTheGain)
{
	for (bool is1701 : {false, true}) {
		const auto mark = r.chip->mark();
		VolumeSlew v(A, 0x7777, -6, 7, is1701);
		EXPECT_THAT(r.chip->writesSince(mark),
			    ElementsAre(DspWordWrite{A, is1701 ? 0x004026E7u : 0x00804DCEu},
					DspWordWrite{A + 1, is1701 ? 0x00010000u : 0x00020000u}));
		EXPECT_EQ(v.mGetSlew(), 7);
	}
	VolumeSlew v(VolumeSlewArgs{A, 0, 0, 30, false});
	EXPECT_EQ(v.mGetSlew(), 7);
	EXPECT_EQ(r.chip->word(A + 1), 0x00020000u);

	// Slew 24 is refused but still puts 0 in the slew word. It comes after an accepted 7, so
	// mGetSlew can show that the refused value was not kept.
	struct {
		uint8_t slew;
		uint32_t word;
		uint8_t result;
	} const cases[] = {{0, 0x01000000, 0}, {23, 0x00000002, 0}, {7, 0x00020000, 0}, {24, 0, 2}};
	for (const auto& c : cases) {
		EXPECT_EQ(v.mSetSlew(c.slew), c.result) << int{c.slew};
		EXPECT_EQ(r.chip->word(A + 1), c.word) << int{c.slew};
	}
	EXPECT_EQ(v.mGetSlew(), 7);
	EXPECT_EQ(v.mGetMinSlew(), 0);
	EXPECT_EQ(v.mGetMaxSlew(), 23);
}

// The word acts as a gain, 0 when muted and one when open. The constructor writes too, hence four
// words for three setter calls.
TEST_F(GainBlocks, MuteWritesZeroOrOneAndRewritesAnUnchangedFlag)
{
	for (bool is1701 : {false, true}) {
		const uint32_t one = is1701 ? 0x00800000 : 0x01000000;
		const auto mark = r.chip->mark();
		Mute m(A, false, is1701);
		EXPECT_EQ(m.mSetMute(true), 0);
		EXPECT_EQ(m.mSetMute(true), 1);
		EXPECT_EQ(m.mSetMute(false), 0);
		EXPECT_EQ(r.wordsAt(A, mark), (std::vector<uint32_t>{one, 0, 0, one}));
		EXPECT_FALSE(m.mGetMute());
	}
	Mute m(A, true, false);
	EXPECT_EQ(r.chip->word(A), 0u);
	// Armed after the constructor, whose own write would otherwise use up the single failure.
	r.chip->failNext(DspRequest::WriteParam, 1);
	testing::internal::CaptureStderr();
	EXPECT_EQ(m.mSetMute(false), 2);
	testing::internal::GetCapturedStderr();
	EXPECT_FALSE(m.mGetMute());
}

// The constructor writes nothing and the flag starts false, so the first true counts as a change.
// Both chip types get the same words here, without fixed-point scaling.
TEST_F(GainBlocks, PhaseInvertWritesThePlainIntegerOne)
{
	for (bool is1701 : {false, true}) {
		const auto mark = r.chip->mark();
		PhaseInvert p(A, is1701);
		EXPECT_THAT(r.chip->writesSince(mark), IsEmpty());
		EXPECT_EQ(p.mSetInvert(true), 0);
		EXPECT_EQ(p.mSetInvert(true), 1);
		EXPECT_EQ(p.mSetInvert(false), 0);
		EXPECT_EQ(r.wordsAt(A, mark), (std::vector<uint32_t>{1, 1, 0}));
	}
	PhaseInvert p(A, false);
	r.chip->failNext(DspRequest::WriteParam, 1);
	testing::internal::CaptureStderr();
	EXPECT_EQ(p.mSetInvert(true), 2);
	testing::internal::GetCapturedStderr();
	EXPECT_TRUE(p.mGetInvert());
}

// The count argument is the highest position, so 1 gives positions 0 and 1 at A and A + 1. A move
// rewrites both words, one for the active position and 0 for the other, which makes two callbacks
// per accepted mSetActive, even for an unchanged position.
TEST_F(GainBlocks, SwitchWritesCountPlusOnePositionsAndCallsBackAfterEach)
{
	auto mark = r.chip->mark();
	Switch s(A, 1, false);
	EXPECT_THAT(r.chip->writesSince(mark),
		    ElementsAre(DspWordWrite{A, 0x01000000}, DspWordWrite{A + 1, 0}));
	int calls = 0;
	EXPECT_EQ(s.mSetCallback([&] { calls++; }), 0);

	mark = r.chip->mark();
	EXPECT_EQ(s.mSetActive(1), 0);
	EXPECT_THAT(r.chip->writesSince(mark),
		    ElementsAre(DspWordWrite{A, 0}, DspWordWrite{A + 1, 0x01000000}));
	EXPECT_EQ(calls, 2);
	EXPECT_EQ(s.mGetActive(), 1);
	EXPECT_EQ(s.mSetActive(1), 1);
	EXPECT_EQ(calls, 4);

	// Above the count: refused, nothing written, no callback.
	mark = r.chip->mark();
	EXPECT_EQ(s.mSetActive(2), 2);
	EXPECT_THAT(r.chip->writesSince(mark), IsEmpty());
	EXPECT_EQ(calls, 4);
	EXPECT_EQ(s.mGetActive(), 1);
}

// mReadActive goes up from position 0 and stops at the first one set, so with position 2 active it
// reads three of the four words.
TEST_F(GainBlocks, SwitchOn1701WritesItsOneAndReadsWithTheDefaultRead)
{
	Switch s(A, 3, true);
	EXPECT_EQ(s.mSetActive(2), 0);
	EXPECT_EQ(r.chip->word(A + 2), 0x00800000u);
	EXPECT_EQ(r.chip->word(A), 0u);
	EXPECT_EQ(s.mReadActive(), 2);
	EXPECT_EQ(r.chip->requests(DspRequest::ReadParam), 3u);
	EXPECT_EQ(r.chip->requests(DspRequest::ReadDataCap1701), 0u);

	for (uint16_t n = 0; n <= 3; n++)
		r.chip->setWord(static_cast<uint16_t>(A + n), 0);
	// With no position set the read answers 0, just as for an active position 0, and the stored
	// position stays.
	EXPECT_EQ(s.mReadActive(), 0);
	EXPECT_EQ(s.mGetActive(), 2);
}

// Only the write of position 0 fails. The later positions are still written, and the result
// reports the failure.
TEST_F(GainBlocks, SwitchReportsAFailedPositionWriteButStillMoves)
{
	Switch s(A, 2, false);
	r.chip->failNext(DspRequest::WriteParam, 1);
	testing::internal::CaptureStderr();
	EXPECT_EQ(s.mSetActive(2), 2);
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(s.mGetActive(), 2);
	EXPECT_EQ(r.chip->word(A + 2), 0x01000000u);
}

// Samples are milliseconds times 48 with the fraction dropped: 100.02 ms is 4800.96, so 4800 and
// unchanged, while 100.1 ms gives 4804 and is refused. 1400 ms is 67200 samples, which would wrap
// to an acceptable 1664 in 16 bits, so the range check must come before narrowing. Refused rows
// expect the count left by the row before.
TEST_F(GainBlocks, DelayTakesMillisecondsAt48kHzUpToItsMaximum)
{
	Delay d(A, 4800, false);
	EXPECT_EQ(r.chip->requests(DspRequest::Any), 0u);
	struct {
		float ms;
		uint8_t result;
		uint16_t samples;
	} const cases[] = {
		{100.0f, 0, 4800},  {100.02f, 1, 4800}, {-1.0f, 2, 4800},   {1400.0f, 2, 4800},
		{100.1f, 2, 4800},  {0.5f, 0, 24},      {1e30f, 2, 24},     {std::nanf(""), 2, 24},
	};
	for (const auto& c : cases) {
		const auto mark = r.chip->mark();
		EXPECT_EQ(d.mSetDelayMS(c.ms), c.result) << c.ms;
		EXPECT_EQ(d.mGetDelaySamples(), c.samples) << c.ms;
		EXPECT_EQ(r.chip->word(A), c.samples) << c.ms;
		if (c.result == 2) {
			EXPECT_THAT(r.chip->writesSince(mark), IsEmpty()) << c.ms;
		}
	}
	EXPECT_EQ(d.mSetDelaySamples(4801), 2);
	EXPECT_EQ(d.mSetDelaySamples(96), 0);
	EXPECT_FLOAT_EQ(d.mGetDelayMS(), 2.0f);
	EXPECT_FLOAT_EQ(d.mGetMAXDelayMS(), 100.0f);
	EXPECT_EQ(d.mGetDelayMaxSamples(), 4800);

	// An unchanged count reports 1 even when its write failed.
	r.chip->failNext(DspRequest::WriteParam, 2);
	testing::internal::CaptureStderr();
	EXPECT_EQ(d.mSetDelaySamples(96), 1);
	EXPECT_EQ(d.mSetDelaySamples(48), 2);
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(d.mGetDelaySamples(), 48);
}

TEST_F(GainBlocks, DelayOfTheFullRangeStillRefusesWhatDoesNotFit)
{
	Delay d(A, 65535, false);
	EXPECT_EQ(d.mSetDelayMS(1365.3f), 0);
	EXPECT_EQ(r.chip->word(A), 65534u);
	EXPECT_EQ(d.mSetDelayMS(1400.0f), 2);
	EXPECT_EQ(r.chip->word(A), 65534u);
}

// The detector's threshold is written first, then its time, then the mute is opened. 0x212 is 530,
// or -90 dB (10^-4.5 * 2^24 = 530.5), and 480000 samples are 10 s at 48 kHz. Bypass enabled means
// the mute is open.
TEST_F(GainBlocks, BypassIsADetectorAndAMuteThatStartsOpen)
{
	const uint16_t detect = 0x200, mute = 0x300;
	const auto mark = r.chip->mark();
	Bypass b(detect, mute);
	EXPECT_THAT(r.chip->writesSince(mark),
		    ElementsAre(DspWordWrite{detect + 2, 0x00000212}, DspWordWrite{detect, 480000},
				DspWordWrite{mute, 0x01000000}));
	EXPECT_TRUE(b.mBypassEnabled());
	EXPECT_EQ(b.mEnableBypass(false), 0);
	EXPECT_EQ(r.chip->word(mute), 0u);
	EXPECT_FALSE(b.mBypassEnabled());
	EXPECT_EQ(b.mEnableBypass(true), 0);
	EXPECT_EQ(b.mEnableBypass(true), 1);
	EXPECT_EQ(r.chip->word(mute), 0x01000000u);
}

}  // namespace
