/*
 * Checks the small system services of a unit: its files, FIFOs, timers, LED and network commands,
 * and watchdog messages. Most tests build a fresh unit over a temporary system root and a fake
 * clock, call one service directly, and then look at what it left behind: file contents, recorded
 * commands, captured log output or the clock's list of sleeps. Time moves only when a test moves
 * the fake clock, so hour-long deadlines are tested at their exact edge without waiting.
 */
#include "TestAppliance.h"
#include "FakeSystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KorvaneLogger.h"
#include "platform/Clock.h"
#include "platform/RecordingCommandRunner.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"
#include <cstring>

using namespace std::chrono_literals;
using testsupport::TempRoot;

namespace {

// The unit is declared last and so destroyed first, while the clock it points to and the root it
// works in still exist.
class ApplianceServices : public testing::Test {
protected:
	void SetUp() override
	{
		// The address has to be there before the unit is built: the MAC test reads macAddr with no
		// call in between.
		root.write("/sys/class/net/eth0/address", "00:1a:2b:3c:4d:5e\n");
		root.mkdir("/etc/korvane");
		root.mkdir("/usr/local/bin");
		root.mkdir("/tmp");
		// Several tests find log lines by capturing stdout, which needs a logger that writes to
		// the console at INFO.
		LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(KorvaneLogLevel::INFO));
		app = std::make_unique<TestAppliance>();
		app->SetClock(&clock);
	}

	FakeSystemRoot root;
	platform::FakeClock clock;
	std::unique_ptr<TestAppliance> app;
};

}  // namespace

TEST_F(ApplianceServices, MacAddressComesFromTheInterface)
{
	EXPECT_EQ(app->macAddr, "00:1a:2b:3c:4d:5e");
	EXPECT_EQ(app->macAddrStripped, "001a2b3c4d5e");
}

// Four calls give three commands, because the repeated status 1 is dropped.
TEST_F(ApplianceServices, LedToolRunsOnlyOnAChange)
{
	platform::RecordingCommandRunner rec;
	platform::ScopedCommandRunner guard(rec);
	app->SetLEDStatus(1);
	app->SetLEDStatus(1);
	app->SetLEDStatus(2);
	app->SetLEDStatus(7);
	auto calls = rec.calls();
	ASSERT_EQ(calls.size(), 3u);
	const std::string tool = root.path("/usr/local/bin/led_controller");
	// The whole command line is one string in argv[0], unlike the ip commands further down, which
	// are split into arguments.
	EXPECT_EQ(calls[0].argv[0], tool + " status green on");
	EXPECT_EQ(calls[1].argv[0], tool + " status green on yes");
	EXPECT_EQ(calls[2].argv[0], tool + " status red on yes");
}

TEST_F(ApplianceServices, VolumeSliderFifoHasItsModeAndOwner)
{
	// A regular file left at the path must give way to the FIFO.
	root.write("/usr/local/bin/extChannel", "stale");
	// Nothing holds the other end of the FIFO, so this call must not wait for one.
	int fd = app->InitializeVolumeSlider();
	ASSERT_GE(fd, 0);
	struct stat st;
	ASSERT_EQ(stat(root.path("/usr/local/bin/extChannel").c_str(), &st), 0);
	EXPECT_TRUE(S_ISFIFO(st.st_mode));
	EXPECT_EQ(st.st_mode & 07777, 0770u);
	EXPECT_EQ(st.st_uid, 0u);
	EXPECT_EQ(st.st_gid, 33u);
	close(fd);
}

