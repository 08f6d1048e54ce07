#include "platform/Command.h"
#include "platform/RecordingCommandRunner.h"
#include "support/FakeTool.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <unistd.h>

using platform::SystemCommandRunner;
using testsupport::FakeTool;
using testsupport::TempRoot;
using namespace std::chrono_literals;

TEST(Command, RunResolvesToolsThroughTheRootAndPassesArgumentsVerbatim)
{
	TempRoot root;
	FakeTool tool = FakeTool::install(root, "/usr/local/bin/check_config", "0\n", 0);
	SystemCommandRunner r;
	// Shell metacharacters stay plain text: no shell is involved.
	auto res = r.run({"/usr/local/bin/check_config", "a b", "$(touch /tmp/x)", ";rm -rf /"}, true);
	EXPECT_TRUE(res.ok());
	EXPECT_EQ(res.output, "0\n");
	ASSERT_EQ(tool.calls().size(), 1u);
	EXPECT_EQ(tool.calls()[0], (std::vector<std::string>{"a b", "$(touch /tmp/x)", ";rm -rf /"}));
}

TEST(Command, StatusAndFailures)
{
	TempRoot root;
	FakeTool::install(root, "/usr/local/bin/failing", "", 3);
	SystemCommandRunner r;
	auto failing = r.run({"/usr/local/bin/failing"});
	EXPECT_TRUE(failing.started);
	EXPECT_EQ(failing.status, 3);
	EXPECT_FALSE(failing.ok());
	auto missing = r.run({"/usr/local/bin/not-there"});
	EXPECT_FALSE(missing.ok());
	EXPECT_EQ(missing.status, 127);
	EXPECT_FALSE(r.run({}).started);
}

TEST(Command, ShellRunsAFixedLine)
{
	SystemCommandRunner r;
	auto res = r.shell("echo one; echo two", true);
	EXPECT_TRUE(res.ok());
	EXPECT_EQ(res.output, "one\ntwo\n");
}

TEST(Command, PathLookupFindsFakeStandardCommands)
{
	TempRoot root;
	FakeTool ctl = FakeTool::installOnPath(root, "systemctl", "", 0);
	SystemCommandRunner r;
	EXPECT_TRUE(r.run({"systemctl", "is-active", "--quiet", "lldpd"}).ok());
	ASSERT_EQ(ctl.calls().size(), 1u);
	EXPECT_EQ(ctl.calls()[0][0], "is-active");
}

TEST(Command, DetachedStartOutlivesNoParentAndRuns)
{
	TempRoot root;
	FakeTool tool = FakeTool::install(root, "/usr/local/bin/Duplex");
	SystemCommandRunner r;
	ASSERT_TRUE(r.startDetached({"/usr/local/bin/Duplex", "on"}));
	EXPECT_TRUE(testsupport::waitUntil([&] { return tool.calls().size() == 1; }, std::chrono::seconds(5)));
	EXPECT_EQ(tool.calls().at(0), std::vector<std::string>{"on"});
}

TEST(Command, RecordingRunnerRecordsAndAnswersInOrder)
{
	platform::RecordingCommandRunner rec;
	platform::ScopedCommandRunner guard(rec);
	platform::CommandResult answer;
	answer.started = true;
	answer.status = 0;
	answer.output = "abc";
	rec.queue(answer);
	EXPECT_EQ(platform::commands().run({"krv_md5", "x"}, true).output, "abc");
	EXPECT_TRUE(platform::commands().shell("reboot").ok());
	auto calls = rec.calls();
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0].kind, platform::RecordingCommandRunner::Call::Run);
	EXPECT_EQ(calls[1].argv, std::vector<std::string>{"reboot"});
}

TEST(Command, BoundedRunStopsAToolThatHangsAndKeepsAQuickOnesStatus)
{
	SystemCommandRunner r;
	// A tool that ignores SIGTERM still ends: SIGKILL follows.
	auto hung = r.runWithin({"/bin/sh", "-c", "trap '' TERM; while :; do sleep 1; done"},
				std::chrono::milliseconds(200));
	EXPECT_TRUE(hung.started);
	EXPECT_TRUE(hung.timedOut);
	EXPECT_FALSE(hung.ok());
	auto quick = r.runWithin({"/bin/sh", "-c", "exit 4"}, std::chrono::seconds(60));
	EXPECT_FALSE(quick.timedOut);
	EXPECT_EQ(quick.status, 4);
}

