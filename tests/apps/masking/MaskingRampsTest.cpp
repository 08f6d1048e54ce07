// Fast and scheduled masking ramps on the fake clock.
#include "MaskingRamps.h"
#include "SoundMasking.h"
#include "platform/Clock.h"

#include <chrono>
#include <gtest/gtest.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Stands in for the amplifier: gain changes are kept in call order with their port, and a test
// sets `paused` to hold a port.
class FakeAmp : public MaskingRamps::Outputs {
public:
	void AdjustSync(int gain, unsigned port) override { gains.push_back({port, gain}); }
	// Ports count from 1 and the array from 0, so the four slots serve ports 1 to 4, as many as
	// the fixture's unit has.
	bool IsPaused(unsigned port) const override { return paused[port - 1]; }
	struct Set {
		unsigned port;
		int gain;
		bool operator==(const Set&) const = default;
	};
	std::vector<Set> gains;
	bool paused[4] = {};
};

class Ramps : public ::testing::Test {
protected:
	// One run-loop pass after `d` of fake time; true when a step was made.
	bool passAfter(platform::Clock::Duration d, unsigned port = 1)
	{
		clock.advance(d);
		// Both services run before their results are joined; `||` on the calls themselves would
		// skip the scheduled ramp whenever the fast one reports true.
		bool fast = ramps.ServiceFastRamp(port);
		bool scheduled = ramps.ServiceScheduledRamp(port);
		// True also comes back for a period that changes no gain, as when a ramp ends or its port
		// is paused.
		return fast || scheduled;
	}
	std::vector<int> gainsOf(unsigned port) const
	{
		std::vector<int> out;
		for (const auto& s : amp.gains)
			if (s.port == port)
				out.push_back(s.gain);
		return out;
	}

	platform::FakeClock clock;
	platform::ScopedClock scoped{clock};
	SoundMasking sm{4};
	FakeAmp amp;
	MaskingRamps ramps{sm, amp};
};

}  // namespace

// The ramp starts 10 dB under the current gain: -30 gives -40, then ten steps of 1 dB take 300 s.
// The 11 recorded gains are the start plus these steps.
TEST_F(Ramps, FastRampClimbsBackOneDBEveryThirtySeconds)
{
	sm.SetCurrentGain(-30, 2);
	ramps.StartFastRamp(2);
	EXPECT_EQ(ramps.GetFastRampPeriod(2), 30u);
	EXPECT_EQ(gainsOf(2), (std::vector<int>{-40}));
	EXPECT_FALSE(passAfter(29s, 2));
	ASSERT_TRUE(passAfter(1s, 2));
	for (int step = 2; step <= 10; step++)
		ASSERT_TRUE(passAfter(30s, 2)) << step;
	EXPECT_EQ(gainsOf(2), (std::vector<int>{-40, -39, -38, -37, -36, -35, -34, -33, -32, -31, -30}));
	EXPECT_EQ(sm.GetTempFastRampGain(2), -30);
	// One period later the ramp finishes without a change.
	EXPECT_TRUE(passAfter(30s, 2));
	EXPECT_FALSE(ramps.IsFastRampRunning(2));
	EXPECT_EQ(ramps.GetFastRampPeriod(2), 0u);
	EXPECT_FALSE(passAfter(10min, 2));
	EXPECT_EQ(amp.gains.size(), 11u);
}

TEST_F(Ramps, ADeletedFastRampTakesNoFurtherStep)
{
	sm.SetCurrentGain(-20, 1);
	ramps.StartFastRamp(1);
	EXPECT_TRUE(passAfter(30s));
	ramps.DeleteFastRampTimer(1);
	EXPECT_FALSE(passAfter(10min));
	EXPECT_EQ(gainsOf(1), (std::vector<int>{-30, -29}));
}

TEST_F(Ramps, ScheduledRampDownSpreadsTheStepsOverTheMinutes)
{
	sm.SetEnabled(true, 1);
	sm.SetCurrentGain(-40, 1);
	// 30 minutes are 1800 s, and 1800 / 10 dB gives 180 s per step. Starting sets no gain: the
	// first change comes after one full period.
	ASSERT_TRUE(ramps.StartScheduledRamp(1, "down", 30, 10));
	EXPECT_EQ(sm.GetScheduledRampPeriod(1), 180u);
	EXPECT_EQ(sm.GetTargetScheduledRampGain(1), -50);
	EXPECT_TRUE(amp.gains.empty());
	EXPECT_FALSE(passAfter(179s));
	for (int step = 0; step < 10; step++)
		ASSERT_TRUE(passAfter(step == 0 ? 1s : 180s));
	EXPECT_EQ(gainsOf(1), (std::vector<int>{-41, -42, -43, -44, -45, -46, -47, -48, -49, -50}));
	EXPECT_EQ(sm.GetCurrentGain(1), -50);
	EXPECT_TRUE(passAfter(180s));
	EXPECT_FALSE(ramps.IsScheduledRampRunning(1));
	EXPECT_FALSE(passAfter(1h));
}

