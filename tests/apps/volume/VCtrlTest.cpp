/*
 * Checks how VCtrl turns a requested volume, fade and priority into gain writes on a simulated
 * chip, and how position, base volume and slider feed into it. Tests that play sound build a
 * Speaker, mark the chip, act, and compare the cut block's words written since the mark. The
 * position and slider tests pass null pointers instead, so they exercise VCtrl's own state. The
 * channel table is global, which is why TableScope puts it back after each case.
 */
#include "GainController.h"
#include "KorvaneConfiguration.h"
#include "VCtrl.h"
#include "VolumeRig.h"
#include "media/MulticastTable.h"

#include "zeltadsp/ChannelVolume.h"
#include "zeltadsp/DeviceVolBase.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <optional>

using namespace std::chrono_literals;

namespace {

constexpr uint16_t kCut = 89;  // cut block of the speaker's one channel

// Keeps the channel table as the test found it.
class TableScope {
public:
	explicit TableScope(const std::vector<int>& volumes) : saved_(g_krv_mc_cfg)
	{
		// The copy in saved_ is taken before this clear. Rows follow the order of the list, so its
		// first volume becomes row 0.
		g_krv_mc_cfg.clear();
		for (int v : volumes) {
			s_multicast_channel_cfg row;
			row.volume = v;
			g_krv_mc_cfg.push_back(row);
		}
	}
	~TableScope() { g_krv_mc_cfg = saved_; }

private:
	std::vector<s_multicast_channel_cfg> saved_;
};

// A speaker with one account in its configuration.
struct Speaker {
	Speaker()
	{
		// The file must exist before KorvaneConfiguration is built on its path. Stdout is captured
		// while the configuration and gain controller start, which keeps their prints out of the
		// test output.
		rig.chip.root.write("/etc/korvane/SIP.config",
				    "ACCOUNT_ID=sip:100@pbx\nLOCAL_PORT=5060\nACCOUNT_USERNAME=100\n"
				    "ACCOUNT_PASSWORD=x\nINTERCOM_VOLUME=-21\nTALKBACK_GAIN=0\nDAY_CALLIN_LEVEL=3\n"
				    "NIGHT_CALLIN_LEVEL=3\nPORT_TYPE=SPEAKER\n");
		testing::internal::CaptureStdout();
		configuration = std::make_unique<KorvaneConfiguration>("/etc/korvane/SIP.config");
		configuration->ReadAccountConfigurationItems();
		gain = std::make_unique<GainController>("kr-m730v2");
		testing::internal::GetCapturedStdout();
		vctrl = std::make_unique<VCtrl>(gain.get(), configuration.get());
	}
	// Entry 0 of the volume set is the channel that the other calls number 1.
	void waitForFades() { gain->GetVolumeSet()->channels[0]->mWaitForFades(); }

