/*
 * Drives the timer heap with a fake clock, so due times are reached by advancing the clock and
 * callbacks run inside sm_timer_heap_poll. Each entry carries a pointer to a Recorder, to which
 * the callback appends the entry's id, so the list shows which timers fired and in what order. The
 * entries are locals of the tests, and those still armed at the end are cancelled before the heap
 * is destroyed. The last test uses the global g_timer instead of the fixture's heap and puts the
 * globals back afterwards.
 */
#include "SipTimer.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;

namespace {

struct Recorder {
	std::vector<int> fired;
};

// user_data is the third argument of sm_timer_entry_init, so it has to be a Recorder that is still
// alive when the entry fires.
void record(KorvaneTimerHeap*, KorvaneTimerEntry* e)
{
	static_cast<Recorder*>(e->user_data)->fired.push_back(e->id);
}

class TimerHeapTest : public testing::Test {
protected:
	void SetUp() override { ASSERT_EQ(sm_timer_heap_create(4, &heap, &clock), SM_SUCCESS); }
	void TearDown() override { sm_timer_heap_destroy(heap); }

	void arm(KorvaneTimerEntry& e, int id, long sec, long msec)
	{
		sm_timer_entry_init(&e, id, &rec, record);
		KorvaneTimeVal d{sec, msec};
		ASSERT_EQ(sm_timer_heap_schedule(heap, &e, &d), SM_SUCCESS);
	}

