/*
 * Checks how GainController turns power texts, gains in dB and impedance texts into words on a
 * simulated DSP chip or values of ALSA mixer elements. Each VolumeRig supplies the chip, mixer,
 * clock and log that the controller built after it works on. A DSP channel has an output gain
 * block, set by power and impedance, and a cut block, set by Adjust and Mute; an ALSA channel puts
 * both into one element value. Tests take a mark on the chip before an action and compare the
 * words written after it. Faded changes run asynchronously and must be waited for first.
 */
#include "GainController.h"
#include "VolumeRig.h"

#include "zeltadsp/ChannelVolume.h"
#include "zeltadsp/DeviceVolBase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace std::chrono_literals;

namespace {

// Builds the controller with its standard output kept out of the test's.
std::unique_ptr<GainController> quietController(const std::string& type)
{
	// Google Test allows one stdout capture at a time, so a caller must not be capturing when it
	// calls this.
	testing::internal::CaptureStdout();
	auto gc = std::make_unique<GainController>(type);
	testing::internal::GetCapturedStdout();
	return gc;
}

// Adjust returns before its writes are done, so tests call this before they look at the chip or
// the mixer. Channels count from 1 and the vector from 0; the channel must exist, since nothing is
// checked here.
void waitForFades(GainController& gc, unsigned channel)
{
	gc.GetVolumeSet()->channels[channel - 1]->mWaitForFades();
}

// Doubling the watts adds 3 dB, which is 6 units on an ALSA element: kr-voip has 113 for 1/8 W,
// 125 for 1/2 W and 131 for 1 W. On kr-m730v2 the same steps are in dB: -9 for 1/2 W, -6 for 1 W
// and 3 for 8 W. Amplifiers add the step to a base: on channel 3 of KR-QD250 the base is 6, so a
// step of 3 gives 9.
TEST(GainController, OutputPowerTextsReachTheChipAndTheMixer)
{
	const bool dsp = true, alsa = false;
	const struct {
		const char* type;
		const char* board;
		std::map<uint32_t, int> inputs;
		unsigned channel;
		const char* text;
		bool onChip;        // DSP channel (gain block) or ALSA element
		uint16_t gainBlock;  // DSP only
		std::optional<int> written;  // dB written to the gain block; none: nothing written
		int level;                   // GetOutVolumeGain afterwards
		const char* out;             // standard output
	} cases[] = {
		// Network speakers: raw element values on the first generation, dB after.
		{"kr-voip", "", {}, 1, "1/8", alsa, 0, {}, 113, ""},
		{"kr-voip", "", {}, 1, "1", alsa, 0, {}, 131, ""},
		{"kr-voip", "", {}, 1, "8", alsa, 0, {}, 149, ""},
		{"kr-voip", "", {}, 1, "16", alsa, 0, {}, 125,
		 "SetOutputPower: cannot set power to 16 - setting to default power of 1/2 Watt\n"},
		{"kr-m730v2", "", {}, 1, "1", dsp, 65, -6, -6, ""},
		{"kr-m730v2", "", {}, 1, "8", dsp, 65, 3, 3, ""},
		{"kr-m730v2", "", {}, 1, "32", dsp, 65, -9, -9,
		 "SetOutputPower: cannot set power to 32 - setting to default power of 1/2 Watt\n"},
		{"kr-m730v3", "", {}, 1, "1/4", dsp, 65, -12, -12, ""},
		{"kr-obx07", "", {}, 1, "1", dsp, 175, 0, 0, ""},
		{"kr-obx07", "", {}, 1, "2", dsp, 175, 3, 3, ""},
		{"kr-obx07", "", {}, 1, "4", dsp, 175, 0, 0, ""},
		{"kr-zr12p", "", {}, 1, "2", alsa, 0, {}, 137, ""},
		{"kr-zr12pv", "", {}, 1, "16", alsa, 0, {}, 125,
		 "SetOutputPower: cannot set power to 16 - setting to default power of 1/2 Watt\n"},
		// Horn speaker: dB steps as raw values, one element channel each.
		{"kr-hbx", "", {}, 1, "3", alsa, 0, {}, 168, "Setting output power to 3 dB for channel 1\n"},
		{"kr-hbx", "", {}, 2, "-6", alsa, 0, {}, 114, "Setting output power to -6 dB for channel 2\n"},
		{"kr-hbx", "", {}, 1, "7", alsa, 0, {}, 150,
		 "Setting output power to 7 dB for channel 1\n"
		 "SetOutputPower: cannot set power to 7 dB - setting to default power of 0dB\n"},
		// Network amplifiers: 16 W and 32 W only where the model has them.
		{"kr-zr25p2", "", {}, 1, "16", dsp, 150, 21, 21, ""},
		{"kr-zr25p2", "", {}, 1, "32", dsp, 150, 9, 9,
		 "SetOutputPower: cannot set power to 32 - setting to default power of 1/2 Watt\n"},
		{"kr-zr45p3", "", {}, 1, "32", dsp, 195, 0, 0, ""},
		{"kr-lnk25p2", "", {{64, 0}}, 1, "16", dsp, 199, 21, 21, ""},
		{"kr-lnk25p2", "", {}, 1, "32", dsp, 199, 9, 9, ""},
		{"kr-rkt07", "", {}, 1, "1/2", dsp, 268, 9, 9, ""},
		// Line channels take no watts: the level stays.
		{"kr-zr450p", "", {}, 1, "1", dsp, 242, {}, -3, ""},
		// Mixer: line volts.
		{"kr-mix", "", {}, 1, "3", dsp, 1844, 0, 0, "Setting output power to 3 volts for line-out \n"},
		{"kr-mix", "", {}, 1, "5", dsp, 1844, 0, 0,
		 "Setting output power to 5 volts for line-out \n"
		 "SetOutputPower: cannot set power to 5 - setting to default power of 2V\n"},
		// Amplifiers: dB steps around the model's base.
		{"KR-TW250", "KR-TW250", {{45, 0}}, 1, "0", dsp, 2313, 8, 8,
		 "Setting output power to 0 dB for channel 1\n"},
		{"KR-TW250", "KR-TW250", {{45, 0}}, 2, "7", dsp, 2314, 8, 8,
		 "Setting output power to 7 dB for channel 2\n"
		 "SetOutputPower: cannot set power to 7 dB - setting to default power of 0dB\n"},
		{"KR-QD250", "KR-QD250", {}, 3, "3", dsp, 2311, 9, 9, "Setting output power to 3 dB for channel 3\n"},
		{"KR-QD100-G2", "KR-QD100-G2", {}, 4, "-2", dsp, 2376, 4, 4,
		 "Setting output power to -2 dB for channel 4\n"},
		{"KR-PW500", "KR-PW500", {}, 2, "-6", dsp, 2335, 1, 1, "Setting output power to -6 dB for channel 2\n"},
		{"KR-PW500", "KR-PW500", {}, 1, "0", dsp, 2334, {}, -9, "Setting output power to 0 dB for channel 1\n"},
	};
	int row = 0;
	for (const auto& c : cases) {
		SCOPED_TRACE("row " + std::to_string(row++) + " " + c.type + " '" + c.text + "'");
		VolumeRig rig(c.board, c.inputs);
		auto gc = quietController(c.type);
		// Taken after the construction, so that the words the constructor writes do not count.
		const uint64_t mark = rig.chip.chip->mark();
		testing::internal::CaptureStdout();
		gc->SetOutputPower(c.text, c.channel);
		EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
		EXPECT_EQ(gc->GetOutVolumeGain(c.channel), c.level);
		if (c.onChip) {
			// Stays empty for rows without `written`, which then demands that the block was not
			// touched at all, as for the line channel that keeps its -3.
			std::vector<uint32_t> expected;
			if (c.written)
				// The speakers' 1701 programs keep their blocks below 1000.
				expected.push_back(gainWord(*c.written, c.gainBlock < 1000));
			EXPECT_EQ(rig.chip.wordsAt(c.gainBlock, mark), expected);
		} else {
			// The element learns the level at the next open: level + 2 per dB.
			gc->AdjustSync(-3, c.channel);
			// For the first row the level is 113, and a gain of -3 dB takes off 6 units, so the
			// element must read 107. AdjustSync has written by the time it returns, so there is no
			// wait.
			EXPECT_EQ(rig.pcm(static_cast<int>(c.channel) - 1), c.level - 6);
		}
	}
}

// Every type is built on the same board text here, so the number of channels and their blocks
// follow from the type given to the constructor.
TEST(GainController, BuildsTheDevicesChannelsClosedAndMuted)
{
	const struct {
		const char* type;
		unsigned channels;
		std::vector<uint16_t> cutBlocks;  // DSP channels; empty for ALSA sets
		bool is1701;
	} cases[] = {
		{"kr-voip", 1, {}, true},
		{"kr-m730v2", 1, {89}, true},
		{"kr-m730v3", 1, {89}, true},
		{"kr-obx07", 1, {194}, true},
		{"kr-hbx", 2, {}, true},
		{"kr-zr12p", 1, {}, true},
		{"kr-mix", 1, {1083}, false},
		{"KR-TW050", 2, {1562, 1559}, false},
		{"KR-TW250-G2", 2, {1586, 1583}, false},
		{"KR-QD250", 4, {1562, 1559, 1556, 1553}, false},
		{"KR-QD050-G2", 4, {1586, 1583, 1580, 1577}, false},
		{"kr-zr25p2", 1, {151}, true},
		{"KR-PW200", 2, {1080, 1077}, false},
		{"kr-zr450p", 2, {231, 230}, true},
		{"kr-zr45p3", 1, {189}, true},
		{"kr-lnk25p2", 1, {193}, true},
		{"kr-rkt07", 1, {262}, true},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.type);
		VolumeRig rig("KR-TW250");
		// Taken before the construction this time, because the words the constructor writes are
		// what is checked.
		const uint64_t mark = rig.chip.chip->mark();
		auto gc = quietController(c.type);
		ASSERT_EQ(gc->GetNumChannels(), c.channels);
		for (unsigned n = 1; n <= c.channels; ++n) {
			EXPECT_FALSE(gc->IsChannelOpen(n)) << n;
			// The effective gain is the output level plus the cut, so the difference leaves the
			// cut alone: -144 dB, the muted value, whatever level the model starts with.
			EXPECT_EQ(gc->GetEffectiveGain(n) - gc->GetOutVolumeGain(n), -144) << n;
			EXPECT_TRUE(rig.log.has(KorvaneLogLevel::INFO, "Muting output for channel " + std::to_string(n)));
		}
		// Exactly one word per cut block is expected, so a channel that was opened or muted twice
		// on the way would fail.
		for (uint16_t cut : c.cutBlocks)
			EXPECT_EQ(rig.chip.wordsAt(cut, mark), gainWords({-144}, c.is1701)) << cut;
		// ALSA sets have no cut block; muted means that the element itself is at 0, one element
		// channel for each output.
		if (c.cutBlocks.empty()) {
			for (unsigned n = 0; n < c.channels; ++n)
				EXPECT_EQ(rig.pcm(static_cast<int>(n)), 0);
			// The line driver is set up once per set.
			EXPECT_EQ(rig.mixer.values("default", "LO Driver Gain"), std::vector<long>{6});
		}
	}
}

