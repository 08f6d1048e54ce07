#include "ToneScheduler.h"

#include <gtest/gtest.h>

#include "media/MulticastTable.h"
#include "platform/Clock.h"
#include "platform/RecordingCommandRunner.h"
#include "support/TempRoot.h"

#include <cstdlib>
#include <ctime>

using namespace std::chrono_literals;

namespace {

// Local wall time of a date and time.
platform::Clock::WallTime at(int y, int mo, int d, int h, int mi, int s)
{
	std::tm tm{};
	tm.tm_year = y - 1900;
	tm.tm_mon = mo - 1;
	tm.tm_mday = d;
	tm.tm_hour = h;
	tm.tm_min = mi;
	tm.tm_sec = s;
	tm.tm_isdst = -1;
	return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

class ToneSchedule : public ::testing::Test {
protected:
	void SetUp() override
	{
		clock.setWall(at(2026, 12, 14, 7, 59, 58));
		g_krv_mc_cfg.clear();
		addChannel("239.0.0.1", "20001", -6, {1, 2});
		addChannel("239.0.0.2", "20002", -12, {3});
		addChannel("239.0.0.2", "20002", -3, {4});
	}
	void TearDown() override { g_krv_mc_cfg.clear(); }

	void addChannel(const char* ip, const char* port, int volume, std::vector<unsigned> ports)
	{
		s_multicast_channel_cfg ch;
		ch.ip_addr = ip;
		ch.port = port;
		ch.volume = volume;
		ch.port_list = std::move(ports);
		g_krv_mc_cfg.push_back(ch);
	}
	bool load(const std::string& text, bool ports = true)
	{
		root.write("/etc/korvane/scheduled_tones", text);
		testing::internal::CaptureStdout();
		bool ok = tones.ReadScheduledTones(ports);
		out = testing::internal::GetCapturedStdout();
		return ok;
	}

	testsupport::TempRoot root;
	platform::FakeClock clock;
	platform::ScopedClock clockGuard{clock};
	platform::RecordingCommandRunner runner;
	platform::ScopedCommandRunner runnerGuard{runner};
	ToneScheduler tones;
	std::string out;
};

}  // namespace

TEST_F(ToneSchedule, LinesYieldOneEntryPerMatchingChannel)
{
	ASSERT_TRUE(load("2026-12-14,08:00:00,239.9.9.9:1,239.0.0.1:20001\n"
			 "\n"
			 "2026-12-14,08:00:01,239.0.0.1:20001,,239.0.0.1:20001,nocolon\n"
			 "2026-12-14,09:00:00,239.0.0.2:20002\n"
			 "2026-12-14,07:00:00,239.0.0.1:20001\n"
			 "2026-12-13,09:00:00,239.0.0.1:20001\n"));
	EXPECT_EQ(runner.calls().at(0).argv, std::vector<std::string>{"/usr/local/bin/cleanup_scheduled_tones"});
	const auto& s = tones.Schedule();
	ASSERT_EQ(s.size(), 5u);
	EXPECT_EQ(s[0].time, "08:00:00");
	EXPECT_EQ(s[0].multicast.ports, std::vector<unsigned>({1, 2}));
	EXPECT_EQ(s[0].multicast.gain, -6);
	EXPECT_EQ(s[1].time, "08:00:01");
	EXPECT_EQ(s[2].time, "08:00:01");  // the same item twice
	EXPECT_EQ(s[3].multicast.gain, -12);  // one entry per matching channel
	EXPECT_EQ(s[4].multicast.gain, -3);
	EXPECT_NE(out.find("Removing old scheduled tone from earlier today 07:00:00"), std::string::npos);
	EXPECT_NE(out.find("Removing old scheduled tone from previous day 2026-12-13"), std::string::npos);

	ToneScheduler other;
	root.write("/etc/korvane/scheduled_tones", "2026-12-14,08:00:00,239.0.0.1:20001\n");
	testing::internal::CaptureStdout();
	ASSERT_TRUE(other.ReadScheduledTones(false));
	testing::internal::GetCapturedStdout();
	EXPECT_TRUE(other.Schedule().at(0).multicast.ports.empty());
}

TEST_F(ToneSchedule, MissingOrEmptyFileLoadsNothing)
{
	testing::internal::CaptureStdout();
	EXPECT_FALSE(tones.ReadScheduledTones(true));
	testing::internal::GetCapturedStdout();
	EXPECT_FALSE(load(""));
	EXPECT_FALSE(tones.TonesScheduled());
}

// Due once, when its second lies between the last check and now: a late
// pass still plays it, and a pass within the same second does not again.
TEST_F(ToneSchedule, TheBackupToneIsDueOnlyWhileUnregistered)
{
	ASSERT_TRUE(load("2026-12-14,08:00:00,239.0.0.1:20001\n"));
	std::vector<unsigned> ports;
	int gain = 0;
	clock.setWall(at(2026, 12, 14, 7, 59, 59));
	EXPECT_FALSE(tones.DueBackupTone("0", ports, gain));
	clock.setWall(at(2026, 12, 14, 8, 0, 0));
	EXPECT_FALSE(tones.DueBackupTone("0", ports, gain));
	// Unregistered within the tone's catch-up: it is still owed.
	ASSERT_TRUE(tones.DueBackupTone("1", ports, gain));
	EXPECT_EQ(gain, -6);
	EXPECT_EQ(ports, std::vector<unsigned>({1, 2}));
	tones.ToneStarted();
	EXPECT_FALSE(tones.DueBackupTone("1", ports, gain));
}

// A tone that came due while the unit was registered, or that a clock jump
// passed, never plays late: hours later the loss of registration plays
// nothing, and the stale entries are dropped.
TEST_F(ToneSchedule, NoStaleToneAfterARegisteredSpellOrAClockJump)
{
	struct Case {
		const char* name;
		bool registeredMeanwhile;
	} cases[] = {{"six registered hours", true}, {"clock jump", false}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		ToneScheduler fresh;
		clock.setWall(at(2026, 12, 14, 7, 0, 0));
		root.write("/etc/korvane/scheduled_tones", "2026-12-14,08:00:00,239.0.0.1:20001\n"
							     "2026-12-14,15:00:00,239.0.0.1:20001\n");
		testing::internal::CaptureStdout();
		ASSERT_TRUE(fresh.ReadScheduledTones(true));
		std::vector<unsigned> ports;
		int gain = 0;
		EXPECT_FALSE(fresh.DueBackupTone("1", ports, gain));
		if (c.registeredMeanwhile) {
			for (int h = 7; h <= 13; ++h) {
				clock.setWall(at(2026, 12, 14, h, 59, 59));
				EXPECT_FALSE(fresh.DueBackupTone("0", ports, gain));
			}
		}
		clock.setWall(at(2026, 12, 14, 14, 0, 0));
		EXPECT_FALSE(fresh.DueBackupTone("1", ports, gain)) << "gain " << gain;
		std::string out = testing::internal::GetCapturedStdout();
		EXPECT_NE(out.find("Removing old scheduled tone from earlier today 08:00:00"), std::string::npos) << out;
		EXPECT_EQ(fresh.GetNumScheduledTones(), 1u) << out;
	}
}

// A tone that the sound device refused is not lost: it is given again on
// the next pass within its catch-up, until it starts.
TEST_F(ToneSchedule, ARefusedToneIsGivenAgainUntilItStarts)
{
	ASSERT_TRUE(load("2026-12-14,08:00:00,239.0.0.1:20001\n"));
	std::vector<unsigned> ports;
	int gain = 0;
	clock.setWall(at(2026, 12, 14, 8, 0, 0));
	ASSERT_TRUE(tones.DueBackupTone("1", ports, gain));
	// Busy: not started. The next pass, a second later, gives it again.
	clock.setWall(at(2026, 12, 14, 8, 0, 1));
	ASSERT_TRUE(tones.DueBackupTone("1", ports, gain));
	tones.ToneStarted();
	EXPECT_FALSE(tones.DueBackupTone("1", ports, gain));
}

TEST_F(ToneSchedule, AnEntryIsDueOnceEvenWhenThePassIsLate)
{
	ASSERT_TRUE(load("2026-12-14,08:00:00,239.0.0.1:20001\n2026-12-14,08:00:01,239.0.0.2:20002\n"));
	std::vector<unsigned> ports;
	int gain = 0;
	clock.setWall(at(2026, 12, 14, 7, 59, 59));
	EXPECT_FALSE(tones.ToneReadyToPlay(ports, gain));
	clock.setWall(at(2026, 12, 14, 8, 0, 0));
	ASSERT_TRUE(tones.ToneReadyToPlay(ports, gain));
	EXPECT_EQ(gain, -6);
	EXPECT_EQ(ports, std::vector<unsigned>({1, 2}));
	tones.ToneStarted();
	EXPECT_FALSE(tones.ToneReadyToPlay(ports, gain)) << "the same second again";
	// The loop stalls past 08:00:01: the second entry is still played.
	clock.setWall(at(2026, 12, 14, 8, 0, 4));
	ASSERT_TRUE(tones.ToneReadyToPlay(ports, gain));
	EXPECT_EQ(gain, -12);
	tones.ToneStarted();
	ASSERT_TRUE(tones.ToneReadyToPlay(ports, gain));
	EXPECT_EQ(gain, -3);
	tones.ToneStarted();
	EXPECT_FALSE(tones.ToneReadyToPlay(ports, gain));
	testing::internal::CaptureStdout();
	tones.RemoveExpiredEntries();
	testing::internal::GetCapturedStdout();
	EXPECT_FALSE(tones.TonesScheduled());
}
