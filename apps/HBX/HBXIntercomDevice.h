#pragma once
// The sound device of the bridge's intercom calls, one per channel: the
// station hears the call on it and the call takes the station's
// microphone from it. Without it a call has no clock and so carries no
// audio either way; a failed selection is therefore one ERROR line per
// call (its set-up and its later re-selections are the same fault).
//
// Run loop only, but for NewCall, which the SIP thread may call.
#include <atomic>
#include <functional>

#include "SipStatus.h"

class HBXIntercomDevice {
public:
	// Opens `device` for capture and playback; -1: the null device.
	using Opener = std::function<sm_status_t(int device)>;

	HBXIntercomDevice(const int devices[2], Opener open);

	// The device of `channel` (1 or 2); anything else selects nothing.
	[[nodiscard]] sm_status_t SelectChannel(unsigned channel);
	// A device by its index, as the call's sound-device steps name it.
	[[nodiscard]] sm_status_t Select(int device);
	// A call begins: its first failed selection is reported.
	void NewCall() { reported_ = false; }

private:
	int devices_[2];
	Opener open_;
	std::atomic<bool> reported_{false};
};
