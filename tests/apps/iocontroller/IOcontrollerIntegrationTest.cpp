// The real appliance as I/O controller on a test root: sipp plays the
// server (registrar, callee of the contact calls, sender of an output
// command); the test works the contacts through their GPIO value files and
// watches the outputs in theirs.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>

#include "FakeSystem.h"
#include "IOcontrollerInputs.h"
#include "IOcontrollerOutputs.h"
#include "IoOutputRequests.h"
#include "support/FakeTool.h"
#include "support/NotifySender.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::FakeTool;
using testsupport::NotifySender;

namespace {

std::string valueFile(unsigned gpio)
{
	return "/sys/class/gpio/gpio" + std::to_string(gpio) + "/value";
}

std::string edgeFile(unsigned gpio)
{
	return "/sys/class/gpio/gpio" + std::to_string(gpio) + "/edge";
}

std::string scenario(const char* name)
{
	return std::string(IO_SCENARIOS) + "/" + name;
}

class IoUnit : public testing::Test {
protected:
	void SetUp() override
	{
		layOut();
		startUnit();
	}
	// The board, the tools and the server.
	void layOut()
	{
		for (unsigned gpio : IOcontrollerInputs::kGpio) {
			root.write(valueFile(gpio), "1");
			root.write(edgeFile(gpio), "none");
		}
		for (unsigned gpio : IOcontrollerOutputs::kGpio) {
			root.write(valueFile(gpio), "0");
			root.write(edgeFile(gpio), "none");
		}
		FakeTool::install(root, "/usr/local/bin/krv_md5", "00112233445566778899aabbccddeeff\n");
		FakeTool::install(root, "/usr/local/bin/write_sip_state");
		FakeTool::install(root, "/usr/local/bin/ntp_config");
		root.write("/sys/class/net/eth0/address", "02:00:5e:10:20:31\n");
		root.write("/etc/korvane/log.cfg", "LOG_LEVEL = INFO\n");
		root.write("/etc/korvane/backoff.config", "MIN_DEVICE_BACKOFF = 0\nMAX_DEVICE_BACKOFF = 0\n"
							  "MIN_STATION_BACKOFF = 10\nMAX_STATION_BACKOFF = 20\n");
		serverPort = testsupport::freePort(true);
		root.write("/etc/korvane/SIP.config",
			   "ENABLE_LLDP = 0\nNTP_SERVER_CONFIG = dhcp\n"
			   "ACCOUNT_REG_URI = sip:127.0.0.1:" + std::to_string(serverPort) + "\n"
			   "ACCOUNT_ID = sip:401@127.0.0.1\nACCOUNT_USERNAME = u401\nACCOUNT_PASSWORD = pw\n"
			   "CLOSE_INTERVAL_CONTACT_3 = -50\n");
		serverLog = root.dir() + "/server.log";
		// -deadcall_wait 0: a REGISTER of a registration (an un-REGISTER)
		// starts the scenario again rather than going to a finished call.
		server = ChildProcess({"sipp", "-sf", scenario("io_server_uas.xml"), "-i", "127.0.0.1", "-p",
				       std::to_string(serverPort), "-deadcall_wait", "0", "-trace_logs", "-log_file", serverLog, "-trace_msg",
				       "-message_file", root.dir() + "/server_messages.log", "-nostdin"});
		ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::udpPortTaken(serverPort); }, 10s));
	}
	// The shipped program, or `binary` (the test build) with `env`.
	void startUnit(const char* binary = APPLIANCE_BINARY, const std::vector<std::string>& env = {})
	{
		// A second start binds the service manager's socket anew.
		serviceManager.reset();
		unlink((root.dir() + "/notify").c_str());
		serviceManager = std::make_unique<ServiceManager>(root.dir() + "/notify");
		ASSERT_TRUE(serviceManager->bound());
		unit = ChildProcess({binary, "device_id=kr-io"}, env, ChildProcess::Streams::OneStream);
	}
	// The server's output command `event` reached the unit and was answered.
	bool command(const std::string& event)
	{
		const int port = unitPort();
		if (port <= 0)
			return false;
		ChildProcess notify({"sipp", "-sf", scenario("io_notify_uac.xml"), "-i", "127.0.0.1", "-p",
				     std::to_string(testsupport::freePort(true)), "-m", "1", "-set", "event", event,
				     "-timeout", "30s", "-nostdin", "127.0.0.1:" + std::to_string(port)});
		const int status = notify.wait(30s);
		EXPECT_EQ(status, 0) << notify.out() << notify.err();
		return status == 0;
	}
	void TearDown() override
	{
		unit.stop();
		server.stop();
	}

	std::string seen() const { return testsupport::readFile(serverLog); }
	std::string messages() const { return testsupport::readFile(root.dir() + "/server_messages.log"); }
	bool waitSeen(const std::string& text)
	{
		bool ok = testsupport::waitUntil([&] { return seen().find(text) != std::string::npos; }, 30s);
		EXPECT_TRUE(ok) << "server never logged \"" << text << "\"\n"
				<< seen() << "\nunit:\n" << unit.out();
		return ok;
	}
	// The unit's SIP transport ("127.0.0.1:port"), once it registered.
	std::string unitAt()
	{
		const int port = unitPort();
		return port > 0 ? "127.0.0.1:" + std::to_string(port) : "";
	}
	// Once the unit is ready and registered, a server at it that has
	// closed output 1, answered.
	void serverClosesOutputOne(std::unique_ptr<NotifySender>& server)
	{
		ASSERT_TRUE(testsupport::waitUntil([&] { return serviceManager->ready(); }, 30s)) << unit.out();
		const std::string at = unitAt();
		ASSERT_FALSE(at.empty());
		server = std::make_unique<NotifySender>(at);
		ASSERT_EQ(server->Send("output;1;1", 10s), 200) << unit.out();
	}
	// The unit's SIP port, from the contact it registered.
	int unitPort()
	{
		if (!waitSeen("REGISTER contact="))
			return -1;
		std::smatch m;
		std::string log = seen();
		static const std::regex contact("REGISTER contact=sips?:[^@]*@?[0-9.]+:([0-9]+)");
		if (!std::regex_search(log, m, contact))
			return -1;
		return std::stoi(m[1]);
	}

	testsupport::TempRoot root;
	std::unique_ptr<ServiceManager> serviceManager;
	int serverPort = 0;
	std::string serverLog;
	ChildProcess server, unit;
};

