#include "platform/Command.h"
#include "platform/Paths.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>
#include <fcntl.h>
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

// Waits for the child; with a limit, kills it once the limit has passed.
// `generation`: g_cancelled when the child was made.
void reap(pid_t pid, CommandResult& r, std::chrono::milliseconds limit, unsigned generation)
{
	using namespace std::chrono;
	const bool bounded = limit.count() > 0;
	const auto deadline = steady_clock::now() + limit;
	auto killAt = deadline;
	int signal = SIGTERM;
	int status = 0;
	for (;;) {
		pid_t got = waitpid(pid, &status, bounded ? WNOHANG : 0);
		if (got == pid)
			break;
		if (got < 0) {
			if (errno == EINTR)
				continue;
			return;
		}
		if ((g_cancelled.load() != generation || g_held.load()) && signal == SIGTERM) {
			kill(pid, SIGTERM);
			signal = SIGKILL;
			killAt = steady_clock::now() + milliseconds(500);
		} else if (steady_clock::now() >= killAt) {
			r.timedOut = true;
			kill(pid, signal);
			signal = SIGKILL;
			killAt = steady_clock::now() + seconds(1);
		}
		std::this_thread::sleep_for(milliseconds(20));
	}
	if (WIFEXITED(status) && !r.timedOut)
		r.status = WEXITSTATUS(status);
}

CommandResult spawn(std::vector<std::string> argv, bool capture, bool throughSeam,
		    std::chrono::milliseconds limit = std::chrono::milliseconds(0))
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
	const unsigned generation = g_cancelled.load();
	pid_t pid = fork();
	if (pid < 0) {
		if (capture) {
			close(fds[0]);
			close(fds[1]);
		}
		return r;
	}
	if (pid == 0) {
		if (capture)
			dup2(fds[1], STDOUT_FILENO);
		if (usePath)
			execvp(exe.c_str(), a.ptrs.data());
		else
			execv(exe.c_str(), a.ptrs.data());
		_exit(127);
	}
	r.started = true;
	if (capture) {
		close(fds[1]);
		char buf[4096];
		for (;;) {
			ssize_t n = read(fds[0], buf, sizeof buf);
			if (n > 0) {
				r.output.append(buf, static_cast<size_t>(n));
				continue;
			}
			if (n < 0 && errno == EINTR)
				continue;
			break;
		}
		close(fds[0]);
	}
	reap(pid, r, limit, generation);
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
	return spawn(argv, false, true, limit);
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