// The way out cancels the tools that run: one that ignores SIGTERM and
// would run for a minute is killed and reaped at once; a run started after
// the cancellation runs as usual.
TEST(Command, CancelledRunEndsAtOnce)
{
	// No root: /bin/sh is the system's.
	const std::string started =
		(std::filesystem::temp_directory_path() / ("korvane-cancelled-run-" + std::to_string(getpid()))).string();
	std::remove(started.c_str());
	SystemCommandRunner r;
	std::atomic<bool> done{false};
	platform::CommandResult hung;
	std::thread worker([&] {
		hung = r.runWithin({"/bin/sh", "-c", "trap '' TERM; echo $$ > " + started + "; while :; do sleep 1; done"},
				   std::chrono::seconds(60));
		done = true;
	});
	const bool running = testsupport::waitUntil([&] { return !testsupport::readFile(started).empty(); }, 10s);
	const pid_t tool = std::atoi(testsupport::readFile(started).c_str());
	platform::cancelBoundedRuns();
	EXPECT_TRUE(running);
	EXPECT_TRUE(testsupport::waitUntil([&] { return done.load(); }, 10s)) << "the run waited for its limit";
	worker.join();
	std::remove(started.c_str());
	EXPECT_TRUE(hung.started);
	EXPECT_FALSE(hung.ok());
	EXPECT_FALSE(tool > 0 && testsupport::processAlive(tool));
	auto later = r.runWithin({"/bin/sh", "-c", "sleep 0.2; exit 3"}, std::chrono::seconds(60));
	EXPECT_EQ(later.status, 3);
	// While held (the workers' stop), a run that starts ends at once.
	platform::holdBoundedRuns(true);
	const auto from = std::chrono::steady_clock::now();
	auto held = r.runWithin({"/bin/sh", "-c", "trap '' TERM; while :; do sleep 1; done"}, std::chrono::seconds(60));
	platform::holdBoundedRuns(false);
	EXPECT_FALSE(held.ok());
	EXPECT_LT(std::chrono::steady_clock::now() - from, std::chrono::seconds(30)) << "the held run waited for its limit";
}

// A run whose caller goes on with its own duties while it waits: its output
// is kept; the caller is asked all along and ends the tool when it stops
// waiting; a tool that outlasts the limit is ended and reported so, its
// child that keeps the output open holding nothing up.
TEST(Command, RunWhileAsksTheCallerAndKeepsTheOutput)
{
	SystemCommandRunner r;
	int asked = 0;
	auto quick = r.runWhile({"/bin/sh", "-c", "echo one; echo two; exit 2"}, std::chrono::seconds(60), [&] {
		++asked;
		return true;
	});
	EXPECT_EQ(quick.output, "one\ntwo\n");
	EXPECT_EQ(quick.status, 2);
	EXPECT_FALSE(quick.timedOut || quick.cancelled);

	const auto from = std::chrono::steady_clock::now();
	asked = 0;
	// The caller stops waiting only once the tool has started and written,
	// however long a busy machine takes to start it.
	const std::string mark = testing::TempDir() + "runwhile-started-" + std::to_string(::getpid());
	::unlink(mark.c_str());
	auto stopped = r.runWhile(
	    {"/bin/sh", "-c", "echo started; trap '' TERM; : >\"$0\"; while :; do sleep 1; done", mark},
	    std::chrono::seconds(60), [&] { return ::access(mark.c_str(), F_OK) != 0 || ++asked < 5; });
	::unlink(mark.c_str());
	EXPECT_TRUE(stopped.cancelled);
	EXPECT_FALSE(stopped.ok());
	EXPECT_EQ(stopped.output, "started\n");
	EXPECT_GE(asked, 5);
	EXPECT_LT(std::chrono::steady_clock::now() - from, std::chrono::seconds(30)) << "the run waited for its limit";

	auto late = r.runWhile({"/bin/sh", "-c", "sleep 60 & echo $!; wait"}, std::chrono::milliseconds(300),
			       [] { return true; });
	EXPECT_TRUE(late.timedOut);
	EXPECT_FALSE(late.ok());
	if (const pid_t child = std::atoi(late.output.c_str()); child > 0)
		::kill(child, SIGKILL);
}

