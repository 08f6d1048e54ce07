/*
 * Keeps caller-owned timer entries in a heap ordered by due time and runs the due ones from
 * sm_timer_heap_poll(). An entry's _heap pointer marks it as armed: scheduling sets it, while
 * cancelling, firing or destroying the heap clears it, all under the heap's mutex. The heap stores
 * bare pointers, so an entry must stay alive while it is armed. Callbacks run with the mutex
 * released and may therefore schedule or cancel on the same heap.
 */
#include "SipTimer.h"

#include "platform/Clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <vector>

KorvaneTimerHeap* g_timer = nullptr;
KorvaneTimerEntry* g_timer_entry = nullptr;
KorvaneTimerEntry* g_timer_reg = nullptr;

struct KorvaneTimerHeap {
	platform::Clock* clock;
	std::mutex mutex;
	// Kept as a binary min-heap on (due, seq); seq keeps equal due times in
	// arming order.
	std::vector<KorvaneTimerEntry*> entries;
	uint64_t nextSeq = 1;

	int64_t nowNs() const
	{
		platform::Clock& c = clock ? *clock : platform::clock();
		return std::chrono::duration_cast<std::chrono::nanoseconds>(c.now().time_since_epoch()).count();
	}
};

namespace {
// The entry's owner is written under the heap's lock but read without it by
// sm_timer_entry_running().
KorvaneTimerHeap* ownerOf(const KorvaneTimerEntry* entry)
{
	return std::atomic_ref(const_cast<KorvaneTimerEntry*>(entry)->_heap).load();
}

void setOwner(KorvaneTimerEntry* entry, KorvaneTimerHeap* heap)
{
	std::atomic_ref(entry->_heap).store(heap);
}

// The standard heap functions put the greatest element in front; ordering by "later" turns that
// round, so front() is the entry due first.
bool later(const KorvaneTimerEntry* a, const KorvaneTimerEntry* b)
{
	if (a->_due_ns != b->_due_ns)
		return a->_due_ns > b->_due_ns;
	return a->_seq > b->_seq;
}
}  // namespace

KorvaneTimerEntry* sm_timer_entry_init(KorvaneTimerEntry* entry, int id, void* user_data,
				    sm_timer_heap_callback* cb)
{
	if (!entry)
		return nullptr;
	// The heap's own fields are left alone, so the memory must be zero-filled beforehand or a
	// stray _heap value would make the entry look armed.
	entry->id = id;
	entry->user_data = user_data;
	entry->cb = cb;
	return entry;
}

bool sm_timer_entry_running(const KorvaneTimerEntry* entry)
{
	return entry && ownerOf(entry) != nullptr;
}

[[nodiscard]] sm_status_t sm_timer_heap_create(size_t count, KorvaneTimerHeap** heap, platform::Clock* clock)
{
	if (!heap)
		return SM_EINVAL;
	auto* h = new (std::nothrow) KorvaneTimerHeap;
	if (!h)
		return SM_ENOMEM;
	h->clock = clock;
	h->entries.reserve(count);
	*heap = h;
	return SM_SUCCESS;
}

void sm_timer_heap_destroy(KorvaneTimerHeap* heap)
{
	if (!heap)
		return;
	{
		std::lock_guard lock(heap->mutex);
		// The entries are not freed, only marked idle, so their owners can arm them on another
		// heap.
		for (auto* e : heap->entries)
			setOwner(e, nullptr);
	}
	delete heap;
}

size_t sm_timer_heap_count(KorvaneTimerHeap* heap)
{
	if (!heap)
		return 0;
	std::lock_guard lock(heap->mutex);
	return heap->entries.size();
}

namespace {
[[nodiscard]] sm_status_t schedule(KorvaneTimerHeap* heap, KorvaneTimerEntry* entry, const KorvaneTimeVal* delay,
		     sm_status_t whenArmed)
{
	if (!heap || !entry || !delay || delay->sec < 0 || delay->msec < 0)
		return SM_EINVAL;
	std::lock_guard lock(heap->mutex);
	// An entry armed on a different heap counts as armed too. The two public schedulers differ
	// only in the status they pass for this case.
	if (ownerOf(entry))
		return whenArmed;
	// A delay of 1 s and 250 ms gives (1000 + 250) * 1000000 = 1250000000 ns. Widening to int64_t
	// comes before the multiplication.
	entry->_due_ns = heap->nowNs() + (int64_t(delay->sec) * 1000 + delay->msec) * 1000000;
	entry->_seq = heap->nextSeq++;
	setOwner(entry, heap);
	heap->entries.push_back(entry);
	std::push_heap(heap->entries.begin(), heap->entries.end(), later);
	return SM_SUCCESS;
}
}  // namespace

