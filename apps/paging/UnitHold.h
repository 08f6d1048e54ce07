#pragma once
// A unit's own use of one of its sound paths (push-to-talk's microphone),
// as a page output records it beside its pages and calls, under the
// output's lock (never one of its own), and what the output asks of the
// unit for it. Both page outputs keep it the same way.
//
// From the unit's take to its give-back the unit wants the path. It holds
// it as a call would: every page but an emergency all-call waits for it.
// An emergency all-call takes it back, a call's take ends the hold (the
// call's device takes the place of the unit's), and a call or an
// emergency all-call that has the path when the unit asks keeps it. In
// each case the unit waits: the decision that ends what has the path gives
// it back to the unit, while the unit still wants it.
//
// A unit whose use reaches every output, not only the path's device (an
// analog microphone switched onto the outputs), holds off every page but
// an emergency all-call while it wants the path, and an all-call on any
// path takes it back.
//
// Threads: the record under the output's lock; the owner's hooks as each
// names.
#include "PageGate.h"
#include "SipStatus.h"

// One path's hold, a record of the output.
struct UnitHold {
	enum class State { Free, Holds, Waits };
	// A take's verdict: the unit holds the path, or waits for it behind a
	// call or an emergency all-call (NoPath: the unit has no such path).
	enum class Verdict { Taken, CallUp, AllCall, NoPath };

	bool Wanted() const { return state != State::Free; }
	bool Holds() const { return state == State::Holds; }
	bool Waits() const { return state == State::Waits; }
	void Take() { state = State::Holds; }
	// Something more urgent has the path; the unit still wants it.
	void Wait() { state = State::Waits; }
	// What had the path has let it go: true when the unit holds it again.
	// Once paging is closed (the unit is leaving) nothing comes back to
	// the unit: its hold ends there.
	bool Return()
	{
		if (state != State::Waits)
			return false;
		if (!PageGate::Paging().IsOpen()) {
			state = State::Free;
			return false;
		}
		state = State::Holds;
		return true;
	}
	// The unit lets the path go: true when it held it (its device is to
	// close).
	bool GiveBack()
	{
		const bool held = state == State::Holds;
		state = State::Free;
		everyOutput = false;
		return held;
	}

	State state = State::Free;
	bool everyOutput = false;
};

// What a page output asks of a unit that holds one of its sound paths.
class UnitHoldOwner {
public:
	virtual ~UnitHoldOwner() = default;

	// Device work of the hold on path `path` (a one-output unit's is path
	// 0), in order with the path's page work, on the thread that does that
	// work (the run loop, or the media thread in a page's connect): the
	// unit's device opens (each logs its own failure), and closes.
	virtual sm_status_t OpenHeldDevice(unsigned) { return SM_EINVAL; }
	virtual void CloseHeldDevice(unsigned) {}
	// Run loop: path `path` came back to the unit after what had it let
	// go; `opened`: its device is open again.
	virtual void HeldPathBack(unsigned, bool) {}
};
