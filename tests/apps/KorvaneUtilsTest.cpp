/*
 * Checks the helpers for text, addresses, day and night times, files, commands, process killing
 * and the MAC address. Most of the outside world is replaced: TempRoot redirects absolute paths, a
 * fake clock supplies the time, a recording runner answers commands from a queue, and
 * ProcessKiller receives a function in place of the real kill. The exception is the last test,
 * which asks the host's own network interfaces and so checks only the form of the answer. Fixtures
 * that need log lines install a console logger and read them from captured standard output.
 */
#include "KorvaneUtils.h"

#include "KorvaneLogger.h"
#include "platform/Clock.h"
#include "platform/RecordingCommandRunner.h"
#include "support/TempRoot.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using testsupport::TempRoot;
using Strings = std::vector<std::string>;

namespace {

// Log lines go to standard output at INFO while a test runs.
class KorvaneUtilsLogged : public testing::Test {
protected:
	void SetUp() override
	{
		LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(KorvaneLogLevel::INFO));
	}
	void TearDown() override
	{
		LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(KorvaneLogLevel::INFO));
	}
};

// Builds the moment from local time, so code that converts it back to local time sees the same
// hour whatever the machine's time zone.
std::chrono::system_clock::time_point localTime(int h, int m, int s)
{
	std::tm t{};
	t.tm_year = 2024 - 1900;
	t.tm_mon = 2;  // March 15th 2024, a Friday
	t.tm_mday = 15;
	t.tm_hour = h;
	t.tm_min = m;
	t.tm_sec = s;
	// A negative value makes mktime work out by itself whether daylight saving applies.
	t.tm_isdst = -1;
	return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

}  // namespace

// A separator at the end closes the last piece but opens no new one: "a;" gives one piece, ";;"
// gives two empty ones and empty text gives none.
TEST(KorvaneUtils, Split)
{
	struct Case {
		std::string text;
		Strings pieces;
	};
	const Case cases[] = {
		{"a;;b", {"a", "", "b"}},
		{"a;", {"a"}},
		{"", {}},
		{";a", {"", "a"}},
		{";", {""}},
		{";;", {"", ""}},
		{"abc", {"abc"}},
		{"1;2;3", {"1", "2", "3"}},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(split(c.text, ';'), c.pieces) << c.text;
		// The overload with an output vector appends, so what the vector already held stays in
		// front.
		Strings out{"kept"};
		split(c.text, ';', out);
		Strings expected{"kept"};
		expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
		EXPECT_EQ(out, expected) << c.text;
	}
}

// Edits the buffer in place and goes on until no match is left, including matches formed by a
// removal: "aabb" loses its inner "ab", becomes "ab" and ends empty. An empty part changes
// nothing.
TEST(KorvaneUtils, RemoveSubstring)
{
	struct Case {
		const char* text;
		const char* part;
		const char* result;
	};
	const Case cases[] = {
		{"aabb", "ab", ""},
		{"kr-voip", "device_id=", "kr-voip"},
		{"device_id=kr-io", "device_id=", "kr-io"},
		{"\"\"kr-io\"\"", "\"\"", "kr-io"},
		{"\"kr-io\"", "\"\"", "\"kr-io\""},
		{"xaaabbbx", "ab", "xx"},
		{"abab", "ab", ""},
		{"abc", "abc", ""},
		{"abc", "", "abc"},
		{"", "ab", ""},
	};
	for (const Case& c : cases) {
		char buf[64];
		std::snprintf(buf, sizeof buf, "%s", c.text);
		RemoveSubstring(buf, c.part);
		EXPECT_STREQ(buf, c.result) << c.text << " - " << c.part;
	}
}

TEST(KorvaneUtils, RemoveCharsFromString)
{
	struct Case {
		std::string text;
		const char* set;
		std::string result;
	};
	const Case cases[] = {
		{" a  b   c ", " ", "abc"},
		{"a-b_c-", "-_", "abc"},
		{"abc", "", "abc"},
		{"", " ", ""},
	};
	// Each row is copied because the function changes its text in place. The second argument is a
	// set of single characters, not a substring.
	for (Case c : cases) {
		RemoveCharsFromString(c.text, c.set);
		EXPECT_EQ(c.text, c.result);
	}
}

