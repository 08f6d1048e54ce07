// The appliance program as the service manager starts it.
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <unistd.h>
#include <vector>

#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

using namespace std::chrono_literals;

namespace {

struct Outcome {
	int status;  // exit status, or -signal
	std::string out;
};

Outcome runAppliance(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
{
	testsupport::ChildProcess p(
		[&] {
			std::vector<std::string> argv{APPLIANCE_BINARY};
			argv.insert(argv.end(), args.begin(), args.end());
			return argv;
		}(),
		env);
	int st = p.wait(20s);
	return {st, p.out()};
}

}  // namespace

TEST(ApplianceEntry, ArgumentCount)
{
	testsupport::TempRoot root;
	for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"device_id=kr-voip", "extra"}}) {
		Outcome o = runAppliance(args);
		EXPECT_EQ(o.status, 1);
		EXPECT_NE(o.out.find("Starting Korvane Appliance Main Application (with SIGHUP)\n"), std::string::npos);
		EXPECT_NE(o.out.find("Only 1 argument expected - terminating appliance application\n"), std::string::npos);
	}
}

TEST(ApplianceEntry, DeviceTypeText)
{
	testsupport::TempRoot root;
	struct Case {
		const char* arg;
		const char* type;
	} cases[] = {
		{"device_id=kr-nothing", "kr-nothing"},
		{"device_id=\"\"kr-nothing\"\"", "kr-nothing"},
		{"device_id=\"kr-io\"", "\"kr-io\""},
		{"kr-tw050", "kr-tw050"},
	};
	for (const Case& c : cases) {
		Outcome o = runAppliance({c.arg});
		EXPECT_EQ(o.status, 255) << c.arg;
		EXPECT_NE(o.out.find(std::string("The argument supplied is ") + c.arg + "\n"), std::string::npos);
		EXPECT_NE(o.out.find(std::string("Device type ") + c.type + " is unknown....exiting.\n"), std::string::npos)
			<< o.out;
	}
}

TEST(ApplianceEntry, OverlongArgumentIsRefused)
{
	testsupport::TempRoot root;
	Outcome o = runAppliance({"device_id=" + std::string(22, 'x')});
	EXPECT_EQ(o.status, 1);
	EXPECT_NE(o.out.find("longer than 31 characters"), std::string::npos);
	EXPECT_EQ(o.out.find("is unknown"), std::string::npos);
}

