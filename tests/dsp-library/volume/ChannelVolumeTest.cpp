/*
 * Checks how volume channels set gain, open with a fade and close, once against recorded DSP words
 * and once against a recorded ALSA mixer element. A test acts on a channel and then compares the
 * writes made since a mark, or since clearWrites(), with the expected levels, and the clock's
 * sleeps with the expected step times. Fades on their own thread are tested with GateClock, which
 * holds the first sleep so that the test can close, reopen or destroy the channel in the middle.
 * There the test has to call release() before mWaitForFades(), or the held fade could not end.
 */
#include "ChipRoot.h"
#include "GateClock.h"
#include "platform/Clock.h"
#include "platform/Mixer.h"
#include "zeltadsp/ChannelVolumeAlsa.h"
#include "zeltadsp/ChannelVolumeDSP.h"
#include "zeltadsp/DeviceVolBase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr uint16_t kGain = 300;
constexpr uint16_t kCut = 301;

// With n = 0 this is an empty list, which is what an open without a fade must leave in the clock.
std::vector<platform::Clock::Duration> repeat(int n, platform::Clock::Duration d)
{
	return std::vector<platform::Clock::Duration>(static_cast<size_t>(n), d);
}

class ChannelVolumeDspTest : public ::testing::Test {
protected:
	std::vector<uint32_t> cutWords() const { return r.wordsAt(kCut, mark); }

	ChipRoot r;
	// Its initialiser uses r, so it has to stay declared after it. A test that checks several
	// channels in a row moves the mark forward itself.
	uint64_t mark = r.chip->mark();
};

TEST_F(ChannelVolumeDspTest, ConstructionWritesNothingAndStartsClosed)
{
	platform::FakeClock clock;
	ChannelVolumeDSP ch(kGain, kCut, -9, false, clock);
	EXPECT_TRUE(r.chip->writesSince(mark).empty());
	EXPECT_FALSE(ch.mIsChannelOpen());
	EXPECT_EQ(ch.mGetGain(), -9);
	EXPECT_EQ(ch.mGetCHType(), eCHTypeWatt);
	EXPECT_EQ(ch.mGetImpedance(), eImpedanceHIZ);
}

TEST_F(ChannelVolumeDspTest, GainGoesToTheGainBlockOnly)
{
	platform::FakeClock clock;
	// The fourth argument selects the word format and has to agree with the flag given to
	// gainWords() below.
	ChannelVolumeDSP ch(kGain, kCut, -9, true, clock);
	EXPECT_EQ(ch.mSetGain(3), 0);
	EXPECT_EQ(ch.mGetGain(), 3);
	// Out of the block's range: silence, still 0.
	EXPECT_EQ(ch.mSetGain(30), 0);
	EXPECT_EQ(r.wordsAt(kGain, mark), gainWords({3, 30}, true));
	EXPECT_TRUE(cutWords().empty());
}

TEST_F(ChannelVolumeDspTest, OpenFadesInStepsOfOneDecibel)
{
	// cut, fade ms, levels written to the cut block, step sleep
	const struct {
		int cut;
		// Up to 23 ms the channel jumps straight to the cut level; 24 ms is the shortest fade in
		// the table.
		unsigned ms;
		// A fade starts 23 dB below the cut and ends on it, so it writes 24 levels with 23 sleeps
		// between them: a cut of -10 runs from -33 to -10.
		std::vector<int> levels;
		int steps;
		// The fade time divided by 23 in whole milliseconds: 50 gives 2, 2500 gives 108 and 100
		// gives 4.
		platform::Clock::Duration step;
	} cases[] = {
		{0, 50, dbRange(-23, 0), 23, 2ms},
		{-10, 23, {-10}, 0, 0ms},
		{-10, 0, {-10}, 0, 0ms},
		{-10, 24, dbRange(-33, -10), 23, 1ms},
		{-6, 2500, dbRange(-29, -6), 23, 108ms},
		// Steps below the block's range write silence.
		{-130, 100, dbRange(-153, -130), 23, 4ms},
	};
	for (const auto& c : cases) {
		platform::FakeClock clock;
		ChannelVolumeDSP ch(kGain, kCut, 0, false, clock);
		// The chip record runs on through all cases, so each case counts from its own mark.
		mark = r.chip->mark();
		EXPECT_EQ(ch.mOpenChannel(c.cut, c.ms), 0);
		EXPECT_EQ(cutWords(), gainWords(c.levels, false)) << c.cut << " " << c.ms;
		EXPECT_EQ(clock.sleeps(), repeat(c.steps, c.step)) << c.cut << " " << c.ms;
		EXPECT_TRUE(ch.mIsChannelOpen());
		EXPECT_TRUE(r.wordsAt(kGain, mark).empty());
	}
}

