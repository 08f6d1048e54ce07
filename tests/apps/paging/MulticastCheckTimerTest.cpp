// The end-of-page check on a fake clock: when it ends a page, when it
// stays quiet, and the per-channel contexts.
#include "KorvaneExit.h"
#include "KorvaneShared.h"
#include "MulticastCheckTimer.h"
#include "media/KorvaneMedia.h"
#include "media/MulticastTable.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::vector<unsigned> g_finished;

int onFinished(unsigned channel)
{
	g_finished.push_back(channel);
	return 0;
}

unsigned g_priority = 99;
unsigned channelPriority()
{
	return g_priority;
}

class MulticastCheck : public ::testing::Test {
protected:
	void SetUp() override
	{
		platform::setClock(&clock_);
		ASSERT_EQ(sm_timer_heap_create(4, &heap_, &clock_), SM_SUCCESS);
		savedHeap_ = g_timer;
		g_timer = heap_;
		g_finished.clear();
		mcast_finished_callback = &onFinished;
		s_multicast_channel_cfg g722, opus;
		g722.codec = "g722/16000";
		opus.codec = "opus/48000";
		// Index 0 and 1 G.722, index 2 Opus (priority 5).
		g_krv_mc_cfg = {g722, g722, opus};
	}
	void TearDown() override
	{
		mcast_finished_callback = nullptr;
		sm_timer_heap_cancel(heap_, g_timer_entry);
		g_timer = savedHeap_;
		sm_timer_heap_destroy(heap_);
		platform::setClock(nullptr);
		g_krv_mc_cfg.clear();
		g_current_stream.priority = 99;
	}

	// A packet now, then the check armed 1 s later as a personality does
	// when a page starts; returns the ms from the packet to the report.
	long pageEndsAfter(KorvaneTimerEntry* entry, KorvaneTimestamp& ts)
	{
		ts.store(clock_.now());
		auto last = clock_.now();
		KorvaneTimeVal delay{1, 0};
		EXPECT_EQ(ScheduleKorvaneTimer(entry, &delay), SM_SUCCESS);
		for (int step = 0; step < 10000 && g_finished.empty(); ++step) {
			clock_.advance(1ms);
			sm_timer_heap_poll(heap_);
		}
		return long(std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - last).count());
	}

	platform::FakeClock clock_;
	KorvaneTimerHeap* heap_ = nullptr;
	KorvaneTimerHeap* savedHeap_ = nullptr;
};

TEST_F(MulticastCheck, PageEndsAtTheFirstCheckPastItsTimeout)
{
	ASSERT_NE(g_timer_entry, nullptr);
	EXPECT_EQ(g_timer_entry->user_data, &g_mc_context);
	struct Case {
		unsigned priority;
		long from, to;  // ms after the last packet
	} cases[] = {
		{2, 1600, 2600},  // G.722 row 0
		{4, 1600, 2600},  // G.722 row 1
		{3, 1600, 2600},  // normal intercom: row 1's timeout
		{5, 2000, 3000},  // Opus row 2
		{1, 1600, 2600},  // emergency intercom: row 0
	};
	for (const Case& c : cases) {
		g_finished.clear();
		g_current_stream.priority = c.priority;
		long after = pageEndsAfter(g_timer_entry, g_last_multicast_ts);
		EXPECT_GT(after, c.from) << c.priority;
		EXPECT_LE(after, c.to) << c.priority;
		EXPECT_EQ(g_finished, std::vector<unsigned>{0}) << c.priority;
		// Reported once: the check no longer runs.
		EXPECT_FALSE(sm_timer_entry_running(g_timer_entry));
		EXPECT_EQ(g_last_multicast_elapsed_ms, 0u);
	}
}

TEST_F(MulticastCheck, PacketsKeepThePageGoing)
{
	g_current_stream.priority = 4;
	g_last_multicast_ts.store(clock_.now());
	KorvaneTimeVal delay{1, 0};
	ASSERT_EQ(ScheduleKorvaneTimer(g_timer_entry, &delay), SM_SUCCESS);
	for (int i = 0; i < 50; ++i) {
		clock_.advance(500ms);
		g_last_multicast_ts.store(clock_.now() - 100ms);
		sm_timer_heap_poll(heap_);
	}
	EXPECT_TRUE(g_finished.empty());
	EXPECT_TRUE(sm_timer_entry_running(g_timer_entry));
	EXPECT_EQ(g_last_multicast_elapsed_ms, 100u);
}

