#pragma once
// The SIP stack's event loop runs on a thread of its own. Stack objects are
// created, used and destroyed on that thread only; other threads hand it
// work with post() or run work there and wait with runSync().
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class SipLoop {
public:
	// The process-wide loop, started on first use.
	static SipLoop& get();

	// Queues `fn` to run on the loop thread; never blocks and never runs
	// `fn` inline. False when the loop has stopped (fn is dropped).
	bool post(std::function<void()> fn);

	// Runs `fn` on the loop thread and waits for it to finish. On the loop
	// thread itself it runs inline. False when the loop has stopped, or
	// when it has not taken `fn` up within kAnswerBound (at once while it
	// does not answer): `fn` is then dropped, never run later, and the
	// loop counts as not answering until it runs work again. False too
	// when `fn` has begun and not finished within kWorkBound: the loop is
	// stuck, and its thread is held for good where it is (it never runs
	// on into the caller's `fn`, whose frame is gone); the loop stops and
	// never answers again. Never from the media thread: the loop may be
	// waiting for its audio (an ERROR line; debug builds abort).
	bool runSync(const std::function<void()>& fn);

	// runSync with a result; `fallback` when the loop has stopped.
	template <class T, class F>
	T call(F&& fn, T fallback)
	{
		T result = fallback;
		runSync([&] { result = fn(); });
		return result;
	}

	bool onLoopThread() const;

	// Called every kWaitSlice while runSync waits: the runtime keeps the
	// service manager's watchdog fed. Set at set-up; empty: nothing.
	void setWaitHook(std::function<void()> hook);
	// False once runSync gave up on the loop, until it runs work again;
	// for good once the loop was found stuck in its work. The runtime
	// feeds the watchdog only while the loop answers. Any thread, any
	// time (the process's end included); true while no loop was made.
	static bool answering();

	static constexpr std::chrono::milliseconds kAnswerBound{10000};
	static constexpr std::chrono::milliseconds kWorkBound{10000};
	static constexpr std::chrono::milliseconds kWaitSlice{100};

	// Stops the loop and joins the thread; queued work that has not run
	// is dropped. Later posts fail. A loop that does not end within its
	// bound (at once while it does not answer) is held for good where it
	// is and left to the process's end, so that it never runs on under
	// what the end destroys. Tests and process exit only.
	void stop();

	~SipLoop();
	SipLoop(const SipLoop&) = delete;
	SipLoop& operator=(const SipLoop&) = delete;

	struct Impl;

private:
	SipLoop();
	std::unique_ptr<Impl> impl_;
};

// Milliseconds of the monotonic clock; the stack's timers run on this.
uint64_t sm_monotonic_ms();