TEST_F(IoUnit, PushToTalkContactCallsWithoutMediaAndHangsUp)
{
	ASSERT_GT(unitPort(), 0);
	// The service manager counts the unit started once it runs.
	EXPECT_TRUE(testsupport::waitUntil([&] { return serviceManager->ready(); }, 30s))
		<< unit.out();
	unsigned contact3 = IOcontrollerInputs::kGpio[2];
	root.write(valueFile(contact3), "0");
	ASSERT_TRUE(waitSeen("INVITE 00000713 length=0"));
	// Opened once the call stands, so that it ends with a BYE.
	ASSERT_TRUE(testsupport::waitUntil([&] { return messages().find("ACK sip:") != std::string::npos; }, 30s));
	root.write(valueFile(contact3), "1");
	EXPECT_TRUE(waitSeen("BYE 00000713"));
	EXPECT_TRUE(waitSeen("INVITE 00000703 length=0"));
	EXPECT_EQ(messages().find("m=audio"), std::string::npos) << "a contact call offered media";
}

TEST_F(IoUnit, OutputCommandPulsesTheOutput)
{
	int port = unitPort();
	ASSERT_GT(port, 0);
	std::string output3 = valueFile(IOcontrollerOutputs::kGpio[2]);
	ChildProcess notify({"sipp", "-sf", scenario("io_notify_uac.xml"), "-i", "127.0.0.1", "-p",
			     std::to_string(testsupport::freePort(true)), "-m", "1", "-set", "event", "output;3;2;1500",
			     "-timeout", "30s", "-nostdin", "127.0.0.1:" + std::to_string(port)});
	bool on = testsupport::pollUntil([&] { return root.read(output3) == "1"; }, 30s);
	EXPECT_EQ(notify.wait(30s), 0) << notify.out() << notify.err();
	ASSERT_TRUE(on) << unit.out();
	EXPECT_TRUE(testsupport::waitUntil([&] { return root.read(output3) == "0"; }, 30s)) << unit.out();
	EXPECT_NE(unit.out().find("GPIO: Auto re-setting terminal 3"), std::string::npos) << unit.out();
	EXPECT_EQ(root.read(valueFile(IOcontrollerOutputs::kGpio[3])), "0");
}

