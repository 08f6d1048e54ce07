// The mixer's wait for a call's sound device to close before paused pages
// play again, on its page output's wait: a close ends it at once, three
// passes without one end it anyway, an opening cancels a pending resume.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "../lib/CAN/ports/CapturingLogger.h"
#include "CallController.h"
#include "PageOutput.h"
#include "SoundDevCloseWait.h"

namespace {

class QuietOwner : public PageOutputOwner {
public:
	void SetPageVolume(int, unsigned) override {}
	void PostPageWork(std::function<void()>) override {}
};

constexpr PagePolicy kPolicy = {
	.sender = "test",
	.errorPrefix = "",
	.primaryAdText = nullptr,
	.secondaryAdText = nullptr,
	.allCallText = nullptr,
	.opusText = nullptr,
	.g722Text = nullptr,
	.plainFadeMs = 50,
	.restartText = nullptr,
	.holdCallUnderAllCall = false,
	.finishedText = "finished ",
	.finishedWithChannel = false,
	.quietEndWhileCallPlays = false,
	.reportEndDuringCall = false,
	.lastPriorityText = nullptr,
	.priorityResetText = nullptr,
	.handBackPriorityText = nullptr,
	.keepPortForIncomingCall = true,
};

// A page output whose wait the mixer's wait is.
struct Pages {
	QuietOwner owner;
	CallController calls{1};
	PageOutput output{kPolicy, owner, calls};
};

const char* const kTimeout = "Wait period timeout....re-evaluating incoming multicast streams";

// One character per pass: 'R' when the pages resume, '.' when not.
std::string passes(SoundDevCloseWait& wait, unsigned count)
{
	std::string out;
	for (unsigned i = 0; i < count; ++i)
		out += wait.WaitPeriodPass() ? 'R' : '.';
	return out;
}

TEST(SoundDevCloseWait, PagesResumeWhenTheDeviceClosesOrOnTheThirdPassWithoutIt)
{
	struct Case {
		const char* name;
		void (*before)(SoundDevCloseWait&);
		std::string passes;
		bool timeoutLogged;
	};
	const Case cases[] = {
		{"nothing awaited", [](SoundDevCloseWait&) {}, "......", false},
		{"no close reported", [](SoundDevCloseWait& w) { w.StreamDestroyed(); }, "..R...", true},
		{"the device closes",
		 [](SoundDevCloseWait& w) {
			 w.StreamDestroyed();
			 w.SoundDevClosed();
		 },
		 "R.....", false},
		{"a close nobody waited for", [](SoundDevCloseWait& w) { w.SoundDevClosed(); }, "......", false},
		{"closed, then opened for a new call",
		 [](SoundDevCloseWait& w) {
			 w.StreamDestroyed();
			 w.SoundDevClosed();
			 w.SoundDevOpened();
		 },
		 "......", false},
		{"push-to-talk ended", [](SoundDevCloseWait& w) { w.RequestResume(); }, "R.....", false},
		// The earlier call's wait would close the new call's device.
		{"a new call while the close is awaited",
		 [](SoundDevCloseWait& w) {
			 w.StreamDestroyed();
			 w.WaitPeriodPass();
			 w.SoundDevOpened();
		 },
		 ".....", false},
	};
	for (const Case& c : cases) {
		ScopedLogCapture logs;
		Pages pages;
		SoundDevCloseWait wait(pages.output);
		c.before(wait);
		EXPECT_EQ(passes(wait, static_cast<unsigned>(c.passes.size())), c.passes) << c.name;
		EXPECT_FALSE(wait.Waiting()) << c.name;
		EXPECT_FALSE(pages.output.AwaitingCallRelease()) << c.name;
		EXPECT_EQ(logs.has(kTimeout), c.timeoutLogged) << c.name;
	}
}

// Packets are held back exactly while the close is awaited, and the count
// starts again for the next call.
TEST(SoundDevCloseWait, EachCallWaitsItsOwnThreePasses)
{
	ScopedLogCapture logs;
	Pages pages;
	SoundDevCloseWait wait(pages.output);
	wait.StreamDestroyed();
	EXPECT_EQ(passes(wait, 2), "..");
	EXPECT_TRUE(wait.Waiting());
	EXPECT_TRUE(pages.output.AwaitingCallRelease());
	wait.SoundDevClosed();
	EXPECT_FALSE(wait.Waiting());
	EXPECT_EQ(passes(wait, 1), "R");

	wait.StreamDestroyed();
	EXPECT_EQ(passes(wait, 3), "..R");
	EXPECT_FALSE(wait.Waiting());

	// The resume's restart of the pages ends a wait still on: nothing
	// times out after it.
	wait.StreamDestroyed();
	pages.output.RestartOnNextPacket();
	EXPECT_FALSE(wait.Waiting());
	EXPECT_EQ(passes(wait, 3), "...");
	EXPECT_EQ(std::count(logs.lines().begin(), logs.lines().end(), kTimeout), 1);
}

}  // namespace
