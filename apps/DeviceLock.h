#pragma once
// One device's work, one piece at a time: a sound device is opened,
// switched and closed by whoever holds it, from the run loop or the media
// thread, and two pieces must never interleave. Each piece runs under this
// lock, outside every record lock; a piece that is for something (a call,
// a decision, a unit's hold) asks, once its turn has come, whether that is
// still due, so work that comes late does nothing.
//
// Threads: any, the owner's record lock not held (the `due` a piece is
// given takes it to ask the record).
#include <mutex>

class DeviceLock {
public:
	// Runs `work` in order with every other piece, when `due()` still
	// holds once its turn has come; true when it ran. `work` must not
	// decide who holds the device.
	template <class Due, class Work>
	bool RunIfDue(Due&& due, Work&& work)
	{
		std::lock_guard<std::mutex> device(device_);
		if (!due())
			return false;
		work();
		return true;
	}
	// Device work that belongs to no decision and no holder, in order with
	// the rest.
	template <class Work>
	void InOrder(Work&& work)
	{
		std::lock_guard<std::mutex> device(device_);
		work();
	}

private:
	// A device close or open inside the work reaches the personality,
	// which may read the record but never does work of this device: a
	// re-entry would be a fault.
	std::mutex device_;
};
