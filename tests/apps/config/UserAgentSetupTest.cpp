/*
 * Checks how UserAgentSetup starts the NTP tool and how it reports the SIP state to an outside
 * tool. The NTP tests build a configuration from file text, then run ConfigureNTP with a launcher
 * and a clock that are passed in, so a test decides whether the fork works, whether the child ends
 * and with what status, and no second is really waited. The SIP state tests share a fixture that
 * first puts a chosen checksum into the configuration, because that checksum becomes the tool's
 * first argument. Both groups compare whole argument vectors, so a value that was split or
 * rewritten on its way would show.
 */
#include "ConfigTestSupport.h"
#include "KorvaneConfiguration.h"
#include "UserAgentSetup.h"
#include "support/FakeTool.h"
#include "support/PrivateNetwork.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

using namespace std::chrono_literals;
using configtest::ExitRecorder;
using configtest::LogCapture;
using platform::CommandResult;
using platform::RecordingCommandRunner;
using platform::ScopedCommandRunner;
using testing::HasSubstr;
using testsupport::FakeTool;
using testsupport::TempRoot;

namespace {

const std::string kSip = "/etc/korvane/SIP.config";
const std::string kSum = "0123456789abcdef0123456789abcdef";

// Stands in for the process launcher: it starts nothing, records each call and answers from the
// public fields, which a test sets before it calls ConfigureNTP. The defaults describe a child
// that started as pid 4242 and ended with status 0.
class FakeLauncher : public KeptProcesses {
public:
	pid_t start(const std::vector<std::string>& argv, const std::string& pidFile) override
	{
		started.push_back(argv);
		pidFiles.push_back(pidFile);
		return forkFails ? -1 : 4242;
	}
	bool ended(pid_t pid, int& exitStatus) override
	{
		polled.push_back(pid);
		// exitStatus stays untouched for a child still running, so the code shown for a slow tool
		// is the caller's own starting value.
		if (!finished)
			return false;
		exitStatus = status;
		return true;
	}
	void stop(const std::string& pidFile, const std::string&) override { stopped.push_back(pidFile); }
	void stopAll() override { ++stoppedAll; }

	bool forkFails = false;
	bool finished = true;
	int status = 0;
	std::vector<std::vector<std::string>> started;
	std::vector<std::string> pidFiles, stopped;
	std::vector<pid_t> polled;
	unsigned stoppedAll = 0;
};

// Remembers the pid of the real child it starts.
class WatchingLauncher : public SystemKeptProcesses {
public:
	pid_t start(const std::vector<std::string>& argv, const std::string& pidFile) override
	{
		pid = SystemKeptProcesses::start(argv, pidFile);
		return pid;
	}
	pid_t pid = -1;
};

// Puts ACCOUNT_REG_URI ahead of the case's own text, so a case without NTP_SERVER still has an
// address to fall back on: sip:10.0.0.5. The quiet runner is in place only while the items are
// read; it is gone again when a test calls ConfigureNTP.
std::unique_ptr<KorvaneConfiguration> ntpConfig(const TempRoot& root, const std::string& text)
{
	root.write(kSip, "ACCOUNT_REG_URI = sip:10.0.0.5\n" + text);
	auto cfg = std::make_unique<KorvaneConfiguration>(kSip);
	RecordingCommandRunner quiet;  // no systemctl for the LLDP part
	ScopedCommandRunner guard(quiet);
	cfg->ReadCommonConfigurationItems();
	cfg->ReadNTPConfigurationItems();
	return cfg;
}

// The four cases cover the choice of address: dhcp passes none even when NTP_SERVER is set,
// korvane and ntpserver pass NTP_SERVER, and korvane without it passes the registrar URI. The
// address holding "; rm -rf /" must arrive as one argument, spaces included.
TEST(ConfigureNTP, RunsToolWithSourceArguments)
{
	struct Case {
		std::string file;
		std::vector<std::string> argv;
		const char* logged;
	};
	const Case cases[] = {
		{"NTP_SERVER_CONFIG = dhcp\nNTP_SERVER = 1.2.3.4\n", {ntpConfigTool, "dhcp"},
		 "Configuring NTP with command /usr/local/bin/ntp_config dhcp"},
		{"NTP_SERVER_CONFIG = korvane\nNTP_SERVER = 1.2.3.4\n", {ntpConfigTool, "ntp", "1.2.3.4"},
		 "Configuring NTP with command /usr/local/bin/ntp_config ntp "},
		{"NTP_SERVER_CONFIG = ntpserver\nNTP_SERVER = time.example; rm -rf /\n",
		 {ntpConfigTool, "ntp", "time.example; rm -rf /"},
		 "Configuring NTP with command /usr/local/bin/ntp_config ntp "},
		{"NTP_SERVER_CONFIG = korvane\n", {ntpConfigTool, "ntp", "sip:10.0.0.5"},
		 "Configuring NTP with command /usr/local/bin/ntp_config ntp "},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.file);
		TempRoot root;
		auto cfg = ntpConfig(root, c.file);
		LogCapture log;
		FakeLauncher launcher;
		// Not 0, so that a status really taken from the child differs from the 0 shown for a tool
		// still running.
		launcher.status = 3;
		platform::FakeClock clock;
		unsigned pets = 0;
		UserAgentSetup ua([&] { ++pets; }, &launcher, &clock);
		testing::internal::CaptureStdout();
		ua.ConfigureNTP(*cfg);
		std::string out = testing::internal::GetCapturedStdout();
		ASSERT_EQ(launcher.started.size(), 1u);
		EXPECT_EQ(launcher.started[0], c.argv);
		EXPECT_EQ(pets, 1u);
		// One sleep of a second and then a single poll: the start is not held up longer than that
		// by the tool.
		EXPECT_EQ(clock.sleeps(), std::vector<platform::Clock::Duration>{1s});
		EXPECT_EQ(launcher.polled, std::vector<pid_t>{4242});
		EXPECT_EQ(launcher.pidFiles, std::vector<std::string>{ntpPidFile});
		EXPECT_TRUE(launcher.stopped.empty());
		EXPECT_EQ(out, "   Child exit code: 3\n");
		EXPECT_TRUE(log.has(KorvaneLogLevel::INFO, "Configuring NTP"));
		EXPECT_TRUE(log.has(KorvaneLogLevel::INFO, c.logged));
	}
}

