#pragma once
// Time as logic sees it. Code that waits, ramps, times out or reads the
// calendar takes a Clock; tests drive a FakeClock and never sleep.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform {

class Clock {
public:
	using Duration = std::chrono::nanoseconds;
	using TimePoint = std::chrono::steady_clock::time_point;
	using WallTime = std::chrono::system_clock::time_point;

	virtual ~Clock() = default;
	virtual TimePoint now() const = 0;
	virtual WallTime wallNow() const = 0;
	virtual void sleepFor(Duration d) = 0;
	// Sleeps up to `d`, or less once `fd` is readable (it is not read);
	// true when it is. A clock without real time (the fake) looks once and
	// then sleeps its whole time.
	virtual bool sleepUnlessReadable(int fd, Duration d);
};

class SystemClock : public Clock {
public:
	TimePoint now() const override;
	WallTime wallNow() const override;
	void sleepFor(Duration d) override;
	bool sleepUnlessReadable(int fd, Duration d) override;
};

// The clock in force: the system's unless a test installed another.
Clock& clock();
// nullptr puts the system clock back.
void setClock(Clock* c);

// A sleep advances fake time at once and is recorded, so code with sleeps
// runs to its end without waiting; advance() moves time for code that polls.
class FakeClock : public Clock {
public:
	explicit FakeClock(WallTime wallStart = WallTime{std::chrono::hours(24 * 365 * 50)});

	TimePoint now() const override;
	WallTime wallNow() const override;
	void sleepFor(Duration d) override;

	void advance(Duration d);
	void setWall(WallTime t);
	std::vector<Duration> sleeps() const;
	void clearSleeps();

private:
	mutable std::mutex mutex_;
	Duration elapsed_{0};
	WallTime wallStart_;
	std::vector<Duration> sleeps_;
};

class ScopedClock {
public:
	explicit ScopedClock(Clock& c) { setClock(&c); }
	~ScopedClock() { setClock(nullptr); }
	ScopedClock(const ScopedClock&) = delete;
	ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace platform
