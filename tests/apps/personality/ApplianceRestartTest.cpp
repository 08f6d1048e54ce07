/*
 * Exercises how a running appliance takes up a configuration change: SIGHUP sets gSigHup, one Step
 * moves from RUNNING to RESTART, and the next runs the check tool and either applies volumes in
 * place or exits with status 1. The exit path is also tested alone, against the lock that a CAN
 * firmware update holds. Files live under a temporary root, time comes from a fake clock, and
 * results are mostly read from captured stdout. The signal flag and the multicast table are
 * globals, so tests must reset what they change.
 */
#include "TestAppliance.h"
#include "FakeSystem.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "KorvaneExit.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "platform/Clock.h"
#include "platform/RecordingCommandRunner.h"
#include "KorvaneConfiguration.h"
#include "KorvaneMulticast.h"
#include "support/FakeTool.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"
#include <thread>

using namespace std::chrono_literals;
using testsupport::TempRoot;

namespace {

class ApplianceRestart : public testing::Test {
protected:
	void SetUp() override
	{
		root.mkdir("/run/lock");
		root.mkdir("/etc/korvane");
		// Tests look for log lines in captured stdout, so the logger has to write to the console
		// and let INFO through.
		LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(KorvaneLogLevel::INFO));
		app = std::make_unique<TestAppliance>();
		app->SetClock(&clock);
	}
	// The flag outlives the fixture; left set, it would look like a pending request to the next
	// test.
	void TearDown() override { gSigHup = 0; }

	// Runs ExitForConfigurationRestart with an exit hook; the exit status.
	int exitStatus()
	{
		// No expected exit uses -100, so getting it back means the hook never ran.
		int status = -100;
		ScopedExitHook hook([&](int s) { status = s; });
		// The hook sees the status first, then the exception unwinds out of the call in place of
		// ending the process. Both must carry the same status.
		try {
			app->ExitForConfigurationRestart();
		} catch (const KorvaneExitRequested& e) {
			EXPECT_EQ(e.status, status);
		}
		return status;
	}

	// Members are destroyed in reverse order, so the appliance goes before the clock it points to
	// and the root its files are in.
	FakeSystemRoot root;
	platform::FakeClock clock;
	std::unique_ptr<TestAppliance> app;
};

}  // namespace

TEST_F(ApplianceRestart, SighupRaisesOneRequest)
{
	KorvaneAppliance::RegisterSignalHandler();
	gSigHup = 0;
	// In a single-threaded process raise() returns only after the handler has run, so the flag can
	// be read on the next line.
	raise(SIGHUP);
	EXPECT_EQ(gSigHup, 1);
	raise(SIGHUP);  // absorbed, the handler stays installed
	EXPECT_EQ(gSigHup, 1);
	gSigHup = 0;
	raise(SIGHUP);
	EXPECT_EQ(gSigHup, 1);
}

TEST_F(ApplianceRestart, ExitsAtOnceWhenNoUpdateHoldsTheLock)
{
	EXPECT_EQ(exitStatus(), 1);
	EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(ApplianceRestart, ExitWaitsForARunningFirmwareUpdate)
{
	const std::string lock = root.path("/run/lock/korvane-can-fw.lock");
	// The first pipe tells the test that the child has the lock; the second tells the child to let
	// it go.
	int locked[2], release[2];
	ASSERT_EQ(pipe(locked), 0);
	ASSERT_EQ(pipe(release), 0);
	// A separate process plays the updater. Its fork comes before the releaser thread is started,
	// so the child begins as a copy of a process without that thread.
	pid_t holder = fork();
	if (holder == 0) {
		int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0644);
		flock(fd, LOCK_EX);
		(void)!write(locked[1], "x", 1);
		char c;
		(void)!read(release[0], &c, 1);  // until the test lets go
		// Ending the process closes the descriptor and with it drops the lock. _exit skips the
		// exit handlers and stdio flushing inherited from the test process.
		_exit(0);
	}
	char c;
	// Blocks until the child has written, which it does after flock; without this the restart
	// could find the lock free and never defer.
	ASSERT_EQ(read(locked[0], &c, 1), 1);

	// Each deferred second the test's clock records a sleep; release the
	// holder after the third.
	// Bounded: a restart that never defers must fail the test, not hang it.
	std::thread releaser([&] {
		// Needs its own thread because exitStatus() below blocks this one until the lock is free.
		testsupport::waitUntil([&] { return clock.sleeps().size() >= 3; }, 10s);
		(void)!write(release[1], "y", 1);
		waitpid(holder, nullptr, 0);
	});
	testing::internal::CaptureStdout();
	int status = exitStatus();
	std::string out = testing::internal::GetCapturedStdout();
	// Join before the checks and the closes: the thread still uses the pipe and reaps the child.
	releaser.join();
	EXPECT_EQ(status, 1);
	EXPECT_GE(clock.sleeps().size(), 3u);
	auto first = out.find("Deferring appliance restart until CAN firmware update completes");
	EXPECT_NE(first, std::string::npos);
	// Three or more sleeps but a single message: the deferral is announced once, not on every
	// retry.
	EXPECT_EQ(out.find("Deferring", first + 1), std::string::npos);
	EXPECT_NE(out.find("CAN firmware update complete; proceeding with appliance restart"), std::string::npos);
	for (int fd : {locked[0], locked[1], release[0], release[1]})
		close(fd);
}

