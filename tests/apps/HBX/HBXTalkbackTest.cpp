/*
 * Checks the talkback path of the station bridge: the listener process of each channel, the
 * talkback relays, and the mixer's gain and mute settings. Fakes stand in for the kept processes
 * and the mixer and record each start, stop and setting in order, so no process runs and no sound
 * card is touched. The relays are plain files under a temporary root, and the tests read back what
 * was written there.
 */
#include "HBXTalkback.h"

#include <gtest/gtest.h>

#include <map>

#include "support/TempRoot.h"

namespace {

// The processes the unit keeps, as the talkback path uses them.
struct FakeProcesses : KeptProcesses {
	std::vector<std::pair<std::vector<std::string>, std::string>> started;  // argv, pid file
	std::vector<std::pair<std::string, std::string>> stopped;               // pid file, tool
	pid_t next = 4000;

	pid_t start(const std::vector<std::string>& argv, const std::string& pidFile) override
	{
		started.emplace_back(argv, pidFile);
		// Hands out 4000, 4001 and so on; no process stands behind these numbers.
		return next++;
	}
	bool ended(pid_t, int&) override { return false; }
	void stop(const std::string& pidFile, const std::string& tool) override { stopped.emplace_back(pidFile, tool); }
	void stopAll() override {}
};

struct FakeMixer : HBXTalkback::Mixer {
	std::vector<std::string> calls;
	bool setSwitch(const std::string& card, const std::string& element, bool on) override
	{
		// One string per call, such as "default/ADCFGA Right Mute=0", lets a test compare settings
		// and their order in one go.
		calls.push_back(card + "/" + element + "=" + (on ? "1" : "0"));
		return true;
	}
	bool setDb(const std::string& card, const std::string& element, int ch, long centiDb) override
	{
		calls.push_back(card + "/" + element + "[" + std::to_string(ch) + "]=" + std::to_string(centiDb));
		return true;
	}
};

struct HBXTalkbackTest : ::testing::Test {
	testsupport::TempRoot root;
	FakeProcesses procs;
	FakeMixer mixer;
	HBXTalkback tb{procs, mixer};

	void SetUp() override
	{
		// The relay files must exist beforehand, since a missing one makes the relay write fail.
		// Their empty content also shows later whether a relay was touched.
		root.write(HBXTalkback::RelayPath(1), "");
		root.write(HBXTalkback::RelayPath(2), "");
		root.mkdir("/run");
	}
};

TEST_F(HBXTalkbackTest, ListenerCommandLines)
{
	// The channel picks the capture device and the -G value, 69 here and 67 for channel 2; the
	// other two arguments are passed through as the -T and -H values.
	EXPECT_EQ(HBXTalkback::ListenerCommand(1, "-40", "50"),
		  (std::vector<std::string>{"/usr/local/bin/Duplex", "-D", "loop_record_ch1", "-G", "69", "-T", "-40", "-H",
					    "50"}));
	const std::vector<std::string> two{"/usr/local/bin/Duplex", "-D", "loop_record_ch2", "-G", "67", "-T", "-35",
					   "-H", "80"};
	EXPECT_EQ(HBXTalkback::ListenerCommand(2, "-35", "80"), two);
	EXPECT_EQ(HBXTalkback::ListenerCommand(7, "-35", "80"), two) << "any other channel takes channel 2's values";
}

TEST_F(HBXTalkbackTest, RelayWrites)
{
	struct Case {
		unsigned channel, mode;
		bool ok;
	};
	// Only channels 1 and 2 with modes 0 and 1 are accepted: {3, 1} fails on the channel, {1, 2}
	// on the mode.
	const Case cases[] = {{1, 1, true}, {2, 0, true}, {3, 1, false}, {0, 0, false}, {1, 2, false}};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::to_string(c.channel) + "/" + std::to_string(c.mode));
		// "x" is no valid mode, so a file still holding it was not written. For {2, 0} relay 2
		// must read "0" and relay 1 still "x"; a refused call must leave both at "x".
		root.write(HBXTalkback::RelayPath(1), "x");
		root.write(HBXTalkback::RelayPath(2), "x");
		EXPECT_EQ(tb.SetTalkbackRelay(c.channel, c.mode), c.ok);
		for (unsigned ch = 1; ch <= 2; ++ch)
			EXPECT_EQ(root.read(HBXTalkback::RelayPath(ch)),
				  c.ok && ch == c.channel ? std::to_string(c.mode) : "x");
	}
}