// A configuration change (SIGHUP) is weighed by the check tool and the
// decision logged in its own words: a change that needs no restart leaves
// the unit running, taking the server's output commands as before; one
// that does ends the unit with status 1 for the service manager.
TEST_F(IoUnit, ConfigurationChangeLogsWhatItDecided)
{
	struct Case {
		const char* check;
		const char* said;
		bool restarts;
	} cases[] = {
		{"UNCHANGED\n", " [INFO]    -- No restart needed\n", false},
		{"0\n", " [INFO]   Restarting\n", true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.check);
		ASSERT_TRUE(testsupport::waitUntil([&] { return serviceManager->ready(); }, 30s)) << unit.out();
		FakeTool::install(root, "/usr/local/bin/check_config", c.check);
		::kill(unit.pid(), SIGHUP);
		ASSERT_TRUE(testsupport::waitUntil(
			[&] { return unit.out().find(c.said) != std::string::npos || !unit.running(); }, 30s))
			<< unit.out();
		EXPECT_NE(unit.out().find(c.said), std::string::npos) << unit.out();
		if (c.restarts) {
			EXPECT_EQ(unit.wait(30s), 1) << unit.out();
			continue;
		}
		const std::string output4 = valueFile(IOcontrollerOutputs::kGpio[3]);
		ASSERT_TRUE(command("output;4;1"));
		EXPECT_TRUE(testsupport::waitUntil([&] { return root.read(output4) == "1"; }, 30s)) << unit.out();
	}
}

// A fault on the run loop during a contact's call (a contact's value file
// holds what no GPIO line reads): the unit leaves as a stop does, with
// status 1: the call's BYE, then the un-REGISTER, well within the service
// manager's patience, with the fault's one ERROR line.
TEST_F(IoUnit, AFaultDuringACallLeavesInOrder)
{
	ASSERT_GT(unitPort(), 0);
	ASSERT_TRUE(testsupport::waitUntil([&] { return serviceManager->ready(); }, 30s)) << unit.out();
	unsigned contact3 = IOcontrollerInputs::kGpio[2];
	root.write(valueFile(contact3), "0");
	ASSERT_TRUE(waitSeen("INVITE 00000713 length=0"));
	ASSERT_TRUE(testsupport::waitUntil([&] { return messages().find("ACK sip:") != std::string::npos; }, 30s));
	const auto faulted = std::chrono::steady_clock::now();
	root.write(valueFile(IOcontrollerInputs::kGpio[3]), "x");
	EXPECT_EQ(unit.wait(30s), 1) << unit.out();
	EXPECT_LT(std::chrono::steady_clock::now() - faulted, 10s);
	const std::string out = unit.out();
	EXPECT_NE(out.find(" [ERROR] Invalid GPIO value x ...terminating\n"), std::string::npos) << out;
	EXPECT_TRUE(testsupport::waitUntil([&] { return seen().find("expires=0") != std::string::npos; }, 5s))
		<< seen() << out;
	const std::string log = seen();
	const size_t bye = log.find("BYE 00000713");
	ASSERT_NE(bye, std::string::npos) << log << out;
	EXPECT_LT(bye, log.find("expires=0")) << log;
}