TEST_F(ApplianceRestart, LockPlantedAsALinkIsNotFollowed)
{
	// The lock path is a link to a file with known content. Opening it must fail, the restart must
	// still go ahead with status 1, and the target must keep its text.
	root.write("/etc/korvane/victim", "keep");
	ASSERT_EQ(symlink(root.path("/etc/korvane/victim").c_str(), root.path("/run/lock/korvane-can-fw.lock").c_str()), 0);
	testing::internal::CaptureStdout();
	EXPECT_EQ(exitStatus(), 1);
	EXPECT_NE(testing::internal::GetCapturedStdout().find("Unable to open CAN firmware lock"), std::string::npos);
	EXPECT_EQ(root.read("/etc/korvane/victim"), "keep");
}

namespace {

// Address and port are the same for all rows; the volume tests tell rows apart by stream type and
// position.
s_multicast_channel_cfg row(e_stream_type st, int volume)
{
	s_multicast_channel_cfg r;
	r.ip_addr = "239.0.0.1";
	r.port = "20000";
	r.st = st;
	r.volume = volume;
	return r;
}

}  // namespace

TEST_F(ApplianceRestart, CheckToolDecides)
{
	root.write("/etc/korvane/SIP.config",
		   "ACCOUNT_ID = sip:100@10.0.0.1\nACCOUNT_REG_URI = sip:10.0.0.1\nINTERCOM_VOLUME = -24\n");
	// A restart needs a complete line "0": with its newline it counts, even after "checking",
	// while a bare "0" cut off before the newline does not.
	struct Case {
		const char* output;
		bool restart;
	} cases[] = {
		{"0\n", true},
		{"checking\n0\n", true},
		{"0", false},
		{"", false},
		{"0\n\nMULTICAST_LIST=1\n", true},  // an empty line ends the output
		{"UNCHANGED\n", false},
	};
	for (const Case& c : cases) {
		testsupport::FakeTool::install(root, "/usr/local/bin/check_config", c.output);
		KorvaneConfiguration cfg("/etc/korvane/SIP.config");
		testing::internal::CaptureStdout();
		EXPECT_EQ(cfg.ChangeRequiresRestart(), c.restart) << c.output;
		std::string out = testing::internal::GetCapturedStdout();
		EXPECT_NE(out.find(c.restart ? "This change requires restart" : "This change does not require restart"),
			  std::string::npos);
	}
}

