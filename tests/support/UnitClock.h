#pragma once
// The wall clock a test gives the unit it runs: the test build of the
// program (appliance_forced_orders) starts its calendar at the local time
// KORVANE_WALL_CLOCK names and lets it run on from there, so that whatever
// reads the time of day or the date (the classes of service by day and
// night, the displays' clock, the log's clock) answers the same at every
// hour and in every zone.
#include <string>

namespace testsupport {

// A Thursday at noon and three hours after midnight: day and night time of
// the default DAY_START (08:00:00) and NIGHT_START (17:00:00).
inline constexpr const char* kUnitNoon = "2026-12-17 12:00:00";
inline constexpr const char* kUnitNight = "2026-12-17 03:00:00";

// The environment entry that starts the unit's clock at `localTime`.
inline std::string unitWallClock(const std::string& localTime = kUnitNoon)
{
	return "KORVANE_WALL_CLOCK=" + localTime;
}

}  // namespace testsupport
