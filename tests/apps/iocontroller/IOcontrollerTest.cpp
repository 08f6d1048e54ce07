// The I/O controller's run pass on the fake clock: contact changes become
// calls through a recording call line, NOTIFY output commands reach the
// outputs of a test root and timed outputs end on time.
#include "IOcontroller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <optional>

#include "../lib/gpio/GpioTestRoot.h"
#include "GPIOlineInput.h"
#include "IOcontrollerInputs.h"
#include "IOcontrollerOutputs.h"
#include "IoOutputRequests.h"
#include "KorvaneShared.h"
#include "support/FakeTool.h"

using gpiotest::GpioRoot;
using testsupport::FakeTool;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

namespace {

// The input bank without real waits: a wait that sees no input lets its
// whole time pass on the fake clock.
class FakeWait : public IoContactWait {
public:
	FakeWait(IOcontrollerInputs& bank, platform::FakeClock& clock) : bank_(bank), clock_(clock) {}
	std::vector<GPIOlineInput*>* Wait(int ms) override
	{
		// The probe runs before the clock moves, so it sees the outputs and the time as the pass
		// left them when it went to sleep.
		if (probe)
			probe();
		waits.push_back(ms);
		// An active contact returns at once and costs no fake time; an empty result costs the full
		// ms that the pass asked for.
		auto* active = bank_.Process(0);
		if (active->empty())
			clock_.advance(std::chrono::milliseconds(ms));
		return active;
	}
	std::vector<int> waits;
	std::function<void()> probe;  // runs before each wait

private:
	IOcontrollerInputs& bank_;
	platform::FakeClock& clock_;
};

class FakeCalls : public IoCallLine {
public:
	std::vector<sua_call_id> Calls(unsigned max) override
	{
		std::vector<sua_call_id> ids = live;
		if (ids.size() > max)
			ids.resize(max);
		return ids;
	}
	void Hangup(sua_call_id id) override
	{
		// Recorded even if the id is no longer live, so a hangup of a call that has already ended
		// still shows up in a test.
		hungUp.push_back(id);
		live.erase(std::remove(live.begin(), live.end(), id), live.end());
	}
	sm_status_t Call(int, sua_call_id* id, const std::string& extension, const std::string& terminal,
			 bool) override
	{
		// Logged before the failure check, so a refused call counts as dialled too; *id is then
		// left untouched.
		dialled.push_back(extension + terminal);
		if (fail)
			return SM_EINVAL;
		// The lowest free id, as the stack hands them out.
		sua_call_id next = 0;
		// With live = {1} this yields 0, with {0, 1} it yields 2. ContactsNeverEndEachOthersCalls
		// depends on a freed id being handed out again.
		while (std::find(live.begin(), live.end(), next) != live.end())
			++next;
		live.push_back(next);
		*id = next;
		return SM_SUCCESS;
	}
	std::vector<sua_call_id> live, hungUp;
	std::vector<std::string> dialled;
	bool fail = false;
};

class TestIO : public IOcontroller {
public:
	using IOcontroller::IOcontroller;
	using IOcontroller::applicationRunState_;
	using IOcontroller::configuration_;
	using IOcontroller::registrar_;
};

class IOcontrollerPass : public testing::Test {
protected:
	IOcontrollerPass()
	{
		// Set before a controller is built and cleared in the destructor, because it is a global
		// that later tests would otherwise inherit.
		g_device_type = "kr-io";
		// The request queue is one shared instance; a command left by an earlier test would
		// otherwise switch an output in this one.
		IoOutputRequests::Instance().Clear();
	}
	~IOcontrollerPass() override
	{
		IoOutputRequests::Instance().Clear();
		g_device_type.clear();
	}

	// The unit with the given SIP.config, configured and registered.
	void configure(const std::string& sipConfig, bool registered = true)
	{
		g.root.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\n" + sipConfig);
		// The old controller goes before the new one is built, so two are never alive on the same
		// inputs, outputs and call line. A test may call configure repeatedly.
		io.reset();
		io = std::make_unique<TestIO>(IOcontroller::Parts{&inputs, &outputs, &wait, &calls});
		io->GetConfig();
		if (registered)
			io->registrar_.accountVector = {0};
	}
	void pass()
	{
		// A fresh -1 for each pass: the test carries nothing over from earlier calls, so an id to
		// hang up later must come from the controller's own state.
		int callId = -1;
		io->ProcessIOcontrollerInputSignals(callId);
	}
	// Terminals count from 1 and the table from 0: terminal 3 is kGpio[2], and terminal 0 would
	// index outside the table.
	unsigned gpioIn(int terminal) const { return IOcontrollerInputs::kGpio[terminal - 1]; }
	unsigned gpioOut(int terminal) const { return IOcontrollerOutputs::kGpio[terminal - 1]; }
	bool logged(const std::string& text) const
	{
		return std::find(g.logLines->begin(), g.logLines->end(), text) != g.logLines->end();
	}