// A crash with an output on (the unit killed: no way out): the next start
// sets every output idle first, long before its device back-off (two
// minutes here) has passed and the start goes on.
TEST_F(IoUnit, TheStartAfterACrashSetsTheOutputsIdleBeforeItsBackoff)
{
	const std::string output1 = valueFile(IOcontrollerOutputs::kGpio[0]);
	ASSERT_TRUE(testsupport::waitUntil([&] { return serviceManager->ready(); }, 30s)) << unit.out();
	// On for five minutes.
	ASSERT_TRUE(command("output;1;2;300000"));
	ASSERT_TRUE(testsupport::waitUntil([&] { return root.read(output1) == "1"; }, 30s)) << unit.out();
	unit.stop(SIGKILL);
	ASSERT_EQ(root.read(output1), "1");
	root.write("/etc/korvane/backoff.config", "MIN_DEVICE_BACKOFF = 120\nMAX_DEVICE_BACKOFF = 120\n"
						  "MIN_STATION_BACKOFF = 10\nMAX_STATION_BACKOFF = 20\n");
	startUnit();
	EXPECT_TRUE(testsupport::waitUntil([&] { return root.read(output1) == "0"; }, 20s))
		<< "the output stayed on into the new start\n" << unit.out();
	EXPECT_EQ(unit.out().find("Startup - Starting"), std::string::npos) << "the back-off had passed\n" << unit.out();
	for (unsigned gpio : IOcontrollerOutputs::kGpio)
		EXPECT_EQ(root.read(valueFile(gpio)), "0") << "output gpio" << gpio;
}

// A door release or a beacon the server turned on for a while never stays
// on past the process: at each way out (a stop, a restarting configuration
// change, a fault on the run loop) every output goes back off before the
// exit, and a start sets every output idle, whatever the process before
// left on.
struct IoExit {
	const char* name;
	int signal;         // 0: a fault, a contact's value file no line reads
	const char* check;  // what the configuration check answers
	int status;
};

const IoExit kIoExits[] = {
	{"stop", SIGTERM, "UNCHANGED\n", 0},
	{"configurationRestart", SIGHUP, "0\n", 1},
	{"fault", 0, "UNCHANGED\n", 1},
};

void PrintTo(const IoExit& e, std::ostream* os)
{
	*os << e.name;
}

class IoWayOut : public IoUnit, public testing::WithParamInterface<IoExit> {
protected:
	void SetUp() override
	{
		layOut();
		FakeTool::install(root, "/usr/local/bin/check_config", GetParam().check);
		// Left on by a process before this one.
		root.write(valueFile(IOcontrollerOutputs::kGpio[1]), "1");
		startUnit();
	}
};

TEST_P(IoWayOut, NoOutputStaysOnPastTheProcess)
{
	const std::string output1 = valueFile(IOcontrollerOutputs::kGpio[0]);
	const std::string output2 = valueFile(IOcontrollerOutputs::kGpio[1]);
	ASSERT_TRUE(testsupport::waitUntil([&] { return serviceManager->ready(); }, 30s)) << unit.out();
	EXPECT_EQ(root.read(output2), "0") << "the start left an output on\n" << unit.out();
	// On for five minutes: only the way out can end it within the test.
	ASSERT_TRUE(command("output;1;2;300000"));
	ASSERT_TRUE(testsupport::waitUntil([&] { return root.read(output1) == "1"; }, 30s)) << unit.out();
	if (GetParam().signal)
		::kill(unit.pid(), GetParam().signal);
	else
		root.write(valueFile(IOcontrollerInputs::kGpio[3]), "x");
	EXPECT_EQ(unit.wait(30s), GetParam().status) << unit.out() << unit.err();
	EXPECT_EQ(root.read(output1), "0") << "the timed output outlived the process\n" << unit.out() << unit.err();
	for (unsigned gpio : IOcontrollerOutputs::kGpio)
		EXPECT_EQ(root.read(valueFile(gpio)), "0") << "output gpio" << gpio;
}

