// The test build's wall clock: KORVANE_WALL_CLOCK="YYYY-MM-DD hh:mm:ss",
// a local time, starts the unit's calendar there and lets it run on at the
// pace of the monotonic clock. Whatever reads the time of day or the date
// (the classes of service by day and night, the displays' clock, scheduled
// tones, the log's clock) then answers the same at every hour and in every
// zone. Unset, the unit reads the system's clock.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/Clock.h"

namespace {

class PinnedWallClock : public platform::SystemClock {
public:
	explicit PinnedWallClock(WallTime start) : start_(start), since_(std::chrono::steady_clock::now()) {}

	WallTime wallNow() const override
	{
		return start_ + std::chrono::duration_cast<WallTime::duration>(std::chrono::steady_clock::now() - since_);
	}

private:
	const WallTime start_;
	const std::chrono::steady_clock::time_point since_;
};

// Before main, as the order marks' hook: every thread reads it from the start.
[[maybe_unused]] const bool pinned = [] {
	const char* text = std::getenv("KORVANE_WALL_CLOCK");
	if (!text)
		return false;
	std::tm local{};
	char rest = 0;
	if (std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%c", &local.tm_year, &local.tm_mon, &local.tm_mday,
			&local.tm_hour, &local.tm_min, &local.tm_sec, &rest) != 6) {
		std::fprintf(stderr, "KORVANE_WALL_CLOCK \"%s\" is not YYYY-MM-DD hh:mm:ss\n", text);
		std::exit(1);
	}
	local.tm_year -= 1900;
	local.tm_mon -= 1;
	local.tm_isdst = -1;
	const std::time_t at = std::mktime(&local);
	// Lives as long as the process, threads that outlive main included.
	platform::setClock(new PinnedWallClock(std::chrono::system_clock::from_time_t(at)));
	return true;
}();

}  // namespace
