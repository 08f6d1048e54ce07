#include "HBXTalkback.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <map>

#include "support/TempRoot.h"

namespace {

struct FakeProcesses : HBXTalkback::Processes {
	std::vector<std::vector<std::string>> started;
	std::map<pid_t, std::string> table;  // pid -> executable name
	std::vector<std::pair<pid_t, int>> kills;
	pid_t next = 4000;

	pid_t start(const std::vector<std::string>& argv) override
	{
		started.push_back(argv);
		table[next] = "Duplex";
		return next++;
	}
	bool runs(pid_t pid, const std::string& name) override
	{
		auto it = table.find(pid);
		return it != table.end() && it->second == name;
	}
	int kill(pid_t pid, int sig) override
	{
		kills.emplace_back(pid, sig);
		table.erase(pid);
		return 0;
	}
};

struct FakeMixer : HBXTalkback::Mixer {
	std::vector<std::string> calls;
	bool setSwitch(const std::string& card, const std::string& element, bool on) override
	{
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
		root.write(HBXTalkback::RelayPath(1), "");
		root.write(HBXTalkback::RelayPath(2), "");
		root.mkdir("/run");
	}
};

TEST_F(HBXTalkbackTest, ListenerCommandLines)
{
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
	const Case cases[] = {{1, 1, true}, {2, 0, true}, {3, 1, false}, {0, 0, false}, {1, 2, false}};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::to_string(c.channel) + "/" + std::to_string(c.mode));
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
	testsupport::TempRoot empty;
	EXPECT_FALSE(tb.SetTalkbackRelay(1, 1));
}

TEST_F(HBXTalkbackTest, StopKillsBothRecordedListenersOnly)
{
	tb.StartLoopbackListener(1, "-40", "50");
	tb.StartLoopbackListener(2, "-40", "50");
	ASSERT_EQ(procs.started.size(), 2u);
	EXPECT_EQ(root.read(HBXTalkback::PidPath(1)), "4000\n");
	procs.table[999] = "Duplex";  // someone else's listener, not ours

	tb.StopLoopbackListener(1);
	EXPECT_EQ(procs.kills, (std::vector<std::pair<pid_t, int>>{{4000, SIGKILL}, {4001, SIGKILL}}));
	EXPECT_EQ(root.read(HBXTalkback::RelayPath(1)), "1");
	EXPECT_FALSE(root.exists(HBXTalkback::PidPath(1)));
	EXPECT_FALSE(root.exists(HBXTalkback::PidPath(2)));
}

TEST_F(HBXTalkbackTest, ReusedPidIsNotKilled)
{
	tb.StartLoopbackListener(1, "-40", "50");
	procs.table[4000] = "sshd";
	tb.StopLoopbackListener(1);
	EXPECT_TRUE(procs.kills.empty());
}

TEST_F(HBXTalkbackTest, TalkbackGainRange)
{
	struct Case {
		int db;
		long centi;
	};
	const Case cases[] = {{20, 2000}, {-12, -1200}, {21, 0}, {-13, 0}, {0, 0}, {6, 600}};
	for (const Case& c : cases)
		EXPECT_EQ(HBXTalkback::TalkbackGainCentiDb(c.db), c.centi) << c.db;
	tb.ApplyTalkbackGain(6, 1);
	tb.ApplyTalkbackGain(21, 2);
	EXPECT_EQ(mixer.calls, (std::vector<std::string>{"default/ADC Level[1]=600", "default/ADC Level[0]=0"}));
}

TEST_F(HBXTalkbackTest, MicMuteElements)
{
	tb.ALSAMicMuteOff(1);
	tb.ALSAMicMuteOff(2);
	tb.ALSAMicMuteOn(1);
	EXPECT_EQ(mixer.calls, (std::vector<std::string>{"default/ADCFGA Right Mute=0", "default/ADCFGA Left Mute=0",
							 "default/ADCFGA Right Mute=1"}));
}

TEST(HBXTalkbackSystem, StartReturnsWithoutWaitingForTheListener)
{
	testsupport::TempRoot root;
	root.write("/usr/local/bin/Duplex", "#!/bin/sh\nexec sleep 30\n", 0755);
	pid_t pid = HBXTalkback::systemProcesses().start({"/usr/local/bin/Duplex", "-D", "x"});
	ASSERT_GT(pid, 0);
	EXPECT_EQ(::kill(pid, 0), 0) << "the listener runs on after start returned";
	::kill(pid, SIGKILL);
}

}  // namespace
