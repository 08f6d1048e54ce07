// Mixer, power-amplifier and AES inputs: mode selection through the board
// lines and the pre-gain, and phantom power switched behind the mute.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ChipRoot.h"
#include "StripWords.h"
#include "zeltadsp/MixerAESInputChannel.h"
#include "zeltadsp/MixerInputChannel.h"
#include "zeltadsp/PWInputChannel.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using zeltadsp::DspWordWrite;

namespace {

constexpr uint8_t kGainDevice = 4;
constexpr uint32_t kSelect = 30;
constexpr uint32_t kPhantom = 31;
constexpr uint32_t kAESSelect = 32;
constexpr uint32_t kInput = 33;
const uint16_t kMute = A(13);
const uint16_t kPreGain = A(33);
// First of two neighbouring words that form the switch; aesSwitch() reads this one and the one
// after it.
const uint16_t kAESSwitch = A(36);

enum class Kind { Mixer, PW, AES };

// The kinds share their addresses and lines, so one set of checks can compare them. Only the AES
// strip takes a further select line, an input line and a switch address. The nullptr at the end is
// reached only by a value outside Kind.
std::unique_ptr<MixerInputChannel> build(Kind kind)
{
#define ADDRESSES                                                                                  \
	A(1), A(2), A(3), A(4), A(5), A(6), A(7), A(8), A(9), A(10), A(11), A(12), A(13), A(14), A(15), \
		A(16), A(17), A(18), A(19), A(20), A(21), A(22), A(23), A(24), A(25), A(26), A(27),       \
		A(28), A(29), kSelect, kPhantom, kGainDevice, kPreGain
	switch (kind) {
	case Kind::Mixer:
		return std::make_unique<MixerInputChannel>(ADDRESSES);
	case Kind::PW:
		return std::make_unique<PWInputChannel>(ADDRESSES);
	case Kind::AES:
		return std::make_unique<MixerAESInputChannel>(ADDRESSES, kAESSelect, kInput, kAESSwitch);
	}
#undef ADDRESSES
	return nullptr;
}

class MixerInputs : public ::testing::Test {
protected:
	// Runs before a test builds its strip, so the lines and the resistance file exist when a
	// constructor drives them. The outputs start at 0 and the file starts empty, so a 1 or the 30
	// read later has been written since.
	MixerInputs()
	{
		for (uint32_t n : {kSelect, kPhantom, kAESSelect})
			r.line(n, "out", "0");
		r.line(kInput, "in", "1");
		r.root.write("/sys/bus/iio/devices/iio:device4/out_resistance0_raw", "");
	}

	std::string line(uint32_t n) const { return r.lineFile(n, "value"); }
	uint32_t preGain() const { return r.chip->word(kPreGain); }
	// Gives 0 for the words (one, 0), 1 for (0, one) and -1 for anything else, so a switch with
	// both words open or both closed fails against either position.
	int aesSwitch() const
	{
		const uint32_t one = zeltadsp::kOne824;
		if (r.chip->word(kAESSwitch) == one && r.chip->word(kAESSwitch + 1) == 0)
			return 0;
		if (r.chip->word(kAESSwitch) == 0 && r.chip->word(kAESSwitch + 1) == one)
			return 1;
		return -1;
	}