	// Returns a value so that it can run as a member initialiser, between the test root and the
	// banks that need the lines.
	static bool exportLines(const GpioRoot& root)
	{
		root.lines(IOcontrollerInputs::kGpio, 8);
		for (unsigned id : IOcontrollerOutputs::kGpio)
			root.line(id, "0");
		return true;
	}

	// Declaration order matters: the root, then the exported lines, then the banks. `io` is last
	// and so is destroyed first, while the parts it points to still exist.
	GpioRoot g;
	bool exported = exportLines(g);
	IOcontrollerInputs inputs{0};
	IOcontrollerOutputs outputs;
	FakeWait wait{inputs, g.clock};
	FakeCalls calls;
	std::unique_ptr<TestIO> io;
};

// The sign picks the mode and the absolute value is the debounce time: -50 gives push-to-talk with
// 50 ms, 100 a plain contact with 100 ms. Trailing letters, a number too large for an int and a
// missing entry all end as 0 without push-to-talk.
TEST_F(IOcontrollerPass, CloseIntervalsChooseModeAndDebounce)
{
	configure("CLOSE_INTERVAL_CONTACT_1 = -50\nCLOSE_INTERVAL_CONTACT_2 = 100\nCLOSE_INTERVAL_CONTACT_3 = 0\n"
		  "CLOSE_INTERVAL_CONTACT_4 = 12abc\nCLOSE_INTERVAL_CONTACT_5 = 99999999999\n"
		  "CLOSE_INTERVAL_CONTACT_6 = -1\n");
	struct Case {
		int terminal;
		bool ptt;
		int debounce;
	} cases[] = {{1, true, 50}, {2, false, 100}, {3, false, 0}, {4, false, 0},
		     {5, false, 0}, {6, true, 1},    {7, false, 0}, {8, false, 0}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.terminal);
		EXPECT_EQ(inputs[c.terminal - 1]->IsPTT(), c.ptt);
		EXPECT_EQ(inputs[c.terminal - 1]->DebounceMSec(), c.debounce);
	}
	EXPECT_TRUE(logged("CLOSE_INTERVAL_CONTACT_4 is not a number: \"12abc\", using 0"));
	EXPECT_EQ(io->GetBaseVolume(1), 0);
	EXPECT_EQ(io->GetBaseVolume(7), 0);
}

TEST_F(IOcontrollerPass, StandaloneUnitTakesIntervalsFromItsOwnFile)
{
	// Both files set contact 1; ending at 20 ms with push-to-talk, not at 30, shows that this file
	// wins when it exists. It has to be written before configure, which reads the settings.
	g.root.write("/etc/korvane/standalone.config", "ENABLE_LLDP = 0\nCLOSE_INTERVAL_CONTACT_1 = -20\n");
	configure("CLOSE_INTERVAL_CONTACT_1 = 30\n");
	EXPECT_TRUE(inputs[0]->IsPTT());
	EXPECT_EQ(inputs[0]->DebounceMSec(), 20);
}

TEST_F(IOcontrollerPass, RegistrationCheckReportsABadAccount)
{
	FakeTool tool = FakeTool::install(g.root, "/usr/local/bin/write_sip_state");
	configure("");
	// No SIP stack: the account cannot be asked about.
	io->CheckRegistrationStatus(true);
	EXPECT_TRUE(logged("Registration Error....failed to get account info"));
	ASSERT_EQ(tool.calls().size(), 1u);
	EXPECT_EQ(tool.calls()[0].back(), "1");
	io->CheckRegistrationStatus(false);
	EXPECT_EQ(tool.calls().size(), 1u);
}

