#include "media/MediaEngine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace {

int64_t monoNs()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The timer fires this long after a deadline: a packet arriving within
// it serves the frame on its own wake-up, and the frame after that is
// then served early by the next packet, so the two stay in step.
int64_t graceNs(int64_t period)
{
	return std::min<int64_t>(2000000, period / 4);
}

// Tags of the loop's own descriptors in epoll's data.
char g_wakeTag;
char g_timerTag;

}  // namespace

MediaEngine& MediaEngine::get()
{
	static MediaEngine engine;
	return engine;
}

MediaEngine::MediaEngine()
{
	clocks_.reserve(kMaxClocks);
	epfd_ = epoll_create1(EPOLL_CLOEXEC);
	wakefd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	timerfd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
	if (epfd_ >= 0 && wakefd_ >= 0 && timerfd_ >= 0) {
		epoll_event ev{};
		ev.events = EPOLLIN;
		ev.data.ptr = &g_wakeTag;
		epoll_ctl(epfd_, EPOLL_CTL_ADD, wakefd_, &ev);
		ev.data.ptr = &g_timerTag;
		epoll_ctl(epfd_, EPOLL_CTL_ADD, timerfd_, &ev);
	} else if (epfd_ >= 0) {
		close(epfd_);
		epfd_ = -1;
	}
}

MediaEngine::~MediaEngine()
{
	stop_.store(true);
	if (wakefd_ >= 0) {
		uint64_t one = 1;
		(void)!write(wakefd_, &one, sizeof(one));
	}
	if (thread_.joinable())
		thread_.join();
	freeRetired();
	for (int fd : {epfd_, wakefd_, timerfd_})
		if (fd >= 0)
			close(fd);
}

void MediaEngine::ensureStarted()
{
	std::lock_guard<std::mutex> lock(startMutex_);
	if (thread_.joinable())
		return;
	thread_ = std::thread([this] { run(); });
	started_.store(true);
}

bool MediaEngine::onEngineThread() const
{
	return threadId_.load() == std::this_thread::get_id();
}

bool MediaEngine::add(int fd, MediaEngineSource* src, uint32_t events)
{
	if (epfd_ < 0 || fd < 0 || !src)
		return false;
	ensureStarted();
	src->removed_.store(false);
	epoll_event ev{};
	ev.events = events;
	ev.data.ptr = src;
	if (epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) != 0)
		return false;
	return true;
}

void MediaEngine::wake()
{
	if (onEngineThread())
		return;
	uint64_t one = 1;
	(void)!write(wakefd_, &one, sizeof(one));
}

void MediaEngine::remove(int fd, MediaEngineSource* src)
{
	if (epfd_ < 0 || !src)
		return;
	src->removed_.store(true);
	epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
}

void MediaEngine::deleteSource(MediaEngineSource* src)
{
	retire(src);
}

void MediaEngine::retire(void* obj, Deleter del)
{
	if (!obj || !del)
		return;
	{
		std::lock_guard<std::mutex> lock(retiredMutex_);
		if (running_.load()) {
			retired_.emplace_back(obj, del);
			pending_.fetch_add(1);
			obj = nullptr;
		}
	}
	if (!obj) {
		// The loop frees it after its pass: make sure there is one.
		wake();
		return;
	}
	del(obj);
}

size_t MediaEngine::retiredPending() const
{
	return pending_.load();
}

// End of a pass: nothing retired so far can be held any more.
void MediaEngine::freeRetired()
{
	// A deleter may retire more (a stream's transport): the pass is over
	// for those too.
	while (pending_.load() != 0) {
		{
			std::lock_guard<std::mutex> lock(retiredMutex_);
			freeing_.swap(retired_);
		}
		for (auto& [obj, del] : freeing_) {
			del(obj);
			pending_.fetch_sub(1);
		}
		freeing_.clear();
	}
}

bool MediaEngine::addClock(MediaEngineClock* clk)
{
	if (epfd_ < 0 || !clk)
		return false;
	ensureStarted();
	{
		std::lock_guard<std::mutex> lock(clocksMutex_);
		if (clocks_.size() >= kMaxClocks)
			return false;
		clk->due_ = monoNs() + clk->periodNs();
		clocks_.push_back(clk);
		clocksChanged_.store(true);
	}
	if (!onEngineThread()) {
		uint64_t one = 1;
		(void)!write(wakefd_, &one, sizeof(one));
	}
	return true;
}

