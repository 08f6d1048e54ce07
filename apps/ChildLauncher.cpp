#include "ChildLauncher.h"

#include "platform/Command.h"

#include <cerrno>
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

void SystemChildLauncher::reapLater(pid_t pid)
{
	std::thread([pid] {
		int status = 0;
		while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
		}
	}).detach();
}