TEST(GainController, SpeakerSetsDriveTheirGainSelectLines)
{
	// The files are compared as exact text: kr-obx07 writes its 1 with a newline after it, the
	// other types write the bare digit.
	const struct {
		const char* type;
		const char* line115;
		const char* line116;
		const char* model;
	} cases[] = {
		{"kr-voip", "1", "0", "M730V1"},  {"kr-m730v2", "0", "0", "M730V2"}, {"kr-m730v3", "0", "0", "M730V3"},
		{"kr-hbx", "0", "0", ""},         {"kr-zr12p", "1", "0", ""},        {"kr-obx07", "1\n", "1\n", "OBX7"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.type);
		VolumeRig rig("board");
		auto gc = quietController(c.type);
		EXPECT_EQ(rig.chip.lineFile(115, "value"), c.line115);
		EXPECT_EQ(rig.chip.lineFile(116, "value"), c.line116);
		EXPECT_EQ(gc->GetVolumeSet()->_sDeviceType, c.model);
	}
}

// One controller has no volume set at all and the other has two channels, so 0 lies below the
// range and 3 is the first number past its end. Every call must return quietly, and the getters
// must answer closed and 0.
TEST(GainController, UnknownDevicesAndMissingChannelsAreIgnored)
{
	VolumeRig rig;
	auto none = quietController("kr-nothing");
	EXPECT_TRUE(rig.log.has(KorvaneLogLevel::WARNING, "GainController: Adjust Unknown device"));
	EXPECT_EQ(none->GetNumChannels(), 0u);
	EXPECT_EQ(none->GetVolumeSet(), nullptr);

	auto hbx = quietController("kr-hbx");
	// Counted once both controllers exist, since building them logs and writes to the mixer as
	// well.
	const size_t lines = rig.log.lines().size();
	const size_t mixerWrites = rig.mixer.writes().size();
	testing::internal::CaptureStdout();
	for (GainController* gc : {none.get(), hbx.get()}) {
		for (unsigned ch : {0u, 3u, 25u, 1000u}) {
			gc->Adjust(-10, ch, 50);
			gc->AdjustSync(-10, ch);
			gc->Mute(ch);
			gc->SetOutputPower("1", ch);
			EXPECT_FALSE(gc->IsChannelOpen(ch));
			EXPECT_EQ(gc->GetOutVolumeGain(ch), 0);
		}
	}
	// Only the device type check of the impedance speaks.
	hbx->SetImpedance("LOW", 5);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot set impedance for this device type\n");
	EXPECT_EQ(rig.log.lines().size(), lines);
	EXPECT_EQ(rig.mixer.writes().size(), mixerWrites);
}

