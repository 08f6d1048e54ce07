#pragma once
// The decisions about one page output (or one sound path), numbered in
// turns, on the lock its device work runs under. Who holds the output is
// decided under the owner's record lock, which calls out to nothing; each
// decision is a new turn, and the ones before it no longer stand. The
// device work (a sound port, a level, a device close) runs afterwards,
// outside that lock, in order under the device lock, in one of three
// ways, each the owner's to name:
// - a decision's own work runs only while its turn still stands (the
//   owner asks Stands under its record lock in RunIfDue's `due`): work
//   that comes late never undoes a later decision;
// - work for a holder (a call, the unit's hold on a path) asks the record
//   whether its holder still holds, whatever turn it came from;
// - work that makes the device what the latest decision says (a sound
//   path's sync) runs InOrder, reads Latest, and notes the turn the device
//   followed, so the same decision is not done twice.
// Work that belongs to no decision (resuming what nothing holds off) runs
// InOrder as it is.
//
// Threads: Decide, Stands and Latest under the owner's record lock;
// Followed and SetFollowed inside the work, under the device lock.
#include <cstdint>

#include "DeviceLock.h"

class DeviceTurns : public DeviceLock {
public:
	using Turn = uint64_t;

	// A new decision: the ones before it no longer stand.
	Turn Decide() { return latest_ = ++made_; }
	Turn Latest() const { return latest_; }
	bool Stands(Turn turn) const { return turn != 0 && turn == latest_; }

	// The decision the device last followed; 0: none, or its work failed.
	Turn Followed() const { return followed_; }
	void SetFollowed(Turn turn) { followed_ = turn; }

private:
	// Under the owner's record lock.
	Turn made_ = 0;
	Turn latest_ = 0;
	// Under the device lock.
	Turn followed_ = 0;
};
