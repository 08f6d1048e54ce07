#pragma once
// The page lock: every page packet reaches its personality through the
// gate, and the way out (a stop, a restart, a lost transport) closes it
// before the page sound ports go, so no page gets a port after that. It
// opens again once the multicast streams are set up again.
//
// Threads: Pass on the media thread; Close and Open on the run loop, never
// while holding a lock the page hooks take. Close waits for the packet in
// hand, which only moves audio.
#include <atomic>
#include <shared_mutex>

// What sees each packet come to the gate and leave it: a test's forced
// order of events (PageExitRace); nothing in service.
class PageGateSeam {
public:
	virtual ~PageGateSeam() = default;
	// A packet comes to the gate; true when it wants to see it dealt with.
	virtual bool PacketArrives() = 0;
	virtual void PacketDealtWith() = 0;
};

class PageGate {
public:
	// The process's one gate.
	static PageGate& Paging();

	// Runs `page` (a page packet's hook) unless paging is closed; `none`
	// otherwise.
	template <class F>
	int Pass(F&& page, int none = 0)
	{
		PageGateSeam* seam = seam_.load();
		const bool watched = seam && seam->PacketArrives();
		int result = none;
		{
			std::shared_lock lock(mutex_);
			if (!closed_)
				result = page();
		}
		if (watched)
			seam->PacketDealtWith();
		return result;
	}

	void Close();
	void Open();
	bool IsOpen() const;

	// nullptr: none.
	void SetSeam(PageGateSeam* seam) { seam_ = seam; }

private:
	PageGate() = default;

	mutable std::shared_mutex mutex_;
	bool closed_ = false;  // under mutex_
	std::atomic<PageGateSeam*> seam_{nullptr};
};