// A check given up (at its bound, or by a stop) while the tool was still
// writing a line: the half line is shown as it came, and what the unit
// says next starts a line of its own.
TEST_F(ApplianceRestart, CheckGivenUpSaysSoOnALineOfItsOwn)
{
	root.write("/etc/korvane/SIP.config", "ACCOUNT_ID = sip:100@10.0.0.1\nACCOUNT_REG_URI = sip:10.0.0.1\n");
	// Both ways of giving up count as a restart; they differ only in the message.
	struct Case {
		bool timedOut;
		const char* said;
	} cases[] = {
		{true, "Configuration check did not end within 20 s: restarting"},
		{false, "Configuration check ended by a stop"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.said);
		// Declared before the guard that refers to it, so it is destroyed after the guard.
		platform::RecordingCommandRunner tool;
		platform::ScopedCommandRunner guard(tool);
		platform::CommandResult given;
		given.started = true;
		given.timedOut = c.timedOut;
		given.cancelled = !c.timedOut;
		given.output = "checking\nMULTICAST_E_ALL_CALL=-3;MULTICAST_LIST=-1";
		tool.queue(given);
		KorvaneConfiguration cfg("/etc/korvane/SIP.config");
		testing::internal::CaptureStdout();
		EXPECT_TRUE(cfg.ChangeRequiresRestart());
		const std::string out = testing::internal::GetCapturedStdout();
		const size_t said = out.find(c.said);
		ASSERT_NE(said, std::string::npos) << out;
		// Finds the newline just before the message. Everything up to it must be the tool's output
		// plus exactly one added newline, which closes the half line.
		const size_t lineStart = out.rfind('\n', said);
		ASSERT_NE(lineStart, std::string::npos) << out;
		EXPECT_EQ(out.substr(0, lineStart + 1), "checking\nMULTICAST_E_ALL_CALL=-3;MULTICAST_LIST=-1\n") << out;
	}
}

TEST_F(ApplianceRestart, VolumeChangesApplyInPlace)
{
	root.write("/etc/korvane/SIP.config",
		   "ACCOUNT_ID = sip:100@10.0.0.1\nACCOUNT_REG_URI = sip:10.0.0.1\nINTERCOM_VOLUME = -24\n");
	KorvaneConfiguration cfg("/etc/korvane/SIP.config");
	cfg.ReadCommonConfigurationItems();
	cfg.ReadAccountConfigurationItems();
	// Positions matter: zone volumes are dealt out in row order to rows of the matching type, and
	// the log names the row index. Here G722 zones sit at 3 and 4, the Opus zone at 2.
	g_krv_mc_cfg = {row(E_ALL_CALL_G722, -1), row(ALL_CALL_G722, -2), row(ZONE_PAGE_OPUS, -3),
			row(ZONE_PAGE_G722, -4), row(ZONE_PAGE_G722, -5), row(AUDIO_DIST_PRIMARY, -6)};
	// The highest valid index, not the count: six rows give 5.
	g_max_index = 5;

	testing::internal::CaptureStdout();
	// Output that starts with UNCHANGED is dropped whole, so the volume after it is not applied
	// and stays at -24.
	cfg.GetVolumeChanges("UNCHANGED;INTERCOM_VOLUME=-20\n");
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(cfg.GetIntercomVolume(1), "-24");

	testing::internal::CaptureStdout();
	// MULTICAST_LIST gives -10 and -12 to rows 3 and 4, and -14 finds no row. "9=ignored" is read
	// as 9. The empty item, the one without "=" and channel 30 change nothing, and spaces around
	// "=" are accepted.
	cfg.GetVolumeChanges("MULTICAST_E_ALL_CALL = 3;MULTICAST_ALL_CALL=4x;MULTICAST_LIST=-10,-12,-14;"
			     "OPUS_VOLUME=-30;MULTICAST_AUDIO_DIST=-7;MULTICAST_LIST_1=9=ignored;;nokey;"
			     "MULTICAST_LIST_30=1;INTERCOM_VOLUME = -20\n");
	std::string out = testing::internal::GetCapturedStdout();
	std::vector<int> volumes;
	for (auto& r : g_krv_mc_cfg)
		volumes.push_back(r.volume);
	// MULTICAST_LIST_1 is applied after MULTICAST_ALL_CALL, so channel 1 ends at 9.
	EXPECT_EQ(volumes, (std::vector<int>{3, 9, -30, -10, -12, -7}));
	EXPECT_EQ(cfg.GetIntercomVolume(1), "-20");
	EXPECT_NE(out.find("Adjusting Emergency All-Call Volume\nOld vol: -1   New vol: 3\n"), std::string::npos);
	EXPECT_NE(out.find("Old G722 Zone Volume (index = 3): -4   New G722 Zone Volume (index = 3): -10"),
		  std::string::npos);
	EXPECT_NE(out.find("Adjusting Intercom Volume for Port 1\nOld vol: -24   New vol: -20\n"), std::string::npos);

	// No Opus zone: only the heading and the value.
	g_krv_mc_cfg = {row(E_ALL_CALL_G722, 0)};
	testing::internal::CaptureStdout();
	cfg.GetVolumeChanges("OPUS_VOLUME=-1,-2");
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Adjust Multicast List Volumes (OPUS)\n-1,-2\n");
	// Empties the global table so later tests do not inherit these rows.
	g_krv_mc_cfg.clear();
	g_max_index = 0;
}