// The position file is replaced whole: a failed write leaves the old
// position and is reported, and the file keeps its mode.
TEST_F(ApplianceServices, SliderPositionWriteFailureKeepsTheOldFile)
{
	ASSERT_TRUE(app->vctrl_fs_write(5));
	// A mode set by hand shows that the next write carries it over to the new file.
	ASSERT_EQ(chmod(root.path("/etc/korvane/vctrl_vol").c_str(), 0640), 0);
	ASSERT_TRUE(app->vctrl_fs_write(6));
	struct stat st;
	ASSERT_EQ(stat(root.path("/etc/korvane/vctrl_vol").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0640u);

	// No byte may be written: as on a full disk.
	struct rlimit old;
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
	// Writing past the size limit raises SIGXFSZ, which ends the process by default; ignored, the
	// write just fails with an error.
	auto oldHandler = signal(SIGXFSZ, SIG_IGN);
	struct rlimit none = old;
	// Only the soft limit drops, so the process may raise it again afterwards.
	none.rlim_cur = 0;
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
	bool written = app->vctrl_fs_write(3);
	// The limit holds for the whole process, so it is lifted before any check can write output of
	// its own.
	setrlimit(RLIMIT_FSIZE, &old);
	signal(SIGXFSZ, oldHandler);
	EXPECT_FALSE(written);
	EXPECT_EQ(root.read("/etc/korvane/vctrl_vol"), "6");
}

TEST_F(ApplianceServices, SliderPositionRoundTripsAndClamps)
{
	for (uint8_t v = 0; v <= 8; ++v) {
		ASSERT_TRUE(app->vctrl_fs_write(v));
		EXPECT_EQ(root.read("/etc/korvane/vctrl_vol"), std::to_string(v));
		EXPECT_EQ(app->vctrl_fs_read(), v);
	}
	// Values above 8 are stored as 8.
	app->vctrl_fs_write(200);
	EXPECT_EQ(root.read("/etc/korvane/vctrl_vol"), "8");

	// A leading number is read and clamped to 0..8 while the file stays as it was: "12" reads as
	// 8, "-3" as 0. Text with no number reads as 8 and the file is rewritten to "8".
	struct Case {
		const char* content;
		uint8_t expected;
		const char* fileAfter;
	} cases[] = {
		{"12", 8, "12"}, {"-3", 0, "-3"}, {"  5 apples", 5, "  5 apples"},
		{"abc", 8, "8"}, {"", 8, "8"},    {"99999999999999999999", 8, "99999999999999999999"},
	};
	for (const Case& c : cases) {
		root.write("/etc/korvane/vctrl_vol", c.content);
		EXPECT_EQ(app->vctrl_fs_read(), c.expected) << c.content;
		EXPECT_EQ(root.read("/etc/korvane/vctrl_vol"), c.fileAfter) << c.content;
	}
	// A missing file is treated like one without a number: full position, and the file is created.
	unlink(root.path("/etc/korvane/vctrl_vol").c_str());
	EXPECT_EQ(app->vctrl_fs_read(), 8);
	EXPECT_EQ(root.read("/etc/korvane/vctrl_vol"), "8");
}

TEST_F(ApplianceServices, SliderEnableFileIsDeletedAfterAnHour)
{
	EXPECT_FALSE(app->CheckVolumeSliderEnabled());
	root.write("/etc/korvane/slider_enabled", "");
	app->slider().SetEnabled(true);
	// The first check that finds the file starts its hour.
	EXPECT_TRUE(app->CheckVolumeSliderEnabled());
	clock.advance(30min);
	// A later check (a restart's) keeps the first hour.
	EXPECT_TRUE(app->CheckVolumeSliderEnabled());
	// 30 + 29 = 59 minutes: one minute before the deadline the file must still be there.
	clock.advance(29min);
	app->ServeSliderFileDeadline();
	EXPECT_TRUE(root.exists("/etc/korvane/slider_enabled"));
	EXPECT_TRUE(app->slider().Enabled());

	// The run loop's RUNNING pass takes the file away once the hour is over.
	clock.advance(1min);
	// Setting the state directly lets RunStep make a RUNNING pass without the start-up states.
	app->applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
	EXPECT_TRUE(app->RunStep());
	EXPECT_FALSE(root.exists("/etc/korvane/slider_enabled"));
	EXPECT_FALSE(app->slider().Enabled());
	// The deadline is looked at on each pass, never slept for, so the run loop is not held up.
	EXPECT_TRUE(clock.sleeps().empty());

	// A file that comes back gets an hour of its own.
	root.write("/etc/korvane/slider_enabled", "");
	app->slider().SetEnabled(true);
	EXPECT_TRUE(app->CheckVolumeSliderEnabled());
	clock.advance(59min);
	app->ServeSliderFileDeadline();
	EXPECT_TRUE(root.exists("/etc/korvane/slider_enabled"));
	clock.advance(1min);
	app->ServeSliderFileDeadline();
	EXPECT_FALSE(root.exists("/etc/korvane/slider_enabled"));
}

TEST_F(ApplianceServices, ProtectionMarkerIsReportedAtMostOnceAMinute)
{
	const std::string marker = "/etc/korvane/protection";
	// The marker's timestamp comes from the real file system, so the fake wall clock must start at
	// the real time for its age to make sense.
	clock.setWall(std::chrono::system_clock::now());
	root.write(marker, "");
	// The first check after start removes a marker left from before.
	app->CheckProtectionStatus();
	EXPECT_FALSE(root.exists(marker));

	testing::internal::CaptureStdout();
	root.write(marker, "");  // touched just now
	app->CheckProtectionStatus();
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("Suppress MQTT Protection mode message for 60 seconds"), std::string::npos);

	clock.advance(30s);
	testing::internal::CaptureStdout();
	root.write(marker, "");
	app->CheckProtectionStatus();
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

	// An old marker is never reported.
	clock.advance(60s);
	// 30 + 60 = 90 s have passed since the report, so the minute of silence is over and cannot be
	// what keeps this check quiet.
	clock.setWall(std::chrono::system_clock::now() + 120s);
	testing::internal::CaptureStdout();
	app->CheckProtectionStatus();
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(ApplianceServices, MutedStations)
{
	app->pageMuteVector_ = {2};
	std::vector<unsigned> ports{3, 1, 2};
	app->RemoveMutedPorts(ports);
	// The muted port 2 is gone and the rest come back sorted.
	EXPECT_EQ(ports, (std::vector<unsigned>{1, 3}));

	app->pageMuteVector_.clear();
	testing::internal::CaptureStdout();
	// With nothing muted the counter runs past 3600 without clearing or logging anything.
	for (int i = 0; i < 3700; ++i)
		app->CheckForSIPNotifyTimeout();
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	EXPECT_EQ(app->timeSinceSIPNotify_, 3700u);

	app->pageMuteVector_ = {4, 5};
	// The next call makes 3599 and keeps the list; the one after reaches 3600, clears it and
	// restarts the counter at 0.
	app->timeSinceSIPNotify_ = 3598;
	app->CheckForSIPNotifyTimeout();
	EXPECT_EQ(app->pageMuteVector_.size(), 2u);
	testing::internal::CaptureStdout();
	app->CheckForSIPNotifyTimeout();
	EXPECT_NE(testing::internal::GetCapturedStdout().find("clearing muted stations"), std::string::npos);
	EXPECT_TRUE(app->pageMuteVector_.empty());
	EXPECT_EQ(app->timeSinceSIPNotify_, 0u);
}

TEST_F(ApplianceServices, EthernetResetCooldownAndCommands)
{
	const auto start = clock.wallNow();
	app->ethernetReset().Begin();
	app->ethernetReset().End();
	clock.setWall(start + 299s);
	EXPECT_FALSE(app->CanResetEthernet());
	clock.setWall(start + 300s);
	EXPECT_TRUE(app->CanResetEthernet());
	// Begun without an End, this reset still blocks the next one 600 s later, though the cool-down
	// is 300 s.
	app->ethernetReset().Begin();
	clock.setWall(start + 900s);
	EXPECT_FALSE(app->CanResetEthernet());

	platform::RecordingCommandRunner rec;
	platform::ScopedCommandRunner guard(rec);
	clock.clearSleeps();
	// The link is cycled although CanResetEthernet has just said no: asking first is up to the
	// caller.
	EXPECT_EQ(app->ResetEthernetLink("eth0"), 0);
	auto calls = rec.calls();
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"/sbin/ip", "link", "set", "eth0", "down"}));
	EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"/sbin/ip", "link", "set", "eth0", "up"}));
	EXPECT_EQ(clock.sleeps(), (std::vector<platform::Clock::Duration>{750ms, 2s}));
}