// A page start arms the check on the media thread while the run loop's
// poll takes the entry and re-arms it: the page start never fails and
// never ends the process, and the check keeps running.
TEST_F(MulticastCheck, PageStartArmsWhileThePollReArms)
{
	std::atomic<int> exits{0};
	ScopedExitHook hook([&](int) { ++exits; });
	g_current_stream.priority = 4;
	g_last_multicast_ts.store(clock_.now());
	KorvaneTimeVal delay{1, 0};
	ASSERT_EQ(ScheduleKorvaneTimer(g_timer_entry, &delay), SM_SUCCESS);

	std::atomic<bool> done{false};
	std::thread runLoop([&] {
		for (int i = 0; i < 20000; ++i) {
			clock_.advance(1s);
			g_last_multicast_ts.store(clock_.now());
			sm_timer_heap_poll(heap_);
		}
		done = true;
	});
	unsigned refused = 0;
	while (!done) {
		(void)sm_timer_entry_running(g_timer_entry);
		if (!KrvUtils::ArmSingleOutputCheck("test", "pj_timer_heap_schedule failed"))
			++refused;
	}
	runLoop.join();
	EXPECT_EQ(refused, 0u);
	EXPECT_EQ(exits.load(), 0);
	EXPECT_TRUE(g_finished.empty());
	EXPECT_TRUE(sm_timer_entry_running(g_timer_entry));
}

TEST_F(MulticastCheck, NothingPlayingStopsTheCheckSilently)
{
	g_current_stream.priority = 99;
	g_last_multicast_ts.store(clock_.now() - 10s);
	KorvaneTimeVal delay{1, 0};
	ASSERT_EQ(ScheduleKorvaneTimer(g_timer_entry, &delay), SM_SUCCESS);
	clock_.advance(1100ms);
	EXPECT_EQ(sm_timer_heap_poll(heap_), 1u);
	EXPECT_FALSE(sm_timer_entry_running(g_timer_entry));
	EXPECT_TRUE(g_finished.empty());
}

TEST_F(MulticastCheck, ChannelContexts)
{
	testing::internal::CaptureStderr();
	for (int bad : {0, 5, -1})
		EXPECT_EQ(KrvUtils::AllocateMcTimerCtx(bad, &channelPriority), nullptr) << bad;
	EXPECT_NE(testing::internal::GetCapturedStderr().find("AllocateMcTimerCtx SHOULD NEVER BE HERE"),
		  std::string::npos);

	MulticastCheckTimerCtx* ctx = KrvUtils::AllocateMcTimerCtx(3, &channelPriority);
	ASSERT_NE(ctx, nullptr);
	KorvaneChannelRecord& ch3 = g_channel_info.multicast.ch3;
	EXPECT_EQ(ctx->channel, 3);
	EXPECT_EQ(ctx->timer_entry, ch3.end_timer);
	EXPECT_EQ(ctx->last_ts, &ch3.last_ts);
	EXPECT_EQ(ctx->last_elapsed_ms, &ch3.last_elapsed_ms);

	// The channel's own packets and priority decide, not the single-output
	// globals.
	g_current_stream.priority = 99;
	g_priority = 5;
	long after = pageEndsAfter(ctx->timer_entry, ch3.last_ts);
	EXPECT_GT(after, 2000);
	EXPECT_LE(after, 3000);
	EXPECT_EQ(g_finished, std::vector<unsigned>{3});
	g_priority = 99;
}

// The way out ends every page a channel's check watches, as if its
// packets had stopped, and leaves idle channels alone.
TEST_F(MulticastCheck, WayOutEndsEveryWatchedPage)
{
	ASSERT_NE(KrvUtils::AllocateMcTimerCtx(2, &channelPriority), nullptr);
	g_priority = 99;
	KrvUtils::FinishWatchedPages();
	EXPECT_TRUE(g_finished.empty());
	g_priority = 5;
	KrvUtils::FinishWatchedPages();
	EXPECT_NE(std::find(g_finished.begin(), g_finished.end(), 2u), g_finished.end());
	EXPECT_EQ(std::find(g_finished.begin(), g_finished.end(), 0u), g_finished.end())
		<< "the single output's check ended a page on a unit with channels";
	g_priority = 99;
}

}  // namespace