TEST_F(ChannelVolumeDspTest, SilenceBelowTheRangeIsZeroAndMinus144IsNot)
{
	platform::FakeClock clock;
	ChannelVolumeDSP ch(kGain, kCut, 0, false, clock);
	ch.mOpenChannel(-130, 100);
	auto words = cutWords();
	ASSERT_EQ(words.size(), 24u);
	// The fade runs from -153 to -130, so words 0 to 8 are -153 to -145 dB and must be zero. Word
	// 9 is -144 dB, the lowest level that still gives a nonzero word.
	for (int i = 0; i < 9; ++i)
		EXPECT_EQ(words[static_cast<size_t>(i)], 0u) << i;
	EXPECT_EQ(words[9], 1u);
}

TEST_F(ChannelVolumeDspTest, CloseMutesAtOnce)
{
	platform::FakeClock clock;
	ChannelVolumeDSP ch(kGain, kCut, 0, true, clock);
	ch.mOpenChannel(-3, 0);
	EXPECT_EQ(ch.mCloseChannel(), 0);
	EXPECT_FALSE(ch.mIsChannelOpen());
	EXPECT_EQ(cutWords(), gainWords({-3, -144}, true));
}

TEST_F(ChannelVolumeDspTest, AsyncOpenFadesOnItsOwnThread)
{
	platform::FakeClock clock;
	ChannelVolumeDSP ch(kGain, kCut, 0, false, clock);
	EXPECT_EQ(ch.mOpenChannelAsync(-6, 230), 0);
	// The fade runs on another thread, so words, sleeps and the open flag are complete only after
	// this wait.
	ch.mWaitForFades();
	EXPECT_EQ(cutWords(), gainWords(dbRange(-29, -6), false));
	EXPECT_EQ(clock.sleeps(), repeat(23, 10ms));
	EXPECT_TRUE(ch.mIsChannelOpen());
}

TEST_F(ChannelVolumeDspTest, CloseInMidFadeEndsMutedAndTheFadeWritesNoMore)
{
	GateClock clock;
	ChannelVolumeDSP ch(kGain, kCut, 0, false, clock);
	ch.mOpenChannelAsync(0, 50);
	ASSERT_TRUE(clock.waitHeld());
	// The fade has written -23 and is held in its first sleep. The close must return without
	// waiting for it, because the release comes only afterwards; the fade then has to notice the
	// close when it wakes.
	ch.mCloseChannel();
	clock.release();
	ch.mWaitForFades();
	EXPECT_EQ(cutWords(), gainWords({-23, -144}, false));
	EXPECT_FALSE(ch.mIsChannelOpen());
	EXPECT_EQ(r.chip->word(kCut), gainWord(-144, false));
}