TEST(KorvaneUtils, StringsBetween)
{
	// Starts with old text because the result is replaced on every call, and becomes empty when a
	// delimiter is missing or the end comes before the begin.
	std::string r = "stale";
	GetStringBetweenDelimiters("sip:1234@10.0.0.1", ":", "@", r);
	EXPECT_EQ(r, "1234");
	// A longer begin reaches past the start of the end; callers cut it.
	GetStringBetweenDelimiters("<<abc>>", "<<", ">>", r);
	EXPECT_EQ(r, "abc>");
	GetStringBetweenDelimiters("no delimiters", ":", "@", r);
	EXPECT_EQ(r, "");
	GetStringBetweenDelimiters("a@b:c", ":", "@", r);
	EXPECT_EQ(r, "");

	EXPECT_EQ(GetStringBetweenStrings("KrvUpdate-2.4.17.tar", "KrvUpdate-", ".tar"), "2.4.17");
	EXPECT_EQ(GetStringBetweenStrings("/tmp/KrvUpdate-1.0.tar", "KrvUpdate-", ".tar"), "1.0");
	EXPECT_EQ(GetStringBetweenStrings("KrvUpdate-1.0.zip", "KrvUpdate-", ".tar"), "");
	// Both markers are present but in the wrong order, which counts as no match.
	EXPECT_EQ(GetStringBetweenStrings("x.tar KrvUpdate-1.0", "KrvUpdate-", ".tar"), "");
}

// Text without a colon comes back whole; otherwise the part after the colon does, so an address
// followed by a port yields the port.
TEST(KorvaneUtils, ExtractIp)
{
	EXPECT_EQ(extract_ip("10.1.2.3"), "10.1.2.3");
	EXPECT_EQ(extract_ip("sip:10.1.2.3"), "10.1.2.3");
	EXPECT_EQ(extract_ip("10.1.2.3:5060"), "5060");
	EXPECT_EQ(extract_ip(""), "");
}

// The scheme, in either letter case, the user part, the port, the parameters and the brackets of
// an IPv6 address are all left out of the host.
TEST(KorvaneUtils, UriHost)
{
	const std::pair<const char*, const char*> cases[] = {
		{"sip:10.0.0.5:5060", "10.0.0.5"},
		{"10.0.0.5:5060", "10.0.0.5"},
		{"10.0.0.5", "10.0.0.5"},
		{"SIP:pbx.example.net;transport=tls", "pbx.example.net"},
		{"sips:100@10.0.0.7:5061", "10.0.0.7"},
		{"sip:[2001:db8::1]:5060", "2001:db8::1"},
		{"", ""},
	};
	for (const auto& [uri, host] : cases)
		EXPECT_EQ(uri_host(uri), host) << uri;
}

// The day includes its start and excludes its end: 08:00:00 is day, 16:59:59 still is, 17:00:00 is
// not. Times are compared as numbers, so "8:0:0" works like "08:00:00".
TEST_F(KorvaneUtilsLogged, IsDayCOSAtTheEdges)
{
	platform::FakeClock clock;
	platform::ScopedClock guard(clock);
	struct Case {
		int h, m, s;
		const char* day;
		const char* night;
		bool isDay;
	};
	const Case cases[] = {
		{17, 0, 0, "08:00:00", "17:00:00", false},
		{8, 0, 0, "08:00:00", "17:00:00", true},
		{7, 59, 59, "08:00:00", "17:00:00", false},
		{16, 59, 59, "08:00:00", "17:00:00", true},
		{0, 0, 0, "08:00:00", "17:00:00", false},
		{12, 0, 0, "17:00:00", "08:00:00", false},  // night before day: always night
		{20, 0, 0, "17:00:00", "08:00:00", false},
		{12, 0, 0, "8:0:0", "17:0:0", true},
	};
	for (const Case& c : cases) {
		clock.setWall(localTime(c.h, c.m, c.s));
		CaptureStdout();
		bool isDay = IsDayCOS(c.day, c.night);
		std::string out = GetCapturedStdout();
		EXPECT_EQ(isDay, c.isDay) << c.h << ":" << c.m << ":" << c.s << " " << c.day << "-" << c.night;
		// The date is fixed by localTime, so this line is the same for every row.
		EXPECT_NE(out.find("Today is Friday, March 15.\n"), std::string::npos) << out;
	}

	clock.setWall(localTime(17, 5, 0));
	CaptureStdout();
	IsDayCOS("08:00:00", "17:00:00");
	std::string out = GetCapturedStdout();
	// The hour is printed on a 12-hour clock, so 17:05 reads 05:05 PM.
	EXPECT_EQ(out, "Fri Mar 15 17:05:00 2024\nToday is Friday, March 15.\nThe time is 05:05 PM.\n");

	// Texts that are not hh:mm:ss are reported.
	clock.setWall(localTime(12, 0, 0));
	CaptureStdout();
	IsDayCOS("eight", "17:00:00");
	out = GetCapturedStdout();
	EXPECT_NE(out.find(" [ERROR] IsDayCOS: day start \"eight\""), std::string::npos) << out;
}

