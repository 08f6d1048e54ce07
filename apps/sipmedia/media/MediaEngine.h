#pragma once
// The media receive thread: one epoll loop over the RTP sockets of every
// stream. Sources are added and removed from any thread; remove() returns
// only when the loop no longer touches the source (on the loop thread
// itself, at once: the loop skips a source removed during its pass).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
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

class MediaEngine {
public:
	static MediaEngine& get();

	bool add(int fd, MediaEngineSource* src);
	void remove(int fd, MediaEngineSource* src);
	bool onEngineThread() const;
	// Deletes a removed source after the loop's current pass (a source
	// may be destroyed from its own callback); elsewhere at once.
	void deleteSource(MediaEngineSource* src);

	~MediaEngine();
	MediaEngine(const MediaEngine&) = delete;
	MediaEngine& operator=(const MediaEngine&) = delete;

private:
	MediaEngine();
	void run();
	void ensureStarted();

	int epfd_ = -1;
	int wakefd_ = -1;
	std::mutex startMutex_;
	std::thread thread_;
	std::atomic<bool> started_{false};
	std::atomic<bool> stop_{false};
	std::atomic<uint64_t> passes_{0};
	std::atomic<std::thread::id> threadId_{};
	std::vector<MediaEngineSource*> graveyard_;  // loop thread only
};