INSTANTIATE_TEST_SUITE_P(Exits, IoWayOut, testing::ValuesIn(kIoExits),
			 [](const auto& info) { return std::string(info.param.name); });

// The lines of `text` from `from` on that contain `part`.
size_t countLines(const std::string& text, const std::string& part, size_t from = 0)
{
	size_t n = 0;
	for (size_t at = text.find(part, from); at != std::string::npos; at = text.find(part, at + 1))
		++n;
	return n;
}

// What a peer wired to an output sees of it: its value file read every
// millisecond while the watch lives.
class OutputWatch {
public:
	explicit OutputWatch(std::string path)
	    : path_(std::move(path)), thread_([this] {
		      while (!stop_) {
			      look();
			      std::this_thread::sleep_for(std::chrono::milliseconds(1));
		      }
	      })
	{
	}
	~OutputWatch()
	{
		stop_ = true;
		thread_.join();
	}
	bool sawOn() const { return sawOn_; }
	// The longest the output stayed open ("0") while watched, so far.
	std::chrono::milliseconds longestOpen() const { return std::chrono::milliseconds(longestOpenMs_.load()); }

private:
	void look()
	{
		const auto now = std::chrono::steady_clock::now();
		if (testsupport::readFile(path_) == "1") {
			sawOn_ = true;
			openSince_.reset();
			return;
		}
		if (!openSince_)
			openSince_ = now;
		const auto open = std::chrono::duration_cast<std::chrono::milliseconds>(now - *openSince_).count();
		if (open > longestOpenMs_)
			longestOpenMs_ = open;
	}

	std::string path_;
	std::optional<std::chrono::steady_clock::time_point> openSince_;  // the watch's thread only
	std::atomic<bool> stop_{false}, sawOn_{false};
	std::atomic<long long> longestOpenMs_{0};
	std::thread thread_;
};

// A flood of output commands, 7,000 a second, each closing an output that
// is already closed (each asks for a wiggle): the run loop keeps to its
// pass, so the watchdog is fed at its pace all along, and a stop or a
// restart asked 5 s into the flood is acted on at once. Every output is
// open once the unit has left.
struct IoFloodEnd {
	const char* name;
	int signal;
	const char* check;  // what the configuration check answers
	int status;
};

const IoFloodEnd kIoFloodEnds[] = {
	{"stop", SIGTERM, "UNCHANGED\n", 0},
	{"restart", SIGHUP, "0\n", 1},
};

void PrintTo(const IoFloodEnd& e, std::ostream* os)
{
	*os << e.name;
}

class IoFlood : public IoUnit, public testing::WithParamInterface<IoFloodEnd> {
protected:
	void SetUp() override
	{
		layOut();
		FakeTool::install(root, "/usr/local/bin/check_config", GetParam().check);
		startUnit();
	}
};

TEST_P(IoFlood, OutputCommandFloodHoldsNoPassAndNoStop)
{
	const std::string output1 = valueFile(IOcontrollerOutputs::kGpio[0]);
	std::unique_ptr<NotifySender> sender;
	serverClosesOutputOne(sender);
	if (HasFatalFailure())
		return;
	NotifySender& server = *sender;
	ASSERT_TRUE(testsupport::waitUntil([&] { return root.read(output1) == "1"; }, 30s)) << unit.out();

	const auto from = std::chrono::steady_clock::now();
	server.StartPaced({"output;1;1"}, 7000);
	std::this_thread::sleep_for(5s);
	const auto asked = std::chrono::steady_clock::now();
	::kill(unit.pid(), GetParam().signal);
	const int status = unit.wait(120s);
	const auto ended = std::chrono::steady_clock::now();
	server.Stop();
	const std::string out = unit.out();
	const std::string tail = out.substr(out.size() - std::min<size_t>(out.size(), 5000));
	EXPECT_EQ(status, GetParam().status) << tail;
	EXPECT_LT(ended - asked, 5s) << "the " << GetParam().name << " waited for the flood\n" << tail;
	EXPECT_LT(serviceManager->longestWatchdogGap(from, ended), 5s) << tail;
	// The flood reached the unit: taken, and its wiggles done.
	EXPECT_GT(server.Answers()[200], 1000) << server.Sent() << " sent";
	EXPECT_NE(out.find("GPIO: Terminal 1 already closed mitigating destination detection by wiggling output"),
		  std::string::npos);
	for (unsigned gpio : IOcontrollerOutputs::kGpio)
		EXPECT_EQ(root.read(valueFile(gpio)), "0") << "output gpio" << gpio;
}