// Each step changes a contact, runs one pass and checks what went out.
TEST_F(IOcontrollerPass, ContactChangesBecomeCalls)
{
	struct Step {
		const char* what;
		int terminal;
		const char* level;     // written to the value file
		int holdMs;            // fake time before the pass
		std::vector<std::string> dialled;
		std::vector<sua_call_id> hungUp;
	};
	// A push-to-talk contact dials on both edges: closing calls 00000713 as id 0, opening ends id
	// 0 and calls 00000703. A click contact ignores the release, and its second click ends id 0
	// and dials 00000712 again.
	struct Case {
		const char* name;
		std::vector<Step> steps;
	} cases[] = {
		{"push-to-talk closes and opens",
		 {{"close", 3, "0", 0, {"00000713"}, {}},
		  {"open", 3, "1", 0, {"00000703"}, {0}}}},
		{"clicks each end the previous call",
		 {{"first click", 2, "0", 0, {"00000712"}, {}},
		  {"release", 2, "1", 0, {}, {}},
		  {"second click", 2, "0", 0, {"00000712"}, {0}}}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// Assigned in place, so the controller gets the same address as before, while the ids
		// start at 0 again.
		calls = FakeCalls{};
		configure("CLOSE_INTERVAL_CONTACT_3 = -50\nCLOSE_INTERVAL_CONTACT_2 = 100\n");
		for (const Step& s : c.steps) {
			SCOPED_TRACE(s.what);
			calls.dialled.clear();
			calls.hungUp.clear();
			g.set(gpioIn(s.terminal), s.level);
			pass();
			EXPECT_EQ(calls.dialled, s.dialled);
			EXPECT_EQ(calls.hungUp, s.hungUp);
		}
		// Leave every contact open for the next case.
		g.release(gpioIn(2));
		g.release(gpioIn(3));
		// The input bank outlives the controllers, so a contact left closed would carry over into
		// the next case; this pass lets the bank take in the releases.
		pass();
	}
}

TEST_F(IOcontrollerPass, ABounceShorterThanTheIntervalPlacesNoCall)
{
	configure("CLOSE_INTERVAL_CONTACT_2 = 100\n");
	g.press(gpioIn(2));
	// This poll makes the bank see the closed level at time 0. Without it the press and the
	// release would cancel out unseen and no debounce would be tested; at 40 of 100 ms the contact
	// is open again.
	EXPECT_TRUE(inputs.Process(0)->empty());
	g.advance(40);
	g.release(gpioIn(2));
	pass();
	EXPECT_TRUE(calls.dialled.empty());
}

TEST_F(IOcontrollerPass, ContactsNeverEndEachOthersCalls)
{
	configure("CLOSE_INTERVAL_CONTACT_1 = -10\nCLOSE_INTERVAL_CONTACT_2 = -10\n");
	// Both close in the same pass: one call each.
	g.press(gpioIn(1));
	g.press(gpioIn(2));
	pass();
	EXPECT_THAT(calls.dialled, testing::UnorderedElementsAre("00000711", "00000712"));
	EXPECT_TRUE(calls.hungUp.empty());

	// The server ends contact 1's call; contact 2's next call gets its id.
	sua_call_id first = 0;
	// Removed straight from `live` and not through Hangup, so `hungUp` stays empty, as when the
	// far end hangs up.
	calls.live.erase(std::remove(calls.live.begin(), calls.live.end(), first), calls.live.end());
	g.release(gpioIn(2));
	pass();
	// Contact 1 dialled first and holds id 0, contact 2 holds id 1. With id 0 gone, the call for
	// contact 2's opening gets 0 as the lowest free id, whether id 1 is ended before or after
	// dialling.
	ASSERT_EQ(calls.hungUp, std::vector<sua_call_id>{1});
	ASSERT_THAT(calls.live, Contains(first)) << "the stack reused the id";

	calls.hungUp.clear();
	g.release(gpioIn(1));
	pass();
	// Id 0 was contact 1's call and now belongs to contact 2, so a remembered id alone is not
	// enough to hang up by.
	EXPECT_THAT(calls.hungUp, Not(Contains(first))) << "contact 1 ended contact 2's call";
	EXPECT_EQ(calls.dialled.back(), "00000701");
}

TEST_F(IOcontrollerPass, WithoutAccountChangesAreOnlyLogged)
{
	configure("CLOSE_INTERVAL_CONTACT_5 = -10\n", false);
	g.press(gpioIn(5));
	pass();
	g.release(gpioIn(5));
	pass();
	EXPECT_TRUE(calls.dialled.empty());
	EXPECT_EQ(std::count(g.logLines->begin(), g.logLines->end(), "GPIO:Not Registered - cannot place call"), 2);
}

TEST_F(IOcontrollerPass, FailedCallIsLoggedAndForgotten)
{
	configure("CLOSE_INTERVAL_CONTACT_4 = -10\n");
	calls.fail = true;
	g.press(gpioIn(4));
	pass();
	EXPECT_TRUE(logged("GPIO:Failed to call 0000071IO (Normal) using account 0"));
	calls.fail = false;
	g.release(gpioIn(4));
	pass();
	// The failed call left no id behind, so opening the contact has nothing to hang up; its own
	// call gets id 0 because no call is live.
	EXPECT_TRUE(calls.hungUp.empty());
	EXPECT_TRUE(logged("GPIO:Success calling 0000070IO (Normal) using account 0 call id 0"));
}

TEST_F(IOcontrollerPass, TimedOutputEndsWhenItsTimeComes)
{
	configure("");
	struct Case {
		unsigned terminal;
		int durationMs;
	} cases[] = {{4, 130}, {8, 2000}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.terminal);
		IoOutputRequests::Instance().Post({c.terminal, 2, c.durationMs});
		auto start = g.clock.now();
		std::optional<long long> onAt, offAt;
		// Samples the output at each point where the pass goes to sleep: `onAt` keeps the first
		// time it is on, `offAt` the first time it is off after that, both counted from the post.
		wait.probe = [&] {
			long long at = std::chrono::duration_cast<std::chrono::milliseconds>(g.clock.now() - start).count();
			bool on = g.value(gpioOut(c.terminal)) == "1";
			if (on && !onAt)
				onAt = at;
			if (!on && onAt && !offAt)
				offAt = at;
		};
		wait.waits.clear();
		// Bounded to five passes, so an output that stays on fails the ASSERT below instead of
		// looping for good.
		for (int i = 0; i < 5 && !offAt; ++i)
			pass();
		// The probe refers to locals of this iteration; it must go before they do, as later passes
		// would still call it.
		wait.probe = nullptr;
		ASSERT_TRUE(onAt && offAt);
		EXPECT_LE(*onAt, IOcontroller::kRequestPollMs) << "the command waited for the end of a pass";
		// Off at the reset time, not at the end of a pass.
		EXPECT_EQ(*offAt - *onAt, c.durationMs);
		EXPECT_EQ(g.value(gpioOut(c.terminal)), "0");
		EXPECT_TRUE(logged("GPIO: Auto re-setting terminal " + std::to_string(c.terminal)));
		for (int w : wait.waits)
			EXPECT_LE(w, IOcontroller::kRequestPollMs);
	}
	// Off and plain on commands have no end.
	IoOutputRequests::Instance().Post({2, 1, INT_MAX});
	pass();
	pass();
	EXPECT_EQ(g.value(gpioOut(2)), "1");
	IoOutputRequests::Instance().Post({2, 0, INT_MAX});
	pass();
	EXPECT_EQ(g.value(gpioOut(2)), "0");
}

