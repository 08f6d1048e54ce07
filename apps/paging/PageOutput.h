#pragma once
// The page output of one output channel and the record of who holds it (a
// page, a call or nothing): connect, rank, the call it holds or ends,
// hand-back, the page-end timer, the mute list of the server's MUTE/UNMUTE
// commands and the audio-disable state. What personalities do differently
// is named in their PagePolicy; the output's level and the side work of a
// page start are the owner's.
//
// Threads: OnPacket and Connect run on the media thread; Finished on the
// page-end timer (or the run loop at a restart); a call's take and
// give-back on the SIP thread (incoming calls, call ends) or the run loop
// (placed calls); the unit's own hold, its give-back and the wait's passes
// on the run loop; the mute list on the SIP thread and the run loop.
//
// Who holds the output is decided in one step under mutex_, which calls
// out to nothing; g_current_stream shows the decision to every reader. The
// device work (the sound device, the level, the paused rows) runs in order
// under the output's device lock (DeviceTurns): a decision's own work only
// while that decision still stands (OnOutput), a call's work only while the
// call still holds the output or is still held under the page
// (OnCallOutput, OnHeldCall). A call's set-up never lands over an all-call
// that took the output after it was decided, and a call's end never
// silences the page after it. An
// emergency all-call over a call asks the SIP loop to hang it up (or pause
// it) and plays at once; the end of the call it hung up gives back nothing.
//
// The unit's own use of the output (the mixer's push-to-talk microphone)
// is a decision of the same kind, as on the multi-channel output
// (HoldPath, a UnitHold): the unit holds the output at a call's rank, its
// device opens and closes in the output's order, and when an emergency
// all-call or a call that took the output from it ends, the same decision
// gives the output back to the unit while it still wants it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "CallTake.h"
#include "DeviceTurns.h"
#include "PageMuteList.h"
#include "UnitHold.h"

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
	// Pages after a call, on a unit whose calls play on the SIP stack's
	// own sound device (the mixer): at the give-back of a call that leaves
	// the output free the pages resume on a fresh sound port, at once when
	// the stack has stopped the call's media already (CallMediaEnded) or
	// it never ran; else every page waits (its packets are dropped) until
	// the stack stops it, says its device closed (SoundDeviceClosed), or
	// this many run-loop passes have gone by (ServePass). A call's take,
	// the unit's hold or a device the stack opens again ends the wait
	// without a resume. 0: no such wait.
	unsigned callDeviceWaitPasses = 0;
	// INFO line when the pages that wait for a call's device, or for the
	// unit's own hold, play again; null: none.
	const char* resumeText = nullptr;
};

// What a page output asks of its personality; the device work of the
// unit's own hold on the output (HoldPath) is UnitHoldOwner's (path 0).
class PageOutputOwner : public UnitHoldOwner {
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
	// Media thread, in the device work of an emergency all-call that took
	// the output from call `callId`, before its sound port opens: the
	// call is heard no more (a unit that mixes calls into the pages'
	// bridge takes it out), whenever its hang-up comes.
	virtual void TakeCallAudioOut(int) {}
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

	// A call's take of the output, decided in one step: the call holds it
	// at `priority` (3, or 1 for an emergency call) unless something more
	// urgent does. A page it takes the output from is over for the output:
	// its next packet after the call connects it again. An arriving call
	// takes the output from another arriving call, and from the unit's own
	// placed call while that call rings (the call controller has not seen
	// it answered): the placed call is `replaced`. Refused: Busy, or
	// CallUp (on channel 1) while the unit's own call holds the output
	// still to be dialled, or answered.
	CallTake TakeForCall(int callId, unsigned priority);
	// The take of a call the unit is about to place, named by NameCall
	// once the stack names it. One call at a time: refused while a call
	// (pending, up, or held or hung up by an all-call) holds the output,
	// except by a station's call (`stationUrgency` 1 normal, 2 urgent, 3
	// emergency; 0: not a station's) more urgent than the station's own
	// placed call that holds it or is held: that call is `replaced`.
	CallTake TakeForPlacedCall(unsigned priority, unsigned stationUrgency = 0);
	// The call placed on the take `turn` is `callId`; false when a more
	// urgent page took the output while it was placed.
	bool NameCall(uint64_t turn, int callId);
	// A call that was never placed (or was refused) leaves the output it
	// took on `turn`; true when it still held it.
	bool CancelTake(uint64_t turn);
	// The call that holds the output is `to` from now on, as `from` ends
	// while `to` stays up.
	void MoveCall(int from, int to);