// A tool that needs more than its second shows 0 and runs on, kept: it is
// not stopped now, only at the way out.
TEST(ConfigureNTP, SlowToolShowsZeroAndRunsOnUntilTheWayOut)
{
	TempRoot root;
	auto cfg = ntpConfig(root, "NTP_SERVER_CONFIG = dhcp\n");
	LogCapture log;
	FakeLauncher launcher;
	launcher.finished = false;
	platform::FakeClock clock;
	UserAgentSetup ua({}, &launcher, &clock);
	testing::internal::CaptureStdout();
	ua.ConfigureNTP(*cfg);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "   Child exit code: 0\n");
	EXPECT_TRUE(launcher.stopped.empty());
	EXPECT_EQ(launcher.stoppedAll, 0u);
	ua.StopKeptProcesses();
	EXPECT_EQ(launcher.stoppedAll, 1u);
}

TEST(ConfigureNTP, FailedForkExitsWithOne)
{
	TempRoot root;
	auto cfg = ntpConfig(root, "NTP_SERVER_CONFIG = dhcp\n");
	// Records the exit status instead of ending the process, so ConfigureNTP returns here and the
	// test can check that the failed pid -1 was neither waited for nor polled.
	ExitRecorder exits;
	FakeLauncher launcher;
	launcher.forkFails = true;
	platform::FakeClock clock;
	UserAgentSetup ua({}, &launcher, &clock);
	testing::internal::CaptureStderr();
	ua.ConfigureNTP(*cfg);
	EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("fork"));
	EXPECT_EQ(exits.statuses, std::vector<int>{1});
	EXPECT_TRUE(clock.sleeps().empty());
	EXPECT_TRUE(launcher.polled.empty());
}

TEST(ConfigureNTP, OverlongAddressIsRefused)
{
	TempRoot root;
	// 256 characters, one more than the longest address accepted.
	auto cfg = ntpConfig(root, "NTP_SERVER_CONFIG = ntpserver\nNTP_SERVER = " + std::string(256, 'a') + "\n");
	LogCapture log;
	FakeLauncher launcher;
	platform::FakeClock clock;
	UserAgentSetup ua({}, &launcher, &clock);
	ua.ConfigureNTP(*cfg);
	EXPECT_TRUE(launcher.started.empty());
	EXPECT_TRUE(log.contains("NTP server address longer than 255 characters"));
}

TEST(ConfigureNTP, RealToolRunsAndLeavesNoZombie)
{
	TempRoot root;
	auto cfg = ntpConfig(root, "NTP_SERVER_CONFIG = korvane\nNTP_SERVER = 192.0.2.1\n");
	FakeTool tool = FakeTool::install(root, ntpConfigTool, "", 0);
	WatchingLauncher launcher;
	platform::FakeClock clock;
	UserAgentSetup ua({}, &launcher, &clock);
	testing::internal::CaptureStdout();
	ua.ConfigureNTP(*cfg);
	testing::internal::GetCapturedStdout();
	// Without a real pid the path below would be /proc/-1, which does not exist, and the wait
	// would pass at once.
	ASSERT_GT(launcher.pid, 0);
	std::string proc = "/proc/" + std::to_string(launcher.pid);
	struct stat st;
	// A child that has ended keeps its /proc entry until its parent collects it, so the entry
	// going away proves the reaping. The fake clock skips the tool's second, hence the real wait
	// of up to 10 s.
	EXPECT_TRUE(testsupport::waitUntil([&] { return stat(proc.c_str(), &st) != 0; }, 10s))
		<< "the NTP child was not reaped";
	std::vector<std::vector<std::string>> want = {{"ntp", "192.0.2.1"}};
	EXPECT_EQ(tool.calls(), want);
}