	ChipRoot r;
};

TEST_F(MixerInputs, StartInLineMode)
{
	struct Start {
		Kind kind;
		const char* modes;
		const char* select;
	};
	// The select file carries over between rows: it reads 1 after the Mixer row, so the 0 expected
	// of PW needs a write in between.
	for (const Start& c : {Start{Kind::Mixer, "LINE,MIC", "1"}, Start{Kind::PW, "LINE,MIC", "0"},
			       Start{Kind::AES, "LINE,MIC,AES", "1"}}) {
		auto s = build(c.kind);
		EXPECT_EQ(s->mGetMode(), 0);
		EXPECT_EQ(s->mGetModeString(), "LINE");
		EXPECT_EQ(s->mGetModeList(), c.modes);
		EXPECT_FALSE(s->mGetPhantomEnable());
		EXPECT_EQ(line(kSelect), c.select) << c.modes;
		EXPECT_EQ(line(kPhantom), "0");
		EXPECT_EQ(preGain(), gainWord(0, false));
		EXPECT_EQ(r.root.read("/sys/bus/iio/devices/iio:device4/out_resistance0_raw"), "30");
		if (c.kind == Kind::AES) {
			EXPECT_EQ(aesSwitch(), 0);
			EXPECT_EQ(line(kAESSelect), "0");
		}
	}
}

// One step of a mode sequence and what the strip then shows.
struct ModeStep {
	std::string name;	// empty: the numeric setter with mode
	uint8_t mode;
	// 0 when the mode changed, 1 when the strip was already in it, 2 when the strip refuses it.
	uint8_t result;
	uint8_t modeAfter;
	const char* text;
	const char* select;
	int preGainDB;
	int aes;		// AES switch and select line; -1 for strips without
};

// Rows build on each other: each starts in the state the row before left. The readers come in as
// callables because the fixture's own are protected and this is a free function.
void runSteps(MixerInputChannel& s, const std::vector<ModeStep>& steps,
	      const std::string& strip, const std::function<std::string(uint32_t)>& line,
	      const std::function<uint32_t()>& preGain, const std::function<int()>& aesSwitch)
{
	for (const auto& st : steps) {
		const std::string what = strip + " " + (st.name.empty() ? std::to_string(st.mode) : '"' + st.name + '"');
		const uint8_t result = st.name.empty() ? s.mSetMode(st.mode) : s.mSetMode(st.name);
		EXPECT_EQ(result, st.result) << what;
		EXPECT_EQ(s.mGetMode(), st.modeAfter) << what;
		EXPECT_EQ(s.mGetModeString(), st.text) << what;
		EXPECT_EQ(line(kSelect), st.select) << what;
		EXPECT_EQ(preGain(), gainWord(st.preGainDB, false)) << what;
		if (st.aes >= 0) {
			EXPECT_EQ(aesSwitch(), st.aes) << what;
			EXPECT_EQ(line(kAESSelect), std::to_string(st.aes)) << what;
		}
	}
}

TEST_F(MixerInputs, ModesDriveTheSelectLineAndThePreGain)
{
	auto lineOf = [this](uint32_t n) { return line(n); };
	auto gain = [this] { return preGain(); };
	auto aes = [this] { return aesSwitch(); };

	auto mixer = build(Kind::Mixer);
	// Mode 2 and "AES" are refused here and change nothing. Names must match in case: "line" is
	// refused, "LINE" accepted.
	runSteps(*mixer,
		 {
			 {"", 1, 0, 1, "MIC", "0", 24, -1},
			 {"", 1, 1, 1, "MIC", "0", 24, -1},
			 {"", 2, 2, 1, "MIC", "0", 24, -1},
			 {"AES", 0, 2, 1, "MIC", "0", 24, -1},
			 {"line", 0, 2, 1, "MIC", "0", 24, -1},
			 {"LINE", 0, 0, 0, "LINE", "1", 0, -1},
			 {"MIC", 0, 0, 1, "MIC", "0", 24, -1},
		 },
		 "mixer", lineOf, gain, aes);
	// A reset leaves the mode and its lines alone.
	EXPECT_EQ(mixer->mChannelReset(), 0);
	EXPECT_EQ(mixer->mGetMode(), 1);
	EXPECT_EQ(line(kSelect), "0");
	mixer.reset();

	// The power amplifiers' select line is the other way round.
	auto pw = build(Kind::PW);
	runSteps(*pw,
		 {
			 {"", 1, 0, 1, "MIC", "1", 24, -1},
			 {"LINE", 0, 0, 0, "LINE", "0", 0, -1},
			 {"AES", 0, 2, 0, "LINE", "0", 0, -1},
		 },
		 "power amplifier", lineOf, gain, aes);
	pw.reset();

	auto aesStrip = build(Kind::AES);
	// AES mode shares select level 0 with microphone mode but keeps the pre-gain at 0 dB; leaving
	// it must also turn the AES switch and its select line back to 0.
	runSteps(*aesStrip,
		 {
			 {"AES", 0, 0, 2, "AES", "0", 0, 1},
			 {"", 2, 1, 2, "AES", "0", 0, 1},
			 {"", 1, 0, 1, "MIC", "0", 24, 0},
			 {"", 2, 0, 2, "AES", "0", 0, 1},
			 {"", 0, 0, 0, "LINE", "1", 0, 0},
			 {"", 3, 2, 0, "LINE", "1", 0, 0},
			 {"aes", 0, 2, 0, "LINE", "1", 0, 0},
		 },
		 "AES", lineOf, gain, aes);
}

TEST_F(MixerInputs, PhantomPowerExistsOnlyInMicrophoneMode)
{
	for (Kind kind : {Kind::Mixer, Kind::PW, Kind::AES}) {
		auto s = build(kind);
		// Raised after construction, so the 0 below shows that the line ends low although the
		// request is refused with 2.
		r.line(kPhantom, "out", "1");
		EXPECT_EQ(s->mEnablePhantom(true), 2);
		EXPECT_FALSE(s->mGetPhantomEnable());
		EXPECT_EQ(line(kPhantom), "0");
		EXPECT_EQ(preGain(), gainWord(0, false));
	}
}

TEST_F(MixerInputs, PhantomPowerSwitchesBehindTheMuteAndRestoresIt)
{
	const uint32_t open = zeltadsp::kOne824;
	for (bool muted : {false, true}) {
		auto s = build(Kind::Mixer);
		s->mSetMode(MixerInputChannel::kModeMic);
		// Comes before the mark, so its own write stays out of the sequences checked below.
		s->mMute()->mSetMute(muted);
		const uint32_t restored = muted ? 0 : open;

		auto mark = r.chip->mark();
		EXPECT_EQ(s->mEnablePhantom(true), 0);
		// ElementsAre fixes both order and number of writes: silence, pre-gain from 24 down to 0
		// dB, then the earlier mute word. On a muted strip restored is 0, so the mute word is
		// still written twice. The phantom line is a file and not a chip word, so its place in the
		// sequence is not checked here.
		EXPECT_THAT(r.chip->writesSince(mark),
			    ElementsAre(DspWordWrite{kMute, 0}, DspWordWrite{kPreGain, gainWord(0, false)},
					DspWordWrite{kMute, restored}));
		EXPECT_TRUE(s->mGetPhantomEnable());
		EXPECT_EQ(line(kPhantom), "1");
		EXPECT_EQ(s->mMute()->mGetMute(), muted);

		EXPECT_EQ(s->mEnablePhantom(true), 1);

		mark = r.chip->mark();
		EXPECT_EQ(s->mEnablePhantom(false), 0);
		EXPECT_THAT(r.chip->writesSince(mark),
			    ElementsAre(DspWordWrite{kMute, 0}, DspWordWrite{kPreGain, gainWord(24, false)},
					DspWordWrite{kMute, restored}));
		EXPECT_EQ(line(kPhantom), "0");

		// Leaving microphone mode switches phantom power off behind the
		// mute first.
		s->mEnablePhantom(true);
		mark = r.chip->mark();
		EXPECT_EQ(s->mSetMode(MixerInputChannel::kModeLine), 0);
		// The first three writes are the phantom-off sequence, which brings back the 24 dB of
		// microphone mode; the last is line mode's own 0 dB, written after the mute word is
		// restored.
		EXPECT_THAT(r.chip->writesSince(mark),
			    ElementsAre(DspWordWrite{kMute, 0}, DspWordWrite{kPreGain, gainWord(24, false)},
					DspWordWrite{kMute, restored}, DspWordWrite{kPreGain, gainWord(0, false)}));
		EXPECT_FALSE(s->mGetPhantomEnable());
		EXPECT_EQ(line(kPhantom), "0");
		EXPECT_EQ(s->mMute()->mGetMute(), muted);
	}
}

}  // namespace