INSTANTIATE_TEST_SUITE_P(Ends, IoFlood, testing::ValuesIn(kIoFloodEnds),
			 [](const auto& info) { return std::string(info.param.name); });

// A configuration check that begins while an output is open for a wiggle
// (a flood of closes of a closed output keeps one under way nearly all the
// time): the check drains nothing while its tool runs, so the wiggle is
// closed at its time before it, never held open for the check.
class IoCheckDuringWiggle : public IoUnit {
protected:
	void SetUp() override
	{
		layOut();
		root.write("/usr/local/bin/check_config", "#!/bin/sh\nsleep 4\necho UNCHANGED\n", 0755);
		startUnit();
	}
};

TEST_F(IoCheckDuringWiggle, WiggleClosesAtItsTimeWhileTheCheckRuns)
{
	const std::string output1 = valueFile(IOcontrollerOutputs::kGpio[0]);
	std::unique_ptr<NotifySender> sender;
	serverClosesOutputOne(sender);
	if (HasFatalFailure())
		return;
	NotifySender& server = *sender;
	ASSERT_TRUE(testsupport::waitUntil([&] { return root.read(output1) == "1"; }, 30s)) << unit.out();
	server.StartPaced({"output;1;1"}, 1000);
	ASSERT_TRUE(testsupport::waitUntil([&] { return countLines(unit.out(), "wiggling output") >= 3; }, 30s))
		<< unit.out();

	const size_t from = unit.out().size();
	OutputWatch watch(root.path(output1));
	::kill(unit.pid(), SIGHUP);
	const bool checked = testsupport::waitUntil(
		[&] { return unit.out().find("-- No restart needed", from) != std::string::npos; }, 60s);
	server.Stop();
	const std::string out = unit.out();
	ASSERT_TRUE(checked) << out.substr(from);
	EXPECT_LT(watch.longestOpen(), 1500ms) << "an output stayed open for the check\n" << out.substr(from);
}

// Output commands that still wait for the run loop when a stop comes, the
// queue full (the test build holds the run loop, once it finds commands
// waiting, until the stop is asked): the way out drops them, saying how
// many, instead of applying each only to set the outputs idle after. No
// output closes during the stop, and the full queue makes it no longer.
class IoHeldOutputs : public IoUnit {
protected:
	void SetUp() override
	{
		layOut();
		startUnit(FORCED_ORDERS_APPLIANCE, {"KORVANE_OUTPUTS_AT_STOP=1"});
	}
};

TEST_F(IoHeldOutputs, StopDropsWaitingOutputCommandsAndClosesNothing)
{
	const std::string output1 = valueFile(IOcontrollerOutputs::kGpio[0]);
	std::unique_ptr<NotifySender> sender;
	serverClosesOutputOne(sender);
	if (HasFatalFailure())
		return;
	NotifySender& server = *sender;
	ASSERT_TRUE(testsupport::waitUntil(
		[&] { return unit.out().find("Forced race: the output commands wait for a stop") != std::string::npos; },
		30s))
		<< unit.out();
	// The queue filled, each unlike the one before it (none is one already
	// waiting); every other one closes the output again, a wiggle.
	const int fill = int(IoOutputRequests::kMaxPending) - 1;
	for (int code : server.Window({"output;1;2;300000", "output;1;1"}, fill, 8))
		ASSERT_EQ(code, 200) << unit.out();
	for (int code : server.Window({"output;2;2;1000", "output;2;2;2000"}, 10, 8))
		ASSERT_EQ(code, 503) << unit.out();
	ASSERT_EQ(root.read(output1), "0");

	OutputWatch watch(root.path(output1));
	const auto asked = std::chrono::steady_clock::now();
	::kill(unit.pid(), SIGTERM);
	const int status = unit.wait(60s);
	const auto took = std::chrono::steady_clock::now() - asked;
	const std::string out = unit.out();
	EXPECT_EQ(status, 0) << out;
	EXPECT_FALSE(watch.sawOn()) << "an output closed during the stop\n" << out;
	EXPECT_LT(took, 3s) << "the stop applied the waiting commands\n" << out;
	EXPECT_EQ(countLines(out, "wiggling output"), 0u) << out;
	EXPECT_EQ(countLines(out, " [WARNING] GPIO: 64 waiting output commands dropped: the unit is leaving\n"), 1u) << out;
	EXPECT_EQ(root.read(output1), "0");
}