TEST(KorvaneUtils, FilesThroughTheRoot)
{
	TempRoot root;
	root.write("/etc/korvane/protection", "x");
	EXPECT_TRUE(FileExists("/etc/korvane/protection"));
	EXPECT_TRUE(file_exists("/etc/korvane/protection"));
	EXPECT_TRUE(FileExists("/etc/korvane"));
	// A path that already starts with the root is found too, so callers may pass either form.
	EXPECT_TRUE(FileExists(root.path("/etc/korvane/protection")));
	EXPECT_FALSE(FileExists("/etc/korvane/missing"));
	EXPECT_TRUE(RemoveFile("/etc/korvane/protection"));
	EXPECT_FALSE(root.exists("/etc/korvane/protection"));
	// The second removal fails because the file is already gone.
	EXPECT_FALSE(RemoveFile("/etc/korvane/protection"));
}

TEST(KorvaneUtils, ServiceQueryAndCommands)
{
	platform::RecordingCommandRunner runner;
	platform::ScopedCommandRunner guard(runner);
	// One answer is used per call, in this order. Status 0 alone means active; status 3 and the
	// answer of a command that did not run both give false.
	runner.queue({true, 0, ""});
	runner.queue({true, 3, ""});
	runner.queue({false, -1, ""});
	EXPECT_TRUE(IsServiceActive("lldpd"));
	EXPECT_FALSE(IsServiceActive("lldpd"));
	EXPECT_FALSE(IsServiceActive("lldpd"));
	auto calls = runner.calls();
	ASSERT_EQ(calls.size(), 3u);
	for (const auto& c : calls) {
		EXPECT_EQ(c.kind, platform::RecordingCommandRunner::Call::Run);
		EXPECT_EQ(c.argv, (Strings{"systemctl", "is-active", "--quiet", "lldpd"}));
	}

	// Forgets the three calls above, so the next count starts from nothing.
	runner.clear();
	runner.queue({true, 0, ""});
	runner.queue({true, 1, ""});
	// The semicolon and the space stay inside one argument; the argv check below proves that no
	// shell gets to split the text into a second command.
	EXPECT_TRUE(ExecCommand("/usr/local/bin/ntp_config", "ntp", "10.0.0.1; reboot"));
	EXPECT_FALSE(ExecCommand("systemctl", "restart", "lldpd"));
	calls = runner.calls();
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0].argv, (Strings{"/usr/local/bin/ntp_config", "ntp", "10.0.0.1; reboot"}));
	EXPECT_EQ(calls[1].argv, (Strings{"systemctl", "restart", "lldpd"}));
}

// Builds a small /proc under the temporary root and runs ProcessKiller against it with a kill
// function that only takes notes, so no real process gets a signal.
class KillExternalProcessTest : public KorvaneUtilsLogged {
protected:
	// A null comm leaves that file out. The command line is a std::string because its arguments
	// are separated by zero bytes, which the s literals keep and a plain C string would cut at.
	void addProcess(long pid, const char* comm, const std::string& cmdline)
	{
		std::string dir = "/proc/" + std::to_string(pid);
		root.mkdir(dir);
		if (comm)
			root.write(dir + "/comm", std::string(comm) + "\n");
		root.write(dir + "/cmdline", cmdline);
	}