TEST_F(Ramps, ScheduledRampTargetsStayWithinTheMaskingRange)
{
	// The target is reckoned from the unclamped gain, -70 + 12 = -58, but the period from the
	// clamped start: -62 to -58 is 4 dB, and 600 / 4 = 150 s. The last row's sum, -10 -
	// 2147483647, does not fit a 32-bit int and must still end at -62.
	struct Case {
		int current;
		const char* direction;
		int dB;
		int target;
		// Whole seconds per dB, rounded down: the 52 dB from -10 to -62 in 10 minutes give 600 /
		// 52 = 11.
		unsigned period;
	} cases[] = {
		{-5, "up", 10, 0, 120},           // clamped to 0: delta 5 over 10 minutes
		{-60, "down", 10, -62, 300},      // clamped to -62: delta 2
		{-30, "sideways", 3, 0, 20},      // another word targets 0 dB
		{-70, "up", 12, -58, 150},        // the start is clamped too: delta 4
		{-10, "down", 2147483647, -62, 11},
	};
	sm.SetEnabled(true, 3);
	for (const auto& c : cases) {
		sm.SetCurrentGain(c.current, 3);
		EXPECT_TRUE(ramps.StartScheduledRamp(3, c.direction, 10, c.dB)) << c.direction << c.dB;
		EXPECT_EQ(sm.GetTargetScheduledRampGain(3), c.target) << c.current << " " << c.direction;
		EXPECT_EQ(sm.GetScheduledRampPeriod(3), c.period) << c.current << " " << c.direction;
	}
}

TEST_F(Ramps, ScheduledRampsThatCannotStepEndAtOnce)
{
	sm.SetEnabled(true, 1);
	sm.SetCurrentGain(-20, 1);
	// Nothing to ramp.
	EXPECT_FALSE(ramps.StartScheduledRamp(1, "up", 10, 0));
	EXPECT_FALSE(ramps.IsScheduledRampRunning(1));
	EXPECT_TRUE(amp.gains.empty());
	// No time for one step per dB: straight to the target.
	EXPECT_FALSE(ramps.StartScheduledRamp(1, "down", 0, 5));
	EXPECT_FALSE(ramps.IsScheduledRampRunning(1));
	EXPECT_EQ(gainsOf(1), (std::vector<int>{-25}));
	EXPECT_EQ(sm.GetCurrentGain(1), -25);
	EXPECT_FALSE(passAfter(1h));
}

TEST_F(Ramps, ScheduledRampIsRefusedOnADisabledPort)
{
	sm.SetCurrentGain(-20, 2);
	EXPECT_FALSE(ramps.StartScheduledRamp(2, "down", 10, 5));
	EXPECT_FALSE(ramps.IsScheduledRampRunning(2));
	EXPECT_FALSE(passAfter(1h, 2));
	EXPECT_TRUE(amp.gains.empty());
}

TEST_F(Ramps, APausedPortKeepsItsScheduledRampWaiting)
{
	sm.SetEnabled(true, 1);
	sm.SetCurrentGain(-30, 1);
	ASSERT_TRUE(ramps.StartScheduledRamp(1, "up", 1, 2));
	ASSERT_EQ(sm.GetScheduledRampPeriod(1), 30u);
	EXPECT_TRUE(passAfter(30s));
	amp.paused[0] = true;
	// A paused period reports true but sends no gain. The step is not lost, so two paused periods
	// make this ramp 60 s longer.
	EXPECT_TRUE(passAfter(30s));
	EXPECT_TRUE(passAfter(30s));
	EXPECT_EQ(gainsOf(1), (std::vector<int>{-29}));
	amp.paused[0] = false;
	EXPECT_TRUE(passAfter(30s));
	EXPECT_EQ(gainsOf(1), (std::vector<int>{-29, -28}));
	EXPECT_TRUE(passAfter(30s));
	EXPECT_FALSE(ramps.IsScheduledRampRunning(1));
}

TEST_F(Ramps, ANewScheduledRampReplacesTheRunningOne)
{
	sm.SetEnabled(true, 4);
	sm.SetCurrentGain(-30, 4);
	ASSERT_TRUE(ramps.StartScheduledRamp(4, "up", 10, 10));
	EXPECT_TRUE(passAfter(60s, 4));
	ASSERT_TRUE(ramps.StartScheduledRamp(4, "down", 1, 2));
	// The new target counts from -29, which the first ramp had reached, not from the -30 it
	// started at.
	EXPECT_EQ(sm.GetTargetScheduledRampGain(4), -31);
	// Only the new ramp's steps follow.
	EXPECT_TRUE(passAfter(30s, 4));
	EXPECT_EQ(gainsOf(4), (std::vector<int>{-29, -30}));
	ramps.DeleteScheduledRampTimer(4);
	EXPECT_FALSE(passAfter(1h, 4));
}
