#include "platform/Command.h"
#include "platform/Paths.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

SystemCommandRunner g_system;
std::atomic<CommandRunner*> g_runner{nullptr};
// Bumped by each cancelBoundedRuns(): a run started before is cancelled.
std::atomic<unsigned> g_cancelled{0};
std::atomic<bool> g_held{false};

// Everything the child needs is built before fork: only async-signal-safe
// calls happen between fork and exec.
struct Argv {
	std::vector<std::string> strings;
	std::vector<char*> ptrs;
	explicit Argv(std::vector<std::string> s) : strings(std::move(s))
	{
		for (auto& a : strings)
			ptrs.push_back(a.data());
		ptrs.push_back(nullptr);
	}
};

// How a run is watched: a limit (0: none), the caller's own check, where
// the output goes (null: kept in the result), and g_cancelled when the
// child was made.
struct Watch {
	std::chrono::milliseconds limit{0};
	const KeepWaiting* keepWaiting = nullptr;
	const TakeOutput* take = nullptr;
	unsigned generation = 0;
	bool watched() const { return limit.count() > 0 || (keepWaiting && *keepWaiting); }
};

enum class Read { Some, None, End };

// What is still read once the tool has ended: what the largest pipe holds.
constexpr size_t kLeftover = 1 << 20;

// Hands what `fd` holds to `out`, after waiting up to `waitMs` (-1: no
// limit) for something to come.
template <class Out>
Read readSome(int fd, Out&& out, int waitMs)
{
	pollfd p{fd, POLLIN, 0};
	const int n = poll(&p, 1, waitMs);
	if (n < 0)
		return errno == EINTR ? Read::None : Read::End;
	if (n == 0)
		return Read::None;
	char buf[65536];
	const ssize_t got = read(fd, buf, sizeof buf);
	if (got > 0) {
		out(std::string_view(buf, static_cast<size_t>(got)));
		return Read::Some;
	}
	return got < 0 && (errno == EINTR || errno == EAGAIN) ? Read::None : Read::End;
}

// Waits for the child, reading its output from `outFd` (-1: none). A
// watched run ends the child at its limit, when bounded runs are cancelled
// or held, or when the caller stops waiting: SIGTERM, then SIGKILL, each to
// its whole process group, so that what the tool started ends with it.
void reap(pid_t pid, int outFd, CommandResult& r, const Watch& w)
{
	using namespace std::chrono;
	int status = 0;
	// Once the taker wants no more, the rest stays unread.
	bool taking = true;
	const auto out = [&](std::string_view piece) {
		if (!w.take)
			r.output.append(piece);
		else if (taking)
			taking = (*w.take)(piece);
	};
	if (!w.watched()) {
		if (outFd >= 0) {
			while (taking && readSome(outFd, out, -1) != Read::End) {
			}
			close(outFd);
		}
		while (waitpid(pid, &status, 0) < 0)
			if (errno != EINTR)
				return;
		if (WIFEXITED(status))
			r.status = WEXITSTATUS(status);
		return;
	}
	const bool bounded = w.limit.count() > 0;
	auto killAt = bounded ? steady_clock::now() + w.limit : steady_clock::time_point::max();
	// The caller is asked every kAsk, however fast the output comes.
	constexpr milliseconds kAsk{20};
	auto askAt = steady_clock::now();
	int signal = SIGTERM;
	for (;;) {
		if (outFd >= 0 && !taking) {
			close(outFd);
			outFd = -1;
		}
		if (outFd >= 0) {
			if (readSome(outFd, out, static_cast<int>(kAsk.count())) == Read::End) {
				close(outFd);
				outFd = -1;
			}
		} else {
			std::this_thread::sleep_for(kAsk);
		}
		// Its end is seen before it is reaped: until then its pid, and
		// so its group's, is no one else's.
		siginfo_t info{};
		if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
			if (errno == EINTR)
				continue;
			if (outFd >= 0)
				close(outFd);
			return;
		}
		if (info.si_pid == pid) {
			// A tool being ended may leave children that took no
			// notice of the first signal: they go with it.
			if (signal != SIGTERM)
				kill(-pid, SIGKILL);
			while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
			}
			break;
		}
		if (signal != SIGTERM) {
			// Ending: the second signal once the first had its time.
			if (steady_clock::now() >= killAt) {
				kill(-pid, SIGKILL);
				killAt = steady_clock::time_point::max();
			}
			continue;
		}
		milliseconds grace{0};
		const auto now = steady_clock::now();
		const bool ask = now >= askAt;
		if (ask)
			askAt = now + kAsk;
		if (g_cancelled.load() != w.generation || g_held.load()) {
			grace = milliseconds(500);
		} else if (ask && w.keepWaiting && *w.keepWaiting && !(*w.keepWaiting)()) {
			r.cancelled = true;
			grace = milliseconds(500);
		} else if (now >= killAt) {
			r.timedOut = true;
			grace = seconds(1);
		} else {
			continue;
		}
		kill(-pid, SIGTERM);
		signal = SIGKILL;
		killAt = steady_clock::now() + grace;
	}
	// What the tool wrote last, up to a pipe's worth: a child of its own
	// that keeps the pipe open, and writes on, holds nothing up.
	size_t left = 0;
	const auto last = [&](std::string_view piece) {
		left += piece.size();
		out(piece);
	};
	while (outFd >= 0 && taking && left < kLeftover && readSome(outFd, last, 0) == Read::Some) {
	}
	if (outFd >= 0)
		close(outFd);
	if (WIFEXITED(status) && !r.timedOut && !r.cancelled)
		r.status = WEXITSTATUS(status);
}

