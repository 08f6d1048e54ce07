/*
 * Checks how presses on analog station lines are counted into bursts and handed out as event
 * records by the two handlers, and how a line input joins and leaves an epoll set. A GpioRoot
 * supplies the line files and the fake clock, so the lines must be created before the handler that
 * opens them. Tests then write a line, call Process() and read the returned list before calling it
 * again, since each call starts the list afresh. Debounce and burst windows run on fake time and
 * move only with g.advance().
 */
#include "AnalogSwitchInput.h"
#include "GpioTestRoot.h"
#include "HBXanalogSwitchHandler.h"
#include "ZRanalogSwitchHandler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sys/epoll.h>
#include <thread>
#include <unistd.h>

using gpiotest::GpioRoot;

namespace {

struct Burst {
	int atMs;  // fake time the event came out
	int count;
	bool operator==(const Burst&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Burst& b)
{
	return os << "{" << b.atMs << " ms, " << b.count << " presses}";
}

// A burst is expected when the fourth press arrives or 3000 ms after its first press, whichever
// comes first.
struct PressCase {
	const char* name;
	std::vector<int> pressesMs;  // falling edges, fake time
	std::vector<Burst> bursts;
};

class StationBursts : public testing::TestWithParam<PressCase> {};

// Runs the owner's loop on fake time in 10 ms steps: an edge is written and
// seen at its step, every other step is a wait that ends without edges.
TEST_P(StationBursts, CountsPressesIntoBursts)
{
	constexpr uint8_t kStation = 6;
	GpioRoot g;
	g.lines(HBXanalogSwitchHandler::kGpio, 24);
	// The arguments are a 3000 ms window, four presses to complete a burst and a 50 ms debounce.
	HBXanalogSwitchHandler h(3000, 4, 50);
	// Stations count from 1 and the line table from 0, so station 6 is kGpio[5].
	unsigned gpio = HBXanalogSwitchHandler::kGpio[kStation - 1];
	EXPECT_EQ(g.edge(gpio), "falling");

	std::vector<Burst> seen;
	const auto& presses = GetParam().pressesMs;
	// The last burst any case expects is at 6500 ms, so running to 8000 also catches a surplus one
	// after it.
	for (int t = 0; t <= 8000; t += 10) {
		bool press = std::find(presses.begin(), presses.end(), t) != presses.end();
		if (press)
			g.press(gpio);
		// A timeout of 0 only polls; with fake time a real wait would not bring the window's end
		// closer.
		auto* list = h.Process(0);
		for (const EventInfo& e : *list) {
			ASSERT_EQ(e.tEvent, EventInfo::EVENT_PORT_CALL);
			ASSERT_EQ(e.tSource, EventInfo::SOURCE_ACS);
			ASSERT_EQ(e.acs(), h[kStation]);
			// The count is read in the same step, before a later press can start another burst on
			// this input.
			seen.push_back({t, e.acs()->GetInputs()});
		}
		list->clear();
		// The release is a rising edge, which does not count.
		if (press)
			g.release(gpio);
		// Time moves after the step's work, so a press at t and a burst it completes both carry t.
		g.advance(10);
	}
	EXPECT_EQ(seen, GetParam().bursts);
}

// With five presses, the one at 600 completes the first burst and the one at 800 opens a window
// that ends at 3800 with a count of 1. In the last case the first window closes at 3000, so the
// press at 3500 opens another, which ends at 6500 with two. The edge at 20 ms falls within the 50
// ms debounce and adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Presses, StationBursts,
    testing::Values(PressCase{"FourPressesCompleteAtOnce", {0, 200, 400, 600}, {{600, 4}}},
                    PressCase{"TwoPressesEndWithTheWindow", {0, 200}, {{3000, 2}}},
                    PressCase{"SinglePress", {100}, {{3100, 1}}},
                    PressCase{"EdgesWithinDebounceAreOnePress", {0, 20}, {{3000, 1}}},
                    PressCase{"FifthPressOpensNewWindow", {0, 200, 400, 600, 800}, {{600, 4}, {3800, 1}}},
                    PressCase{"PressAfterWindowStartsAnother", {0, 3500, 3700}, {{3000, 1}, {6500, 2}}}),
    [](const testing::TestParamInfo<PressCase>& info) { return info.param.name; });

TEST(HBXanalogSwitchHandlerTest, StationsInOnePassGiveRecordsInWaitOrder)
{
	GpioRoot g;
	g.lines(HBXanalogSwitchHandler::kGpio, 24);
	// With a burst size of 1 each press completes its burst at once, so no time has to pass.
	HBXanalogSwitchHandler h(3000, 1, 50);
	EXPECT_EQ(h[1]->GetTerminalId(), 1);
	EXPECT_EQ(h[24]->GetTerminalId(), 24);
	EXPECT_EQ(h[24]->GetGPIOId(), 487u);

	g.press(HBXanalogSwitchHandler::kGpio[2]);
	g.press(HBXanalogSwitchHandler::kGpio[16]);
	auto* list = h.Process(0);
	ASSERT_EQ(list->size(), 2u);
	EXPECT_EQ((*list)[0].acs()->GetTerminalId(), 3);
	EXPECT_EQ((*list)[1].acs()->GetTerminalId(), 17);
}

TEST(HBXanalogSwitchHandlerTest, BlockedWaitWakesOnAnEdge)
{
	GpioRoot g;
	g.lines(HBXanalogSwitchHandler::kGpio, 24);
	HBXanalogSwitchHandler h(3000, 1, 50);
	// The press may land before or during the wait; Process() has to return its record in both
	// cases.
	std::thread presser([&] { g.press(HBXanalogSwitchHandler::kGpio[4]); });
	auto* list = h.Process(30000);
	// Joined before the assertions, because ASSERT_EQ returns on failure and destroying a joinable
	// thread ends the process.
	presser.join();
	ASSERT_EQ(list->size(), 1u);
	EXPECT_EQ(list->front().acs()->GetTerminalId(), 5);
}

TEST(HBXanalogSwitchHandlerTest, UnregisteredStationDoesNotCount)
{
	GpioRoot g;
	g.lines(HBXanalogSwitchHandler::kGpio, 24);
	HBXanalogSwitchHandler h(3000, 1, 50);
	ASSERT_EQ(h[8]->SetDisabled(), 0);
	g.press(HBXanalogSwitchHandler::kGpio[7]);
	EXPECT_TRUE(h.Process(0)->empty());
	// The line goes back to 1 while the station is still disabled, so the next press is a new
	// falling edge.
	g.release(HBXanalogSwitchHandler::kGpio[7]);
	// -1 asks for the set the input was registered with before, so the test needs no descriptor of
	// the handler's.
	ASSERT_EQ(h[8]->SetEnabled(-1), 0);
	g.press(HBXanalogSwitchHandler::kGpio[7]);
	auto* list = h.Process(0);
	ASSERT_EQ(list->size(), 1u);
	EXPECT_EQ(list->front().acs(), h[8]);
}

TEST(HBXanalogSwitchHandlerTest, SecondHandlerRefusedWithoutDisturbingTheFirst)
{
	GpioRoot g;
	g.lines(HBXanalogSwitchHandler::kGpio, 24);
	HBXanalogSwitchHandler h(3000, 1, 50);
	try {
		HBXanalogSwitchHandler second(3000, 4, 50);
		FAIL() << "no throw";
	} catch (const std::runtime_error& e) {
		EXPECT_THAT(e.what(), testing::MatchesRegex("BUG: HBXanalogSwitchHandler new instance 0x[0-9a-f]+ while old "
		                                            "instance 0x[0-9a-f]+ exists"));
	}
	// The refused constructor must leave no trace: the edge setting stays, the count is still 24
	// and the first handler still receives presses.
	EXPECT_EQ(g.edge(HBXanalogSwitchHandler::kGpio[0]), "falling");
	EXPECT_EQ(GPIOlineInput::InputsAlive(), 24);
	g.press(HBXanalogSwitchHandler::kGpio[0]);
	EXPECT_EQ(h.Process(0)->size(), 1u);
}

TEST(AnalogSwitchHandlersTest, TerminalOutsideRangeThrows)
{
	GpioRoot g;
	g.lines(HBXanalogSwitchHandler::kGpio, 24);
	g.line(ZRanalogSwitchHandler::kGpio);
	HBXanalogSwitchHandler hbx(3000, 4, 50);
	ZRanalogSwitchHandler zr(3000, 4, 50);
	struct Case {
		std::function<void()> call;
		std::string text;
	};
	// The message holds the terminal number as a raw character, not as digits: 25 appears as \x19
	// and 2 as \x02.
	const Case cases[] = {
	    {[&] { hbx[25]; }, std::string("Error port number \x19 outside supported range range 1-24")},
	    {[&] { zr[2]; }, "Error port number \x02 - only supporting 1 port for this device"},
	};
	for (const Case& c : cases) {
		try {
			c.call();
			ADD_FAILURE() << "no throw: " << c.text;
		} catch (const std::runtime_error& e) {
			EXPECT_EQ(std::string(e.what()), c.text);
		}
	}
	// The byte itself is in the text, so terminal 0 ends it early.
	EXPECT_THROW(hbx[0], std::runtime_error);
	EXPECT_EQ(zr[1]->GetGPIOId(), 47u);
}

TEST(ZRanalogSwitchHandlerTest, BurstOfFourAndWindowEnd)
{
	GpioRoot g;
	g.line(ZRanalogSwitchHandler::kGpio);
	ZRanalogSwitchHandler h(3000, 4, 50);
	// These presses come at 0, 200 and 400 ms; the one after the loop, at 600, is the fourth and
	// completes the burst.
	for (int i = 0; i < 3; ++i) {
		g.press(ZRanalogSwitchHandler::kGpio);
		EXPECT_TRUE(h.Process(0)->empty());
		g.release(ZRanalogSwitchHandler::kGpio);
		g.advance(200);
	}
	g.press(ZRanalogSwitchHandler::kGpio);
	auto* list = h.Process(0);
	ASSERT_EQ(list->size(), 1u);
	EXPECT_EQ(list->front().acs()->GetInputs(), 4);
	// Each call starts with an empty list.
	EXPECT_TRUE(h.Process(0)->empty());

	g.advance(200);
	g.press(ZRanalogSwitchHandler::kGpio);
	EXPECT_TRUE(h.Process(0)->empty());
	// Exactly the window length after the press, which is enough to close it with a single press
	// counted.
	g.advance(3000);
	list = h.Process(0);
	ASSERT_EQ(list->size(), 1u);
	EXPECT_EQ(list->front().acs()->GetInputs(), 1);
}

TEST(GPIOlineInputRegistrationTest, EnableAndDisableFollowTheRecordedSet)
{
	GpioRoot g;
	g.line(40);
	GPIOlineInput in(40, 0);
	EXPECT_EQ(in.SetEnabled(-1), -1) << "no recorded set";
	EXPECT_EQ(in.SetEnabled(0), -1);
	// Cleared so that the EBADF checked below can only come from this call.
	errno = 0;
	EXPECT_EQ(in.SetDisabled(), -1);
	EXPECT_EQ(errno, EBADF);

	int a = epoll_create1(EPOLL_CLOEXEC);
	int b = epoll_create1(EPOLL_CLOEXEC);
	EXPECT_EQ(in.SetEnabled(a), 0);
	EXPECT_EQ(in.SetEnabled(b), 0) << "moves to the new set";
	struct epoll_event ev;
	g.press(40);
	// The old set must stay silent, otherwise one press would be reported to two loops.
	EXPECT_EQ(epoll_wait(a, &ev, 1, 0), 0);
	EXPECT_EQ(epoll_wait(b, &ev, 1, 0), 1);
	// The event carries the input's address, which lets a loop go from an event straight to its
	// input.
	EXPECT_EQ(ev.data.ptr, &in);
	EXPECT_TRUE(in.TakeEdge());
	EXPECT_EQ(in.SetDisabled(), 0);
	EXPECT_EQ(in.SetEnabled(-1), 0) << "the recorded set stays";
	close(a);
	close(b);
}

}  // namespace
