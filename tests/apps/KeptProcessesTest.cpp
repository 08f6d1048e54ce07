// The processes a unit keeps: each in a group of its own under its pid
// file; a stop ends the group it started without asking /proc; a start
// ends what an earlier process left under the file, and only a pid that
// still runs the tool; one that ends by itself is reaped and its file
// removed.
#include "KeptProcesses.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

using namespace std::chrono_literals;
using testsupport::TempRoot;

namespace {

// A tool that writes its pid and its child's to `pidsFile` and waits for
// the child: what a stop must end is the two of them.
std::string parentAndChild(const std::string& pidsFile, const char* child = "sleep 600")
{
	return std::string("#!/bin/sh\necho $$ >> ") + pidsFile + "\n" + child + " &\necho $! >> " + pidsFile + "\nwait\n";
}

std::vector<pid_t> pidsIn(const std::string& hostFile)
{
	std::vector<pid_t> out;
	std::istringstream lines(testsupport::readFile(hostFile));
	for (long pid; lines >> pid;)
		out.push_back(static_cast<pid_t>(pid));
	return out;
}

bool ends(pid_t pid)
{
	return testsupport::waitUntil([&] { return !testsupport::processAlive(pid); }, 10s);
}

// Whatever the test's tools left running goes when the test ends.
struct Sweep {
	std::vector<std::string> files;
	~Sweep()
	{
		for (const std::string& f : files)
			for (pid_t pid : pidsIn(f))
				if (pid > 1 && testsupport::processAlive(pid))
					::kill(pid, SIGKILL);
	}
};

}  // namespace

// A start returns at once with the tool running in a group of its own,
// its pid in the file; a stop ends it and removes the file.
TEST(KeptProcesses, StartRecordsTheToolInAGroupOfItsOwn)
{
	TempRoot root;
	root.write("/usr/local/bin/Duplex", "#!/bin/sh\nexec sleep 30\n", 0755);
	Sweep sweep{{root.path("/run/duplex.pid")}};
	SystemKeptProcesses kept;
	const pid_t pid = kept.start({"/usr/local/bin/Duplex", "-D", "x"}, "/run/duplex.pid");
	ASSERT_GT(pid, 0);
	EXPECT_EQ(::kill(pid, 0), 0) << "the tool runs on after start returned";
	EXPECT_EQ(root.read("/run/duplex.pid"), std::to_string(pid) + "\n");
	EXPECT_TRUE(testsupport::waitUntil([&] { return ::getpgid(pid) == pid; }, 10s)) << "not a group of its own";
	int status = 0;
	EXPECT_FALSE(kept.ended(pid, status));
	kept.stop("/run/duplex.pid", "/usr/local/bin/Duplex");
	EXPECT_TRUE(ends(pid));
	EXPECT_TRUE(kept.ended(pid, status));
	EXPECT_FALSE(root.exists("/run/duplex.pid"));
}

// A stop, and the way out's stop of all, find what this process started
// without /proc: on a root with no /proc, an empty one (the demo roots'),
// or one that shows another program under the tool's pid, the tool and
// the child it started both end.
TEST(KeptProcesses, StopEndsWhatItStartedWithItsChildrenWhateverProcShows)
{
	enum class Proc { None, Empty, Lying };
	for (Proc proc : {Proc::None, Proc::Empty, Proc::Lying}) {
		for (bool all : {false, true}) {
			SCOPED_TRACE(std::string(proc == Proc::None ? "no /proc" : proc == Proc::Empty ? "empty /proc" : "lying /proc") +
				     (all ? ", stop of all" : ", stop"));
			TempRoot root;
			const std::string pids = root.path("/pids");
			Sweep sweep{{pids}};
			root.write("/usr/local/bin/Duplex", parentAndChild(pids), 0755);
			if (proc != Proc::None)
				root.mkdir("/proc");
			SystemKeptProcesses kept;
			const pid_t pid = kept.start({"/usr/local/bin/Duplex"}, "/run/korvane-duplex-ch1.pid");
			ASSERT_GT(pid, 0);
			ASSERT_TRUE(testsupport::waitUntil([&] { return pidsIn(pids).size() == 2; }, 10s));
			if (proc == Proc::Lying) {
				root.write("/proc/" + std::to_string(pid) + "/comm", "sshd\n");
				root.write("/proc/" + std::to_string(pid) + "/stat", std::to_string(pid) + " (sshd) S 1 1 1\n");
			}
			if (all)
				kept.stopAll();
			else
				kept.stop("/run/korvane-duplex-ch1.pid", "/usr/local/bin/Duplex");
			for (pid_t p : pidsIn(pids))
				EXPECT_TRUE(ends(p)) << p << " outlived the stop";
			EXPECT_FALSE(root.exists("/run/korvane-duplex-ch1.pid"));
		}
	}
}