// Floods that find a queue full, 7,000 commands a second for 5 s: output
// commands (the output queue fills between two drains), then mutes (the
// I/O controller's run loop serves them once a pass). Each burst of
// refusals is logged once as it begins, and once with its count a quiet
// while after it ended; never a line per refused command.
TEST_F(IoUnit, RefusalsUnderAFloodAreLoggedOncePerBurst)
{
	ASSERT_TRUE(testsupport::waitUntil([&] { return serviceManager->ready(); }, 30s)) << unit.out();
	const std::string at = unitAt();
	ASSERT_FALSE(at.empty());
	struct Phase {
		const char* name;
		std::vector<std::string> events;
		const char* said;    // every line about the refusals has it
		const char* begins;  // the first line
		// The last line: the count between these two.
		const char* beforeCount;
		const char* afterCount;
	} phases[] = {
		{"output commands", {"output;1;1", "output;1;0"}, "dropped", "GPIO: output requests dropped: 64 wait for the run loop\n",
		 "GPIO: ", " output requests dropped: 64 wait for the run loop\n"},
		{"mutes", {"mute"}, "(503)", "Refusing NOTIFY commands (503): 64 commands wait for the run loop\n",
		 "[WARNING] ", " NOTIFY commands refused (503): 64 commands wait for the run loop\n"},
	};
	// The count of the last line from `from` on; -1 before it was said.
	const auto loggedCount = [](const std::string& out, const Phase& p, size_t from) -> long {
		for (size_t at = out.find(p.afterCount, from); at != std::string::npos; at = out.find(p.afterCount, at + 1)) {
			size_t digits = at;
			while (digits > from && std::isdigit(static_cast<unsigned char>(out[digits - 1])))
				--digits;
			const std::string before = p.beforeCount;
			if (digits < at && digits >= before.size() && out.compare(digits - before.size(), before.size(), before) == 0)
				return std::atol(out.c_str() + digits);
		}
		return -1;
	};
	for (const Phase& p : phases) {
		SCOPED_TRACE(p.name);
		const size_t from = unit.out().size();
		NotifySender server(at);
		server.StartPaced(p.events, 7000);
		std::this_thread::sleep_for(5s);
		server.Stop();
		const int refused = server.Answers()[503];
		EXPECT_GT(refused, 1000) << "the flood never found the queue full; " << server.Sent() << " sent";
		const bool ended = testsupport::waitUntil([&] { return loggedCount(unit.out(), p, from) >= 0; }, 30s);
		const std::string out = unit.out();
		EXPECT_EQ(countLines(out, p.said, from), 2u) << "lines about the refusals";
		EXPECT_EQ(countLines(out, p.begins, from), 1u);
		if (!ended) {
			ADD_FAILURE() << "the burst's count was never said\n"
				      << out.substr(out.size() - std::min<size_t>(out.size() - from, 5000));
			continue;
		}
		// The count: every refusal the server heard of, and no more than it sent.
		const long logged = loggedCount(out, p, from);
		EXPECT_GE(logged, refused);
		EXPECT_LE(logged, server.Sent());
	}
}

}  // namespace
