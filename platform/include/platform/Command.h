#pragma once
// Outside commands. Three forms, no others:
//  - run(): exec of an argument vector, never a shell;
//  - shell(): a fixed line through /bin/sh -c, only for lines that are
//    constants of the program (never outside text);
//  - startDetached(): double fork + setsid, for long-running tools;
//  - runWithin(): run() with a time limit, for tools that must not hold up
//    the work queued behind them; a tool still running at the limit is
//    killed (SIGTERM, then SIGKILL a second later) and reported timedOut.
//    The tool leads a process group of its own, and every signal that
//    ends it goes to the whole group: the children it started end with it
//    (those that outlive the SIGTERM get the SIGKILL before it is reaped).
//  - runWhile(): runWithin() with the tool's output, for a caller that
//    must go on with its own duties while it waits (feed the service
//    manager's watchdog, see a stop): `keepWaiting` runs on the calling
//    thread every few milliseconds, and false ends the tool at once
//    (reported cancelled). With `take`, the output is handed over piece by
//    piece as it comes instead of kept, so that a tool that prints without
//    end costs no memory; `take` answers false once it needs no more: the
//    rest is left unread (the tool's writes fail) and the run waits for
//    the tool's end as before.
// argv[0] starting with '/' resolves through the path seam, anything else
// through PATH.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct CommandResult {
	bool started = false;   // the child could be created
	int status = -1;        // exit status on a normal end, else -1
	std::string output;     // standard output, when captured
	bool timedOut = false;  // killed at runWithin()'s limit
	bool cancelled = false; // ended because runWhile()'s caller stopped waiting
	bool ok() const { return started && status == 0; }
};

// Asked by runWhile() while the tool runs; false: stop waiting.
using KeepWaiting = std::function<bool()>;
// Takes the next piece of a tool's output; false: no more is wanted.
using TakeOutput = std::function<bool(std::string_view piece)>;

class CommandRunner {
public:
	virtual ~CommandRunner() = default;
	virtual CommandResult run(const std::vector<std::string>& argv, bool captureOutput = false) = 0;
	virtual CommandResult shell(const std::string& line, bool captureOutput = false) = 0;
	virtual bool startDetached(const std::vector<std::string>& argv) = 0;
	// Runners that cannot be stuck (test recorders) just run.
	virtual CommandResult runWithin(const std::vector<std::string>& argv, std::chrono::milliseconds limit)
	{
		(void)limit;
		return run(argv);
	}
	virtual CommandResult runWhile(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
				       const KeepWaiting& keepWaiting)
	{
		(void)limit;
		(void)keepWaiting;
		return run(argv, true);
	}
	virtual CommandResult runWhile(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
				       const KeepWaiting& keepWaiting, const TakeOutput& take)
	{
		CommandResult r = runWhile(argv, limit, keepWaiting);
		if (take)
			take(r.output);
		r.output.clear();
		return r;
	}
};

// The way out: every tool runWithin() runs now is killed at once
// (SIGTERM, then SIGKILL half a second later) and reaped, rather than
// waited for up to its limit. Later runs are not touched.
void cancelBoundedRuns();
// While held, a bounded run that starts is cancelled as it starts: the
// workers' stop, which a worker's next job or a repeated run must not
// outlast.
void holdBoundedRuns(bool hold);

// The runner in force: the system's unless a test installed another.
CommandRunner& commands();
// nullptr puts the system runner back.
void setCommands(CommandRunner* runner);

class SystemCommandRunner : public CommandRunner {
public:
	CommandResult run(const std::vector<std::string>& argv, bool captureOutput = false) override;
	CommandResult shell(const std::string& line, bool captureOutput = false) override;
	bool startDetached(const std::vector<std::string>& argv) override;
	CommandResult runWithin(const std::vector<std::string>& argv, std::chrono::milliseconds limit) override;
	CommandResult runWhile(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
			       const KeepWaiting& keepWaiting) override;
	CommandResult runWhile(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
			       const KeepWaiting& keepWaiting, const TakeOutput& take) override;
};

// The executable a command line names, resolved as run() would.
std::string resolveExecutable(const std::string& argv0);

}  // namespace platform
