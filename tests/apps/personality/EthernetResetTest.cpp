#include "EthernetReset.h"

#include <gtest/gtest.h>

#include "platform/RecordingCommandRunner.h"

using namespace std::chrono_literals;

namespace {

class EthernetResetRules : public testing::Test {
protected:
	EthernetResetRules() { reset.SetClock(&clock); }

	platform::FakeClock clock;
	unsigned pets = 0;
	EthernetReset reset{[this] { ++pets; }};
};

}  // namespace

// One reset is never followed by another within the cool-down, counted
// from its start; a reset still running blocks the next whatever the time.
TEST_F(EthernetResetRules, CooldownCountsFromTheLastStart)
{
	EXPECT_TRUE(reset.Allowed()) << "a unit that never reset may reset at once";
	const auto start = clock.wallNow();
	reset.Begin();
	EXPECT_FALSE(reset.Allowed());
	clock.setWall(start + 1h);
	EXPECT_FALSE(reset.Allowed()) << "still running";
	reset.End();

	struct Case {
		std::chrono::seconds sinceStart;
		bool allowed;
	} cases[] = {{0s, false}, {1s, false}, {299s, false}, {300s, true}, {301s, true}, {3600s, true}};
	for (const auto& c : cases) {
		clock.setWall(start + c.sinceStart);
		EXPECT_EQ(reset.Allowed(), c.allowed) << c.sinceStart.count() << " s after the start";
	}
}

TEST_F(EthernetResetRules, CycleTakesTheLinkDownAndUpAndReportsEitherFailure)
{
	struct Case {
		int down, up, expected;
	} cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 2, 2}, {1, 2, 3}};
	for (const auto& c : cases) {
		platform::RecordingCommandRunner rec;
		platform::ScopedCommandRunner guard(rec);
		rec.queue(platform::CommandResult{true, c.down, {}});
		rec.queue(platform::CommandResult{true, c.up, {}});
		pets = 0;
		clock.clearSleeps();
		EXPECT_EQ(reset.CycleLink("eth0"), c.expected);
		auto calls = rec.calls();
		ASSERT_EQ(calls.size(), 2u);
		EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"/sbin/ip", "link", "set", "eth0", "down"}));
		EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"/sbin/ip", "link", "set", "eth0", "up"}));
		// The watchdog is fed across the waits, so a slow link never trips it.
		EXPECT_EQ(pets, 3u);
		EXPECT_EQ(clock.sleeps(), (std::vector<platform::Clock::Duration>{750ms, 2s}));
	}
}