TEST_F(HBXTalkbackTest, MissingRelayFileIsReportedAsFailure)
{
	// The newer root takes the place of the fixture's, and it has no relay files.
	testsupport::TempRoot empty;
	EXPECT_FALSE(tb.SetTalkbackRelay(1, 1));
}

// Each channel's listener is kept under its own pid file; a stop of either
// channel ends both recorded listeners (which one is ours is the kept
// processes' to tell) and closes that channel's relay.
TEST_F(HBXTalkbackTest, StopEndsBothRecordedListeners)
{
	tb.StartLoopbackListener(1, "-40", "50");
	tb.StartLoopbackListener(2, "-40", "50");
	ASSERT_EQ(procs.started.size(), 2u);
	EXPECT_EQ(procs.started[0].first, HBXTalkback::ListenerCommand(1, "-40", "50"));
	EXPECT_EQ(procs.started[0].second, HBXTalkback::PidPath(1));
	EXPECT_EQ(procs.started[1].second, HBXTalkback::PidPath(2));

	tb.StopLoopbackListener(1);
	// The order counts too: channel 1's pid file comes first. The tool's path goes along with each
	// pid file.
	const std::vector<std::pair<std::string, std::string>> both = {{HBXTalkback::PidPath(1), "/usr/local/bin/Duplex"},
								      {HBXTalkback::PidPath(2), "/usr/local/bin/Duplex"}};
	EXPECT_EQ(procs.stopped, both);
	EXPECT_EQ(root.read(HBXTalkback::RelayPath(1)), "1");
	// Still the empty content from SetUp: neither starting channel 2's listener nor ending it
	// through channel 1's stop writes this relay.
	EXPECT_EQ(root.read(HBXTalkback::RelayPath(2)), "");
}

TEST_F(HBXTalkbackTest, TalkbackGainRange)
{
	struct Case {
		int db;
		long centi;
	};
	// Within -12 to 20 dB the value is multiplied by 100, so 6 gives 600. Outside it the result is
	// 0 dB and not the nearest limit: 21 gives 0, not 2000.
	const Case cases[] = {{20, 2000}, {-12, -1200}, {21, 0}, {-13, 0}, {0, 0}, {6, 600}};
	for (const Case& c : cases)
		EXPECT_EQ(HBXTalkback::TalkbackGainCentiDb(c.db), c.centi) << c.db;
	tb.ApplyTalkbackGain(6, 1);
	tb.ApplyTalkbackGain(21, 2);
	// The mixer's index runs against the bridge's channel: channel 1 sets index 1, channel 2 sets
	// index 0. The 21 dB asked for on channel 2 arrives as 0.
	EXPECT_EQ(mixer.calls, (std::vector<std::string>{"default/ADC Level[1]=600", "default/ADC Level[0]=0"}));
}

TEST_F(HBXTalkbackTest, MicMuteElements)
{
	// Channel 1 is the right input and channel 2 the left. The switch is the mute itself, so
	// turning the mute off writes 0.
	tb.ALSAMicMuteOff(1);
	tb.ALSAMicMuteOff(2);
	tb.ALSAMicMuteOn(1);
	EXPECT_EQ(mixer.calls, (std::vector<std::string>{"default/ADCFGA Right Mute=0", "default/ADCFGA Left Mute=0",
							 "default/ADCFGA Right Mute=1"}));
}

}  // namespace
