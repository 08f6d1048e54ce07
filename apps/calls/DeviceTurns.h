#pragma once
// The decisions about one output (or one sound path) and the device work
// that follows them. Who holds the output is decided in turns, each under
// its owner's record lock, which calls out to nothing; a decision's device
// work (a sound port, a level, a device close) runs afterwards, outside
// that lock, one piece at a time under this device lock, and only while
// what it was decided for still stands: work that comes late never undoes
// a later decision. An owner whose device work makes the device what the
// latest decision says (a sound path) notes the turn the device followed,
// so the same decision is not done twice.
//
// Threads: Decide, Stands and Latest under the owner's record lock; Follow
// and InOrder on any thread, the record lock not held (the `stands` they
// are given takes it to ask the record); Followed and SetFollowed inside
// the work, under the device lock.
#include <cstdint>
#include <mutex>

class DeviceTurns {
public:
	using Turn = uint64_t;

	// A new decision: the ones before it no longer stand.
	Turn Decide() { return latest_ = ++made_; }
	Turn Latest() const { return latest_; }
	bool Stands(Turn turn) const { return turn != 0 && turn == latest_; }

	// Runs `work` as device work, in order with every other, when
	// `stands()` still holds once its turn has come; true when it ran.
	// `work` must not decide about the output.
	template <class Stands, class Work>
	bool Follow(Stands&& stands, Work&& work)
	{
		std::lock_guard<std::mutex> device(device_);
		if (!stands())
			return false;
		work();
		return true;
	}
	// Device work that belongs to no decision, in order with the rest.
	template <class Work>
	void InOrder(Work&& work)
	{
		std::lock_guard<std::mutex> device(device_);
		work();
	}

	// The decision the device last followed; 0: none, or its work failed.
	Turn Followed() const { return followed_; }
	void SetFollowed(Turn turn) { followed_ = turn; }

private:
	// Under the owner's record lock.
	Turn made_ = 0;
	Turn latest_ = 0;
	// A device close or open inside the work reaches the personality,
	// which may read the record but never does device work of this
	// output: a re-entry would be a fault.
	std::mutex device_;
	// Under device_.
	Turn followed_ = 0;
};
