/*
 * Checks GPIO values, lines, debounced inputs and timed outputs against line files in a test root.
 * Inputs read "0" as pressed and turn presses, releases and timeouts into clicks; outputs write
 * their file and share one static set of running pulses, ordered by expiry. Time comes from the
 * fake clock in GpioRoot. Each test declares the root first, so it outlives the inputs and
 * outputs, whose destructors still write to its files. The counts of live inputs and outputs are
 * static too, so a test must leave none behind.
 */
#include "GPIOlineInput.h"
#include "GPIOlineOutput.h"
#include "GpioTestRoot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using gpiotest::GpioRoot;
using testing::HasSubstr;

namespace {

constexpr unsigned kIn = 20;
constexpr unsigned kOut = 30;

TEST(GPIOvalueTest, TextFormsAndTruth)
{
	EXPECT_STREQ(GPIOvalue(GPIOvalue::GPIO_LOW).GPIOValueString(), "low");
	EXPECT_STREQ(GPIOvalue(GPIOvalue::GPIO_HIGH).GPIOValueString(), "high");
	EXPECT_STREQ(GPIOvalue(GPIOvalue::GPIO_INVALID).GPIOValueString(), "invalid");
	EXPECT_TRUE(static_cast<bool>(GPIOvalue(GPIOvalue::GPIO_HIGH)));
	EXPECT_FALSE(static_cast<bool>(GPIOvalue(GPIOvalue::GPIO_LOW)));
	// Invalid converts to false just as low does, so only Value() or the text tells them apart.
	EXPECT_FALSE(static_cast<bool>(GPIOvalue(GPIOvalue::GPIO_INVALID)));
}

TEST(GPIOlineTest, ReadsLevelsAndRefusesOthers)
{
	GpioRoot g;
	g.line(kIn, "0");
	GPIOline line(kIn, 1, GPIOline::IN);
	EXPECT_EQ(line.GetValue().Value(), GPIOvalue::GPIO_LOW);
	// A trailing newline must not spoil the reading.
	g.set(kIn, "1\n");
	EXPECT_EQ(line.GetValue().Value(), GPIOvalue::GPIO_HIGH);
	g.set(kIn, "2");
	try {
		line.GetValue();
		FAIL() << "no throw";
	} catch (const std::logic_error& e) {
		EXPECT_STREQ(e.what(), "Invalid GPIO value 2");
	}
}

TEST(GPIOlineTest, ConstructionFailsOnMissingOrUnreadableLine)
{
	GpioRoot g;
	try {
		GPIOlineInput in(99, 50);
		FAIL() << "no throw";
	} catch (const std::runtime_error& e) {
		// Only the start is compared; the text after the path is left open.
		EXPECT_THAT(e.what(), testing::StartsWith("Error accessing GPIO via /sys/class/gpio/gpio99/value "));
	}
	g.line(kIn, "x");
	EXPECT_THROW(GPIOlineInput(kIn, 50), std::logic_error);
	// Neither failed construction may stay counted, or later inputs would get shifted terminal
	// numbers.
	EXPECT_EQ(GPIOlineInput::InputsAlive(), 0);
}

TEST(GPIOlineTest, TerminalNumbersCountInputsAndOutputsApart)
{
	GpioRoot g;
	for (unsigned id : {kIn, kIn + 1u, kOut})
		g.line(id);
	GPIOlineInput first(kIn, 0);
	GPIOlineInput second(kIn + 1, 0);
	GPIOlineOutput out(kOut);
	EXPECT_EQ(first.GetTerminalId(), 1);
	EXPECT_EQ(second.GetTerminalId(), 2);
	// The output starts again at 1 although two inputs are alive.
	EXPECT_EQ(out.GetTerminalId(), 1);
	EXPECT_EQ(first.Direction(), GPIOline::IN);
	EXPECT_EQ(out.Direction(), GPIOline::OUT);
	// A debounced input needs the release as well as the press, hence both edges.
	EXPECT_EQ(g.edge(kIn), "both");
}

TEST(GPIOlineTest, InputReleasesItsEdgeAndNumber)
{
	GpioRoot g;
	g.line(kIn);
	{
		// The inner scope ends the input's life while the root is still there to be read.
		GPIOlineInput in(kIn, 0);
		EXPECT_EQ(GPIOlineInput::InputsAlive(), 1);
	}
	EXPECT_EQ(g.edge(kIn), "none");
	EXPECT_EQ(GPIOlineInput::InputsAlive(), 0);
}

// One step of an input's life: move fake time, then act on the line.
enum class Act { Press, Release, Timeout };
struct Step {
	int afterMs;
	Act act;
	// The expected result of the call. It is true for a rejected bounce too, so it does not by
	// itself mean a click.
	bool returns;
	bool active;
	// A timeout that accepts the click clears this as well, although the contact is still down.
	bool held;
	const char* prints;  // nullptr: not checked
};
struct InputCase {
	const char* name;
	int ms;  // debounce; negative for push-to-talk
	std::vector<Step> steps;
};

class GPIOlineInputCases : public testing::TestWithParam<InputCase> {};

TEST_P(GPIOlineInputCases, FollowsPressesAndTimeouts)
{
	GpioRoot g;
	g.line(kIn);
	GPIOlineInput in(kIn, GetParam().ms);
	EXPECT_EQ(in.IsPTT(), GetParam().ms < 0);
	int i = 0;
	for (const Step& s : GetParam().steps) {
		SCOPED_TRACE("step " + std::to_string(i++));
		// The time passes before the action, so afterMs counts from the previous step.
		g.advance(s.afterMs);
		// Captured for each step, so a message from an earlier step cannot satisfy a later check.
		testing::internal::CaptureStdout();
		bool r = false;
		if (s.act == Act::Timeout) {
			r = in.ProcessTimeout();
		} else {
			g.set(kIn, s.act == Act::Press ? "0" : "1");
			r = in.ProcessInput();
		}
		std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ(r, s.returns);
		EXPECT_EQ(in.IsActive(), s.active);
		EXPECT_EQ(in.IsHeld(), s.held);
		if (s.prints) {
			EXPECT_THAT(out, HasSubstr(s.prints));
		}
	}
}

// With a 50 ms debounce, a release at 30 is a bounce and one at exactly 50 is a click. A contact
// held on clicks by timeout, not at 49 but at 50, and its release at 200 then reports nothing new.
// Push-to-talk ignores the timeouts at 2500 and 5000 and clicks only on release, with
// held_ms=5000.
INSTANTIATE_TEST_SUITE_P(
    Inputs, GPIOlineInputCases,
    testing::Values(
        InputCase{"ShortPressIsBounce",
                  50,
                  {{0, Act::Press, true, false, true, "GPIO PRESSED gpio=20 terminal=1"},
                   {30, Act::Release, true, false, false, "GPIO CLICK REJECTED AS BOUNCE gpio=20 held_ms=30"}}},
        InputCase{"ReleaseAfterDebounceClicks",
                  50,
                  {{0, Act::Press, true, false, true, nullptr},
                   {50, Act::Release, true, true, false, "GPIO RELEASED held_ms=50 debounce_ms=50"}}},
        InputCase{"HeldContactClicksByTimeout",
                  50,
                  {{0, Act::Press, true, false, true, nullptr},
                   {49, Act::Timeout, false, false, true, nullptr},
                   {1, Act::Timeout, true, true, false, nullptr},
                   {150, Act::Release, false, true, false, "level unchanged"}}},
        InputCase{"PushToTalkHeldUntilRelease",
                  -1,
                  {{0, Act::Press, true, false, true, "GPIO PRESSED"},
                   {2500, Act::Timeout, false, false, true, nullptr},
                   {2500, Act::Timeout, false, false, true, nullptr},
                   {0, Act::Release, true, true, false, "GPIO CLICK ACCEPTED gpio=20 held_ms=5000"}}}),
    [](const testing::TestParamInfo<InputCase>& info) { return info.param.name; });

TEST(GPIOlineInputTest, ReleaseEdgeWithoutPressChangesNothing)
{
	GpioRoot g;
	g.line(kIn);
	GPIOlineInput in(kIn, 50);
	testing::internal::CaptureStdout();
	// The line already reads "1", so this write gives an edge without a change of level.
	g.release(kIn);
	EXPECT_FALSE(in.ProcessInput());
	EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("level unchanged"));
	EXPECT_FALSE(in.IsActive());
	// With no press pending there is nothing for a timeout to accept.
	EXPECT_FALSE(in.ProcessTimeout());
}