// The output handed over as it comes, for a tool that may print without
// end: none of it is kept; a taker that wants no more leaves the rest
// unread and the tool, whose writes then fail, ends on its own. A tool's
// child that writes on after the tool ended holds nothing up either.
TEST(Command, RunWhileHandsTheOutputOverAsItComes)
{
	SystemCommandRunner r;
	const auto keepWaiting = [] { return true; };
	size_t taken = 0;
	auto all = r.runWhile({"/bin/sh", "-c", "head -c 67108864 /dev/zero; exit 3"}, 60s, keepWaiting,
			      [&](std::string_view piece) {
				      taken += piece.size();
				      return true;
			      });
	EXPECT_EQ(taken, 67108864u);
	EXPECT_TRUE(all.output.empty());
	EXPECT_EQ(all.status, 3);

	size_t pieces = 0;
	auto enough = r.runWhile({"/bin/sh", "-c", "exec yes"}, 60s, keepWaiting, [&](std::string_view) {
		++pieces;
		return false;
	});
	EXPECT_EQ(pieces, 1u);
	EXPECT_TRUE(enough.started);
	EXPECT_FALSE(enough.timedOut) << "the tool was not let end on its own";

	const auto from = std::chrono::steady_clock::now();
	auto orphan = r.runWhile({"/bin/sh", "-c", "yes & exit 0"}, 60s, keepWaiting);
	EXPECT_EQ(orphan.status, 0);
	EXPECT_LT(std::chrono::steady_clock::now() - from, 30s) << "the run read its child's output to the end";
}

// A tool ended at its limit, by the way out or by its caller that stops
// waiting takes what it started with it: a child of a check tool that runs
// on (and one that ignores the SIGTERM) is killed with the tool, not left
// behind.
TEST(Command, EndedToolTakesItsChildrenWithIt)
{
	struct Case {
		const char* name;
		const char* child;  // what the tool starts, then waits for
		bool cancel;        // the caller stops waiting, else the limit passes
	} cases[] = {
		{"limit", "sleep 60", false},
		{"caller stops waiting", "sleep 60", true},
		{"child deaf to SIGTERM", "sh -c \"trap '' TERM; while :; do sleep 1; done\"", false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		TempRoot root;
		const std::string childFile = root.path("/child.pid");
		root.write("/usr/local/bin/check_config",
			   std::string("#!/bin/sh\n") + c.child + " &\necho $! > " + childFile + ".new\nmv " + childFile +
				   ".new " + childFile + "\nwait\n",
			   0755);
		const auto child = [&] { return static_cast<pid_t>(std::atoi(testsupport::readFile(childFile).c_str())); };
		SystemCommandRunner r;
		// Each run ends the tool once its child runs: at a limit that
		// grows until the tool had the time to start it, or when the
		// caller stops waiting.
		for (bool bounded : {false, true}) {
			SCOPED_TRACE(bounded ? "runWithin" : "runWhile");
			platform::CommandResult res;
			for (auto limit = std::chrono::milliseconds(500); limit <= 32s && child() <= 0; limit *= 2) {
				if (bounded)
					res = r.runWithin({"/usr/local/bin/check_config"}, limit);
				else
					res = r.runWhile({"/usr/local/bin/check_config"}, c.cancel ? 60s : limit,
							 [&] { return !c.cancel || child() <= 0; });
			}
			const pid_t started = child();
			ASSERT_GT(started, 0) << "the tool's child never started";
			EXPECT_TRUE(!bounded && c.cancel ? res.cancelled : res.timedOut);
			const bool ended = testsupport::waitUntil([&] { return !testsupport::processAlive(started); }, 5s);
			if (!ended)
				::kill(started, SIGKILL);
			EXPECT_TRUE(ended) << "the tool's child outlived it";
			::unlink(childFile.c_str());
		}
	}
}
