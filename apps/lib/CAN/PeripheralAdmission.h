#pragma once
// Which new peripherals the bus manager takes in. Frames from peripherals
// that do not exist must not grow the registry, the configuration file or
// the work they start: a discovery counts only when its HID is the hash of
// the serial it carries (no other can ever be answered), and new
// peripherals are taken at a bounded rate, up to what the bus holds.
// Refusals are logged now and then, not frame by frame. Any thread.
#include "platform/Clock.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

class KorvaneMsgFrame;

class PeripheralAdmission {
public:
	struct Limits {
		std::size_t maxHeld;  // of the kind counted by the caller
		int burst;            // new ones taken at once
		int perSecond;        // then this many a second
	};

	explicit PeripheralAdmission(Limits limits);

	bool genuine(const KorvaneMsgFrame& frame);
	// Whether a new peripheral may be taken now while `held` are held.
	bool admitNew(uint16_t hid, std::size_t held);
	// Refusals so far.
	unsigned refused() const;

private:
	void refuse(uint16_t hid, const char* why);  // under mutex_

	const Limits limits_;
	mutable std::mutex mutex_;
	double tokens_;
	platform::Clock::TimePoint refill_;
	unsigned refused_ = 0;
};
