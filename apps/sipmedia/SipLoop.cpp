#include "SipLoop.h"

#include "SipLog.h"
#include "media/MediaEngine.h"

#include "ReInclude.h"

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <future>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

// libre times its timers with tmr_jiffies(), which it bases on the wall
// clock: a clock step would fire or stall every SIP timer. This definition
// takes the place of libre's (the executable's symbol wins) and runs them
// on the monotonic clock instead.
extern "C" uint64_t tmr_jiffies(void)
{
	return sm_monotonic_ms();
}

uint64_t sm_monotonic_ms()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

struct SipLoop::Impl {
	std::mutex mutex;
	std::condition_variable started;
	std::deque<std::function<void()>> queue;
	bool ready = false;
	bool stopped = false;
	bool ended = false;  // under mutex: run() returned
	std::atomic<bool> over{false};  // the same, read without the mutex
	int wakeFd = -1;
	std::thread thread;
	pthread_t native{};
	std::atomic<std::thread::id> loopId{};
	std::mutex hookMutex;
	std::function<void()> waitHook;  // under hookMutex

	void run();
	void drain();
	static void onWake(int flags, void* arg);
	// The loop thread stops where it is and never runs again; the loop
	// takes no more work.
	void holdForGood();
};

namespace {
std::once_flag g_libreInit;

// Of the one loop of the process; plain atomics, so that they can be read
// from any thread at any time, the process's end included.
std::atomic<bool> g_answering{true};
// holdForGood() came: the thread may be held inside a lock of the loop, so
// no one takes its mutex from then on.
std::atomic<bool> g_held{false};

// The loop thread, once held, waits here for the process's end: every
// signal blocked, only SIGKILL and SIGSTOP reach it.
int holdSignal()
{
	return SIGRTMIN + 2;
}

// Set by the held thread on its way into the wait.
std::atomic<bool> g_holding{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void onHold(int)
{
	g_holding = true;
	sigset_t all;
	sigfillset(&all);
	for (;;)
		sigsuspend(&all);
}

// How long holdForGood waits for the thread to say it is held: a thread
// that a debugger stopped says so only once it runs again.
constexpr std::chrono::milliseconds kHoldBound{1000};
}  // namespace

void SipLoop::Impl::holdForGood()
{
	if (g_held.exchange(true))
		return;
	g_answering = false;
	static std::once_flag installed;
	std::call_once(installed, [] {
		struct sigaction a {};
		a.sa_handler = onHold;
		sigfillset(&a.sa_mask);
		a.sa_flags = 0;
		sigaction(holdSignal(), &a, nullptr);
	});
	// Delivered where the thread is stuck (a wait, a system call), or as
	// soon as it runs again.
	if (pthread_kill(native, holdSignal()) != 0)
		return;
	const auto end = std::chrono::steady_clock::now() + kHoldBound;
	while (!g_holding && !over && std::chrono::steady_clock::now() < end)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void SipLoop::Impl::onWake(int, void* arg)
{
	auto* self = static_cast<Impl*>(arg);
	uint64_t n;
	if (read(self->wakeFd, &n, sizeof n) < 0) {
		// EAGAIN: another wake already drained the counter.
	}
	self->drain();
}

void SipLoop::Impl::drain()
{
	// Work posted while draining runs in the same pass, so a burst of
	// posts costs one wake.
	for (;;) {
		std::function<void()> fn;
		{
			std::lock_guard lock(mutex);
			if (queue.empty())
				return;
			fn = std::move(queue.front());
			queue.pop_front();
		}
		g_answering = true;
		fn();
	}
}

void SipLoop::Impl::run()
{
	loopId = std::this_thread::get_id();
	int err = re_thread_init();
	if (!err)
		err = fd_listen(wakeFd, FD_READ, onWake, this);
	{
		std::lock_guard lock(mutex);
		ready = true;
		if (err)
			stopped = true;
	}
	started.notify_all();
	if (err) {
		sm_log(1, "siploop", "Cannot start the SIP loop: %s", strerror(err));
		re_thread_close();
		return;
	}
	err = re_main(nullptr);
	if (err)
		sm_log(1, "siploop", "SIP loop ended: %s", strerror(err));
	fd_close(wakeFd);
	{
		std::lock_guard lock(mutex);
		stopped = true;
	}
	drain();
	re_thread_close();
}

SipLoop& SipLoop::get()
{
	static SipLoop loop;
	return loop;
}

SipLoop::SipLoop() : impl_(std::make_unique<Impl>())
{
	std::call_once(g_libreInit, [] {
		int err = libre_init();
		if (err)
			sm_log(1, "siploop", "libre_init failed: %s", strerror(err));
	});
	impl_->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
	if (impl_->wakeFd < 0) {
		impl_->stopped = true;
		sm_log(1, "siploop", "eventfd failed: %s", strerror(errno));
		return;
	}
	impl_->thread = std::thread([impl = impl_.get()] {
		impl->run();
		impl->over = true;
		std::lock_guard lock(impl->mutex);
		impl->ended = true;
		impl->started.notify_all();
	});
	impl_->native = impl_->thread.native_handle();
	std::unique_lock lock(impl_->mutex);
	impl_->started.wait(lock, [this] { return impl_->ready; });
}

SipLoop::~SipLoop()
{
	stop();
	if (impl_ && impl_->wakeFd >= 0)
		close(impl_->wakeFd);
}

bool SipLoop::onLoopThread() const
{
	return impl_ && impl_->loopId.load() == std::this_thread::get_id();
}

bool SipLoop::post(std::function<void()> fn)
{
	if (!impl_ || g_held)
		return false;
	bool wake;
	{
		std::lock_guard lock(impl_->mutex);
		if (impl_->stopped)
			return false;
		wake = impl_->queue.empty();
		impl_->queue.push_back(std::move(fn));
	}
	if (wake) {
		uint64_t one = 1;
		if (write(impl_->wakeFd, &one, sizeof one) < 0) {
			// The counter cannot overflow here; nothing to do.
		}
	}
	return true;
}

bool SipLoop::runSync(const std::function<void()>& fn)
{
	if (onLoopThread()) {
		fn();
		return true;
	}
	if (MediaEngine::get().onEngineThread()) {
		// The loop may be waiting for this very thread's audio: every
		// frame of the unit stops until it answers. Debug builds (the
		// sanitized tests) stop here so that such a call is found.
		sm_log(1, "sip", "A synchronous call to the SIP loop from the media thread");
#ifndef NDEBUG
		abort();
#endif
	}
	enum class State { Queued, Running, Finished, Dropped };
	struct Done {
		std::mutex m;
		std::condition_variable cv;
		State state = State::Queued;
		std::chrono::steady_clock::time_point began;
	};
	auto done = std::make_shared<Done>();
	// `fn` belongs to the caller: once dropped, the job never touches it;
	// once begun and given up on, the loop thread is held before it can.
	bool queued = post([&fn, done] {
		{
			std::lock_guard lock(done->m);
			if (done->state == State::Dropped)
				return;
			done->state = State::Running;
			done->began = std::chrono::steady_clock::now();
		}
		fn();
		std::lock_guard lock(done->m);
		done->state = State::Finished;
		done->cv.notify_all();
	});
	if (!queued)
		return false;
	const auto bound = g_answering ? kAnswerBound : kWaitSlice;
	const auto end = std::chrono::steady_clock::now() + bound;
	std::unique_lock lock(done->m);
	for (;;) {
		if (done->cv.wait_for(lock, kWaitSlice, [&] { return done->state == State::Finished; }))
			return true;
		const auto now = std::chrono::steady_clock::now();
		if (done->state == State::Queued && now >= end) {
			done->state = State::Dropped;
			lock.unlock();
			if (g_answering.exchange(false))
				sm_log(1, "siploop", "The SIP loop did not take up work within %lld ms",
				       static_cast<long long>(kAnswerBound.count()));
			return false;
		}
		if (done->state == State::Running && now >= done->began + kWorkBound) {
			// Held while the job cannot finish: it never writes into
			// the caller's frame after this returns.
			impl_->holdForGood();
			lock.unlock();
			sm_log(1, "siploop",
			       "The SIP loop did not finish its work within %lld ms: it is held and answers no more",
			       static_cast<long long>(kWorkBound.count()));
			return false;
		}
		lock.unlock();
		std::function<void()> hook;
		{
			std::lock_guard hookLock(impl_->hookMutex);
			hook = impl_->waitHook;
		}
		if (hook)
			hook();
		lock.lock();
	}
}

void SipLoop::setWaitHook(std::function<void()> hook)
{
	if (!impl_)
		return;
	std::lock_guard lock(impl_->hookMutex);
	impl_->waitHook = std::move(hook);
}

bool SipLoop::answering()
{
	return g_answering && !g_held;
}

void SipLoop::stop()
{
	if (!impl_ || !impl_->thread.joinable())
		return;
	if (onLoopThread()) {
		re_cancel();
		return;
	}
	if (g_held) {
		sm_log(1, "siploop", "The SIP loop is held; left to the process's end");
		impl_->thread.detach();
		(void)impl_.release();
		return;
	}
	post([] { re_cancel(); });
	{
		std::unique_lock lock(impl_->mutex);
		const auto bound = g_answering ? kAnswerBound : kWaitSlice;
		if (!impl_->started.wait_for(lock, bound, [this] { return impl_->ended; })) {
			// Stuck in work of its own: held where it is, so that it
			// never runs on under what the process's end destroys; what
			// it holds must outlive this object.
			lock.unlock();
			impl_->holdForGood();
			sm_log(1, "siploop", "The SIP loop did not end; held and left to the process's end");
			impl_->thread.detach();
			(void)impl_.release();
			return;
		}
	}
	impl_->thread.join();
}
