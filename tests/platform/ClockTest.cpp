/*
 * Checks that the fake clock moves steady and wall time together without real waiting, and that
 * its wall time can be set.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(FakeClock, SleepsAdvanceTimeAtOnceAndAreRecorded)
{
	platform::FakeClock fc;
	platform::ScopedClock guard(fc);
	auto t0 = platform::clock().now();
	auto w0 = platform::clock().wallNow();
	platform::clock().sleepFor(25ms);
	platform::clock().sleepFor(25ms);
	fc.advance(1s);
	// Two sleeps of 25 ms plus the 1 s advance make 1050 ms; only the sleeps are recorded.
	EXPECT_EQ(platform::clock().now() - t0, 1050ms);
	EXPECT_EQ(platform::clock().wallNow() - w0, 1050ms);
	EXPECT_EQ(fc.sleeps(), (std::vector<platform::Clock::Duration>{25ms, 25ms}));
}

TEST(FakeClock, WallTimeCanBeSet)
{
	platform::FakeClock fc;
	auto t = std::chrono::system_clock::from_time_t(1700000000);
	fc.setWall(t);
	EXPECT_EQ(fc.wallNow(), t);
	fc.advance(2s);
	EXPECT_EQ(fc.wallNow(), t + 2s);
}
