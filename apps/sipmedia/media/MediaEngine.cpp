#include "media/MediaEngine.h"

#include <cerrno>
#include <chrono>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

MediaEngine& MediaEngine::get()
{
	static MediaEngine engine;
	return engine;
}

MediaEngine::MediaEngine()
{
	epfd_ = epoll_create1(EPOLL_CLOEXEC);
	wakefd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	if (epfd_ >= 0 && wakefd_ >= 0) {
		epoll_event ev{};
		ev.events = EPOLLIN;
		ev.data.ptr = nullptr;
		epoll_ctl(epfd_, EPOLL_CTL_ADD, wakefd_, &ev);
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
	if (epfd_ >= 0)
		close(epfd_);
	if (wakefd_ >= 0)
		close(wakefd_);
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

bool MediaEngine::add(int fd, MediaEngineSource* src)
{
	if (epfd_ < 0 || fd < 0 || !src)
		return false;
	ensureStarted();
	src->removed_.store(false);
	epoll_event ev{};
	ev.events = EPOLLIN;
	ev.data.ptr = src;
	if (epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) != 0)
		return false;
	return true;
}

void MediaEngine::remove(int fd, MediaEngineSource* src)
{
	if (epfd_ < 0 || !src)
		return;
	epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
	src->removed_.store(true);
	if (onEngineThread() || !started_.load())
		return;
	// Wait until the pass that may hold an event of this source is over.
	uint64_t seen = passes_.load();
	uint64_t one = 1;
	(void)!write(wakefd_, &one, sizeof(one));
	auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
	while (passes_.load() <= seen && std::chrono::steady_clock::now() < end && !stop_.load())
		std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void MediaEngine::deleteSource(MediaEngineSource* src)
{
	if (!src)
		return;
	if (onEngineThread())
		graveyard_.push_back(src);
	else
		delete src;
}

void MediaEngine::run()
{
	threadId_.store(std::this_thread::get_id());
	graveyard_.reserve(16);
	pthread_setname_np(pthread_self(), "media-rx");
	constexpr int kMaxEvents = 32;
	epoll_event events[kMaxEvents];
	while (!stop_.load()) {
		int n = epoll_wait(epfd_, events, kMaxEvents, 500);
		if (n < 0 && errno != EINTR)
			break;
		for (int i = 0; i < n; ++i) {
			auto* src = static_cast<MediaEngineSource*>(events[i].data.ptr);
			if (!src) {
				uint64_t v;
				(void)!read(wakefd_, &v, sizeof(v));
				continue;
			}
			if (src->removed_.load())
				continue;
			src->onReadable();
		}
		for (MediaEngineSource* dead : graveyard_)
			delete dead;
		graveyard_.clear();
		passes_.fetch_add(1);
	}
}
