#pragma once
// The page output of one output channel: which page plays (connect, rank,
// the call it holds or ends, hand-back), the page-end timer, the mute list
// of the server's MUTE/UNMUTE commands and the audio-disable state. What
// personalities do differently is named in their PagePolicy; the output's
// level and the side work of a page start are the owner's.
//
// Threads: OnPacket and Connect run on the media thread; Finished on the
// page-end timer (or the run loop at a restart); the mute list on the SIP
// thread and the run loop. Side work of a page start is posted to the run
// loop: the media thread only moves audio. An emergency all-call over a
// call asks the SIP loop to hang it up (or pause it) and plays at once;
// the end of the call it hung up gives back nothing (OutputTakenFrom).
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "PageMuteList.h"

class CallController;
class MediaStream;

// What personalities do differently, one field each, read in one place.
struct PagePolicy {
	// Sender of error lines, and the text before "SoundPortAttach failed"
	// and "pj_timer_heap_schedule failed".
	const char* sender;
	const char* errorPrefix;

	// Start texts by kind of page; a null text is not logged.
	const char* primaryAdText;
	const char* secondaryAdText;
	const char* allCallText;
	const char* opusText;
	const char* g722Text;
	// Fade-in of a page that is neither audio distribution nor Opus.
	unsigned plainFadeMs;
	// Logged when a packet comes after the call side let the device go.
	const char* restartText;

	// An emergency all-call over an intercom call holds the call and hands
	// the output back after it (true), or hangs up every call (false).
	bool holdCallUnderAllCall;

	// Page end: the first line, with the channel number after it or not.
	const char* finishedText;
	bool finishedWithChannel;
	// Whether a page end while the output is the call's passes silently.
	bool quietEndWhileCallPlays;
	// Whether TERMINATED is reported while a call goes on.
	bool reportEndDuringCall;
	// Texts around the priority reset; null: not logged.
	const char* lastPriorityText;
	const char* priorityResetText;
	const char* handBackPriorityText;
	// Whether a page end keeps the sound port while an incoming intercom
	// call uses it.
	bool keepPortForIncomingCall;
	// Page end: the priority that ended after the first line instead of
	// the channel.
	bool finishedWithPriority = false;
	// WARNING line of a page end while a call owns the output (with
	// quietEndWhileCallPlays); null: none.
	const char* callOwnsOutputText = nullptr;
	// MULTICAST line of a page end that leaves the sound port to a call.
	const char* callKeepsPortText = " Intercom call in progress, do not destroy sound port";
	// ERROR line when the page-end check cannot get its timer entry.
	const char* checkTimerFailText = "SetupMulticastTimer: Failed to allocate pool for g_timer_entry";
};

// What a page output asks of its personality.
class PageOutputOwner {
public:
	virtual ~PageOutputOwner() = default;
	// Media thread: the output goes quiet before the switch.
	virtual void QuietForPage() {}
	// Media thread: the page's level, faded in over `fadeMs`.
	virtual void SetPageVolume(int volume, unsigned fadeMs) = 0;
	// Run loop: side work of a page start; the status report by default.
	virtual void PageStarted(int volume);
	// Page end, with no call left: before the output is freed, and after.
	virtual void PageEnding() {}
	virtual void PageEnded() {}
	// Queues work for the run loop.
	virtual void PostPageWork(std::function<void()> work) = 0;
};

class PageOutput {
public:
	PageOutput(const PagePolicy& policy, PageOutputOwner& owner, const CallController& calls);

	// Each packet of an enabled page (media thread).
	int OnPacket(MediaStream* stream);
	// The page of `stream` takes the output when its rank allows.
	int Connect(MediaStream* stream);
	// The page on `channel` has ended (its packets stopped).
	int Finished(unsigned channel);

	// The call side let the sound device go: the next packet connects its
	// page again.
	void RestartOnNextPacket()
	{
		awaitingCall_ = false;
		restart_ = true;
	}
	// A call has ended whose sound device may still be open: the page it
	// interrupted stays off until RestartOnNextPacket, and a restart asked
	// for during the call is void.
	void AwaitCallRelease()
	{
		restart_ = false;
		awaitingCall_ = true;
	}
	// The sound device failed: the next packet connects its page on a
	// fresh one, unless a call's end still waits for its device.
	void RestartAfterSoundReset()
	{
		if (!awaitingCall_)
			restart_ = true;
	}
	// The all-call that held a call has ended and the call can have the
	// output back: true once, for the run loop.
	bool TakeHandBack() { return handBack_.exchange(false); }
	// The call of g_current_call_id is paused under the all-call that
	// plays: the page end hands the output back to it.
	void NoteCallHeld() { holdingCall_ = true; }
	// The call held under an all-call has ended: nothing to hand back.
	void ForgetHeldCall() { holdingCall_ = false; }
	bool HoldingCall() const { return holdingCall_; }
	bool HandBackDue() const { return handBack_; }
	// Resumes the held call `callId` and gives the sound device back to
	// the bridge; true when the device is the call's again.
	static bool HandBackCall(int callId, int captureDevice, int playbackDevice);

	// The server's MUTE and UNMUTE commands, which mute the output (port
	// 1) whatever the extension; a mute lapses after `timeoutPasses`
	// run-loop passes without a new command. `onceEach`: an output already
	// on the list is not added again.
	void MutePages(const std::string& extension, bool onceEach = false);
	void UnmutePages(const std::string& extension);
	void CountNotifyPass(unsigned timeoutPasses);
	size_t MutedCount() const { return muted_.Size(); }
	unsigned PassesSinceNotify() const { return muted_.PassesSinceCommand(); }

	// Whether a call holds the output (it plays at a call's priority, 1
	// or 3).
	static bool CallHoldsOutput();
	// SIP thread, at the end of call `callId`: true (once) when an
	// all-call took the output from it and hung it up. Its end is then
	// the call's own (records, reports, indicators): the output, its
	// level, its sound device and the pages stay as the page left them.
	bool OutputTakenFrom(int callId)
	{
		int expected = callId;
		return callId >= 0 && takenFrom_.compare_exchange_strong(expected, -1);
	}

	// Disabled audio: only emergency all-calls are heard.
	void DisableAudio();
	void EnableAudio();
	bool AudioDisabled() const { return audioDisabled_; }

private:
	void TakeOutputFromCall();

	const PagePolicy& policy_;
	PageOutputOwner& owner_;
	const CallController& calls_;
	std::atomic<bool> restart_{false};
	std::atomic<bool> awaitingCall_{false};
	std::atomic<bool> holdingCall_{false};
	std::atomic<bool> handBack_{false};
	// The page hung up the call it took the output from (asked the SIP
	// loop to): its end need not wait for that call, and that call's end
	// (takenFrom_, its id until then) gives back nothing.
	std::atomic<bool> hungUpCall_{false};
	std::atomic<int> takenFrom_{-1};
	std::atomic<bool> audioDisabled_{false};
	PageMuteList muted_;
};
