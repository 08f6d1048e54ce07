#pragma once
// Fade helpers: a clock that holds a fade at its first step, and a bounded
// wait for something another thread does.
#include "platform/Clock.h"
#include "support/PrivateNetwork.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// A fake clock whose first sleep holds its fade until the test lets go, so
// the test can act in the middle of a fade; later sleeps pass at once.
class GateClock : public platform::FakeClock {
public:
	void sleepFor(Duration d) override
	{
		std::unique_lock lock(m_);
		if (!used_) {
			used_ = true;
			held_ = true;
			cv_.notify_all();
			cv_.wait(lock, [this] { return released_; });
			held_ = false;
		}
		lock.unlock();
		FakeClock::sleepFor(d);
	}
	// Bounded: false when no fade reached its first sleep in time.
	bool waitHeld()
	{
		std::unique_lock lock(m_);
		return cv_.wait_for(lock, std::chrono::seconds(30), [this] { return held_; });
	}
	void release()
	{
		std::lock_guard lock(m_);
		released_ = true;
		cv_.notify_all();
	}

private:
	std::mutex m_;
	std::condition_variable cv_;
	bool used_ = false;
	bool held_ = false;
	bool released_ = false;
};

template <typename Pred>
inline bool waitFor(Pred p)
{
	auto deadline = std::chrono::steady_clock::now() + testsupport::eventBound(std::chrono::seconds(30));
	while (!p()) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::yield();
	}
	return true;
}
