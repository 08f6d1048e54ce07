#pragma once
// The amplifier protection notice. The protection side touches a marker
// file while it holds an output down; a marker touched in the last 30 s is
// announced at most once a minute, and one left from before the start is
// removed unannounced. Run loop only.
#include <string>

#include "platform/Clock.h"

class ProtectionNotice {
public:
	// `marker`: the marker file, under the system root.
	explicit ProtectionNotice(std::string marker);

	void SetClock(platform::Clock* clock) { clock_ = clock; }

	// True when the notice is to go out now (logged here; the caller sends).
	bool Check();
	// The next check that is due removes the marker instead of announcing
	// it: what the protection side wrote while the outputs were being set
	// up is old news.
	void Rearm() { suppress_ = true; }

private:
	platform::Clock& clock() const { return clock_ ? *clock_ : platform::clock(); }

	std::string marker_;
	platform::Clock* clock_ = nullptr;
	platform::Clock::TimePoint lastNotice_{};
	bool suppress_ = true;
};
