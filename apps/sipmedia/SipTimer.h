#pragma once
// A small timer heap polled by its owner's loop: callbacks run on the
// thread that calls sm_timer_heap_poll(), never on the SIP loop. Entries
// are plain records (a zero-filled entry is valid and idle), so the program
// may allocate them itself.
#include "SipStatus.h"

#include <cstddef>
#include <cstdint>

namespace platform {
class Clock;
}

struct KorvaneTimeVal {
	long sec;
	long msec;
};

struct KorvaneTimerHeap;
struct KorvaneTimerEntry;

typedef void sm_timer_heap_callback(KorvaneTimerHeap* heap, KorvaneTimerEntry* entry);

struct KorvaneTimerEntry {
	void* user_data;
	int id;
	sm_timer_heap_callback* cb;
	// Owned by the heap.
	int64_t _due_ns;
	uint64_t _seq;
	KorvaneTimerHeap* _heap;
};

KorvaneTimerEntry* sm_timer_entry_init(KorvaneTimerEntry* entry, int id, void* user_data,
				    sm_timer_heap_callback* cb);
// Whether the entry is armed now; another thread may change that at once,
// so a thread that means to arm the entry uses
// sm_timer_heap_schedule_if_idle() rather than this and a schedule.
bool sm_timer_entry_running(const KorvaneTimerEntry* entry);

// `count` is the initial room; the heap grows when it is full. `clock`
// defaults to the platform clock in force at each call.
[[nodiscard]] sm_status_t sm_timer_heap_create(size_t count, KorvaneTimerHeap** heap, platform::Clock* clock = nullptr);
void sm_timer_heap_destroy(KorvaneTimerHeap* heap);
size_t sm_timer_heap_count(KorvaneTimerHeap* heap);

// Arms an idle entry `delay` from now. SM_EINVAL for null arguments or a
// negative delay, SM_EINVALIDOP when the entry is already armed.
[[nodiscard]] sm_status_t sm_timer_heap_schedule(KorvaneTimerHeap* heap, KorvaneTimerEntry* entry, const KorvaneTimeVal* delay);
// Arms the entry `delay` from now unless it is armed already; both are
// SM_SUCCESS. The check and the arm are one step under the heap's lock, so
// a poll on another thread that runs the entry and re-arms it cannot make
// this fail. SM_EINVAL as for sm_timer_heap_schedule().
[[nodiscard]] sm_status_t sm_timer_heap_schedule_if_idle(KorvaneTimerHeap* heap, KorvaneTimerEntry* entry,
					   const KorvaneTimeVal* delay);
// Disarms the entry; returns how many were cancelled (0 or 1).
int sm_timer_heap_cancel(KorvaneTimerHeap* heap, KorvaneTimerEntry* entry);
// Runs the callbacks of every entry that is due, each once, disarming it
// first (a callback may re-arm its entry). Returns how many ran; fills
// `next_delay` (when given) with the time to the next due entry.
unsigned sm_timer_heap_poll(KorvaneTimerHeap* heap, KorvaneTimeVal* next_delay = nullptr);

// The program's shared heap (4 entries, polled by the personality's run
// loop), the end-of-page check entry and the registration check entry.
extern KorvaneTimerHeap* g_timer;
extern KorvaneTimerEntry* g_timer_entry;
extern KorvaneTimerEntry* g_timer_reg;

// Arms `entry` on g_timer after `delay`; non-zero on failure.
[[nodiscard]] sm_status_t ScheduleKorvaneTimer(KorvaneTimerEntry* entry, KorvaneTimeVal* delay);
// The same through sm_timer_heap_schedule_if_idle().
[[nodiscard]] sm_status_t ScheduleKorvaneTimerIfIdle(KorvaneTimerEntry* entry, KorvaneTimeVal* delay);