TEST_F(IOcontrollerPass, PassSpendsItsBudgetWhenNothingHappens)
{
	configure("");
	// With no contact and no command the clock moves by the sum of the waits, so these must add up
	// to the budget exactly.
	auto start = g.clock.now();
	pass();
	EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(g.clock.now() - start).count(),
		  IOcontroller::kPassBudgetMs);
}

TEST_F(IOcontrollerPass, RegisteredGoesStraightToRunning)
{
	configure("");
	io->applicationRunState_ = APPLICATION_RUN_STATE_REGISTERED;
	EXPECT_TRUE(io->Step());
	EXPECT_EQ(io->GetRunState(), APPLICATION_RUN_STATE_RUNNING);
	EXPECT_FALSE(logged(" Waiting for multicast creation"));
}

TEST_F(IOcontrollerPass, TransportLossRestartsFromStartupOnTheRunLoop)
{
	configure("");
	io->applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
	IOcontroller::OnTransportState(nullptr, SUA_TP_STATE_CONNECTED, nullptr);
	IOcontroller::OnTransportState(nullptr, SUA_TP_STATE_DISCONNECTED, nullptr);
	EXPECT_EQ(io->GetRunState(), APPLICATION_RUN_STATE_RUNNING) << "the callback only asks";
	// From REGISTERED a plain Step leads to RUNNING, as the test above shows; ending in STARTUP
	// therefore proves that the callback's pending request was taken first.
	io->applicationRunState_ = APPLICATION_RUN_STATE_REGISTERED;
	EXPECT_TRUE(io->Step());
	EXPECT_EQ(io->GetRunState(), APPLICATION_RUN_STATE_STARTUP);
	EXPECT_NE(io->configuration_, nullptr) << "a configuration to start again with";
	// configure put account 0 here; the restart has to drop it along with the lost registration.
	EXPECT_TRUE(io->registrar_.accountVector.empty());
}

}  // namespace
