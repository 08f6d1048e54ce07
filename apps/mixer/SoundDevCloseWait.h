#pragma once
// Pages paused for a call wait until the call has let the sound device go
// before they play again; when the SIP stack never says it closed the
// device, the wait ends on its own after three run-loop passes. The wait
// itself is the page output's (AwaitCallRelease), as for every unit whose
// page a call interrupted; this adds when it ends and when the pages
// resume (the resume ends in the page output's RestartOnNextPacket).
//
// Threads: StreamDestroyed and the device reports come from the
// SIP and media threads; WaitPeriodPass and RequestResume are the run
// loop's. The flags are atomic; the pass count is the run loop's alone.
#include <atomic>

class PageOutput;

class SoundDevCloseWait {
public:
	static constexpr unsigned kWaitPasses = 3;

	explicit SoundDevCloseWait(PageOutput& pages) : pages_(pages) {}

	// A call's stream is gone (or the call ended): its device close is due.
	void StreamDestroyed();
	// A call or push-to-talk has the device (opened now, or still open
	// from the call before): the wait for an earlier call's close ends,
	// and whatever was to resume has been overtaken.
	void SoundDevOpened();
	// The device closed; pages resume at the next pass if a call's close
	// was awaited.
	void SoundDevClosed();
	// Push-to-talk ended: pages resume at the next pass.
	void RequestResume() { resumeFlag_ = true; }

	// Packets of pages are ignored while this is true.
	bool Waiting() const;

	// Once per run-loop pass: true when the paused pages are to resume now.
	bool WaitPeriodPass();

private:
	PageOutput& pages_;
	std::atomic<bool> resumeFlag_{false};
	unsigned numConsecWaitPeriods_ = 0;
};
