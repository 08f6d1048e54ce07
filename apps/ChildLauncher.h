#pragma once
// Starts a tool as a child process that the caller polls instead of waiting
// for (the NTP set-up gives its tool one second). Tests replace it.
#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

class ChildLauncher {
public:
	virtual ~ChildLauncher() = default;
	// fork + exec of `argv` (argv[0] absolute, through the path seam);
	// -1 when the fork failed.
	virtual pid_t start(const std::vector<std::string>& argv) = 0;
	// Without blocking: true, with the exit status, once the child ended.
	virtual bool poll(pid_t pid, int& exitStatus) = 0;
	// Collects the child whenever it ends, so it leaves no zombie.
	virtual void reapLater(pid_t pid) = 0;
	// Ends the children left to reapLater that still run (the way out):
	// none outlives the unit.
	virtual void stopLeftRunning() {}
};

class SystemChildLauncher : public ChildLauncher {
public:
	pid_t start(const std::vector<std::string>& argv) override;
	bool poll(pid_t pid, int& exitStatus) override;
	void reapLater(pid_t pid) override;
	// SIGTERM, and SIGKILL to those still running kStopGrace later.
	void stopLeftRunning() override;

	static constexpr std::chrono::milliseconds kStopGrace{500};
};
