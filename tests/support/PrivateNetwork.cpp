/*
 * Runs a test's peer programs and looks at the network around them. enterPrivateNetwork comes
 * before the rest, since children forked later inherit the namespace it moves into. ChildProcess
 * forks a program into a process group of its own, with its output in files under /tmp; its end is
 * learned in reap() alone, which wait() and stop() share and which keeps the result. The free
 * functions pick and watch ports and handle datagram sockets.
 */
#include "support/PrivateNetwork.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sched.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TempRoot.h"

namespace testsupport {

namespace {

// Runs `ip` without a shell and waits for it. A failed exec ends the child with 127, so a missing
// `ip` gives false.
bool runIp(const std::vector<std::string>& args)
{
	std::vector<std::string> argv{"ip"};
	argv.insert(argv.end(), args.begin(), args.end());
	std::vector<char*> ptrs;
	for (auto& a : argv)
		ptrs.push_back(const_cast<char*>(a.c_str()));
	ptrs.push_back(nullptr);
	pid_t pid = fork();
	if (pid < 0)
		return false;
	if (pid == 0) {
		execvp("ip", ptrs.data());
		_exit(127);
	}
	int st = 0;
	// A handled signal can interrupt waitpid with EINTR; without the retry, st would still be 0
	// and read as success.
	while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
	}
	return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace

bool enterPrivateNetwork(std::string* why)
{
	// unshare moves the calling thread only, so this has to run before other threads are started.
	if (unshare(CLONE_NEWNET) != 0) {
		if (why)
			*why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
		return false;
	}
	// In a new namespace lo starts down, with no route for groups. When a step fails, the process
	// stays in the new namespace.
	if (!runIp({"link", "set", "lo", "up"}) || !runIp({"link", "set", "lo", "multicast", "on"}) ||
	    !runIp({"route", "add", "224.0.0.0/4", "dev", "lo"})) {
		if (why)
			*why = "could not set up loopback in the new namespace";
		return false;
	}
	return true;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
			   Streams streams)
{
	// mkstemp supplies a unique stem, from which the two output names are made. With OneStream the
	// .err file is never created, so err() reads as "".
	char tmpl[] = "/tmp/korvane-peer-XXXXXX";
	int fd = mkstemp(tmpl);
	if (fd >= 0)
		close(fd);
	outPath_ = std::string(tmpl) + ".out";
	errPath_ = std::string(tmpl) + ".err";
	unlink(tmpl);
	const bool one = streams == Streams::OneStream;

	std::vector<char*> ptrs;
	for (auto& a : argv)
		ptrs.push_back(const_cast<char*>(a.c_str()));
	ptrs.push_back(nullptr);
	// One stream: both descriptors share one open file, so every write
	// lands after the one before, whichever of the two made it.
	int outFd = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	int errFd = one ? -1 : open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	pid_ = fork();
	if (pid_ == 0) {
		// A group of its own lets stop() reach the program's children too.
		setpgid(0, 0);
		for (auto& e : extraEnv)
			putenv(const_cast<char*>(e.c_str()));
		int devnull = open("/dev/null", O_RDONLY);
		dup2(devnull, STDIN_FILENO);
		// The copies made by dup2 lack O_CLOEXEC, so they stay open across exec while outFd and
		// errFd close.
		dup2(outFd, STDOUT_FILENO);
		dup2(one ? outFd : errFd, STDERR_FILENO);
		execvp(ptrs[0], ptrs.data());
		_exit(127);
	}
	if (outFd >= 0)
		close(outFd);
	if (errFd >= 0)
		close(errFd);
}

ChildProcess::~ChildProcess()
{
	if (running())
		stop(SIGKILL);
	if (!outPath_.empty()) {
		unlink(outPath_.c_str());
		unlink(errPath_.c_str());
	}
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
{
	*this = std::move(o);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept
{
	if (this != &o) {
		if (running())
			stop(SIGKILL);
		// The output files of the process this one stood for go with it.
		if (!outPath_.empty()) {
			unlink(outPath_.c_str());
			unlink(errPath_.c_str());
		}
		pid_ = o.pid_;
		exited_ = o.exited_;
		status_ = o.status_;
		outPath_ = std::move(o.outPath_);
		errPath_ = std::move(o.errPath_);
		// The source forgets the child and its files, or its destructor would kill and delete what
		// now belongs here.
		o.pid_ = -1;
		o.outPath_.clear();
		o.errPath_.clear();
	}
	return *this;
}

std::chrono::milliseconds eventBound(std::chrono::milliseconds asked)
{
	// Asked for 2 s this gives 30 s, asked for 15 s it gives 45 s.
	return std::max<std::chrono::milliseconds>(asked * 3, std::chrono::seconds(30));
}

int ChildProcess::wait(std::chrono::milliseconds timeout)
{
	return reap(eventBound(timeout));
}

// Takes the bound as given, unlike wait(), which stretches it. -1 stands for not started, timed
// out or killed by a signal; exited_ tells the last one apart.
int ChildProcess::reap(std::chrono::milliseconds timeout)
{
	if (pid_ <= 0)
		return -1;
	if (exited_)
		return status_;
	bool done = pollUntil([&] {
		int st = 0;
		pid_t r = waitpid(pid_, &st, WNOHANG);
		if (r == pid_) {
			exited_ = true;
			status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
			return true;
		}
		return false;
	}, timeout);
	return done ? status_ : -1;
}

void ChildProcess::stop(int sig)
{
	if (!running())
		return;
	// The first kill reaches the whole group, the second the child itself in case it has not made
	// its group yet.
	kill(-pid_, sig);
	kill(pid_, sig);
	// -1 alone could also mean a death by `sig`, so exited_ decides whether SIGKILL is still
	// needed.
	if (reap(std::chrono::milliseconds(1000)) < 0 && !exited_) {
		kill(-pid_, SIGKILL);
		kill(pid_, SIGKILL);
		reap(std::chrono::milliseconds(2000));
	}
}

std::string ChildProcess::out() const
{
	return readFile(outPath_);
}

std::string ChildProcess::err() const
{
	return readFile(errPath_);
}

int freePort(bool udp)
{
	int s = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	a.sin_port = 0;
	socklen_t len = sizeof a;
	int port = -1;
	if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
	    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
		port = ntohs(a.sin_port);
	close(s);
	return port;
}

bool processAlive(pid_t pid)
{
	std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
	std::string stat;
	if (!std::getline(f, stat))
		return false;
	// The name in parentheses may itself hold spaces or ')', so the state letter is found from the
	// last one: "7 (a) b) S 1" gives 'S'.
	auto close = stat.rfind(')');
	return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

void sendDatagram(const std::string& address, int port, const std::string& text)
{
	int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return;
	sockaddr_in to{};
	to.sin_family = AF_INET;
	to.sin_port = htons(static_cast<uint16_t>(port));
	inet_pton(AF_INET, address.c_str(), &to.sin_addr);
	sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
	close(fd);
}

int joinGroup(const std::string& group, int port, std::chrono::milliseconds timeout)
{
	int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return -1;
	int on = 1;
	setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons(static_cast<uint16_t>(port));
	ip_mreq m{};
	// imr_interface stays zero, which leaves the choice of interface to the kernel's routes.
	inet_pton(AF_INET, group.c_str(), &m.imr_multiaddr);
	if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
	    setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
		close(fd);
		return -1;
	}
	const auto bound = eventBound(timeout);
	timeval tv{static_cast<time_t>(bound.count() / 1000), static_cast<suseconds_t>(bound.count() % 1000 * 1000)};
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
	return fd;
}

}  // namespace testsupport

bool testsupport::udpPortTaken(int port)
{
	// Read from the kernel's table, never probed by binding: a probe that
	// holds the port for a moment makes a peer starting at that moment
	// fail to bind (and exit), which a busy machine makes likely.
	char want[8];
	std::snprintf(want, sizeof want, ":%04X", port);
	for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
		std::ifstream in(table);
		std::string line;
		std::getline(in, line);  // the heading
		while (std::getline(in, line)) {
			std::istringstream fields(line);
			std::string slot, local;
			if (fields >> slot >> local && local.size() > 5 && local.compare(local.size() - 5, 5, want) == 0)
				return true;
		}
	}
	return false;
}