// Follows one channel through a chain of requests in which each step relies on the gain the step
// before left recorded, so their order matters.
TEST(GainController, AdjustSkipsRepeatsOnlyWithoutFadeAndNeverPlaysAboveZero)
{
	VolumeRig rig;
	auto gc = quietController("kr-m730v2");
	const bool is1701 = true;
	const uint16_t cut = 89;

	// A faded open ramps 23 dB in 1 dB steps, ms / 23 apart.
	uint64_t mark = rig.chip.chip->mark();
	gc->Adjust(-20, 1, 50);
	waitForFades(*gc, 1);
	// The ramp starts 23 dB below the target: -20 - 23 = -43. With the target itself that makes 24
	// words and 23 pauses between them, each of 50 / 23 = 2 ms in whole milliseconds.
	std::vector<int> ramp = dbRange(-43, -21);
	ramp.push_back(-20);
	EXPECT_EQ(rig.chip.wordsAt(cut, mark), gainWords(ramp, is1701));
	EXPECT_EQ(rig.clock.sleeps(), std::vector<platform::Clock::Duration>(23, 2ms));
	EXPECT_TRUE(gc->IsChannelOpen(1));
	EXPECT_TRUE(rig.log.has(KorvaneLogLevel::INFO, "Adjusting gain (async) to -20 for channel 1  (fade: 50 ms)"));

	// The same gain with a fade runs again; without one it is skipped.
	mark = rig.chip.chip->mark();
	gc->Adjust(-20, 1, 50);
	waitForFades(*gc, 1);
	// The channel is already at -20, yet the whole ramp of 24 words is played again from -43.
	EXPECT_EQ(rig.chip.wordsAt(cut, mark).size(), 24u);
	mark = rig.chip.chip->mark();
	gc->Adjust(-20, 1, 0);
	waitForFades(*gc, 1);
	EXPECT_TRUE(rig.chip.wordsAt(cut, mark).empty());
	EXPECT_TRUE(rig.log.has(KorvaneLogLevel::WARNING, "Gain -20 is already set for channel 1"));

	// Above 0 dB: 0 dB is played, the request recorded as asked.
	mark = rig.chip.chip->mark();
	gc->Adjust(3, 1, 0);
	waitForFades(*gc, 1);
	EXPECT_EQ(rig.chip.wordsAt(cut, mark), gainWords({0}, is1701));
	EXPECT_TRUE(rig.log.has(KorvaneLogLevel::ERROR, "Gain is > 0 - SIP.config is outdated"));
	// The chip got 0 dB, but the record holds the 3 that was asked for. That is why a second
	// request for 3 counts as a repeat below, and why a request for 0 does not, although the chip
	// already plays 0 dB.
	EXPECT_EQ(gc->GetEffectiveGain(1), gc->GetOutVolumeGain(1) + 3);
	mark = rig.chip.chip->mark();
	gc->AdjustSync(3, 1);
	EXPECT_TRUE(rig.chip.wordsAt(cut, mark).empty());
	EXPECT_TRUE(rig.log.has(KorvaneLogLevel::WARNING, "Gain 3 is already set for channel 1"));

	// A request of 0 dB after the positive one is applied again.
	mark = rig.chip.chip->mark();
	gc->AdjustSync(0, 1);
	EXPECT_EQ(rig.chip.wordsAt(cut, mark), gainWords({0}, is1701));
	EXPECT_TRUE(rig.log.has(KorvaneLogLevel::INFO, "Adjusting gain (sync) to 0 for channel 1  (fade: 0 ms)"));

	// Muting closes at once and is recorded.
	mark = rig.chip.chip->mark();
	gc->Mute(1);
	// Read without waiting, since Mute has written its word by the time it returns, with no ramp
	// down.
	EXPECT_EQ(rig.chip.wordsAt(cut, mark), gainWords({-144}, is1701));
	EXPECT_FALSE(gc->IsChannelOpen(1));
	EXPECT_EQ(gc->GetEffectiveGain(1), gc->GetOutVolumeGain(1) - 144);
}

