#include "ReInclude.h"
#include "SipLoop.h"
#include "SipStatus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <dlfcn.h>
#include <vector>

extern "C" uint64_t tmr_jiffies(void);

// libre's timers must run on the monotonic clock: its own tmr_jiffies()
// follows the wall clock. The executable's definition has to win inside
// libre too, which a timer started by libre shows.
TEST(SipLoop, LibreTimersRunOnTheMonotonicClock)
{
	void* bound = dlsym(RTLD_DEFAULT, "tmr_jiffies");
	EXPECT_EQ(bound, reinterpret_cast<void*>(&tmr_jiffies));
	uint64_t jfs = 0, mono = 0;
	SipLoop::get().runSync([&] {
		struct tmr t;
		tmr_init(&t);
		tmr_start(&t, 0, [](void*) {}, nullptr);
		jfs = t.jfs;
		mono = sm_monotonic_ms();
		tmr_cancel(&t);
	});
	// The wall clock in milliseconds is decades away from the monotonic one.
	EXPECT_LE(mono - jfs, 1000u);
	struct timespec wall;
	clock_gettime(CLOCK_REALTIME, &wall);
	EXPECT_GT(uint64_t(wall.tv_sec) * 1000 - jfs, 1000u * 3600);
}

TEST(SipLoop, PostsRunInOrderOnTheLoopThread)
{
	SipLoop& loop = SipLoop::get();
	EXPECT_FALSE(loop.onLoopThread());
	std::vector<int> order;
	std::atomic<bool> allOnLoop{true};
	for (int i = 0; i < 100; i++)
		ASSERT_TRUE(loop.post([&, i] {
			allOnLoop = allOnLoop && loop.onLoopThread();
			order.push_back(i);
		}));
	loop.runSync([] {});
	ASSERT_EQ(order.size(), 100u);
	for (int i = 0; i < 100; i++)
		EXPECT_EQ(order[size_t(i)], i);
	EXPECT_TRUE(allOnLoop);
}

TEST(SipLoop, RunSyncNestsOnTheLoopThread)
{
	SipLoop& loop = SipLoop::get();
	int depth = 0;
	loop.runSync([&] {
		depth = 1;
		// A callback that calls back into the layer runs inline, no deadlock.
		loop.runSync([&] { depth = 2; });
	});
	EXPECT_EQ(depth, 2);
	EXPECT_EQ(loop.call<int>([] { return 42; }, -1), 42);
}

TEST(SipStatus, KeepsTheValuesTheProgramCompares)
{
	EXPECT_EQ(SM_ETOOMANYCONN, 70003);
	EXPECT_EQ(SM_EINVAL, 70004);
	EXPECT_EQ(SM_EBUSY, 70011);
	EXPECT_STREQ(sm_strerror(SM_EINVAL), "Invalid argument");
	EXPECT_EQ(sm_status_from_errno(0), SM_SUCCESS);
}