TEST_F(ChannelVolumeDspTest, SecondFadeReplacesTheFirst)
{
	GateClock clock;
	ChannelVolumeDSP ch(kGain, kCut, 0, false, clock);
	ch.mOpenChannelAsync(0, 50);
	ASSERT_TRUE(clock.waitHeld());
	ch.mOpenChannelAsync(-10, 50);
	// One word from the held fade plus 24 from the second, which runs through because the gate
	// holds only the first sleep. Releasing after that makes the first fade wake last, when it
	// must not write over the second.
	ASSERT_TRUE(waitFor([&] { return cutWords().size() == 25; }));
	clock.release();
	ch.mWaitForFades();
	std::vector<int> expected{-23};
	for (int dB : dbRange(-33, -10))
		expected.push_back(dB);
	EXPECT_EQ(cutWords(), gainWords(expected, false));
	EXPECT_TRUE(ch.mIsChannelOpen());
}

TEST_F(ChannelVolumeDspTest, TheLastRequestWinsHoweverTheThreadsRun)
{
	platform::FakeClock clock;
	ChannelVolumeDSP ch(kGain, kCut, 0, false, clock);
	// Repeated because each round may interleave the threads differently; the result must not
	// depend on it.
	for (int i = 0; i < 100; ++i) {
		// A close right after an asynchronous open: never left audible,
		// even when the fade thread starts only after the close.
		ch.mOpenChannelAsync(-5, 100);
		ch.mCloseChannel();
		EXPECT_FALSE(ch.mIsChannelOpen());
		ch.mWaitForFades();
		ASSERT_EQ(r.chip->word(kCut), gainWord(-144, false)) << i;
		ASSERT_FALSE(ch.mIsChannelOpen()) << i;

		// An open asked for later than an asynchronous one wins.
		ch.mOpenChannelAsync(-5, 100);
		ch.mOpenChannel(-12, 0);
		ch.mWaitForFades();
		ASSERT_EQ(r.chip->word(kCut), gainWord(-12, false)) << i;
		ASSERT_TRUE(ch.mIsChannelOpen()) << i;
		ch.mCloseChannel();
	}
}

// Shows the generation, so a test can tell when a request has been taken.
class WatchedChannel : public ChannelVolumeDSP {
public:
	using ChannelVolumeDSP::ChannelVolumeDSP;
	// Hands out a reference and not a value, so that another thread can watch the counter while
	// the destructor runs.
	const std::atomic<uint32_t>& generation() const { return _gate->_vol_epoch; }
};

TEST_F(ChannelVolumeDspTest, DestroyingAChannelStopsItsFade)
{
	GateClock clock;
	auto ch = std::make_unique<WatchedChannel>(kGain, kCut, 0, false, clock);
	// Read through the counter itself: the channel is being destroyed.
	const std::atomic<uint32_t>& generation = ch->generation();
	ch->mOpenChannelAsync(0, 50);
	ASSERT_TRUE(clock.waitHeld());
	// Let the fade go on only once the destructor has stopped it.
	std::thread releaser([&] {
		// The wait is bounded and the release follows whether or not 2 was seen, so a failing test
		// does not leave the fade held. It needs its own thread because this one is inside
		// ch.reset().
		waitFor([&] { return generation.load() == 2; });
		clock.release();
	});
	ch.reset();
	releaser.join();
	EXPECT_EQ(cutWords(), gainWords({-23}, false));
}

TEST(ChannelVolumeBase, DefaultsRefuseOrStore)
{
	// The base class refuses steps, opening and closing with 2, but stores gain and impedance and
	// returns 0 for them.
	ChannelVolume ch;
	EXPECT_EQ(ch.mSetGainWatt(eWatts_1), 2);
	EXPECT_EQ(ch.mSetGainDB(eDB0), 2);
	EXPECT_EQ(ch.mSetGainVolt(eLine2V), 2);
	EXPECT_EQ(ch.mOpenChannel(0, 0), 2);
	EXPECT_EQ(ch.mOpenChannelAsync(0, 100), 2);
	EXPECT_EQ(ch.mCloseChannel(), 2);
	EXPECT_EQ(ch.mSetImpedance(eImpedanceLOWZ), 0);
	EXPECT_EQ(ch.mGetImpedance(), eImpedanceLOWZ);
	EXPECT_EQ(ch.mSetGain(-4), 0);
	EXPECT_EQ(ch.mGetGain(), -4);
	EXPECT_EQ(ch.mGetGainEnum(), 0);
	EXPECT_FALSE(ch.mIsChannelOpen());
}