// The program is held inside its start-up (a full standard output pipe
// blocks its second line) while a SIGHUP arrives: the start-up handler
// prints its line and the program carries on.
TEST(ApplianceEntry, SighupDuringStartupDoesNotEndTheProgram)
{
	testsupport::TempRoot root;
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	int capacity = fcntl(p[1], F_GETPIPE_SZ);
	const std::string banner = "Starting Korvane Appliance Main Application (with SIGHUP)\n";
	std::string filler(static_cast<size_t>(capacity) - banner.size(), '.');
	ASSERT_EQ(write(p[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));

	pid_t pid = fork();
	if (pid == 0) {
		dup2(p[1], STDOUT_FILENO);
		close(p[0]);
		close(p[1]);
		execl(APPLIANCE_BINARY, APPLIANCE_BINARY, "device_id=kr-nothing", static_cast<char*>(nullptr));
		_exit(127);
	}
	close(p[1]);
	// Wait until it blocks writing its second line to standard output.
	std::string syscallFile = "/proc/" + std::to_string(pid) + "/syscall";
	bool blocked = testsupport::waitUntil([&] {
		std::ifstream f(syscallFile);
		std::string nr, fd;
		f >> nr >> fd;
		return nr == "1" && fd == "0x1";
	}, 10s);
	ASSERT_TRUE(blocked);
	kill(pid, SIGHUP);
	std::string out;
	char buf[8192];
	ssize_t n;
	while ((n = read(p[0], buf, sizeof buf)) > 0)
		out.append(buf, static_cast<size_t>(n));
	close(p[0]);
	int st = 0;
	waitpid(pid, &st, 0);
	ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << WTERMSIG(st);
	EXPECT_EQ(WEXITSTATUS(st), 255);
	EXPECT_NE(out.find("app_sighup_handler signum = 1\n"), std::string::npos);
	EXPECT_NE(out.find("is unknown....exiting."), std::string::npos);
}

// A board without its GPIO lines or relay files: one ERROR line naming the
// file and the error, and status 1 for the service manager, never an abort.
TEST(ApplianceEntry, MissingBoardFileEndsWithOneErrorLine)
{
	struct Case {
		const char* type;
		const char* file;
	} cases[] = {
		{"kr-hbx", "/sys/relays/stations/st1/mode"},
		{"kr-io", "/sys/class/gpio/gpio"},
		{"kr-lnk25p2", "GPIO"},
		{"kr-rkt07", "GPIO"},
	};
	for (const Case& c : cases) {
		testsupport::TempRoot root;
		root.write("/etc/korvane/SIP.config", "ACCOUNT_ID = sip:100@127.0.0.1\nACCOUNT_REG_URI = sip:127.0.0.1\n");
		Outcome o = runAppliance({std::string("device_id=") + c.type});
		EXPECT_EQ(o.status, 1) << c.type << "\n" << o.out;
		auto at = o.out.find(" [ERROR] ");
		ASSERT_NE(at, std::string::npos) << c.type << "\n" << o.out;
		std::string line = o.out.substr(at, o.out.find('\n', at) - at);
		EXPECT_NE(line.find(c.file), std::string::npos) << line;
		EXPECT_NE(line.find("...terminating"), std::string::npos) << line;
		EXPECT_EQ(o.out.find("terminate called"), std::string::npos) << o.out;
	}
}

// The interface list cannot be read at start-up: the program ends through
// its one exit with one ERROR line naming the failed step, status 1.
TEST(ApplianceEntry, UnreadableInterfacesEndWithOneErrorLine)
{
	testsupport::TempRoot root;
	root.write("/etc/korvane/SIP.config", "ACCOUNT_ID = sip:100@127.0.0.1\nACCOUNT_REG_URI = sip:127.0.0.1\n");
	Outcome o = runAppliance({"device_id=kr-voip"}, {std::string("LD_PRELOAD=") + FAILING_INTERFACES});
	EXPECT_EQ(o.status, 1) << o.out;
	const std::string want = " [ERROR] Unable to read the network interfaces (getifaddrs): Too many open files ...terminating\n";
	auto at = o.out.find(want);
	ASSERT_NE(at, std::string::npos) << o.out;
	EXPECT_EQ(o.out.find(" [ERROR] ", at + 1), std::string::npos) << o.out;
	EXPECT_EQ(o.out.find("has been created"), std::string::npos) << o.out;
}

// The libraries of our own the shipped program loads (not the system's),
// as the dynamic loader finds them.
std::vector<std::string> ownLibraries()
{
	testsupport::ChildProcess trace({APPLIANCE_BINARY}, {"LD_TRACE_LOADED_OBJECTS=1"});
	EXPECT_EQ(trace.wait(20s), 0) << trace.err();
	std::vector<std::string> own;
	std::istringstream lines(trace.out());
	for (std::string line; std::getline(lines, line);) {
		const size_t arrow = line.find(" => ");
		if (arrow == std::string::npos)
			continue;
		const std::string path = line.substr(arrow + 4, line.find(" (", arrow) - arrow - 4);
		if (path.rfind("/lib", 0) != 0 && path.rfind("/usr/", 0) != 0)
			own.push_back(path);
	}
	return own;
}

// The switches that arm the tests' hooks are read by the program's test
// build only: neither the shipped program nor a library of ours it loads
// (the clock seam and the rest of the platform code live in one) knows
// their names.
TEST(ApplianceEntry, TestSwitchesAreInTheTestBuildOnly)
{
	const auto bytes = [](const std::string& path) {
		std::ifstream f(path, std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
	};
	const std::vector<std::string> libraries = ownLibraries();
	ASSERT_FALSE(libraries.empty()) << "the program loads no library of ours";
	std::vector<std::pair<std::string, std::string>> shipped = {{APPLIANCE_BINARY, bytes(APPLIANCE_BINARY)}};
	for (const std::string& library : libraries)
		shipped.emplace_back(library, bytes(library));
	const std::string testBuild = bytes(FORCED_ORDERS_APPLIANCE);
	ASSERT_FALSE(testBuild.empty());
	for (const auto& [path, content] : shipped)
		ASSERT_FALSE(content.empty()) << path;
	for (const char* name : {"KORVANE_SOUND_FAULT", "KORVANE_RING_TIMEOUT_MS", "KORVANE_WALL_CLOCK",
				 "KORVANE_ONE_OPENER", "KORVANE_CALL_IN_ALLCALL", "KORVANE_CALL_IN_PLACEMENT",
				 "KORVANE_PAGE_AT_EXIT", "KORVANE_COMMAND_AT_STOP", "KORVANE_OUTPUTS_AT_STOP",
				 "KORVANE_SIP_HOLDS_COMMAND", "KORVANE_HANGUP_HELD"}) {
		EXPECT_NE(testBuild.find(name), std::string::npos) << name;
		for (const auto& [path, content] : shipped)
			EXPECT_EQ(content.find(name), std::string::npos) << name << " in " << path;
	}
}
