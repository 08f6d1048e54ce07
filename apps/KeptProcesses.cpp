#include "KeptProcesses.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "KorvaneLogger.h"
#include "LogSink.h"
#include "platform/Command.h"
#include "platform/FileReplace.h"
#include "platform/Paths.h"

namespace {

const ModuleLog kLog{"appliance"};

struct Kept {
	pid_t pid = -1;
	std::string pidFile;  // the system path
	bool running = true;
	int status = -1;
};

std::string baseName(const std::string& path)
{
	const size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The pid a file names; 0 when it names none.
pid_t recordedPid(const std::string& hostFile)
{
	std::ifstream f(hostFile);
	long pid = 0;
	if (!(f >> pid) || pid <= 1)
		return 0;
	return static_cast<pid_t>(pid);
}

void forget(const std::string& hostFile, pid_t pid)
{
	if (recordedPid(hostFile) == pid)
		std::remove(hostFile.c_str());
}

// The name /proc gives `pid` and its process group; false when /proc (the
// root's) does not show it.
bool procEntry(pid_t pid, std::string& name, long& group)
{
	const std::string base = platform::path("/proc/" + std::to_string(pid));
	std::ifstream commFile(base + "/comm");
	if (!std::getline(commFile, name))
		return false;
	std::ifstream statFile(base + "/stat");
	std::string stat;
	std::getline(statFile, stat);
	// The name in parentheses may hold blanks: the fields follow its last ')'.
	const size_t close = stat.rfind(')');
	char state = 0;
	long parent = 0;
	group = -1;
	if (close != std::string::npos)
		std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &parent, &group);
	return true;
}

}  // namespace

struct SystemKeptProcesses::Record {
	KillFn kill;
	std::mutex mutex;
	std::condition_variable changed;
	// One entry per pid file, running or ended; under mutex.
	std::vector<Kept> kept;

	Kept* byFile(const std::string& pidFile)
	{
		for (Kept& k : kept)
			if (k.pidFile == pidFile)
				return &k;
		return nullptr;
	}
	// Every running entry's group is killed, then the ends are awaited
	// (bounded); `only`: that pid file's alone. Under `lock`.
	void end(std::unique_lock<std::mutex>& lock, const std::string* only)
	{
		const auto chosen = [only](const Kept& k) { return k.running && (!only || k.pidFile == *only); };
		bool any = false;
		for (const Kept& k : kept) {
			if (!chosen(k))
				continue;
			// Not yet reaped: the group is still this child's. The
			// child itself too, in case it has not made its group yet
			// (then it has started nothing either).
			kill(-k.pid, SIGKILL);
			kill(k.pid, SIGKILL);
			any = true;
		}
		if (!any)
			return;
		changed.wait_for(lock, kStopBound, [&] {
			for (const Kept& k : kept)
				if (chosen(k))
					return false;
			return true;
		});
	}
};

KeptProcesses& keptProcesses()
{
	// Never destroyed: a thread awaiting an end may outlast the program's
	// static objects.
	static auto* kept = new SystemKeptProcesses;
	return *kept;
}

SystemKeptProcesses::SystemKeptProcesses(KillFn kill) : record_(std::make_shared<Record>())
{
	record_->kill = kill ? std::move(kill) : [](pid_t pid, int sig) { return ::kill(pid, sig); };
}

pid_t SystemKeptProcesses::start(const std::vector<std::string>& argv, const std::string& pidFile)
{
	if (argv.empty())
		return -1;
	stop(pidFile, argv[0]);
	// Everything the child needs is ready before fork: between fork and
	// exec only async-signal-safe calls.
	const std::string exe = platform::resolveExecutable(argv[0]);
	std::vector<std::string> args = argv;
	std::vector<char*> ptrs;
	for (std::string& a : args)
		ptrs.push_back(a.data());
	ptrs.push_back(nullptr);

	const pid_t pid = fork();
	if (pid < 0)
		return -1;
	if (pid == 0) {
		// Detached from the unit's terminal and group: its own group,
		// which a stop ends whole.
		setsid();
		execv(exe.c_str(), ptrs.data());
		_exit(127);
	}

	// Before its end can be seen: the end removes the file.
	const std::string hostFile = platform::path(pidFile);
	::mkdir(hostFile.substr(0, hostFile.rfind('/')).c_str(), 0755);
	if (int err = platform::replaceFile(hostFile, std::to_string(pid) + "\n"); err != 0)
		kLog.error("Unable to record " + baseName(argv[0]) + " in " + pidFile + ": " + std::strerror(err));
	{
		std::lock_guard lock(record_->mutex);
		if (Kept* k = record_->byFile(pidFile))
			*k = Kept{pid, pidFile};
		else
			record_->kept.push_back(Kept{pid, pidFile});
	}
	std::thread([record = record_, pid, hostFile] {
		// Its end is seen and recorded first, then it is reaped: while
		// it runs on the record, its pid is no one else's.
		siginfo_t info{};
		while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
		}
		{
			std::lock_guard lock(record->mutex);
			for (Kept& k : record->kept) {
				if (k.pid != pid || !k.running)
					continue;
				k.running = false;
				k.status = info.si_code == CLD_EXITED ? info.si_status : -1;
			}
			forget(hostFile, pid);
		}
		record->changed.notify_all();
		int status = 0;
		while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
		}
	}).detach();
	return pid;
}

bool SystemKeptProcesses::ended(pid_t pid, int& exitStatus)
{
	std::lock_guard lock(record_->mutex);
	for (const Kept& k : record_->kept) {
		if (k.pid != pid)
			continue;
		if (k.running)
			return false;
		exitStatus = k.status;
		return true;
	}
	// Not one of ours (any more): nothing of it runs for us.
	exitStatus = -1;
	return true;
}

void SystemKeptProcesses::stop(const std::string& pidFile, const std::string& tool)
{
	const std::string hostFile = platform::path(pidFile);
	const pid_t pid = recordedPid(hostFile);
	{
		std::unique_lock lock(record_->mutex);
		const Kept* ours = record_->byFile(pidFile);
		if (ours && ours->running) {
			record_->end(lock, &pidFile);
			std::remove(hostFile.c_str());
			return;
		}
		// One of ours that ended: reaped, its pid may be another's now.
		for (const Kept& k : record_->kept)
			if (k.pid == pid) {
				std::remove(hostFile.c_str());
				return;
			}
	}
	// Left by a process before this one: only a pid that still runs the
	// tool is ended.
	if (pid > 0) {
		std::string name;
		long group = -1;
		// /proc cuts names to 15 characters.
		if (procEntry(pid, name, group) && name == baseName(tool).substr(0, 15)) {
			kLog.info("Ending " + name + " (pid " + std::to_string(pid) + "), left running by an earlier start");
			record_->kill(group == pid ? -pid : pid, SIGKILL);
		}
	}
	std::remove(hostFile.c_str());
}

void SystemKeptProcesses::stopAll()
{
	std::unique_lock lock(record_->mutex);
	record_->end(lock, nullptr);
}