// The same ramp as on the chip, at 2 units per dB. The target of 113 is the output level of 125
// less 12 for -6 dB, and the start lies 46 units below it, at 67. The 24 values leave 23 pauses of
// 100 / 23 = 4 ms in whole milliseconds.
TEST(GainController, AlsaChannelsFadeTwoElementUnitsPerDb)
{
	VolumeRig rig;
	auto gc = quietController("kr-voip");
	// Drops what the constructor wrote, so that the list below holds the fade alone.
	rig.mixer.clearWrites();
	gc->Adjust(-6, 1, 100);
	waitForFades(*gc, 1);
	std::vector<long> expected;
	for (long v = 67; v <= 111; v += 2)
		expected.push_back(v);
	expected.push_back(113);
	EXPECT_EQ(rig.mixer.values("default", "PCM"), expected);
	EXPECT_EQ(rig.clock.sleeps(), std::vector<platform::Clock::Duration>(23, 4ms));
	gc->Mute(1);
	// Muting sets the element to 0 outright; the 2 units per dB are not applied to -144 here.
	EXPECT_EQ(rig.pcm(), 0);
}

// Low impedance is chosen by the text in all capitals or all small letters; "Low" matches neither
// and gets the high impedance level.
TEST(GainController, ImpedanceTextsChooseTheLoadOnAmplifiersOnly)
{
	const struct {
		const char* text;
		int dB;  // bridged TW250 at step 0 dB: high impedance 8, low 6
	} cases[] = {{"LOW", 6}, {"low", 6}, {"Low", 8}, {"HIGH", 8}, {"", 8}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.text);
		VolumeRig rig("KR-TW250", {{45, 0}});
		auto gc = quietController("KR-TW250");
		testing::internal::CaptureStdout();
		// Puts the channel at step 0 dB, from which the table's levels are counted. The mark comes
		// after it, because this call writes to the same gain block.
		gc->SetOutputPower("0", 1);
		const uint64_t mark = rig.chip.chip->mark();
		// Changing the load writes the output gain again at once, without another SetOutputPower.
		// The word is written even when the level does not change, as for "HIGH", where 8 follows
		// 8.
		gc->SetImpedance(c.text, 1);
		testing::internal::GetCapturedStdout();
		EXPECT_EQ(rig.chip.wordsAt(2313, mark), gainWords({c.dB}, false));
	}
}

}  // namespace
