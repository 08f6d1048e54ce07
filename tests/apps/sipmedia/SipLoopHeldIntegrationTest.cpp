#include "SipLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <unistd.h>

using namespace std::chrono_literals;

// A job the SIP loop has begun and does not finish (stuck in a wait):
// runSync feeds the wait hook until the bound, then gives up on it. The
// loop thread is held where it is, so that the job never runs on into the
// caller's frame, which is gone once runSync returned; the loop answers no
// more: later work is refused at once, and its stop waits for nothing.
TEST(SipLoopHeld, BegunWorkThatDoesNotFinishIsGivenUpAtItsBound)
{
	SipLoop& loop = SipLoop::get();
	std::atomic<int> fed{0};
	loop.setWaitHook([&] { ++fed; });
	int release[2];
	ASSERT_EQ(pipe(release), 0);
	std::atomic<bool> began{false}, ranOn{false};
	const auto from = std::chrono::steady_clock::now();
	const bool done = loop.runSync([&] {
		began = true;
		char c;
		(void)!read(release[0], &c, 1);
		ranOn = true;
	});
	const auto took = std::chrono::steady_clock::now() - from;
	loop.setWaitHook({});
	EXPECT_FALSE(done);
	EXPECT_TRUE(began);
	EXPECT_GE(took, SipLoop::kWorkBound);
	EXPECT_LT(took, SipLoop::kWorkBound + 10s);
	EXPECT_GE(fed.load(), int(SipLoop::kWorkBound / SipLoop::kWaitSlice) / 2) << "the wait went unfed";
	EXPECT_FALSE(SipLoop::answering());

	// Let go, the held job does not run on.
	ASSERT_EQ(write(release[1], "x", 1), 1);
	const auto asked = std::chrono::steady_clock::now();
	EXPECT_FALSE(loop.post([] {}));
	EXPECT_FALSE(loop.runSync([] {}));
	loop.stop();
	EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s) << "later work or the stop waited for the loop";
	EXPECT_FALSE(ranOn.load());
	close(release[0]);
	close(release[1]);
}
