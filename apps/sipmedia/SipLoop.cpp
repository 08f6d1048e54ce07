#include "SipLoop.h"

#include "SipLog.h"
#include "media/MediaEngine.h"

#include "ReInclude.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <future>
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
	int wakeFd = -1;
	std::thread thread;
	std::atomic<std::thread::id> loopId{};
	std::atomic<bool> answering{true};
	std::mutex hookMutex;
	std::function<void()> waitHook;  // under hookMutex

	void run();
	void drain();
	static void onWake(int flags, void* arg);
};

namespace {
std::once_flag g_libreInit;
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
		answering = true;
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
		std::lock_guard lock(impl->mutex);
		impl->ended = true;
		impl->started.notify_all();
	});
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
	if (!impl_)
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
	};
	auto done = std::make_shared<Done>();
	// `fn` belongs to the caller: once dropped, the job never touches it.
	bool queued = post([&fn, done] {
		{
			std::lock_guard lock(done->m);
			if (done->state == State::Dropped)
				return;
			done->state = State::Running;
		}
		fn();
		std::lock_guard lock(done->m);
		done->state = State::Finished;
		done->cv.notify_all();
	});
	if (!queued)
		return false;
	const auto bound = impl_->answering ? kAnswerBound : kWaitSlice;
	const auto end = std::chrono::steady_clock::now() + bound;
	std::unique_lock lock(done->m);
	for (;;) {
		if (done->cv.wait_for(lock, kWaitSlice, [&] { return done->state == State::Finished; }))
			return true;
		if (done->state == State::Queued && std::chrono::steady_clock::now() >= end) {
			done->state = State::Dropped;
			lock.unlock();
			if (impl_->answering.exchange(false))
				sm_log(1, "siploop", "The SIP loop did not take up work within %lld ms",
				       static_cast<long long>(kAnswerBound.count()));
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

bool SipLoop::answering() const
{
	return impl_ && impl_->answering;
}

void SipLoop::stop()
{
	if (!impl_ || !impl_->thread.joinable())
		return;
	if (onLoopThread()) {
		re_cancel();
		return;
	}
	post([] { re_cancel(); });
	{
		std::unique_lock lock(impl_->mutex);
		const auto bound = impl_->answering ? kAnswerBound : kWaitSlice;
		if (!impl_->started.wait_for(lock, bound, [this] { return impl_->ended; })) {
			// Stuck in work of its own: the process's end takes it along;
			// what it uses must outlive this object.
			lock.unlock();
			sm_log(1, "siploop", "The SIP loop did not end; left to the process's end");
			impl_->thread.detach();
			(void)impl_.release();
			return;
		}
	}
	impl_->thread.join();
}
