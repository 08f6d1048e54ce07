/*
 * Wakes the run loop through one process-wide eventfd: Raise makes it readable, the waits end on
 * it, and Serve drains it and runs the registered server. The counter merges several raises into
 * one wake, so the server has to handle whatever work is waiting and not one item a call.
 */
#include "RunLoopWake.h"

#include <cstdint>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Marks the descriptor's events in an epoll set; no owner's pointer or
// descriptor number looks like it.
constexpr uint64_t kEpollMark = ~uint64_t{0};

std::mutex g_serverMutex;
const void* g_owner = nullptr;
std::function<void()> g_server;

}  // namespace

int RunLoopWake::Fd()
{
	static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
	return fd;
}

void RunLoopWake::Raise()
{
	const int fd = Fd();
	if (fd < 0)
		return;
	const uint64_t one = 1;
	// A full counter is still readable: nothing is lost by a failed write.
	[[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
}

void RunLoopWake::Take()
{
	const int fd = Fd();
	if (fd < 0)
		return;
	uint64_t count = 0;
	[[maybe_unused]] const ssize_t n = read(fd, &count, sizeof count);
}

void RunLoopWake::Serve()
{
	// Drained before the work runs: a Raise that comes while the server is busy makes the
	// descriptor readable again and is not lost.
	Take();
	std::function<void()> serve;
	{
		std::lock_guard<std::mutex> lock(g_serverMutex);
		serve = g_server;
	}
	// Called on a copy outside the lock, so the server may itself call SetServer or ClearServer
	// without deadlock.
	if (serve)
		serve();
}

void RunLoopWake::SetServer(const void* owner, std::function<void()> serve)
{
	std::lock_guard<std::mutex> lock(g_serverMutex);
	g_owner = owner;
	g_server = std::move(serve);
}

void RunLoopWake::ClearServer(const void* owner)
{
	// An owner that goes after its successor registered must not remove the successor's server.
	std::lock_guard<std::mutex> lock(g_serverMutex);
	if (g_owner != owner)
		return;
	g_owner = nullptr;
	g_server = nullptr;
}

bool RunLoopWake::Watch(int epollFd)
{
	const int fd = Fd();
	if (fd < 0 || epollFd < 0)
		return false;
	epoll_event ev{};
	ev.events = EPOLLIN;
	ev.data.u64 = kEpollMark;
	return epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) == 0;
}

bool RunLoopWake::IsWake(const epoll_event& event)
{
	return event.data.u64 == kEpollMark;
}

bool RunLoopWake::Raised()
{
	struct pollfd p = {Fd(), POLLIN, 0};
	return p.fd >= 0 && poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

bool RunLoopWake::Wait(platform::Clock& clock, platform::Clock::Duration d)
{
	return clock.sleepUnlessReadable(Fd(), d);
}

void RunLoopWake::Sleep(platform::Clock& clock, platform::Clock::Duration d)
{
	const auto end = clock.now() + d;
	for (;;) {
		const auto left = end - clock.now();
		if (left <= platform::Clock::Duration::zero())
			return;
		if (clock.sleepUnlessReadable(Fd(), left))
			Serve();
	}
}