class ChannelVolumeAlsaTest : public ::testing::Test {
protected:
	ChannelVolumeAlsaTest()
	{
		mixer.addElement("default", "PCM", 0, 255);
	}
	std::vector<long> pcm() const { return mixer.values("default", "PCM"); }

	platform::MemoryMixer mixer;
	// Built from mixer, so it must stay declared after it; it is then also destroyed first.
	platform::ScopedMixer scoped{mixer};
};

TEST_F(ChannelVolumeAlsaTest, StartsSilentAndOpensAtGainPlusTwiceTheVolume)
{
	platform::FakeClock clock;
	ChannelVolumeAlsa ch("default", "PCM", SND_MIXER_SCHN_FRONT_LEFT, 125, clock);
	EXPECT_EQ(pcm(), std::vector<long>{0});
	EXPECT_FALSE(ch.mIsChannelOpen());

	EXPECT_EQ(ch.mOpenChannel(0, 0), 0);
	EXPECT_TRUE(ch.mIsChannelOpen());
	EXPECT_EQ(mixer.value("default", "PCM", SND_MIXER_SCHN_FRONT_LEFT), 125);

	mixer.clearWrites();
	EXPECT_EQ(ch.mOpenChannel(-6, 100), 0);
	std::vector<long> expected;
	// The element value is the gain plus twice the level in dB. For -6 the fade starts at -29: 125
	// - 58 = 67, then rises by 2 per step to 125 - 12 = 113.
	for (long v = 67; v <= 111; v += 2)
		expected.push_back(v);
	expected.push_back(113);
	EXPECT_EQ(pcm(), expected);
	EXPECT_EQ(clock.sleeps(), repeat(23, 4ms));

	mixer.clearWrites();
	EXPECT_EQ(ch.mCloseChannel(), 0);
	EXPECT_EQ(pcm(), std::vector<long>{0});
	EXPECT_FALSE(ch.mIsChannelOpen());
}

TEST_F(ChannelVolumeAlsaTest, GainReachesTheElementAtTheNextOpen)
{
	platform::FakeClock clock;
	ChannelVolumeAlsa ch("default", "PCM", SND_MIXER_SCHN_FRONT_RIGHT, 125, clock);
	mixer.clearWrites();
	ch.mSetGain(150);
	// Setting the gain only stores it. The next open combines it with the level: 150 + 2 * -3 =
	// 144.
	EXPECT_TRUE(pcm().empty());
	ch.mOpenChannel(-3, 0);
	EXPECT_EQ(mixer.writes(), (std::vector<platform::MemoryMixer::Write>{
					  {"default", "PCM", SND_MIXER_SCHN_FRONT_RIGHT, 144}}));
}

TEST_F(ChannelVolumeAlsaTest, ValuesOutsideTheElementAreRefusedButTheOpenEnds)
{
	platform::FakeClock clock;
	mixer.addElement("default", "Small", 0, 100);
	ChannelVolumeAlsa ch("default", "Small", SND_MIXER_SCHN_FRONT_LEFT, 125, clock);
	EXPECT_EQ(ch.SetElemVolume(101), 2);
	EXPECT_EQ(ch.SetElemVolume(100), 0);
	// The open asks for 125, above the element's maximum of 100. The write is refused and the
	// element keeps 100, yet the open returns 0 and the channel counts as open.
	EXPECT_EQ(ch.mOpenChannel(0, 0), 0);
	EXPECT_TRUE(ch.mIsChannelOpen());
	EXPECT_EQ(mixer.value("default", "Small", SND_MIXER_SCHN_FRONT_LEFT), 100);

	ChannelVolumeAlsa missing("default", "Nothing", SND_MIXER_SCHN_FRONT_LEFT, 0, clock);
	EXPECT_EQ(missing.SetElemVolume(0), 2);
}

