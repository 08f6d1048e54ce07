#pragma once
// The time of one run-loop pass that waits for its inputs and serves the
// work handed over meanwhile: the pass ends at its time on the clock,
// whatever that work costs. A count of whole milliseconds taken off per
// wait never runs out when each wait ends within one (a flood of commands
// wakes it thousands of times a second). Where the waits themselves may
// not follow the clock (a test's inputs), the planned waits count too, so
// that a clock that does not move ends the pass as well.
#include <algorithm>
#include <chrono>

#include "platform/Clock.h"

class PassBudget {
public:
	PassBudget(platform::Clock& clock, std::chrono::milliseconds time)
	    : clock_(clock), end_(clock.now() + time), planned_(time.count())
	{
	}

	// The next wait: what is left of the pass, whole milliseconds rounded
	// up, never more than `cap`; 0 once it is over.
	long long Wait(long long cap) const
	{
		const long long left = std::chrono::ceil<std::chrono::milliseconds>(end_ - clock_.now()).count();
		return std::clamp<long long>(std::min(left, planned_), 0, std::max(cap, 0LL));
	}
	// A wait planned for `ms` was made, however it ended: the pass ends
	// once the planned waits add up to its time, even on a clock that
	// does not move.
	void Waited(long long ms) { planned_ -= std::max(ms, 1LL); }
	bool Over() const { return planned_ <= 0 || clock_.now() >= end_; }

private:
	platform::Clock& clock_;
	const platform::Clock::TimePoint end_;
	long long planned_;
};