	std::vector<pid_t> killWith(const std::string& name, int answer = 0, pid_t group = 0)
	{
		std::vector<pid_t> killed;
		ProcessKiller killer(
			[&killed, answer](pid_t pid, int sig) {
				EXPECT_EQ(sig, SIGKILL);
				killed.push_back(pid);
				if (answer != 0)
					errno = ESRCH;
				return answer;
			},
			self);
		CaptureStdout();
		unsigned n = killer.killByName(name, group);
		log = GetCapturedStdout();
		// The count covers successful signals only, so it is 0 when every one fails.
		EXPECT_EQ(n, answer == 0 ? killed.size() : 0u);
		// Directory entries come in no fixed order, so the pids are sorted before they are
		// compared.
		std::sort(killed.begin(), killed.end());
		return killed;
	}

	TempRoot root;
	// The real pid of the test, handed to the killer as the one process to leave alone.
	pid_t self = getpid();
	std::string log;
};

TEST_F(KillExternalProcessTest, MatchesTheExecutableNameExactly)
{
	using namespace std::string_literals;
	addProcess(100, "Duplex", "/usr/local/bin/Duplex\0-c\0/etc/korvane/duplex.cfg\0"s);
	addProcess(101, "Duplex2", "/usr/local/bin/Duplex2\0"s);
	addProcess(102, "notDuplex", "/usr/bin/notDuplex\0--Duplex\0"s);
	addProcess(103, nullptr, "Duplex\0"s);               // no comm: argv[0] decides
	addProcess(104, "bash", "/bin/bash\0/usr/local/bin/Duplex\0"s);  // only an argument
	addProcess(105, "Duplex", ""s);                       // kernel-style: comm only
	addProcess(106, "Dup", "/opt/Duplex.sh\0"s);
	addProcess(self, "Duplex", "/usr/local/bin/Duplex\0"s);  // never this process
	// This and the two folders below are entries the scan has to pass over: a plain file with a
	// numeric name, and folders whose names are not numbers.
	root.write("/proc/107", "a file, not a process");
	root.mkdir("/proc/sys");
	root.mkdir("/proc/12ab");

	EXPECT_EQ(killWith("Duplex"), (std::vector<pid_t>{100, 103, 105}));
	EXPECT_NE(log.find(" [INFO] Process with PID 100 (Duplex) terminated\n"), std::string::npos) << log;
	EXPECT_EQ(killWith("Duplex2"), (std::vector<pid_t>{101}));
	// Part of a name matches nothing, and neither does an empty name.
	EXPECT_EQ(killWith("uplex"), (std::vector<pid_t>{}));
	EXPECT_EQ(killWith(""), (std::vector<pid_t>{}));
}

// With a process group, only the named processes of that group: a
// program's own children, never the same tool run by another program.
TEST_F(KillExternalProcessTest, AGroupLimitsTheKillToThatGroup)
{
	using namespace std::string_literals;
	addProcess(300, "ffmpeg", "/usr/bin/ffmpeg\0-re\0"s);
	// In a stat line the process group is the third field after the closing bracket of the name:
	// state S, parent 1, group 777.
	root.write("/proc/300/stat", "300 (ffmpeg) S 1 777 777 0 -1\n");
	addProcess(301, "ffmpeg", "/usr/bin/ffmpeg\0"s);
	root.write("/proc/301/stat", "301 (ffmpeg) S 1 888 888 0 -1\n");
	addProcess(302, "ffmpeg", "/usr/bin/ffmpeg\0"s);  // no stat: group unknown
	// A name holding ") " does not shift the fields.
	addProcess(303, "a) b", "/opt/a) b\0"s);
	// Cutting at the first ") " would take "b)" as the state and 1 as the group; the fields have
	// to be counted from the last closing bracket.
	root.write("/proc/303/stat", "303 (a) b) S 1 777 777 0 -1\n");

	EXPECT_EQ(killWith("ffmpeg", 0, 777), (std::vector<pid_t>{300}));
	EXPECT_EQ(killWith("a) b", 0, 777), (std::vector<pid_t>{303}));
	EXPECT_EQ(killWith("ffmpeg", 0, 999), (std::vector<pid_t>{}));
	// Without a group, 302 is matched as well, though its group cannot be read; with one it is
	// left out.
	EXPECT_EQ(killWith("ffmpeg"), (std::vector<pid_t>{300, 301, 302}));
}

