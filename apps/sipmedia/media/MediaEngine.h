#pragma once
// The media thread: one epoll loop over the RTP sockets of every stream and
// the frame deadlines of every sound port, so that a packet arriving in
// step with the frames wakes the thread once for both. Sources and clocks
// are added and removed from any thread, and removing never waits for the
// loop: the pass under way may still hold what was removed, so what goes
// with it is retired, and freed on the media thread once that pass is over
// (at once while the media thread does not run).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <sys/epoll.h>
#include <thread>
#include <utility>
#include <vector>

class MediaEngineSource {
public:
	virtual ~MediaEngineSource() = default;
	// Called on the media thread when the source's socket is readable.
	virtual void onReadable() = 0;

protected:
	// Removed since: the loop must not touch it again after this call.
	bool removed() const { return removed_.load(std::memory_order_relaxed); }

private:
	friend class MediaEngine;
	std::atomic<bool> removed_{false};
};

// Something that runs once per frame period on the media thread.
class MediaEngineClock {
public:
	virtual ~MediaEngineClock() = default;
	// The frame due at `dueNs` (CLOCK_MONOTONIC); `nowNs` may be a little
	// before or after it. Returns the next deadline, or 0 to sleep until
	// audio arrives on some stream.
	virtual int64_t onDue(int64_t dueNs, int64_t nowNs) = 0;
	// How long a frame period is: frames are served up to a period early
	// when the thread is awake anyway.
	virtual int64_t periodNs() const = 0;
	// Its last frame found nothing to play: when audio arrives, the next
	// frame is served at once instead of on the old beat.
	virtual bool hungry() const { return false; }
	// Whether the audio that woke the clocks may be its own: one woken
	// without would only play silence out of turn.
	virtual bool audioWaiting() const { return true; }

private:
	friend class MediaEngine;
	int64_t due_ = 0;  // loop thread only; 0 = asleep
};

class MediaEngine {
public:
	static MediaEngine& get();

	// `events`: what to wait for (EPOLLIN, EPOLLOUT).
	bool add(int fd, MediaEngineSource* src, uint32_t events = EPOLLIN);
	// No new events of `fd` reach `src`; the pass under way may still
	// call it, so it is freed through retire, never at once.
	void remove(int fd, MediaEngineSource* src);
	bool onEngineThread() const;
	// Frees a removed source once no pass can hold it.
	void deleteSource(MediaEngineSource* src);

	// A clock's first frame is due a period after it is added.
	bool addClock(MediaEngineClock* clk);
	// Its frames stop; like a source, it is freed through retire.
	void removeClock(MediaEngineClock* clk);

	// Frees `obj` with `del` on the media thread once the pass under way
	// (if any) has ended: what the loop may still hold (a removed source
	// or clock, a stream's transport, a sound device) goes this way.
	// Never blocks; while the media thread does not run it frees at once.
	using Deleter = void (*)(void*);
	void retire(void* obj, Deleter del);
	template <class T>
	void retire(T* obj)
	{
		if (obj)
			retire(obj, [](void* p) { delete static_cast<T*>(p); });
	}
	// Objects retired and not freed yet (tests).
	size_t retiredPending() const;
	// Audio arrived (or a sleeping clock has new work): every sleeping
	// clock gets a frame at once. Never blocks or allocates.
	void wakeClocks();
	// Media thread only: `clk`'s frame is served in this pass.
	void dueNow(MediaEngineClock* clk);

	// Times the media thread came out of its wait.
	uint64_t wakeups() const { return wakeups_.load(std::memory_order_relaxed); }

	~MediaEngine();
	MediaEngine(const MediaEngine&) = delete;
	MediaEngine& operator=(const MediaEngine&) = delete;

	static constexpr size_t kMaxClocks = 64;

private:
	MediaEngine();
	void run();
	void ensureStarted();
	void wake();
	void freeRetired();
	void refreshClocks();
	int64_t serveClocks();
	void armTimer(int64_t dueNs);

	int epfd_ = -1;
	int wakefd_ = -1;
	int timerfd_ = -1;
	std::mutex startMutex_;
	std::thread thread_;
	std::atomic<bool> started_{false};
	std::atomic<bool> stop_{false};
	// Retired and not yet freed, counted until the deleter has run.
	std::atomic<size_t> pending_{0};
	std::atomic<uint64_t> wakeups_{0};
	std::atomic<std::thread::id> threadId_{};
	// Retired objects; the loop swaps the list out at the end of a pass.
	mutable std::mutex retiredMutex_;
	std::vector<std::pair<void*, Deleter>> retired_;
	std::vector<std::pair<void*, Deleter>> freeing_;  // loop thread only
	std::atomic<bool> running_{false};

	// Clocks: the list is changed under the mutex; the loop works on its
	// own copy, taken again whenever `clocksChanged_` is set.
	std::mutex clocksMutex_;
	std::vector<MediaEngineClock*> clocks_;
	std::atomic<bool> clocksChanged_{false};
	std::atomic<bool> wakeClocks_{false};
	MediaEngineClock* live_[kMaxClocks] = {};  // loop thread only
	size_t liveCount_ = 0;
	int64_t armed_ = 0;
};
