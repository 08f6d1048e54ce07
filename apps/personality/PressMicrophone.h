#pragma once
// The microphone of a push-to-talk press on the sound path the unit holds
// for it (the page output's HoldPath), as the power and mixer amplifiers
// share it. It feeds the press's page call only while the hold stands and
// the unit's device is open: it joins the call once the call's media is
// up, it goes with the device when an emergency all-call or a call takes
// the path, and it joins again when the path comes back to the press
// while the button is still held. When the device does not open again the
// press has lost its microphone: it says so and its page call ends. What
// joining is belongs to the unit (the microphone into the call; on the
// mixer the call's audio onto the bridge too).
//
// Threads: the run loop; Slot also from the hold's device work.
#include <atomic>
#include <functional>

class PressMicrophone {
public:
	// `work` runs as device work of the press's hold while the hold stands
	// and its device is open; true when it ran.
	using OnHeldPath = std::function<bool(const std::function<void()>& work)>;
	// `join(slot)`: that work for the page call on conference slot `slot`.
	PressMicrophone(OnHeldPath onHeldPath, std::function<void(int slot)> join);

	// The press placed page call `callId`.
	void Placed(int callId) { callId_ = callId; }
	// Call `callId`'s media is up on conference slot `slot`: the press's
	// page call is joined. False when it is not the press's call.
	bool MediaUp(int callId, int slot);
	// The path came back to the press (HeldPathBack); `opened`: its device
	// is open again.
	void PathBack(bool opened);
	// Call `callId` has ended: true when it was the press's page call,
	// which leaves the press holding its path for nothing while the
	// button is held (the unit then gives the path back); said so. Not
	// once the unit is leaving.
	bool CallEnded(int callId);
	// The button was released: nothing is the press's any more.
	void Released();
	// The conference slot of the press's page call while its media is up
	// (-1: none), for the device work that takes it off the bridge.
	int Slot() const { return slot_; }

private:
	void Join();

	const OnHeldPath onHeldPath_;
	const std::function<void(int)> join_;
	std::atomic<int> callId_{-1};
	std::atomic<int> slot_{-1};
};