TEST(GPIOlineOutputTest, DrivesAndResetsOnTime)
{
	GpioRoot g;
	g.line(kOut, "0");
	GPIOlineOutput out(kOut);
	// The assignment itself yields the driven level, which is what is tested here.
	EXPECT_TRUE(out = true);
	EXPECT_EQ(g.value(kOut), "1");
	EXPECT_EQ(GPIOlineOutput::GetNextExpiryMsec(), GPIOlineOutput::EMPTY) << "no drive time, no reset";
	EXPECT_FALSE(out = false);
	EXPECT_EQ(g.value(kOut), "0");

	// From here on, driving the output high also enters it in the set of pulses, due 500 ms later.
	out.SetExpiration(500);
	out = true;
	EXPECT_EQ(GPIOlineOutput::GetNextExpiryMsec(), 500);
	EXPECT_EQ(GPIOlineOutput::GetExpired(), nullptr);
	g.advance(499);
	EXPECT_EQ(GPIOlineOutput::GetExpired(), nullptr);
	g.advance(1);
	EXPECT_EQ(GPIOlineOutput::GetExpired(), &out);
	g.advance(20);
	// GetExpired() does not take the output out of the set. It stays there overdue, 20 ms past its
	// time, until it is driven low.
	EXPECT_EQ(GPIOlineOutput::GetNextExpiryMsec(), -20);
	out = GPIOvalue(GPIOvalue::GPIO_LOW);
	EXPECT_EQ(GPIOlineOutput::GetExpired(), nullptr);
	EXPECT_EQ(GPIOlineOutput::GetNextExpiryMsec(), GPIOlineOutput::EMPTY);
}