CommandResult spawn(std::vector<std::string> argv, bool capture, bool throughSeam, const Watch& watch = {})
{
	CommandResult r;
	if (argv.empty())
		return r;
	std::string exe = throughSeam ? resolveExecutable(argv[0]) : argv[0];
	bool usePath = exe.find('/') == std::string::npos;
	Argv a(std::move(argv));

	int fds[2] = {-1, -1};
	if (capture && pipe2(fds, O_CLOEXEC) != 0)
		return r;
	Watch w = watch;
	w.generation = g_cancelled.load();
	// A watched tool leads a process group of its own: ending it ends
	// what it started (a check tool's helpers) too.
	const bool ownGroup = w.watched();
	pid_t pid = fork();
	if (pid < 0) {
		if (capture) {
			close(fds[0]);
			close(fds[1]);
		}
		return r;
	}
	if (pid == 0) {
		if (ownGroup)
			setpgid(0, 0);
		if (capture)
			dup2(fds[1], STDOUT_FILENO);
		if (usePath)
			execvp(exe.c_str(), a.ptrs.data());
		else
			execv(exe.c_str(), a.ptrs.data());
		_exit(127);
	}
	r.started = true;
	// Here too, so that no signal to the group can come before it exists.
	if (ownGroup)
		setpgid(pid, pid);
	if (capture)
		close(fds[1]);
	// reap() closes the read end: early, once no more output is wanted.
	reap(pid, capture ? fds[0] : -1, r, w);
	return r;
}

}  // namespace

std::string resolveExecutable(const std::string& argv0)
{
	if (!argv0.empty() && argv0.front() == '/')
		return path(argv0);
	return argv0;
}

void cancelBoundedRuns()
{
	++g_cancelled;
}

void holdBoundedRuns(bool hold)
{
	g_held = hold;
}

CommandRunner& commands()
{
	CommandRunner* r = g_runner.load();
	return r ? *r : g_system;
}

void setCommands(CommandRunner* runner)
{
	g_runner.store(runner);
}

CommandResult SystemCommandRunner::run(const std::vector<std::string>& argv, bool captureOutput)
{
	return spawn(argv, captureOutput, true);
}

CommandResult SystemCommandRunner::runWithin(const std::vector<std::string>& argv, std::chrono::milliseconds limit)
{
	Watch w;
	w.limit = limit;
	return spawn(argv, false, true, w);
}

CommandResult SystemCommandRunner::runWhile(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
					    const KeepWaiting& keepWaiting)
{
	Watch w;
	w.limit = limit;
	w.keepWaiting = &keepWaiting;
	return spawn(argv, true, true, w);
}

CommandResult SystemCommandRunner::runWhile(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
					    const KeepWaiting& keepWaiting, const TakeOutput& take)
{
	Watch w;
	w.limit = limit;
	w.keepWaiting = &keepWaiting;
	w.take = take ? &take : nullptr;
	return spawn(argv, true, true, w);
}

CommandResult SystemCommandRunner::shell(const std::string& line, bool captureOutput)
{
	// /bin/sh is the system's, not one of our tools: no path seam.
	return spawn({"/bin/sh", "-c", line}, captureOutput, false);
}

bool SystemCommandRunner::startDetached(const std::vector<std::string>& argv)
{
	if (argv.empty())
		return false;
	std::string exe = resolveExecutable(argv[0]);
	bool usePath = exe.find('/') == std::string::npos;
	Argv a(argv);
	pid_t pid = fork();
	if (pid < 0)
		return false;
	if (pid == 0) {
		setsid();
		pid_t grandchild = fork();
		if (grandchild != 0)
			_exit(grandchild < 0 ? 1 : 0);
		int devnull = open("/dev/null", O_RDWR);
		if (devnull >= 0) {
			dup2(devnull, STDIN_FILENO);
			if (devnull > STDERR_FILENO)
				close(devnull);
		}
		if (usePath)
			execvp(exe.c_str(), a.ptrs.data());
		else
			execv(exe.c_str(), a.ptrs.data());
		_exit(127);
	}
	int status = 0;
	while (waitpid(pid, &status, 0) < 0) {
		if (errno != EINTR)
			return false;
	}
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace platform