	platform::FakeClock clock;
	KorvaneTimerHeap* heap = nullptr;
	Recorder rec;
};

TEST_F(TimerHeapTest, FiresOnlyWhenPolledAndDue)
{
	KorvaneTimerEntry a{}, b{};
	arm(a, 1, 5, 0);
	arm(b, 2, 1, 500);
	EXPECT_EQ(sm_timer_heap_poll(heap), 0u);
	// Entry b is due at 1 s + 500 ms = 1500 ms, so 1499 ms must fire nothing and one more
	// millisecond makes it due.
	clock.advance(1499ms);
	EXPECT_EQ(sm_timer_heap_poll(heap), 0u);
	clock.advance(1ms);
	EXPECT_EQ(sm_timer_heap_poll(heap), 1u);
	EXPECT_EQ(rec.fired, (std::vector<int>{2}));
	EXPECT_FALSE(sm_timer_entry_running(&b));
	EXPECT_TRUE(sm_timer_entry_running(&a));
	clock.advance(10s);
	KorvaneTimeVal next{};
	EXPECT_EQ(sm_timer_heap_poll(heap, &next), 1u);
	EXPECT_EQ(rec.fired, (std::vector<int>{2, 1}));
	EXPECT_EQ(next.sec, -1);  // nothing left
}

TEST_F(TimerHeapTest, SameDueTimeFiresInArmingOrderAndGrowsPastInitialRoom)
{
	// Six entries against the room for 4 asked for in SetUp, so the heap has to grow while entries
	// are armed.
	KorvaneTimerEntry e[6]{};
	for (int i = 0; i < 6; i++)
		arm(e[i], i, 1, 0);
	EXPECT_EQ(sm_timer_heap_count(heap), 6u);
	clock.advance(1s);
	EXPECT_EQ(sm_timer_heap_poll(heap), 6u);
	EXPECT_EQ(rec.fired, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(TimerHeapTest, CancelAndDoubleArming)
{
	KorvaneTimerEntry a{};
	arm(a, 7, 1, 0);
	KorvaneTimeVal d{1, 0};
	EXPECT_EQ(sm_timer_heap_schedule(heap, &a, &d), SM_EINVALIDOP);
	// The refused second arming left the entry armed, so the first cancel removes it and returns
	// 1; the second finds nothing and returns 0.
	EXPECT_EQ(sm_timer_heap_cancel(heap, &a), 1);
	EXPECT_EQ(sm_timer_heap_cancel(heap, &a), 0);
	clock.advance(2s);
	EXPECT_EQ(sm_timer_heap_poll(heap), 0u);
	KorvaneTimeVal negative{-1, 0};
	EXPECT_EQ(sm_timer_heap_schedule(heap, &a, &negative), SM_EINVAL);
	EXPECT_EQ(sm_timer_heap_schedule(nullptr, &a, &d), SM_EINVAL);
}

// The registration check re-arms itself from its own callback, as the
// periodic checks of the program do; one poll fires it once.
void rearm(KorvaneTimerHeap* heap, KorvaneTimerEntry* e)
{
	record(heap, e);
	KorvaneTimeVal d{0, 0};
	// What it did is checked, not its status.
	(void)sm_timer_heap_schedule(heap, e, &d);
}

TEST_F(TimerHeapTest, CallbackMayRearmWithoutSpinning)
{
	KorvaneTimerEntry a{};
	sm_timer_entry_init(&a, 3, &rec, rearm);
	KorvaneTimeVal d{0, 0};
	ASSERT_EQ(sm_timer_heap_schedule(heap, &a, &d), SM_SUCCESS);
	// The clock stands still and the delay is 0, so the re-armed entry is due again at once. It
	// still has to wait for the next poll, or this call would never return.
	EXPECT_EQ(sm_timer_heap_poll(heap), 1u);
	EXPECT_EQ(sm_timer_heap_poll(heap), 1u);
	EXPECT_EQ(rec.fired.size(), 2u);
	EXPECT_TRUE(sm_timer_entry_running(&a));
	sm_timer_heap_cancel(heap, &a);
}

// Arming an entry that is armed already is success for the "if idle" form
// and leaves its due time alone; the plain form refuses it.
TEST_F(TimerHeapTest, ArmIfIdleKeepsAnArmedEntry)
{
	KorvaneTimerEntry a{};
	arm(a, 1, 1, 0);
	KorvaneTimeVal later{5, 0};
	EXPECT_EQ(sm_timer_heap_schedule(heap, &a, &later), SM_EINVALIDOP);
	EXPECT_EQ(sm_timer_heap_schedule_if_idle(heap, &a, &later), SM_SUCCESS);
	EXPECT_EQ(sm_timer_heap_count(heap), 1u);
	// Firing at 1 s, not at 5 s, proves that the second arming did not move the due time.
	clock.advance(1s);
	EXPECT_EQ(sm_timer_heap_poll(heap), 1u);
	EXPECT_FALSE(sm_timer_entry_running(&a));
	EXPECT_EQ(sm_timer_heap_schedule_if_idle(heap, &a, &later), SM_SUCCESS);
	EXPECT_TRUE(sm_timer_entry_running(&a));
	EXPECT_EQ(sm_timer_heap_schedule_if_idle(nullptr, &a, &later), SM_EINVAL);
	sm_timer_heap_cancel(heap, &a);
}

TEST_F(TimerHeapTest, NextDelayReportsEarliestEntry)
{
	KorvaneTimerEntry a{}, b{};
	arm(a, 1, 3, 0);
	arm(b, 2, 0, 250);
	KorvaneTimeVal next{};
	// Nothing is due yet, so this poll only reports the wait for the earliest entry: the 250 ms of
	// b, not the 3 s of a.
	sm_timer_heap_poll(heap, &next);
	EXPECT_EQ(next.sec, 0);
	EXPECT_EQ(next.msec, 250);
	sm_timer_heap_cancel(heap, &a);
	sm_timer_heap_cancel(heap, &b);
}

TEST(KorvaneTimer, SchedulesOnTheSharedHeap)
{
	platform::FakeClock clock;
	KorvaneTimeVal d{5, 0};
	KorvaneTimerEntry* saved = g_timer_reg;
	KorvaneTimerEntry entry{};
	ASSERT_EQ(g_timer, nullptr);
	EXPECT_NE(ScheduleKorvaneTimer(&entry, &d), SM_SUCCESS);  // no heap yet
	ASSERT_EQ(sm_timer_heap_create(4, &g_timer, &clock), SM_SUCCESS);
	Recorder rec;
	sm_timer_entry_init(&entry, 1, &rec, record);
	g_timer_reg = &entry;
	EXPECT_EQ(ScheduleKorvaneTimer(g_timer_reg, &d), SM_SUCCESS);
	clock.advance(5s);
	EXPECT_EQ(sm_timer_heap_poll(g_timer), 1u);
	EXPECT_EQ(rec.fired, (std::vector<int>{1}));
	sm_timer_heap_destroy(g_timer);
	// Null is what this test requires of g_timer at its start, and g_timer_reg must not keep
	// pointing at the local entry.
	g_timer = nullptr;
	g_timer_reg = saved;
}

}  // namespace