TEST(GPIOlineOutputTest, EarliestExpiryFirstAndReactivationMovesIt)
{
	GpioRoot g;
	g.line(kOut);
	g.line(kOut + 1);
	GPIOlineOutput slow(kOut);
	GPIOlineOutput fast(kOut + 1);
	slow.SetExpiration(1000);
	fast.SetExpiration(200);
	slow = true;
	fast = true;
	// The first to expire counts, not the first driven: fast is due at 200, slow at 1000.
	EXPECT_EQ(GPIOlineOutput::GetNextExpiryMsec(), 200);
	g.advance(200);
	EXPECT_EQ(GPIOlineOutput::GetExpired(), &fast);

	// Re-driving restarts the pulse; the output is in the set once.
	fast = true;
	// Driven again at 200, fast is now due at 400, so 200 ms remain once more.
	EXPECT_EQ(GPIOlineOutput::GetNextExpiryMsec(), 200);
	fast = false;
	// Only slow is left, due at 1000 with the clock at 200.
	EXPECT_EQ(GPIOlineOutput::GetNextExpiryMsec(), 800);
	slow = false;
	EXPECT_EQ(GPIOlineOutput::GetNextExpiryMsec(), GPIOlineOutput::EMPTY);

	// A drive time set while active leaves the running pulse alone.
	slow = true;
	slow.SetExpiration(50);
	// The pulse keeps the 1000 ms it was started with; 50 does not shorten it.
	EXPECT_EQ(GPIOlineOutput::GetNextExpiryMsec(), 1000);
}

TEST(GPIOlineOutputTest, DestructionDrivesLowAndLeavesTheSet)
{
	GpioRoot g;
	g.line(kOut);
	{
		GPIOlineOutput out(kOut);
		out.SetExpiration(100);
		out = true;
		EXPECT_EQ(g.value(kOut), "1");
	}
	// An output destroyed in the middle of a pulse must not leave its line high, as no expiry
	// would reset it any more.
	EXPECT_EQ(g.value(kOut), "0");
	// An entry left in the static set would point to a destroyed output.
	EXPECT_EQ(GPIOlineOutput::GetNextExpiryMsec(), GPIOlineOutput::EMPTY);
	EXPECT_EQ(GPIOlineOutput::OutputsAlive(), 0);
}

}  // namespace
