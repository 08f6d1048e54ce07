#include "platform/Clock.h"

#include <atomic>
#include <thread>

namespace platform {

namespace {
SystemClock g_systemClock;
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

void SystemClock::sleepFor(Duration d)
{
	std::this_thread::sleep_for(d);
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