TEST_F(KillExternalProcessTest, AFailedSignalIsReportedNotCounted)
{
	using namespace std::string_literals;
	addProcess(200, "Duplex", "/usr/local/bin/Duplex\0"s);
	// The pid is listed because the signal was tried; killWith itself checks that it was not
	// counted.
	EXPECT_EQ(killWith("Duplex", -1), (std::vector<pid_t>{200}));
	EXPECT_NE(log.find(" [ERROR] Unable to terminate process with PID 200 (Duplex)"), std::string::npos)
		<< log;
	EXPECT_EQ(log.find("terminated\n"), std::string::npos) << log;
}

TEST_F(KillExternalProcessTest, MissingProcFolder)
{
	// No process was added, so the root has no /proc at all. killWith captures standard output
	// only, hence the separate capture here.
	CaptureStderr();
	EXPECT_EQ(killWith("Duplex"), (std::vector<pid_t>{}));
	EXPECT_NE(GetCapturedStderr().find("Unable to open /proc directory: "), std::string::npos);
}

// A valid address is six pairs of hex digits joined by colons, with or without a newline, and
// comes back in lower case. Anything else, a missing file included, gives the all-zero address and
// an error line.
TEST_F(KorvaneUtilsLogged, MacAddressFromSysfs)
{
	TempRoot root;
	struct Case {
		std::optional<std::string> content;  // none: no file
		const char* mac;
		bool logged;
	};
	const Case cases[] = {
		{"00:1A:2b:3C:4d:5E\n", "00:1a:2b:3c:4d:5e", false},
		{"ff:ff:ff:ff:ff:ff", "ff:ff:ff:ff:ff:ff", false},
		{std::nullopt, "00:00:00:00:00:00", true},
		{"", "00:00:00:00:00:00", true},
		{"00:11:22:33:44\n", "00:00:00:00:00:00", true},
		{"zz:11:22:33:44:55\n", "00:00:00:00:00:00", true},
		{"00-11-22-33-44-55\n", "00:00:00:00:00:00", true},
		{"00:11:22:33:44:55:66\n", "00:00:00:00:00:00", true},
		{std::string(18, '\0'), "00:00:00:00:00:00", true},
	};
	for (const Case& c : cases) {
		const char* sys = "/sys/class/net/eth0/address";
		root.mkdir("/sys/class/net/eth0");
		// Removes the previous row's file, or the row without content would read that one.
		std::remove(root.path(sys).c_str());
		if (c.content)
			root.write(sys, *c.content);
		char out[32];
		// The filler shows how far the function writes: 17 characters and the terminator take
		// out[0] to out[17], so out[18] must still be '#'.
		std::memset(out, '#', sizeof out);
		CaptureStdout();
		GetMacAddress(out);
		std::string logged = GetCapturedStdout();
		EXPECT_STREQ(out, c.mac) << c.content.value_or("(none)");
		EXPECT_EQ(out[18], '#') << "writes 18 characters at most";
		EXPECT_EQ(logged.find(" [ERROR] Unable to read the MAC address of eth0") != std::string::npos,
			  c.logged)
			<< logged;
	}
}

TEST(KorvaneUtils, LocalAddressesAreIPv4AndNotLoopback)
{
	std::string local = get_local_ip();
	std::string any = GetIPAddress();
	for (const std::string& a : {local, any}) {
		// A host with no interface but loopback has no address to report, so an empty answer is
		// accepted.
		if (a.empty())
			continue;
		in_addr addr;
		EXPECT_EQ(inet_pton(AF_INET, a.c_str(), &addr), 1) << a;
	}
	EXPECT_NE(local.rfind("127.", 0), 0u) << local;
}