// What a process before this one left under a pid file (it crashed): the
// next start under that file ends it with what it started, when /proc
// shows that pid running the tool. A pid that now runs another program,
// and a copy of the tool that no file names, are left alone.
TEST(KeptProcesses, AStartEndsWhatAnEarlierProcessLeftUnderItsFile)
{
	TempRoot root;
	ASSERT_EQ(symlink("/proc", root.path("/proc").c_str()), 0);
	const std::string leftPids = root.path("/left"), foreignPids = root.path("/foreign"), newPids = root.path("/new");
	Sweep sweep{{leftPids, foreignPids, newPids}};
	const std::string tool = "#!/bin/sh\necho $$ >> \"$1\"\nsleep 600 &\necho $! >> \"$1\"\nwait\n";
	root.write("/usr/local/bin/ntp_config", tool, 0755);
	// The earlier process's tool: the same program, in a group of its own.
	root.write("/old/ntp_config", tool, 0755);
	testsupport::ChildProcess left({root.path("/old/ntp_config"), leftPids});
	testsupport::ChildProcess foreign({root.path("/old/ntp_config"), foreignPids});
	testsupport::ChildProcess otherProgram({"/bin/sleep", "600"});
	ASSERT_TRUE(testsupport::waitUntil(
		[&] { return pidsIn(leftPids).size() == 2 && pidsIn(foreignPids).size() == 2; }, 10s));
	root.write("/run/korvane-ntp-config.pid", std::to_string(left.pid()) + "\n");
	root.write("/run/other.pid", std::to_string(otherProgram.pid()) + "\n");

	SystemKeptProcesses kept;
	const pid_t pid = kept.start({"/usr/local/bin/ntp_config", newPids}, "/run/korvane-ntp-config.pid");
	ASSERT_GT(pid, 0);
	for (pid_t p : pidsIn(leftPids))
		EXPECT_TRUE(ends(p)) << p << " of the earlier process outlived the next start";
	for (pid_t p : pidsIn(foreignPids))
		EXPECT_TRUE(testsupport::processAlive(p)) << p << " that no file names was ended";
	EXPECT_EQ(root.read("/run/korvane-ntp-config.pid"), std::to_string(pid) + "\n");

	ASSERT_GT(kept.start({"/usr/local/bin/ntp_config", newPids}, "/run/other.pid"), 0);
	EXPECT_TRUE(testsupport::processAlive(otherProgram.pid())) << "a reused pid of another program was ended";
	ASSERT_TRUE(testsupport::waitUntil([&] { return pidsIn(newPids).size() == 4; }, 10s));
	kept.stopAll();
	for (pid_t p : pidsIn(newPids))
		EXPECT_TRUE(ends(p)) << p;
}

// The name and group /proc gives the pid of a left file decide: the tool
// leading its own group ends with its group, the tool in another group
// alone, anything else not at all; the file goes either way.
TEST(KeptProcesses, OnlyTheToolIsEndedUnderALeftFile)
{
	struct Case {
		const char* comm;  // nullptr: /proc shows no such pid
		long group;
		std::vector<std::pair<pid_t, int>> signals;
	} cases[] = {
		{"Duplex", 4000, {{-4000, SIGKILL}}},
		{"Duplex", 1, {{4000, SIGKILL}}},
		{"sshd", 4000, {}},
		{"Duplexer", 4000, {}},
		{nullptr, 0, {}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.comm ? c.comm : "no process");
		TempRoot root;
		if (c.comm) {
			root.write("/proc/4000/comm", std::string(c.comm) + "\n");
			root.write("/proc/4000/stat",
				   "4000 (" + std::string(c.comm) + ") S 1 " + std::to_string(c.group) + " " + std::to_string(c.group) + "\n");
		}
		root.write("/run/korvane-duplex.pid", "4000\n");
		std::vector<std::pair<pid_t, int>> signals;
		SystemKeptProcesses kept([&](pid_t pid, int sig) {
			signals.emplace_back(pid, sig);
			return 0;
		});
		kept.stop("/run/korvane-duplex.pid", "/usr/local/bin/Duplex");
		EXPECT_EQ(signals, c.signals);
		EXPECT_FALSE(root.exists("/run/korvane-duplex.pid"));
	}
}

// Tools left to finish (the NTP set-up past its second): one that ends by
// itself is reaped with its status and its file removed; at the way out
// the others end, whether they take the SIGTERM or not.
TEST(KeptProcesses, ToolsLeftRunningAreStoppedAtTheWayOut)
{
	TempRoot root;
	root.write("/usr/local/bin/polite", "#!/bin/sh\nexec sleep 60\n", 0755);
	root.write("/usr/local/bin/stubborn", "#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 1; done\n", 0755);
	root.write("/usr/local/bin/quick", "#!/bin/sh\nexit 3\n", 0755);
	SystemKeptProcesses kept;
	std::vector<pid_t> started;
	for (const char* tool : {"polite", "stubborn", "quick"}) {
		const pid_t pid = kept.start({std::string("/usr/local/bin/") + tool}, std::string("/run/") + tool + ".pid");
		ASSERT_GT(pid, 0);
		started.push_back(pid);
	}
	int status = 0;
	ASSERT_TRUE(testsupport::waitUntil([&] { return kept.ended(started[2], status); }, 10s));
	EXPECT_EQ(status, 3);
	EXPECT_FALSE(root.exists("/run/quick.pid"));
	EXPECT_FALSE(testsupport::processAlive(started[2])) << "not reaped";
	kept.stopAll();
	for (pid_t pid : started) {
		const bool ended = ends(pid);
		if (!ended)
			::kill(pid, SIGKILL);
		EXPECT_TRUE(ended) << pid;
	}
	EXPECT_FALSE(root.exists("/run/polite.pid"));
	EXPECT_FALSE(root.exists("/run/stubborn.pid"));
}
