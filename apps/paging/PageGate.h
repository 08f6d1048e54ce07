#pragma once
// The page lock: every page packet reaches its personality through the
// gate, and the way out (a stop, a restart, a lost transport) closes it
// before the page sound ports go, so no page gets a port after that. It
// opens again once the multicast streams are set up again.
//
// Threads: Pass on the media thread; Close and Open on the run loop, never
// while holding a lock the page hooks take. Close waits for the packet in
// hand, which only moves audio.
//
// For tests, KORVANE_PAGE_AT_EXIT=1 forces the race of a page that starts
// while the unit leaves: the exit holds until a page packet reaches the
// gate, that packet holds until the page ports are released, and the exit
// goes on once the packet is dealt with. Every hold is bounded.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

class PageGate {
public:
	// The process's one gate.
	static PageGate& Paging();

	// Runs `page` (a page packet's hook) unless paging is closed; `none`
	// otherwise.
	template <class F>
	int Pass(F&& page, int none = 0)
	{
		const bool held = holdPacketAtExit();
		int result = none;
		{
			std::shared_lock lock(mutex_);
			if (!closed_)
				result = page();
		}
		if (held)
			packetDealtWith();
		return result;
	}

	void Close();
	void Open();
	bool IsOpen() const;

	// The run loop's marks of the way out for the forced race: the exit
	// begins, the page sound ports are released.
	void ExitBegins();
	void PortsReleased();

	// The forced race on or off (tests in one process).
	void SetExitRace(bool on);

private:
	PageGate();
	bool holdPacketAtExit();
	void packetDealtWith();

	mutable std::shared_mutex mutex_;
	bool closed_ = false;  // under mutex_

	// The forced race.
	enum class Race { Off, Armed, Waiting, PacketIn, Released, Done };
	std::atomic<bool> raceOn_{false};
	std::mutex raceMutex_;
	std::condition_variable raceChanged_;
	Race race_ = Race::Off;  // under raceMutex_
	static constexpr std::chrono::seconds kRaceHold{10};
};