[[nodiscard]] sm_status_t sm_timer_heap_schedule(KorvaneTimerHeap* heap, KorvaneTimerEntry* entry, const KorvaneTimeVal* delay)
{
	return schedule(heap, entry, delay, SM_EINVALIDOP);
}

[[nodiscard]] sm_status_t sm_timer_heap_schedule_if_idle(KorvaneTimerHeap* heap, KorvaneTimerEntry* entry,
					   const KorvaneTimeVal* delay)
{
	return schedule(heap, entry, delay, SM_SUCCESS);
}

int sm_timer_heap_cancel(KorvaneTimerHeap* heap, KorvaneTimerEntry* entry)
{
	if (!heap || !entry)
		return 0;
	std::lock_guard lock(heap->mutex);
	if (ownerOf(entry) != heap)
		return 0;
	auto it = std::find(heap->entries.begin(), heap->entries.end(), entry);
	if (it == heap->entries.end())
		return 0;
	heap->entries.erase(it);
	// Erasing from the middle breaks the heap order, so it is rebuilt before the next push or pop
	// relies on it.
	std::make_heap(heap->entries.begin(), heap->entries.end(), later);
	setOwner(entry, nullptr);
	return 1;
}

unsigned sm_timer_heap_poll(KorvaneTimerHeap* heap, KorvaneTimeVal* next_delay)
{
	if (!heap)
		return 0;
	unsigned fired = 0;
	// Read once, so entries that fall due while callbacks run are left for a later poll.
	const int64_t now = heap->nowNs();
	uint64_t seqLimit;
	{
		std::lock_guard lock(heap->mutex);
		seqLimit = heap->nextSeq;
	}
	for (;;) {
		KorvaneTimerEntry* due = nullptr;
		{
			std::lock_guard lock(heap->mutex);
			// Entries armed by a callback during this poll wait for the next
			// one, even with a zero delay, so a re-arming callback cannot spin.
			if (!heap->entries.empty() && heap->entries.front()->_due_ns <= now &&
			    heap->entries.front()->_seq < seqLimit) {
				std::pop_heap(heap->entries.begin(), heap->entries.end(), later);
				due = heap->entries.back();
				heap->entries.pop_back();
				// Cleared before the callback runs; otherwise re-arming the entry from its own
				// callback would find it still armed.
				setOwner(due, nullptr);
			}
		}
		if (!due)
			break;
		if (due->cb)
			due->cb(heap, due);
		fired++;
	}
	if (next_delay) {
		std::lock_guard lock(heap->mutex);
		// A sec of -1 tells the caller that nothing is armed.
		if (heap->entries.empty()) {
			next_delay->sec = -1;
			next_delay->msec = 0;
		} else {
			// Overdue entries, such as one re-armed with no delay during this poll, give 0 and not
			// a negative time. 1500 ms is returned as sec 1, msec 500.
			int64_t ms = std::max<int64_t>(0, (heap->entries.front()->_due_ns - heap->nowNs()) / 1000000);
			next_delay->sec = long(ms / 1000);
			next_delay->msec = long(ms % 1000);
		}
	}
	return fired;
}

[[nodiscard]] sm_status_t ScheduleKorvaneTimer(KorvaneTimerEntry* entry, KorvaneTimeVal* delay)
{
	// Until g_timer is set, this returns an error and the entry stays unarmed.
	if (!g_timer)
		return SM_EINVAL;
	return sm_timer_heap_schedule(g_timer, entry, delay);
}

[[nodiscard]] sm_status_t ScheduleKorvaneTimerIfIdle(KorvaneTimerEntry* entry, KorvaneTimeVal* delay)
{
	if (!g_timer)
		return SM_EINVAL;
	return sm_timer_heap_schedule_if_idle(g_timer, entry, delay);
}