	// The incoming call of a unit whose call owner ends its calls in two
	// steps (AmplifierCalls): the end is seen on the SIP thread, and what
	// the call held is given back (GiveBackFromCall) on the run loop. One
	// call at a time: the take is refused (callUp) too while a call holds
	// the output, or an all-call took it from one that has not given back.
	CallTake TakeForOnlyCall(int callId, unsigned priority);
	// Call `callId` while it is the one taken and has not ended: it holds
	// the output, or an all-call took the output from it.
	bool CallTaken(int callId) const;
	// Whether call `callId` holds the output and has not ended: its
	// set-up may go on.
	bool CallSetsUp(int callId) const;
	// A call is taken and has yet to give back what it took.
	bool CallUp() const;
	// Call `callId` has ended: true, once, when it is the one taken. What
	// it holds stays its own until its give-back.
	bool EndCall(int callId);

	// The end of call `callId`, decided in one step.
	enum class CallEnd {
		// It held the output and left it, free from now on.
		Left,
		// An all-call holds the output; it held the call, which ends now:
		// nothing is handed back.
		Held,
		// An all-call took the output from it and hung it up.
		TakenFrom,
		// It held nothing of the output.
		Nothing,
		// It held the output, which goes back to the unit's own hold
		// (HoldPath) that it took the output from.
		ToUnit,
	};
	struct CallGiveBack {
		CallEnd end = CallEnd::Nothing;
		// The priority it held the output at (Left).
		unsigned priority = 0;
		uint64_t turn = 0;
	};
	CallGiveBack GiveBackFromCall(int callId);
	// Whether call `callId` holds the output.
	bool CallHolds(int callId) const;
	// Whether the decision `turn` still stands (no other has been made).
	bool StillStands(uint64_t turn) const;

	// Runs `work` as the device work of decision `turn`: in order with the
	// output's other device work, and only while `turn` still stands. True
	// when it ran. `work` must not decide about the output.
	template <class F>
	bool OnOutput(uint64_t turn, F&& work)
	{
		return turns_.RunIfDue([&] { return StillStands(turn); }, work);
	}
	// Device work of the call `callId`, in the same order, while the call
	// still holds the output (whatever decision gave it the output).
	template <class F>
	bool OnCallOutput(int callId, F&& work)
	{
		return turns_.RunIfDue([&] { return CallHolds(callId); }, work);
	}
	// The same while the call `callId` is still held under the page that
	// holds the output.
	template <class F>
	bool OnHeldCall(int callId, F&& work)
	{
		return turns_.RunIfDue([&] { return CallIsHeld(callId); }, work);
	}
	bool CallIsHeld(int callId) const;

	// The output is cleared of the page that holds it: something the
	// record does not hold (a line input) took the output. The next packet
	// connects it again.
	void ClearPage();

	// The unit's own use of the output's sound path (push-to-talk),
	// decided in one step with the pages and calls (run loop), as the
	// multi-channel output's HoldPath. The unit holds the output at a
	// call's rank: the page that plays gives its sound port up ("Multicast
	// stream priority <p> is shutting down for <holder>") and every page
	// but an emergency all-call waits, paused, until the unit gives the
	// output back; the unit's device opens (OpenHeldDevice) once the
	// page's has closed. An emergency all-call takes the output back
	// (" Emergency All-Call takes the sound path back from <holder>"), a
	// call's take ends the hold too; while a call or an emergency all-call
	// has the output the unit waits (CallUp, AllCall). A unit that waits
	// gets the output in the same decision that ends what had it (the
	// all-call's end, the call's give-back): its device opens and it hears
	// so (HeldPathBack).
	using Hold = UnitHold::Verdict;
	Hold HoldPath(const char* holder);
	// The unit gives the output back (or waits for it no more): its device
	// closes, the output is free (or the page the hold interrupted has it
	// back, to its next packet or its end check) and the pages it held
	// play again at once, live. True when it held the output.
	bool GiveBackPath();
	// Device work of the unit's hold: runs in order with the output's other
	// device work, only while the hold stands and its device is open. True
	// when it ran. `work` must not decide about the output.
	template <class Work>
	bool OnHeldPath(Work&& work)
	{
		return turns_.RunIfDue([&] { return HoldStands(); }, work);
	}

