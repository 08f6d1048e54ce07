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

#include "OrderMarks.h"

class PageGate {
public:
	// The process's one gate.
	static PageGate& Paging();

	// Runs `page` (a page packet's hook) unless paging is closed; `none`
	// otherwise.
	template <class F>
	int Pass(F&& page, int none = 0)
	{
		OrderMarks::Reached(OrderMark::PagePacketArrives);
		int result = none;
		{
			std::shared_lock lock(mutex_);
			if (!closed_)
				result = page();
		}
		OrderMarks::Reached(OrderMark::PagePacketDealtWith);
		return result;
	}

	void Close();
	void Open();
	bool IsOpen() const;

private:
	PageGate() = default;

	mutable std::shared_mutex mutex_;
	// Written under mutex_; IsOpen reads it without, so that a decision
	// under another lock may ask.
	std::atomic<bool> closed_{false};
};