void MediaEngine::removeClock(MediaEngineClock* clk)
{
	if (!clk)
		return;
	{
		std::lock_guard<std::mutex> lock(clocksMutex_);
		auto it = std::find(clocks_.begin(), clocks_.end(), clk);
		if (it == clocks_.end())
			return;
		clocks_.erase(it);
		clocksChanged_.store(true);
	}
}

void MediaEngine::wakeClocks()
{
	if (wakeClocks_.exchange(true, std::memory_order_relaxed))
		return;
	if (started_.load(std::memory_order_relaxed) && !onEngineThread()) {
		uint64_t one = 1;
		(void)!write(wakefd_, &one, sizeof(one));
	}
}

void MediaEngine::dueNow(MediaEngineClock* clk)
{
	clk->due_ = monoNs();
}

void MediaEngine::refreshClocks()
{
	std::lock_guard<std::mutex> lock(clocksMutex_);
	clocksChanged_.store(false);
	liveCount_ = clocks_.size();
	std::copy(clocks_.begin(), clocks_.end(), live_);
}

// Serves every clock whose frame is due (or nearly, since we are awake
// anyway); returns the earliest deadline left, 0 for none.
int64_t MediaEngine::serveClocks()
{
	if (clocksChanged_.load())
		refreshClocks();
	const bool wake = wakeClocks_.exchange(false, std::memory_order_relaxed);
	int64_t now = monoNs();
	int64_t earliest = 0;
	for (size_t i = 0; i < liveCount_; ++i) {
		MediaEngineClock* c = live_[i];
		if (wake && (c->due_ == 0 || c->hungry()) && c->audioWaiting())
			c->due_ = now;
		if (c->due_ == 0)
			continue;
		const int64_t period = c->periodNs();
		// Early only with audio of its own to play: served ahead of its
		// beat for another source's packet, it would play a silent frame
		// and then, hungry, its own audio too, one beat in two silent.
		const int64_t ahead = c->due_ - now;
		if (ahead <= 0 || (ahead <= period - graceNs(period) && c->audioWaiting())) {
			c->due_ = c->onDue(c->due_, now);
			if (clocksChanged_.load()) {
				// A hook removed a clock: start over on the new list;
				// those served already are not due again.
				refreshClocks();
				i = size_t(-1);
				earliest = 0;
				now = monoNs();
				continue;
			}
		}
		if (c->due_ != 0) {
			int64_t fire = c->due_ + graceNs(period);
			if (earliest == 0 || fire < earliest)
				earliest = fire;
		}
	}
	return earliest;
}

void MediaEngine::armTimer(int64_t dueNs)
{
	if (dueNs == armed_)
		return;
	armed_ = dueNs;
	itimerspec its{};
	its.it_value.tv_sec = time_t(dueNs / 1000000000);
	its.it_value.tv_nsec = long(dueNs % 1000000000);
	// A zero value disarms it: no deadline, no wake-up.
	timerfd_settime(timerfd_, TFD_TIMER_ABSTIME, &its, nullptr);
}

void MediaEngine::run()
{
	threadId_.store(std::this_thread::get_id());
	{
		std::lock_guard<std::mutex> lock(retiredMutex_);
		retired_.reserve(64);
		freeing_.reserve(64);
		running_.store(true);
	}
	pthread_setname_np(pthread_self(), "media-io");
	constexpr int kMaxEvents = 32;
	epoll_event events[kMaxEvents];
	armTimer(serveClocks());
	while (!stop_.load()) {
		int n = epoll_wait(epfd_, events, kMaxEvents, -1);
		wakeups_.fetch_add(1, std::memory_order_relaxed);
		if (n < 0 && errno != EINTR)
			break;
		for (int i = 0; i < n; ++i) {
			void* tag = events[i].data.ptr;
			uint64_t v;
			if (tag == &g_wakeTag) {
				(void)!read(wakefd_, &v, sizeof(v));
				continue;
			}
			if (tag == &g_timerTag) {
				(void)!read(timerfd_, &v, sizeof(v));
				armed_ = 0;
				continue;
			}
			auto* src = static_cast<MediaEngineSource*>(tag);
			if (src->removed_.load())
				continue;
			src->onReadable();
		}
		armTimer(serveClocks());
		freeRetired();
	}
	{
		std::lock_guard<std::mutex> lock(retiredMutex_);
		running_.store(false);
	}
	freeRetired();
}