	// The call side let the sound device go: the next packet connects its
	// page again (and a wait for a call's device is over).
	void RestartOnNextPacket()
	{
		awaitingCall_ = false;
		restart_ = true;
	}
	// A call has ended whose sound device may still be open: the page it
	// interrupted stays off until RestartOnNextPacket, and a restart asked
	// for during the call is void.
	void AwaitCallDevice()
	{
		restart_ = false;
		awaitingCall_ = true;
	}
	// Whether a call's end still waits for its sound device
	// (AwaitCallDevice).
	bool AwaitingCallDevice() const { return awaitingCall_; }
	// The wait for a call's sound device is over without a restart (the
	// device closed, or a call or push-to-talk has it again); the restart
	// is the caller's. True when it was still on.
	bool EndCallDeviceWait() { return awaitingCall_.exchange(false); }
	// The sound device failed: the next packet connects its page on a
	// fresh one, unless a call's end still waits for its device.
	void RestartAfterSoundReset()
	{
		if (!awaitingCall_)
			restart_ = true;
	}
	// The SIP stack opened or closed its sound device
	// (on_snd_dev_operation). With the policy's wait for a call's device
	// (callDeviceWaitPasses): an open ends the wait and overtakes a resume
	// due; a close ends the wait, and the pages resume at the next pass.
	void SoundDeviceOpened()
	{
		EndCallDeviceWait();
		resumeDue_ = false;
	}
	void SoundDeviceClosed();
	// With the policy's wait (any thread): the stack runs the media of
	// call `callId`, which the output has taken; has stopped it. A call
	// whose media has stopped leaves the device free: the wait for it ends
	// and the pages resume at once.
	void CallMediaStarted(int callId);
	void CallMediaEnded(int callId);
	// Run loop, once a pass, with the policy's wait: the wait's count, and
	// when it is over ("Wait period timeout....re-evaluating incoming
	// multicast streams" after the policy's passes) or the device closed,
	// the resume (the policy's resumeText): the sound port goes and every
	// page plays again at its next packet. True when the pages resumed.
	bool ServePass();
	// The all-call that held a call has ended and the call can have the
	// output back: true once, for the run loop.
	bool TakeHandBack() { return handBack_.exchange(false); }
	// Whether a call is held under the page that plays.
	bool HoldingCall() const;
	// Run loop: resumes the call the page end handed the output back to
	// and gives the sound device back to the bridge, then `level`; true
	// when the device is the call's again. Nothing when another decision
	// has been made since.
	bool HandBackCall(int captureDevice, int playbackDevice, const std::function<void()>& level);

	// The server's MUTE and UNMUTE commands, which mute the output (port
	// 1) whatever the extension; a mute lapses after `timeoutPasses`
	// run-loop passes without a new command. `onceEach`: an output already
	// on the list is not added again. What the unmute lets through again
	// is only what nothing holds off (a call holds off every page below
	// the emergency all-call, a page those below it).
	void MutePages(const std::string& extension, bool onceEach = false);
	void UnmutePages(const std::string& extension);
	void CountNotifyPass(unsigned timeoutPasses);

	// Whether a call holds the output (it plays at a call's priority, 1
	// or 3).
	static bool CallHoldsOutput();
	// SIP thread, at the end of call `callId`: true (once) when an
	// all-call took the output from it and hung it up. Its end is then
	// the call's own (records, reports, indicators): the output, its
	// level, its sound device and the pages stay as the page left them.
	bool OutputTakenFrom(int callId);