TEST_F(ApplianceRestart, RunLoopRestartsOrAppliesChanges)
{
	root.write("/etc/korvane/SIP.config",
		   "ACCOUNT_ID = sip:100@10.0.0.1\nACCOUNT_REG_URI = sip:10.0.0.1\nINTERCOM_VOLUME = -24\n");
	app->configuration_->ReadCommonConfigurationItems();
	app->configuration_->ReadAccountConfigurationItems();
	KorvaneAppliance::RegisterSignalHandler();

	testsupport::FakeTool::install(root, "/usr/local/bin/check_config", "INTERCOM_VOLUME=-6\n");
	app->applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
	app->stopAfter = APPLICATION_RUN_STATE_CONFIGURATION;  // never reached here
	// Raised before the first Step, which only moves to RESTART; the second Step runs the check,
	// sets -6 and returns to RUNNING with the flag cleared.
	raise(SIGHUP);
	testing::internal::CaptureStdout();
	bool first = app->Step();
	application_run_state afterFirst = app->GetRunState();
	bool second = app->Step();
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_TRUE(first);
	EXPECT_EQ(afterFirst, APPLICATION_RUN_STATE_RESTART);
	EXPECT_TRUE(second);
	EXPECT_EQ(app->GetRunState(), APPLICATION_RUN_STATE_RUNNING) << out;
	EXPECT_EQ(app->configuration_->GetIntercomVolume(1), "-6");
	EXPECT_TRUE(app->softReset_);
	EXPECT_EQ(app->volumeChangesApplied, 1u);
	EXPECT_EQ(gSigHup, 0);

	// The same signal with "0" as the answer now leads to an exit instead.
	testsupport::FakeTool::install(root, "/usr/local/bin/check_config", "0\n");
	raise(SIGHUP);
	// Takes the signal and enters RESTART; the exit comes from the next Step, so the hook is set
	// up in between.
	app->Step();
	int status = -100;
	ScopedExitHook hook([&](int s) { status = s; });
	testing::internal::CaptureStdout();
	bool threw = false;
	try {
		app->Step();
	} catch (const KorvaneExitRequested&) {
		threw = true;
	}
	testing::internal::GetCapturedStdout();
	EXPECT_TRUE(threw);
	EXPECT_EQ(status, 1);
}

// RESTART says when it takes up a change, once per change; without a
// change it waits silently.
TEST_F(ApplianceRestart, RestartStateLogsTheCheckItMakes)
{
	root.write("/etc/korvane/SIP.config", "ACCOUNT_ID = sip:100@10.0.0.1\nACCOUNT_REG_URI = sip:10.0.0.1\n");
	testsupport::FakeTool::install(root, "/usr/local/bin/check_config", "INTERCOM_VOLUME=-6\n");
	const std::string line = " [INFO] Checking on appliance restart...\n";
	// Enters RESTART directly, with no signal pending, to show that a Step without a change
	// neither logs the line nor leaves the state.
	app->applicationRunState_ = APPLICATION_RUN_STATE_RESTART;
	gSigHup = 0;
	testing::internal::CaptureStdout();
	app->Step();
	EXPECT_EQ(testing::internal::GetCapturedStdout().find(line), std::string::npos);
	EXPECT_EQ(app->GetRunState(), APPLICATION_RUN_STATE_RESTART);

	// Sets the flag by hand, since this test does not register the handler.
	gSigHup = 1;
	testing::internal::CaptureStdout();
	app->Step();
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(app->GetRunState(), APPLICATION_RUN_STATE_RUNNING) << out;
	// The line must occur once: a second search from just past the first hit has to find nothing.
	const size_t at = out.find(line);
	ASSERT_NE(at, std::string::npos) << out;
	EXPECT_EQ(out.find(line, at + 1), std::string::npos) << out;
}
