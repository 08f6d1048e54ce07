/*
 * Gives the program its time and its sleeps through a replaceable clock: clock() returns the one
 * set with setClock(), or the system clock when none is. FakeClock never blocks; its time moves by
 * sleepFor() and advance(), under one mutex.
 */
#include "platform/Clock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <poll.h>
#include <thread>

namespace platform {

namespace {
SystemClock g_systemClock;
// Not owned: an installed clock must outlive its use.
std::atomic<Clock*> g_clock{nullptr};
}  // namespace

Clock::TimePoint SystemClock::now() const
{
	return std::chrono::steady_clock::now();
}

Clock::WallTime SystemClock::wallNow() const
{
	return std::chrono::system_clock::now();
}

namespace {

// 1 readable, 0 not (time up), -1 interrupted or failed.
int pollReadable(int fd, int timeoutMs)
{
	struct pollfd p = {fd, POLLIN, 0};
	const int rc = poll(&p, 1, timeoutMs);
	if (rc < 0)
		return -1;
	return rc > 0 && (p.revents & POLLIN) ? 1 : 0;
}

}  // namespace

// Looks at `fd` once, then sleeps all of `d`: input arriving during the sleep is not reported.
bool Clock::sleepUnlessReadable(int fd, Duration d)
{
	if (pollReadable(fd, 0) == 1)
		return true;
	sleepFor(d);
	return false;
}

void SystemClock::sleepFor(Duration d)
{
	std::this_thread::sleep_for(d);
}

bool SystemClock::sleepUnlessReadable(int fd, Duration d)
{
	using namespace std::chrono;
	const auto end = steady_clock::now() + d;
	for (;;) {
		// With 1.2 ms left poll() gets 2, with exactly 1 ms it gets 1.
		const auto left = end - steady_clock::now();
		if (left <= Duration::zero())
			return pollReadable(fd, 0) == 1;
		// Rounded up: a wait never ends before its time.
		const auto ms = duration_cast<milliseconds>(left + milliseconds(1) - nanoseconds(1)).count();
		const int rc = pollReadable(fd, static_cast<int>(std::min<long long>(ms, 1 << 30)));
		if (rc == 1)
			return true;
		if (rc == 0)
			return false;
		// A signal: the rest of the time is still to wait.
		if (errno != EINTR)
			return false;
	}
}

Clock& clock()
{
	Clock* c = g_clock.load();
	return c ? *c : g_systemClock;
}

void setClock(Clock* c)
{
	g_clock.store(c);
}

FakeClock::FakeClock(WallTime wallStart) : wallStart_(wallStart) {}

Clock::TimePoint FakeClock::now() const
{
	std::lock_guard lock(mutex_);
	// A fresh clock reads one hour, so a default TimePoint lies in its past.
	return TimePoint{} + std::chrono::hours(1) + elapsed_;
}

Clock::WallTime FakeClock::wallNow() const
{
	std::lock_guard lock(mutex_);
	return wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
}

void FakeClock::sleepFor(Duration d)
{
	std::lock_guard lock(mutex_);
	// Zero and negative sleeps are recorded too, but do not move the time.
	sleeps_.push_back(d);
	if (d > Duration::zero())
		elapsed_ += d;
}

void FakeClock::advance(Duration d)
{
	std::lock_guard lock(mutex_);
	elapsed_ += d;
}

void FakeClock::setWall(WallTime t)
{
	std::lock_guard lock(mutex_);
	// After 10 s elapsed, setting 12:00:00 stores 11:59:50, so wallNow() gives 12:00:00 and now()
	// is unaffected.
	wallStart_ = t - std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
}

std::vector<Clock::Duration> FakeClock::sleeps() const
{
	std::lock_guard lock(mutex_);
	return sleeps_;
}

void FakeClock::clearSleeps()
{
	std::lock_guard lock(mutex_);
	sleeps_.clear();
}

}  // namespace platform
