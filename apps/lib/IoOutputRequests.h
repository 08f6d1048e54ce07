#pragma once
// Output commands of the I/O controller travel from the SIP thread to the
// main loop, which alone drives the GPIO lines: the NOTIFY side posts, the
// personality's loop drains into its output bank.
//
// The drain never sleeps: a close of an output that is already closed
// opens it first and closes it kWiggle later (a peer that waits for a
// closing edge would miss a second close), and the requests after it wait
// for that close, in order, while the run loop goes on with its pass. A
// request the same as the last one waiting for its terminal is that one,
// so a flood of repeated commands waits as one.
#include <chrono>
#include <climits>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "RefusalBursts.h"
#include "platform/Clock.h"

struct IoOutputRequest {
	unsigned terminal = 0;  // 1 to 8
	unsigned action = 0;    // 0 off, 1 on, 2 on for durationMs
	int durationMs = INT_MAX;
	bool operator==(const IoOutputRequest&) const = default;
};

// The output bank as the drain sees it; terminals are 1-based.
class IoOutputBank {
public:
	virtual ~IoOutputBank() = default;
	virtual bool IsOn(unsigned terminal) = 0;
	// Auto-reset time of the next drive, in ms; INT_MAX: no limit.
	virtual void SetExpiration(unsigned terminal, int durationMs) = 0;
	virtual void Set(unsigned terminal, bool on) = 0;
};

class IoOutputRequests {
public:
	static IoOutputRequests& Instance();

	// Any thread. False (and dropped) when kMaxPending are waiting; a
	// refusal is logged with its burst, not one line each.
	bool Post(const IoOutputRequest& request);
	// Run loop: applies the waiting requests in order, as far as their
	// time has come (a wiggle's close holds those behind it); how many it
	// applied. Says a burst of refusals that is over.
	size_t Drain(IoOutputBank& bank, platform::Clock& clock = platform::clock());
	// Run loop, before a step that drains nothing for a while (a
	// configuration check, a restart held by an update): a wiggle under
	// way closes at its time, waited for (at most kWiggle); the requests
	// behind it wait for the next drain. False when none was under way.
	bool FinishWiggle(IoOutputBank& bank, platform::Clock& clock = platform::clock());
	// Run loop: how long until a wiggle's close is due; none while no
	// wiggle is under way.
	std::optional<platform::Clock::Duration> NextDue(platform::Clock& clock = platform::clock()) const;
	// Requests not yet applied, a wiggle under way counted.
	size_t Pending() const;
	// Run loop: drops every request not yet applied (a wiggle under way
	// too, its output left open); how many. Says the burst of refusals
	// in progress.
	size_t DropWaiting();
	void Clear() { DropWaiting(); }

	static constexpr size_t kMaxPending = 64;
	static constexpr std::chrono::milliseconds kWiggle{100};

private:
	struct Wiggle {
		IoOutputRequest request;
		platform::Clock::TimePoint closeAt;
	};

	mutable std::mutex mutex_;
	std::deque<IoOutputRequest> queue_;
	std::optional<Wiggle> wiggle_;
	RefusalBursts refusals_;
};
