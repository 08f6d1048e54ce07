#pragma once
// Output commands of the I/O controller travel from the SIP thread to the
// main loop, which alone drives the GPIO lines: the NOTIFY side posts, the
// personality's loop drains into its output bank.
#include <climits>
#include <cstddef>
#include <deque>
#include <mutex>

#include "platform/Clock.h"

struct IoOutputRequest {
	unsigned terminal = 0;  // 1 to 8
	unsigned action = 0;    // 0 off, 1 on, 2 on for durationMs
	int durationMs = INT_MAX;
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

	// False (and dropped) when too many are waiting.
	bool Post(const IoOutputRequest& request);
	// Applies every waiting request in order; how many it applied.
	size_t Drain(IoOutputBank& bank, platform::Clock& clock = platform::clock());
	size_t Pending() const;
	void Clear();

	static constexpr size_t kMaxPending = 64;

private:
	mutable std::mutex mutex_;
	std::deque<IoOutputRequest> queue_;
};
