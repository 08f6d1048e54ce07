#pragma once
// Pages paused for a call wait until the call has let the sound device go
// before they play again; when the SIP stack never says it closed the
// device, the wait ends on its own after three run-loop passes.
//
// Threads: StreamDestroyed and the device reports come from the
// SIP and media threads; WaitPeriodPass and RequestResume are the run
// loop's. The flags are atomic; the pass count is the run loop's alone.
#include <atomic>

class SoundDevCloseWait {
public:
	static constexpr unsigned kWaitPasses = 3;

	// A call's stream is gone (or the call ended): its device close is due.
	void StreamDestroyed() { waitForSoundDevClose_ = true; }
	// A call or push-to-talk has the device (opened now, or still open
	// from the call before): the wait for an earlier call's close ends,
	// and whatever was to resume has been overtaken.
	void SoundDevOpened()
	{
		waitForSoundDevClose_ = false;
		resumeFlag_ = false;
	}
	// The device closed; pages resume at the next pass if a call's close
	// was awaited.
	void SoundDevClosed();
	// Push-to-talk ended: pages resume at the next pass.
	void RequestResume() { resumeFlag_ = true; }

	// Packets of pages are ignored while this is true.
	bool Waiting() const { return waitForSoundDevClose_; }

	// Once per run-loop pass: true when the paused pages are to resume now.
	bool WaitPeriodPass();

private:
	std::atomic<bool> waitForSoundDevClose_{false};
	std::atomic<bool> resumeFlag_{false};
	unsigned numConsecWaitPeriods_ = 0;
};