	// Members are destroyed in reverse order: vctrl goes before the gain and configuration it was
	// given as plain pointers, and the rig outlives them all.
	VolumeRig rig;
	std::unique_ptr<KorvaneConfiguration> configuration;
	std::unique_ptr<GainController> gain;
	std::unique_ptr<VCtrl> vctrl;
};

TEST(VCtrl, PriorityDecidesBetweenPositionAndFixedEmergencyVolumes)
{
	// Each position below 8 takes off 3 dB: position 5 gives -9, so -10 plays at -19. Priorities 1
	// and 2 skip that offset and the requested volume: 2 plays table row 0, 1 the configured
	// intercom volume, and the volume played becomes the new base. Without a row 0, priority 2
	// leaves channel and base alone, while the text "loud" counts as 0 dB.
	const struct {
		const char* name;
		uint8_t position;
		std::vector<int> table;  // channel table volumes, row 0 first
		const char* intercom;
		int volume, fade, priority;
		std::optional<int> played;  // dB the channel ends at; none: untouched
		bool faded;
		int base;  // base volume afterwards (it starts at -20)
	} cases[] = {
		{"intercom scaled by the position", 5, {}, "-21", -10, 0, 3, -19, false, -20},
		{"page at full position, faded", 8, {}, "-21", -6, 50, 5, -6, true, -20},
		{"lowest position", 0, {-3}, "-21", 0, 0, 4, -24, false, -20},
		{"negative fade plays at once", 7, {}, "-21", -10, -5, 3, -13, false, -20},
		{"emergency all-call from table row 0", 0, {-3, -30}, "-21", -10, 50, 2, -3, false, -3},
		{"emergency all-call, empty table", 0, {}, "-21", -10, 50, 2, std::nullopt, false, -20},
		{"emergency intercom from configuration", 2, {-3}, "-7", -10, 50, 1, -7, false, -7},
		{"emergency intercom, not a number", 2, {}, "loud", -10, 50, 1, 0, false, 0},
		{"nothing plays", 3, {-3}, "-7", -10, 0, 99, std::nullopt, false, -20},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		Speaker s;
		TableScope table(c.table);
		s.configuration->SetIntercomVolume(1, c.intercom);
		s.vctrl->SetBaseVolume(-20, 1);
		s.vctrl->SetVolumeControllerPosition(c.position);
		// Sleeps and chip writes made during setup must not count, so both records start afresh
		// just before the update.
		s.rig.clock.clearSleeps();
		const uint64_t mark = s.rig.chip.chip->mark();
		s.vctrl->UpdateVolume(c.volume, c.fade, c.priority);
		// The chip is read only after any fade has ended, else the last steps could be missing.
		s.waitForFades();
		std::vector<int> expected;
		if (c.played) {
			// A fade climbs in 1 dB steps from 23 below the target: for -6 it runs from -29 to -7,
			// then -6 itself, with 23 sleeps between the 24 levels.
			if (c.faded)
				expected = dbRange(*c.played - 23, *c.played - 1);
			expected.push_back(*c.played);
		}
		EXPECT_EQ(s.rig.chip.wordsAt(kCut, mark), gainWords(expected, true));
		EXPECT_EQ(s.rig.clock.sleeps().size(), c.faded ? 23u : 0u);
		EXPECT_EQ(s.gain->IsChannelOpen(1), c.played.has_value());
		EXPECT_EQ(s.vctrl->GetBaseVolume(1), c.base);
	}
}

TEST(VCtrl, PositionsAboveEightAreIgnoredAndChangesAreSeenOnce)
{
	VCtrl v(nullptr, nullptr);
	EXPECT_EQ(v.GetVolumeControllerPosition(), 8);
	EXPECT_FALSE(v.HasChanged());
	// Steps build on each other: 9 and 255 are refused, so position 4 and its offset of (4 - 8) *
	// 3 = -12 stay, and no change is flagged.
	const struct {
		uint8_t set;
		uint8_t position;
		bool changed;
		int offset;
	} steps[] = {
		{4, 4, true, -12}, {4, 4, false, -12}, {9, 4, false, -12}, {255, 4, false, -12},
		{0, 0, true, -24}, {8, 8, true, 0},    {7, 7, true, -3},
	};
	for (const auto& s : steps) {
		v.SetVolumeControllerPosition(s.set);
		EXPECT_EQ(v.GetVolumeControllerPosition(), s.position) << int(s.set);
		EXPECT_EQ(v.HasChanged(), s.changed) << int(s.set);
		EXPECT_EQ(v.CalculateVolumeControllerOffset(), s.offset) << int(s.set);
		EXPECT_EQ(v.ApplyVolumeRules(-10, 3), -10 + s.offset) << int(s.set);
	}
	// A volume at the edge of int does not wrap round to a loud one.
	v.SetVolumeControllerPosition(0);
	// Position 0 would take 24 from INT_MIN + 1, which int cannot hold, so the result stops at
	// INT_MIN.
	EXPECT_EQ(v.ApplyVolumeRules(INT_MIN + 1, 3), INT_MIN);
	// Without a gain controller nothing is played.
	v.UpdateVolume(-10, 0, 3);
	v.Mute(1);
}

TEST(VCtrl, MuteClosesTheChannel)
{
	Speaker s;
	s.vctrl->UpdateVolume(-10, 0, 3);
	// The channel must be open first, or the check after Mute would pass without Mute doing
	// anything.
	ASSERT_TRUE(s.gain->IsChannelOpen(1));
	const uint64_t mark = s.rig.chip.chip->mark();
	s.vctrl->Mute(1);
	EXPECT_FALSE(s.gain->IsChannelOpen(1));
	EXPECT_EQ(s.rig.chip.wordsAt(kCut, mark), gainWords({-144}, true));
}

TEST(VCtrl, SliderGivesWholeValuesInRangeElseTheBaseVolume)
{
	int fds[2];
	// A pipe plays the slider. It is non-blocking so that reading it empty returns at once instead
	// of hanging the test.
	ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
	VCtrl v(nullptr, nullptr);
	v.SetBaseVolume(-30, 1);
	EXPECT_EQ(v.ReadVolumeFromSlider(), -30);  // no slider yet

	v.EnableSlider(fds[0]);
	ASSERT_TRUE(v.IsSliderEnabled());
	// Whole values from -89 to 0 are accepted; -90, 1, half a value or no data give the base of
	// -30. With two values waiting, the first one counts.
	const struct {
		std::vector<int32_t> sent;
		size_t bytes;  // how much of it reaches the pipe
		int read;
	} cases[] = {
		{{0}, 4, 0},       {{-89}, 4, -89}, {{-90}, 4, -30}, {{1}, 4, -30},
		{{-12}, 2, -30},   {{}, 0, -30},    {{-5, -6}, 8, -5},
	};
	for (const auto& c : cases) {
		if (c.bytes) {
			ASSERT_EQ(write(fds[1], c.sent.data(), c.bytes), static_cast<ssize_t>(c.bytes));
		}
		EXPECT_EQ(v.ReadVolumeFromSlider(), c.read) << c.bytes;
		EXPECT_EQ(v.GetBaseVolume(1), -30);
		// Leave nothing behind for the next case.
		char drain[16];
		while (read(fds[0], drain, sizeof drain) > 0) {
		}
	}

	// A valid value is left waiting in the pipe, so getting -30 shows that a disabled slider is
	// not consulted.
	int32_t value = -10;
	ASSERT_EQ(write(fds[1], &value, sizeof value), 4);
	v.DisableSlider();
	EXPECT_FALSE(v.IsSliderEnabled());
	EXPECT_EQ(v.ReadVolumeFromSlider(), -30);
	v.EnableSlider(-1);
	EXPECT_FALSE(v.IsSliderEnabled());
	close(fds[0]);
	close(fds[1]);
}

std::vector<std::string> entries(const std::string& dir)
{
	std::vector<std::string> out;
	if (DIR* d = opendir(dir.c_str())) {
		while (dirent* e = readdir(d))
			if (e->d_name[0] != '.')
				out.push_back(e->d_name);
		closedir(d);
	}
	// readdir promises no order, so sorting makes the list comparable.
	std::sort(out.begin(), out.end());
	return out;
}

TEST(VCtrl, SliderFileIsReplacedWholeOnlyWhileTheSliderIsEnabled)
{
	testsupport::TempRoot root;
	configtest::LogCapture log;
	VCtrl v(nullptr, nullptr);

	// Disabled: nothing written.
	root.mkdir("/etc/korvane");
	EXPECT_FALSE(v.WriteVolumeToSliderFile(-12));
	EXPECT_FALSE(root.exists("/etc/korvane/korvane.volume"));

	int fds[2];
	ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
	v.EnableSlider(fds[0]);
	EXPECT_TRUE(v.WriteVolumeToSliderFile(-12));
	EXPECT_EQ(root.read("/etc/korvane/korvane.volume"), "-12\n");

	// An existing file keeps its mode; no temporary file is left.
	const std::string file = root.path("/etc/korvane/korvane.volume");
	ASSERT_EQ(chmod(file.c_str(), 0640), 0);
	EXPECT_TRUE(v.WriteVolumeToSliderFile(0));
	EXPECT_EQ(root.read("/etc/korvane/korvane.volume"), "0\n");
	struct stat st;
	ASSERT_EQ(stat(file.c_str(), &st), 0);
	// The mask drops the file type bits that st_mode also carries.
	EXPECT_EQ(st.st_mode & 07777, 0640u);
	EXPECT_EQ(entries(root.path("/etc/korvane")), std::vector<std::string>{"korvane.volume"});

	// A folder that cannot take the file: reported, not claimed as written.
	testsupport::TempRoot bare;
	// The slider is still enabled, so false here comes from the failed write, as the log line
	// confirms.
	EXPECT_FALSE(v.WriteVolumeToSliderFile(-3));
	EXPECT_TRUE(log.contains("WriteVolumeToSliderFile: cannot write /etc/korvane/korvane.volume"));
	close(fds[0]);
	close(fds[1]);
}

}  // namespace