class SipStateTest : public testing::Test {
protected:
	SipStateTest()
	{
		root.write(kSip, "ACCOUNT_ID = sip:1@h\n");
		cfg = std::make_unique<KorvaneConfiguration>(kSip);
	}
	// Queues the checksum command's answer, with the line end a tool prints, and lets the
	// configuration take it in. The guard ends on return, so commands run later in the test do not
	// reach this runner.
	void setChecksum(const std::string& sum)
	{
		RecordingCommandRunner r;
		ScopedCommandRunner g(r);
		CommandResult out;
		out.started = true;
		out.status = 0;
		out.output = sum + "\n";
		r.queue(out);
		cfg->ComputeConfigChecksum();
	}

	TempRoot root;
	LogCapture log;
	std::unique_ptr<KorvaneConfiguration> cfg;
};

TEST_F(SipStateTest, ReportsThroughToolWithExactArguments)
{
	setChecksum(kSum);
	FakeTool tool = FakeTool::install(root, writeSipStateTool);
	UserAgentSetup ua;

	// With the first argument false nothing is sent and the request stays pending. With it true,
	// the second argument picks the status, true giving "0" and false "1", and the flag is
	// cleared.
	ua.updateSIPState_ = true;
	ua.WriteSIPState(false, true, *cfg);
	EXPECT_TRUE(ua.updateSIPState_);
	EXPECT_TRUE(tool.calls().empty());

	ua.WriteSIPState(true, true, *cfg);
	EXPECT_FALSE(ua.updateSIPState_);
	EXPECT_EQ(ua.regStatus_, "0");
	ua.updateSIPState_ = true;
	ua.WriteSIPState(true, false, *cfg);
	EXPECT_FALSE(ua.updateSIPState_);
	EXPECT_EQ(ua.regStatus_, "1");
	// What "/usr/local/bin/write_sip_state <sum> <status>" gave the tool.
	std::vector<std::vector<std::string>> want = {{kSum, "0"}, {kSum, "1"}};
	EXPECT_EQ(tool.calls(), want);
}

// The checksum is text printed by a tool, so here it holds shell syntax: it must come through
// unchanged as one argument of a plain Run call.
TEST_F(SipStateTest, ChecksumOutputNeverReachesAShell)
{
	setChecksum("$(touch /tmp/x);`id`");
	RecordingCommandRunner runner;
	ScopedCommandRunner guard(runner);
	UserAgentSetup ua;
	ua.SystemSIPUpdateCommand("0", *cfg);
	ASSERT_EQ(runner.calls().size(), 1u);
	EXPECT_EQ(runner.calls()[0].kind, RecordingCommandRunner::Call::Run);
	std::vector<std::string> want = {writeSipStateTool, "$(touch /tmp/x);`id`", "0"};
	EXPECT_EQ(runner.calls()[0].argv, want);
}

TEST_F(SipStateTest, OverlongLineRunsNothing)
{
	setChecksum(kSum);
	// 30 + 1 + 32 + 1 + 191 = 255 fits; one more character does not.
	for (size_t len : {size_t(191), size_t(192)}) {
		SCOPED_TRACE(len);
		RecordingCommandRunner runner;
		ScopedCommandRunner guard(runner);
		LogCapture local;
		UserAgentSetup ua;
		std::string status(len, '0');
		ua.SystemSIPUpdateCommand(status, *cfg);
		bool fits = len == 191;
		EXPECT_EQ(runner.calls().size(), fits ? 1u : 0u);
		EXPECT_EQ(local.has(KorvaneLogLevel::ERROR,
				    "SystemSIPUpdateCommand: Error constructing command. Aborting update."),
			  !fits);
		// The status is remembered even when the line was too long and no command ran.
		EXPECT_EQ(ua.regStatus_, status);
	}
}

TEST_F(SipStateTest, FailingToolIsLogged)
{
	setChecksum(kSum);
	// The handle is dropped, since this test reads the log and not the tool's calls.
	FakeTool::install(root, writeSipStateTool, "", 3);
	UserAgentSetup ua;
	ua.SystemSIPUpdateCommand("1", *cfg);
	EXPECT_TRUE(log.has(KorvaneLogLevel::ERROR, "SystemSIPUpdateCommand: Command execution failed with status code 3"));
}

}  // namespace