TEST_F(ChannelVolumeAlsaTest, CloseInMidFadeAndASecondFade)
{
	{
		GateClock clock;
		ChannelVolumeAlsa ch("default", "PCM", SND_MIXER_SCHN_FRONT_LEFT, 125, clock);
		mixer.clearWrites();
		ch.mOpenChannelAsync(0, 100);
		ASSERT_TRUE(clock.waitHeld());
		ch.mCloseChannel();
		clock.release();
		ch.mWaitForFades();
		// 79 is the fade's first value, 125 + 2 * -23; the 0 is the close.
		EXPECT_EQ(pcm(), (std::vector<long>{79, 0}));
		EXPECT_FALSE(ch.mIsChannelOpen());
	}
	{
		GateClock clock;
		ChannelVolumeAlsa ch("default", "PCM", SND_MIXER_SCHN_FRONT_LEFT, 125, clock);
		mixer.clearWrites();
		ch.mOpenChannelAsync(0, 100);
		ASSERT_TRUE(clock.waitHeld());
		ch.mOpenChannelAsync(-10, 100);
		// The held fade's 79 plus the 24 values of the second fade, which runs from 125 - 66 = 59
		// up to 125 - 20 = 105.
		ASSERT_TRUE(waitFor([&] { return pcm().size() == 25; }));
		clock.release();
		ch.mWaitForFades();
		std::vector<long> expected{79};
		for (long v = 59; v <= 103; v += 2)
			expected.push_back(v);
		expected.push_back(105);
		EXPECT_EQ(pcm(), expected);
		EXPECT_TRUE(ch.mIsChannelOpen());
	}
}

TEST_F(ChannelVolumeAlsaTest, LineDriverGainIsSixOnEveryChannel)
{
	mixer.addElement("default", "LO Driver Gain", 0, 10);
	AlsaSetLine();
	EXPECT_EQ(mixer.writes(), (std::vector<platform::MemoryMixer::Write>{
					  {"default", "LO Driver Gain", platform::Mixer::AllChannels, 6}}));
}

TEST(ChannelVolumeAlsaBoard, MissingCardIsRefused)
{
	platform::FakeClock clock;
	// This test stands outside the fixture, so no MemoryMixer is in place. Construction and
	// opening must both get by without the card.
	ChannelVolumeAlsa ch("hw:97", "PCM", SND_MIXER_SCHN_FRONT_LEFT, 125, clock);
	EXPECT_EQ(ch.SetElemVolume(0), 2);
	EXPECT_EQ(ch.mOpenChannel(0, 0), 0);
	EXPECT_TRUE(ch.mIsChannelOpen());
}

TEST(DeviceVolBase, BoardNameIsTheFirstLineOfTheCapeManagersFile)
{
	testsupport::TempRoot root;
	DeviceVolBase set;
	EXPECT_EQ(set._ChCnt, 0);
	EXPECT_EQ(set._json, "/opt/marlo/appliance/DeviceInfo.json");
	EXPECT_TRUE(set.channels.empty());
	EXPECT_EQ(set.mGetDeviceType(), "");
	EXPECT_EQ(set._sDeviceType, "");
	root.write("/sys/devices/platform/bone_capemgr/slot-0/board-name", "KR-TW250-G2\nrest\n");
	// The name is read afresh at each call: the same object gives nothing before the file exists,
	// then its first line, and nothing again once the file is empty.
	EXPECT_EQ(set.mGetDeviceType(), "KR-TW250-G2");
	EXPECT_EQ(set._sDeviceType, "KR-TW250-G2");
	root.write("/sys/devices/platform/bone_capemgr/slot-0/board-name", "");
	EXPECT_EQ(set.mGetDeviceType(), "");
}

}  // namespace
