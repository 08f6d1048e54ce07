#pragma once
// The processes a unit starts and keeps running past the step that started
// them: the voice switches, the NTP set-up left to finish its work. None
// outlives the unit:
//  - each runs in a session, and so a process group, of its own, its pid
//    recorded in a file (a /run path) while it runs;
//  - a stop ends its whole group (the tool and what it started), found
//    through this process's own record of the children it started, never
//    through /proc: a child is not reaped while the record holds it, so its
//    pid and its group's are no one else's;
//  - a start ends first what its file names: the one this unit started
//    before, or one that a process before it left running (it crashed or
//    was killed), when that pid still runs the tool (its name in /proc,
//    through the path seam) and only then;
//  - one that ends by itself is reaped and its file removed.
//
// Threads: any; the end of each process is awaited on a thread of its own.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

class KeptProcesses {
public:
	virtual ~KeptProcesses() = default;
	// Ends what `pidFile` names, then starts `argv` (argv[0] absolute,
	// through the path seam) and records its pid there; the pid, or -1 when
	// it could not be started.
	virtual pid_t start(const std::vector<std::string>& argv, const std::string& pidFile) = 0;
	// Without blocking: true, with its exit status (-1 after a death by a
	// signal), once the process `start` gave `pid` has ended.
	virtual bool ended(pid_t pid, int& exitStatus) = 0;
	// Ends what `pidFile` names, a process that runs `tool` (argv[0] of its
	// start), and removes the file.
	virtual void stop(const std::string& pidFile, const std::string& tool) = 0;
	// Ends every process this unit started that still runs: the way out.
	virtual void stopAll() = 0;
};

// The system's, for this process.
KeptProcesses& keptProcesses();

class SystemKeptProcesses : public KeptProcesses {
public:
	using KillFn = std::function<int(pid_t, int)>;
	// `kill` signals a process (a negative pid: a group); tests replace
	// it. Default: kill(2).
	explicit SystemKeptProcesses(KillFn kill = {});

	pid_t start(const std::vector<std::string>& argv, const std::string& pidFile) override;
	bool ended(pid_t pid, int& exitStatus) override;
	void stop(const std::string& pidFile, const std::string& tool) override;
	void stopAll() override;

	// How long a stop waits to see what it ended go.
	static constexpr std::chrono::milliseconds kStopBound{1000};

private:
	struct Record;
	// Shared with the threads that await the ends.
	std::shared_ptr<Record> record_;
};