TEST_F(ApplianceServices, WritePathAndPipe)
{
	EXPECT_EQ(WritePathFD("/etc/korvane/none", "1"), 1);
	root.write("/etc/korvane/value", "0000");
	EXPECT_EQ(WritePathFD("/etc/korvane/value", "12"), 0);
	// The write starts at the beginning and does not truncate, so the last two old characters
	// remain.
	EXPECT_EQ(root.read("/etc/korvane/value"), "1200");

	// No reader: nothing written, nothing blocks.
	ASSERT_EQ(mkfifo(root.path("/tmp/krv_mqtt_read").c_str(), 0666), 0);
	write_to_pipe("send_ip");
	// O_NONBLOCK lets the read end open with no writer present.
	int rd = open(root.path("/tmp/krv_mqtt_read").c_str(), O_RDONLY | O_NONBLOCK);
	ASSERT_GE(rd, 0);
	write_to_pipe("send_ip");
	char buf[32] = {};
	// Seven characters and a newline: only the second message, nothing from the attempt without a
	// reader.
	EXPECT_EQ(read(rd, buf, sizeof buf), 8);
	EXPECT_STREQ(buf, "send_ip\n");
	close(rd);

	// A link planted in /tmp is not followed.
	unlink(root.path("/tmp/krv_mqtt_read").c_str());
	root.write("/etc/korvane/target", "");
	ASSERT_EQ(symlink(root.path("/etc/korvane/target").c_str(), root.path("/tmp/krv_mqtt_read").c_str()), 0);
	write_to_pipe("send_ip");
	EXPECT_EQ(root.read("/etc/korvane/target"), "");
}

// The free function and the static member each send one message, and neither needs a unit to
// exist.
TEST(Watchdog, PetsTheServiceManager)
{
	FakeSystemRoot root;
	NotifySocket notify(root.dir() + "/notify");
	ASSERT_TRUE(notify.bound());
	UpdateWatchdogTimer();
	KorvaneAppliance::UpdateWatchdogTimer();
	EXPECT_EQ(notify.drain(), (std::vector<std::string>{"WATCHDOG=1", "WATCHDOG=1"}));
}
