/*
 * Drives the GPIO input bank, the output bank, the push-to-talk switch and the external relay
 * against line files in a test root, with a clock the test moves by hand. Input tests press or
 * release a line, advance the clock and call Process, then clear the returned list so that the
 * next call starts empty. Outputs share one next-expiry time, which the caller polls to know when
 * to reset pulses. The wait tests let a second thread or a registered server act while Process is
 * still waiting.
 */
#include "ExternalRelay.h"
#include "GpioTestRoot.h"
#include "IOcontrollerInputs.h"
#include "IOcontrollerOutputs.h"
#include "PTTswitch.h"
#include "RunLoopWake.h"
#include "support/PrivateNetwork.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using gpiotest::GpioRoot;
using testing::HasSubstr;

namespace {

TEST(IOcontrollerInputsTest, OneEntryPerPressWhetherTimeoutOrReleaseComesFirst)
{
	GpioRoot g;
	g.lines(IOcontrollerInputs::kGpio, 8);
	IOcontrollerInputs bank(0);
	ASSERT_EQ(bank.Size(), 8);
	// Terminal numbers start at 1 and bank indexes at 0, so index 7 is terminal 8.
	EXPECT_EQ(bank[7]->GetTerminalId(), 8);
	// Both edges are reported because a click depends on the release as well as on the press.
	EXPECT_EQ(g.edge(75), "both");

	unsigned gpio = IOcontrollerInputs::kGpio[3];
	for (bool releaseFirst : {false, true}) {
		SCOPED_TRACE(releaseFirst ? "release first" : "time-out first");
		g.press(gpio);
		EXPECT_TRUE(bank.Process(0)->empty()) << "a press alone is not a click";
		// 5 ms is enough for the press to time out into a click. In the second round the release
		// is also waiting when Process runs, and the two together must still give one entry.
		g.advance(5);
		if (releaseFirst)
			g.release(gpio);
		auto* list = bank.Process(0);
		ASSERT_EQ(list->size(), 1u);
		EXPECT_EQ(list->front(), bank[3]);
		EXPECT_TRUE(list->front()->IsActive());
		list->clear();
		// The release that follows a time-out click is not a second one.
		g.release(gpio);
		// Asked twice, so that an entry arriving one call late would show up too.
		EXPECT_TRUE(bank.Process(0)->empty());
		EXPECT_TRUE(bank.Process(0)->empty());
	}
}

TEST(IOcontrollerBanksTest, IndexOutsideBankThrows)
{
	GpioRoot g;
	g.lines(IOcontrollerInputs::kGpio, 8);
	g.lines(IOcontrollerOutputs::kGpio, 8);
	IOcontrollerInputs in(0);
	IOcontrollerOutputs out;
	// The nearest indexes on either side of the range 0 to 7.
	for (int idx : {-1, 8}) {
		std::string text = "Invalid GPIO index " + std::to_string(idx);
		try {
			in[idx];
			ADD_FAILURE();
		} catch (const std::logic_error& e) {
			EXPECT_EQ(std::string(e.what()), text);
		}
		try {
			out[idx];
			ADD_FAILURE();
		} catch (const std::logic_error& e) {
			EXPECT_EQ(std::string(e.what()), text);
		}
	}
	EXPECT_EQ(out.Size(), 8);
	EXPECT_EQ(out[7]->GetGPIOId(), 47u);
}

TEST(IOcontrollerOutputsTest, PulsesResetThemselvesInExpiryOrder)
{
	GpioRoot g;
	g.lines(IOcontrollerOutputs::kGpio, 8);
	IOcontrollerOutputs out;
	// Output 5 is due at 200 ms and output 0 at 1000 ms, so the loop below waits 200 ms, then 800
	// ms, and resets one line each time.
	out[0]->SetExpiration(1000);
	out[5]->SetExpiration(200);
	*out[0] = true;
	*out[5] = true;
	*out[2] = true;  // no drive time: stays on
	EXPECT_EQ(IOcontrollerOutputs::ResetExpired(), 0);

	// The owner's loop: wait no longer than the next expiry, then reset.
	while (GPIOlineOutput::GetNextExpiryMsec() != GPIOlineOutput::EMPTY) {
		int wait = GPIOlineOutput::GetNextExpiryMsec();
		// The wait is held at 0 or more, so an expiry already past cannot turn the clock back.
		g.advance(wait > 0 ? wait : 0);
		ASSERT_EQ(IOcontrollerOutputs::ResetExpired(), 1);
	}
	EXPECT_EQ(g.value(IOcontrollerOutputs::kGpio[0]), "0");
	EXPECT_EQ(g.value(IOcontrollerOutputs::kGpio[5]), "0");
	EXPECT_EQ(g.value(IOcontrollerOutputs::kGpio[2]), "1");
	// The log gives terminal numbers, one above the index: output 5 is terminal 6 and comes first
	// because its time was shorter.
	EXPECT_THAT(*g.logLines, testing::ElementsAre("GPIO: Auto re-setting terminal 6", "GPIO: Auto re-setting terminal 1"));
}

TEST(PTTswitchTest, PressAndReleaseAreReportedHoldIsNot)
{
	GpioRoot g;
	g.line(PTTswitch::kGpioPW);
	PTTswitch ptt(PTTswitch::kGpioPW);
	EXPECT_TRUE(ptt.Input().IsPTT());

	g.press(PTTswitch::kGpioPW);
	auto* list = ptt.Process(0);
	ASSERT_EQ(list->size(), 1u);
	EXPECT_TRUE(list->front()->IsHeld());
	list->clear();

	for (int i = 0; i < 5; ++i) {
		g.advance(1000);
		// The list carries changes only, so five more seconds of holding add nothing to it, while
		// Input() goes on giving the current state.
		EXPECT_TRUE(ptt.Process(0)->empty());
		EXPECT_TRUE(ptt.Input().IsHeld());
	}

	g.release(PTTswitch::kGpioPW);
	list = ptt.Process(0);
	ASSERT_EQ(list->size(), 1u);
	EXPECT_FALSE(list->front()->IsHeld());
	// A release entry is active just as any reported one, so a caller has to look at IsHeld to
	// tell it from a press.
	EXPECT_TRUE(list->front()->IsActive());
	list->clear();
}

// The button wait paces the run loop of the amplifiers with a
// push-to-talk input: work posted to the loop meanwhile is served at once,
// on the waiting thread, and the wait goes on until the press.
TEST(PTTswitchTest, PostedWorkIsServedDuringTheWait)
{
	GpioRoot g;
	g.line(PTTswitch::kGpioZR);
	PTTswitch ptt(PTTswitch::kGpioZR);
	// The wake is shared by the whole process, so one left over from earlier work is taken away
	// before the test raises its own.
	RunLoopWake::Take();
	std::atomic<bool> served{false};
	std::atomic<bool> returned{false};
	bool servedWhileWaiting = false;
	std::thread::id servedOn;
	RunLoopWake::SetServer(&ptt, [&] {
		servedOn = std::this_thread::get_id();
		// While returned is still false, Process has not come back, which proves that the work ran
		// inside the wait.
		servedWhileWaiting = !returned;
		served = true;
	});
	std::thread poster([&] {
		RunLoopWake::Raise();
		// The press is held back until the work has been served. Without the 10 s limit, a wait
		// that served nothing would only end after its full 60 s.
		testsupport::waitUntil([&] { return served.load(); }, std::chrono::seconds(10));
		g.press(PTTswitch::kGpioZR);
	});
	auto* list = ptt.Process(60000);
	returned = true;
	poster.join();
	// The server refers to local variables of this test, so it must be removed before they go out
	// of scope.
	RunLoopWake::ClearServer(&ptt);
	EXPECT_TRUE(served);
	EXPECT_TRUE(servedWhileWaiting);
	EXPECT_EQ(servedOn, std::this_thread::get_id());
	ASSERT_EQ(list->size(), 1u) << "the wait went on until the press";
	EXPECT_TRUE(list->front()->IsHeld());
	list->clear();
}

// Work handed over without pause (a flood of server commands), each serve
// well under a millisecond: the wait still ends at its time on the clock.
TEST(PTTswitchTest, AFloodOfPostedWorkEndsTheWaitAtItsTime)
{
	GpioRoot g;
	g.line(PTTswitch::kGpioMXPR);
	PTTswitch ptt(PTTswitch::kGpioMXPR);
	RunLoopWake::Take();
	const auto start = g.clock.now();
	constexpr int kMost = 20000;  // 6 s of serves: the flood's own end
	int served = 0;
	RunLoopWake::SetServer(&ptt, [&] {
		// Each serve moves the clock by 300 µs, so 1000 ms are over after about 3334 serves, far
		// below 20000. A wait that rounded each serve down to whole milliseconds would count 0
		// every time and run until the flood stopped.
		g.clock.advance(std::chrono::microseconds(300));
		if (++served < kMost)
			RunLoopWake::Raise();
	});
	RunLoopWake::Raise();
	EXPECT_TRUE(ptt.Process(1000)->empty());
	RunLoopWake::ClearServer(&ptt);
	// A serve may have raised one more wake that the ended wait did not take. It is dropped here
	// so that it cannot reach another test.
	RunLoopWake::Take();
	EXPECT_LT(served, kMost) << "the wait lasted as long as the flood";
	// The time is only looked at between serves, so the end may be late by part of a serve: 3334
	// serves make 1000.2 ms.
	EXPECT_LE(g.clock.now() - start, std::chrono::milliseconds(1001));
}

TEST(PTTswitchTest, BlockedWaitWakesOnPress)
{
	GpioRoot g;
	g.line(PTTswitch::kGpioMXPR);
	PTTswitch ptt(PTTswitch::kGpioMXPR);
	// The press may come before or after Process begins to wait, and both orders must give the one
	// entry.
	std::thread presser([&] { g.press(PTTswitch::kGpioMXPR); });
	auto* list = ptt.Process(30000);
	presser.join();
	ASSERT_EQ(list->size(), 1u);
	EXPECT_TRUE(list->front()->IsHeld());
	list->clear();
}

struct RelayCase {
	const char* config;  // nullptr: no key in the file
	bool enabled;
	const char* prints;
};

class ExternalRelayConfig : public testing::TestWithParam<RelayCase> {};

TEST_P(ExternalRelayConfig, KeyDecidesWhetherSetDrivesTheLine)
{
	GpioRoot g;
	g.line(ExternalRelay::kGpioZR450P2, "0");
	std::string text = "OTHER=1\n";
	// With a null value only the unrelated key OTHER is in the file, which tests the default.
	if (GetParam().config)
		text += std::string("EXTERNAL_RELAY_TRIGGER_2=") + GetParam().config + "\n";
	g.root.write("/etc/korvane/SIP.config", text);

	testing::internal::CaptureStdout();
	ExternalRelay relay(ExternalRelay::kGpioZR450P2);
	relay.Configure("/etc/korvane/SIP.config", "EXTERNAL_RELAY_TRIGGER_2");
	relay.Set(1);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_THAT(out, HasSubstr("External Relay Path: /sys/class/gpio/gpio45/value"));
	EXPECT_THAT(out, HasSubstr(GetParam().prints));
	EXPECT_EQ(relay.IsEnabled(), GetParam().enabled);
	EXPECT_EQ(g.value(ExternalRelay::kGpioZR450P2), GetParam().enabled ? "1" : "0");
	// A value other than 1 switches the line off. In the enabled case it stood at "1" and must now
	// be written; in the others it was "0" all along.
	relay.Set(7);
	EXPECT_EQ(g.value(ExternalRelay::kGpioZR450P2), "0");
}

// A relay line that cannot be written is reported, not passed over.
TEST(ExternalRelay, AFailedWriteIsReported)
{
	GpioRoot g;
	g.root.write("/etc/korvane/SIP.config", "EXTERNAL_RELAY_TRIGGER=ENABLED\n");
	testing::internal::CaptureStdout();
	ExternalRelay relay(ExternalRelay::kGpioVoIP);  // no line file
	relay.Configure("/etc/korvane/SIP.config", "EXTERNAL_RELAY_TRIGGER");
	testing::internal::GetCapturedStdout();
	testing::internal::CaptureStderr();
	relay.Set(1);
	// The line was never opened, so the write goes to descriptor -1 and the system's error text
	// for that is passed on.
	EXPECT_THAT(testing::internal::GetCapturedStderr(),
	            HasSubstr("Error writing external relay value: Bad file descriptor"));
}

// The value is matched with its letter case, so "enabled" leaves the relay off just as "DISABLED"
// or a missing key does.
INSTANTIATE_TEST_SUITE_P(Keys, ExternalRelayConfig,
                         testing::Values(RelayCase{"ENABLED", true, "Set External Relay 1  GPIO: 45"},
                                         RelayCase{"enabled", false, "Disabling external relay"},
                                         RelayCase{"DISABLED", false, "Disabling external relay"},
                                         RelayCase{nullptr, false,
                                                   "EXTERNAL_RELAY_TRIGGER_2 key not found, using DISABLED as default"}));

TEST(ExternalRelayTest, MissingLineIsReportedAndHarmless)
{
	GpioRoot g;
	testing::internal::CaptureStdout();
	ExternalRelay relay(ExternalRelay::kGpioVoIP);
	relay.Enable();
	relay.Set(1);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_THAT(out, HasSubstr("ext_relay_fd_ = -1"));
	EXPECT_THAT(out, HasSubstr("External relay not found at /sys/class/gpio/gpio68/value"));
	// Set must not create the line file it failed to find.
	EXPECT_FALSE(g.root.exists("/sys/class/gpio/gpio68/value"));
}

}  // namespace
