#pragma once
// Cycling the Ethernet link when registrations time out. A reset takes
// seconds and every account times out alike, so one cycle must not be
// followed by another before the cool-down is over. Run loop only.
#include <ctime>
#include <functional>
#include <string>

#include "platform/Clock.h"

class EthernetReset {
public:
	// `petWatchdog` runs between the slow steps of a cycle.
	explicit EthernetReset(std::function<void()> petWatchdog);

	void SetClock(platform::Clock* clock) { clock_ = clock; }

	// Whether a reset may start now: none running and the cool-down over.
	bool Allowed() const;
	// Around the work of a reset: Begin() starts the cool-down.
	void Begin();
	void End() { inProgress_ = false; }
	// Takes `interface` down and up again; the two commands' statuses ORed.
	int CycleLink(const std::string& interface);

	static constexpr unsigned kCooldownSec = 300;

private:
	platform::Clock& clock() const { return clock_ ? *clock_ : platform::clock(); }
	std::time_t wallSeconds() const;

	std::function<void()> petWatchdog_;
	platform::Clock* clock_ = nullptr;
	bool inProgress_ = false;
	std::time_t lastReset_ = 0;
};