	// Disabled audio: only emergency all-calls are heard.
	void DisableAudio();
	void EnableAudio();
	bool AudioDisabled() const { return audioDisabled_; }

private:
	// A page end, decided in one step: what held the output when it ended
	// (`ended`), and what holds it from now on.
	struct PageEnd {
		enum Kind {
			// Another channel, or a call took the output from the page:
			// nothing of it is the page's.
			CallHolds,
			// The call held under the page has it back.
			HandBack,
			// The page left it: nothing holds it.
			Left,
			// The unit holds the output: the end check of a page it
			// interrupted, which waits paused; nothing ends.
			UnitHolds,
			// The page (an emergency all-call) left it to the unit's hold
			// it took it from.
			ToUnit,
		} kind = Left;
		unsigned ended = 0;
		DeviceTurns::Turn turn = 0;
	};
	// The call held under the page, while the SIP side says it has not
	// ended (answered or still ringing): it has the output back.
	std::optional<int> HeldCallCanComeBack() const;
	PageEnd DecideEnd(unsigned channel, std::optional<int> liveHeldCall);
	// The device work of a page end: the output back to the held call, or
	// the page leaves it.
	void HandBackAfterPage(unsigned ended);
	void LeaveOutput(unsigned ended);

	enum class OtherCall { Shares, Refuses, Escalates, RefusesUntilGivenBack };
	// `ringing`: for an arriving call (Shares), the unit's placed call
	// the controller has not seen answered; `urgency`: for a station's
	// call (Escalates), its urgency.
	CallTake Take(int callId, unsigned priority, OtherCall other, int ringing = -1, unsigned urgency = 0);
	// Under mutex_: the call a take of `other` ends to have the output
	// (see Take), or -1.
	int Replaced(OtherCall other, int ringing, unsigned urgency) const;
	// Under mutex_: call `callId` is the one taken and has not ended.
	bool Taken(int callId) const;
	void TakeOutputFromCall(int callId);
	// Resumes the rows from `priority` up that nothing holds off.
	void ResumeUnheld(unsigned priority);
	// The unit's hold: its device (under the device lock) and whether the
	// hold stands with it open; the device work of the output's return to
	// the hold after decision `turn`, then the unit's word of it (run
	// loop); a device the hold no longer stands for closes.
	void CloseHeld();
	bool HoldStands() const;
	void HoldReturns(uint64_t turn);
	// Run loop: the resume after a call's device, when one is due.
	bool ResumeIfDue();
	// A resume is due: the run loop does it now, not at its next pass.
	void ResumeSoon();
	void CloseHeldIfLetGo();

	const PagePolicy& policy_;
	PageOutputOwner& owner_;
	const CallController& calls_;

	// The record: g_current_stream and what it does not show, under
	// mutex_. Each change of holder is a new turn.
	mutable std::mutex mutex_;
	DeviceTurns turns_;
	// The call that holds (-1: a page, nothing, or a call not yet placed).
	int holderCall_ = -1;
	// Hold types: the call paused under the page that holds the output.
	int heldCall_ = -1;
	// Hang-up types: the call an all-call took the output from and hung up.
	int takenFrom_ = -1;
	// Two-step ends: the call whose end was seen and whose give-back is
	// still to come.
	int endedCall_ = -1;
	// The call the unit placed, named, until it gives back what it took.
	// While a placement without a name yet holds the output (holderCall_
	// -1 at a call's priority), or the named call does once answered, an
	// arriving call is refused.
	int placedCall_ = -1;
	// The urgency of the station's placement that holds the output, named
	// or not (0: not a station's): a more urgent press replaces it.
	unsigned placedUrgency_ = 0;

	std::atomic<bool> restart_{false};
	std::atomic<bool> awaitingCall_{false};
	// The page a call took the output from: while the call's device is
	// being let go (awaitingCall_), its packets wait for the restart.
	std::atomic<const char*> interrupted_{nullptr};
	// A resume due at the next ServePass; the passes of the wait so
	// far, the run loop's alone.
	std::atomic<bool> resumeDue_{false};
	unsigned waitPasses_ = 0;
	// The call whose media the stack runs (-1: none), and the call whose
	// give-back the pages wait after: under mutex_.
	int mediaCall_ = -1;
	int awaitedCall_ = -1;
	std::atomic<bool> handBack_{false};
	std::atomic<bool> audioDisabled_{false};
	PageMuteList muted_;
	// The unit's own hold on the output and its name in the log, under
	// mutex_; its device is open, under the device lock (turns_).
	UnitHold hold_;
	// The priority of the page the hold interrupted (0: none), which has
	// the output back at the give-back, under mutex_.
	unsigned heldPage_ = 0;
	const char* holder_ = "the unit";
	bool heldOpen_ = false;
};
