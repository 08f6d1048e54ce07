#include "ChildLauncher.h"

#include "platform/Command.h"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

pid_t SystemChildLauncher::start(const std::vector<std::string>& argv)
{
	if (argv.empty())
		return -1;
	// Everything the child needs is ready before fork: between fork and
	// exec only async-signal-safe calls.
	std::string exe = platform::resolveExecutable(argv[0]);
	std::vector<std::string> args = argv;
	std::vector<char*> ptrs;
	for (auto& a : args)
		ptrs.push_back(a.data());
	ptrs.push_back(nullptr);

	pid_t pid = fork();
	if (pid == 0) {
		execv(exe.c_str(), ptrs.data());
		_exit(127);
	}
	return pid;
}

bool SystemChildLauncher::poll(pid_t pid, int& exitStatus)
{
	int status = 0;
	pid_t r;
	do {
		r = waitpid(pid, &status, WNOHANG);
	} while (r < 0 && errno == EINTR);
	if (r != pid)
		return false;
	exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	return true;
}

namespace {
// Children left to reapLater, until they have ended; while listed, a pid
// is still ours (not reaped, so never reused): a signal reaches the tool.
struct LeftRunning {
	std::mutex mutex;
	std::set<pid_t> pids;  // under mutex
};
// Never destroyed: a reaper may still run at the process's end.
LeftRunning& leftRunning()
{
	static auto* left = new LeftRunning;
	return *left;
}
}  // namespace

void SystemChildLauncher::reapLater(pid_t pid)
{
	{
		std::lock_guard lock(leftRunning().mutex);
		leftRunning().pids.insert(pid);
	}
	std::thread([pid] {
		// Its end is seen first and the pid unlisted, then it is reaped.
		siginfo_t info{};
		while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
		}
		{
			std::lock_guard lock(leftRunning().mutex);
			leftRunning().pids.erase(pid);
		}
		int status = 0;
		while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
		}
	}).detach();
}

void SystemChildLauncher::stopLeftRunning()
{
	LeftRunning& left = leftRunning();
	{
		std::lock_guard lock(left.mutex);
		if (left.pids.empty())
			return;
		for (pid_t pid : left.pids)
			::kill(pid, SIGTERM);
	}
	const auto end = std::chrono::steady_clock::now() + kStopGrace;
	for (;;) {
		{
			std::lock_guard lock(left.mutex);
			if (left.pids.empty())
				return;
			if (std::chrono::steady_clock::now() >= end) {
				for (pid_t pid : left.pids)
					::kill(pid, SIGKILL);
				return;
			}
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
}
