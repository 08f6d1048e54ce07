/*
 * Queues output commands under one mutex and applies them in order from the run loop. Post appends
 * a request unless it repeats the last one for its terminal or the limit is reached; Drain takes
 * requests off one at a time and drives the bank with the lock released, so posting need not wait
 * for the bank. The one wiggle under way is kept outside the queue, and while it is set nothing
 * behind it is taken. Refusal lines are collected under the lock and logged after it.
 */
#include "IoOutputRequests.h"
#include "LogSink.h"

#include <string>
#include <vector>

namespace {
const ModuleLog kLog{"lib"};

const std::string& fullReason()
{
	static const std::string reason = std::to_string(IoOutputRequests::kMaxPending) + " wait for the run loop";
	return reason;
}

// Written after the lock is let go.
void say(const std::vector<RefusalBursts::Said>& lines)
{
	for (const RefusalBursts::Said& s : lines)
		kLog.warning(s.begins ? "GPIO: output requests dropped: " + s.reason
				      : "GPIO: " + std::to_string(s.count) + " output requests dropped: " + s.reason);
}
}  // namespace

IoOutputRequests& IoOutputRequests::Instance()
{
	static IoOutputRequests instance;
	return instance;
}

bool IoOutputRequests::Post(const IoOutputRequest& request)
{
	std::vector<RefusalBursts::Said> lines;
	bool taken = true;
	{
		std::lock_guard lock(mutex_);
		// The last request waiting for the terminal: queued, or else the
		// wiggle under way, whose close is still to come.
		const IoOutputRequest* last = wiggle_ && wiggle_->request.terminal == request.terminal ? &wiggle_->request : nullptr;
		// Searched from the back, so the newest request counts: after on and off for terminal 3,
		// another on differs from the off and is queued as well.
		for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
			if (it->terminal == request.terminal) {
				last = &*it;
				break;
			}
		}
		if (last && *last == request)
			return true;
		// A wiggle takes one of the places: with 63 queued and one under way, a new request is
		// refused. A repeat has already returned true, even with the queue full.
		if (queue_.size() + (wiggle_ ? 1 : 0) >= kMaxPending) {
			refusals_.Refused(fullReason(), RefusalBursts::Kind::FullQueue, platform::clock().now(), lines);
			taken = false;
		} else {
			queue_.push_back(request);
		}
	}
	say(lines);
	return taken;
}

size_t IoOutputRequests::Drain(IoOutputBank& bank, platform::Clock& clock)
{
	size_t applied = 0;
	for (;;) {
		IoOutputRequest r;
		bool closing = false;
		{
			std::lock_guard lock(mutex_);
			if (wiggle_) {
				if (clock.now() < wiggle_->closeAt)
					break;
				r = wiggle_->request;
				wiggle_.reset();
				// Marks the second half of a wiggle, so the close below is applied and cannot
				// start another wiggle.
				closing = true;
			} else if (queue_.empty()) {
				break;
			} else {
				r = queue_.front();
				queue_.pop_front();
			}
		}
		// Only action 1 wiggles; a timed on for an output already on goes straight to the bank
		// with its new duration.
		if (!closing && r.action == 1 && bank.IsOn(r.terminal)) {
			bank.Set(r.terminal, false);
			kLog.printf("GPIO: Terminal %u already closed mitigating destination detection by wiggling output\n",
				    r.terminal);
			// Closed at its time; what follows waits for it.
			std::lock_guard lock(mutex_);
			// The time is taken after the opening, so the output stays open for kWiggle at least.
			// The request is counted as applied only when it closes.
			wiggle_ = Wiggle{r, clock.now() + kWiggle};
			continue;
		}
		// The duration goes first because it belongs to the next drive.
		bank.SetExpiration(r.terminal, r.durationMs);
		bank.Set(r.terminal, r.action != 0);
		++applied;
	}
	std::vector<RefusalBursts::Said> lines;
	{
		std::lock_guard lock(mutex_);
		refusals_.Look("", platform::clock().now(), lines);
	}
	say(lines);
	return applied;
}

bool IoOutputRequests::FinishWiggle(IoOutputBank& bank, platform::Clock& clock)
{
	const auto due = NextDue(clock);
	if (!due)
		return false;
	if (*due > platform::Clock::Duration::zero())
		clock.sleepFor(*due);
	IoOutputRequest r;
	{
		std::lock_guard lock(mutex_);
		// The lock was free during the sleep, so the wiggle is looked up again before it is taken.
		if (!wiggle_)
			return false;
		r = wiggle_->request;
		wiggle_.reset();
	}
	bank.SetExpiration(r.terminal, r.durationMs);
	// A wiggle is made only for action 1, so its end is a plain close.
	bank.Set(r.terminal, true);
	return true;
}

std::optional<platform::Clock::Duration> IoOutputRequests::NextDue(platform::Clock& clock) const
{
	std::lock_guard lock(mutex_);
	if (!wiggle_)
		return std::nullopt;
	// An overdue close gives zero, not a negative time: 130 ms after the opening, -30 ms becomes
	// 0.
	const auto left = wiggle_->closeAt - clock.now();
	return left > platform::Clock::Duration::zero() ? left : platform::Clock::Duration::zero();
}

size_t IoOutputRequests::Pending() const
{
	std::lock_guard lock(mutex_);
	return queue_.size() + (wiggle_ ? 1 : 0);
}

size_t IoOutputRequests::DropWaiting()
{
	std::vector<RefusalBursts::Said> lines;
	size_t dropped = 0;
	{
		std::lock_guard lock(mutex_);
		dropped = queue_.size() + (wiggle_ ? 1 : 0);
		queue_.clear();
		wiggle_.reset();
		refusals_.End(lines);
	}
	say(lines);
	return dropped;
}
