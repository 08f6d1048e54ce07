#pragma once
// The intercom calls of the amplifiers (two- and four-channel, power,
// two-port network, mixer), as the page output is their pages' owner:
// it accepts a call or refuses it (404 for no port of ours, 486 while a
// call is up or the port plays an emergency stream), has the page side
// take the call's channel and output, opens and closes the call's sound
// device and connects its audio, and at the call's end has the page side
// give back only what is still the call's. An emergency all-call that
// displaces the call has it hung up without waiting for the hang-up.
// What units do differently is named in their AmplifierCallPolicy; what
// they do to their outputs is their AmplifierCallUnit hooks'.
//
// Who holds the call's channel and output, and which call is up, is the
// page side's record (AmplifierCallChannels): a call's take, its end, a
// give-back and an all-call's displacing of the call each change it in
// one step under the page side's lock, so no two threads decide it in
// turns. This owner keeps no record of its own of who has the output.
//
// Threads: the SIP hooks (OnIncomingCall, OnCallState, OnCallMediaState,
// OnDtmfDigit) run on the SIP loop, which only answers; Displaced runs on
// the media thread and only posts. The call's sound device, its audio
// connection and the unit's output writes run on the run loop
// (PostCallWork), in the order they were posted, so a device is never
// closed before it was opened. The one exception is a page that is to
// open its sound port on the call's own device over the call (an
// all-call that displaced it, or a page on the output of a call whose
// close is still queued): the page's connect closes the call's device
// first, on the media thread (CloseDeviceBeforePage). The device's work
// runs one piece at a time (DeviceLock), each only while what it is for
// is still due: a set-up or audio connect while the page side's record
// says the call may still set up, a close while the device is still open
// (for that call and playback device, before a page), so a call whose
// set-up comes after an all-call's decision opens nothing.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CallTake.h"
#include "DeviceLock.h"
#include "SipUserAgent.h"

class CallController;

// One call as its owner holds it.
struct AmplifierCall {
	int id = SUA_INVALID_ID;
	unsigned channel = 0;
	// The called port, and the output that plays it (bridged: 1).
	unsigned port = 0;
	unsigned output = 0;
	// The page priority the call's takeover of a channel paused; 0: none.
	unsigned paused = 0;
};

// What a call's end got back: what an emergency all-call took meanwhile
// is the all-call's.
struct CallReturn {
	bool channel = false;
	bool output = false;
};

// The one call a unit takes at a time, as the page side records it beside
// its channels and ports, under the same lock (the holder's, never one of
// its own). A call is taken, then ending from its DISCONNECTED on until
// its channel is given back; an emergency all-call may displace it while
// it is taken.
struct CallSlot {
	enum class State { Idle, Taken, Ending };

	bool Free() const { return state == State::Idle; }
	void Take(const AmplifierCall& taken)
	{
		state = State::Taken;
		call = taken;
		displaced = false;
	}
	// The call `id` while it is taken (displaced or not).
	std::optional<AmplifierCall> Of(int id) const
	{
		if (state != State::Taken || call.id != id)
			return std::nullopt;
		return call;
	}
	// A page of `priority` the call's take paused (its takeover's priority,
	// and from `pausedFrom` on every one; 0: none), from the take on until
	// the call has given its channel back: the streams' pause comes a
	// moment after the take, and a packet between the two must not find
	// another channel.
	bool HoldsOff(unsigned priority, unsigned pausedFrom) const
	{
		return state != State::Idle && ((call.paused != 0 && priority == call.paused) ||
						(pausedFrom != 0 && priority >= pausedFrom));
	}
	// Its set-up may go on: taken, and no all-call displaced it.
	bool SetsUp(int id) const { return Of(id) && !displaced; }
	// Call `id` has ended: the call as it was taken.
	std::optional<AmplifierCall> End(int id)
	{
		std::optional<AmplifierCall> ended = Of(id);
		if (ended)
			state = State::Ending;
		return ended;
	}
	// An emergency all-call: the call taken and not yet displaced, which
	// is displaced from now on.
	std::optional<AmplifierCall> Displace()
	{
		if (state != State::Taken || displaced)
			return std::nullopt;
		displaced = true;
		return call;
	}
	void Clear() { *this = CallSlot{}; }

	State state = State::Idle;
	AmplifierCall call;
	bool displaced = false;
};

// What units do differently.
struct AmplifierCallPolicy {
	// Sender of error lines.
	const char* sender;
	// INTERCOM lines of an incoming call; null: none. "<incomingText>"
	// first; "<interruptText><port>" when the call takes a page's channel
	// over; "Incoming call on channel <c>   Port: <p>" when
	// `channelLine` is set.
	const char* incomingText = nullptr;
	const char* interruptText = nullptr;
	bool channelLine = false;
	// Refusal of a call to a port that plays an emergency stream:
	// "<busyText><priority><busyEnd>", INTERCOM or printed.
	const char* busyText;
	const char* busyEnd;
	bool busyPrinted = false;
	// "<callUpText> <channel>" (INTERCOM) while a call is up.
	const char* callUpText = "NORMAL intercom call in progress, channel";
	// The sound device of the call, speaker only (INTERCOM): "<setUpText>"
	// (null: none), "  Playback device: <n>", "  Setting SPEAKER ONLY for
	// channel <c>" (or "port <p>" with `speakerOnlyNamesPort`); a failure
	// is printed as "<deviceFailText>".
	const char* setUpText = "Setting up call";
	bool speakerOnlyNamesPort = false;
	const char* deviceFailText = "Failed to create sound port";
	// The owner connects the call's audio to the device (else the unit's
	// media hook does): once the call is confirmed, or once its media is
	// active; then "<audioText>" (INTERCOM; null: none).
	bool connectsAudio = true;
	bool audioAtConfirmation = true;
	const char* audioText = nullptr;
	// "<digitText><call id>" (INTERCOM) for each DTMF digit; null: none.
	const char* digitText = "OnDTMFdigit Call ID: ";
	// The call's durations are logged at its end.
	bool logsDurations = false;
	// A call with active media is the incoming intercom call the SIP side
	// refuses outgoing calls during (g_incoming_intercom_call).
	bool flagsIncomingCall = true;
	// After the call's device closed, the next page packet connects its
	// page anew ("Communication ended, ..."). The power amplifier has its
	// paused page connected again by the give-back alone, and never says
	// so.
	bool restartsPagesAfterCall = true;
};

// The page side of a unit as its calls use it: the multi-channel page
// output, or the mixer on its one page output. Either keeps the call's
// record beside what its outputs play, under one lock (the multi-channel
// output a CallSlot, the one output its record of who holds it).
class AmplifierCallChannels {
public:
	virtual ~AmplifierCallChannels() = default;

	// SIP thread. In one step: call `call.id` to `call.port` takes a
	// channel and the port's output, or is refused and nothing changes.
	// Fills in the call's channel (0: none), output and the page priority
	// its takeover pauses, whatever the verdict. Taken: the call's priority
	// is on its channel and output, what played there has let go, the call
	// is the one that is up.
	virtual CallTake TakeForCall(AmplifierCall& call) = 0;
	// Any thread. Call `callId` while it is the one taken (displaced by an
	// all-call or not); whether its set-up may still go on (not displaced).
	virtual std::optional<AmplifierCall> CallOf(int callId) const = 0;
	virtual bool CallSetsUp(int callId) const = 0;
	// A call is taken or has yet to give its channel back.
	virtual bool CallUp() const = 0;
	// SIP thread: call `callId` has ended; the call as it was taken, none
	// when it is not the one taken.
	virtual std::optional<AmplifierCall> EndCall(int callId) = 0;

	// Run loop. What is still the call's goes back idle and the next call
	// may come; once its channel is back, what the call paused resumes and
	// the pages that wanted its output connect again.
	virtual CallReturn GiveBackFromCall(const AmplifierCall& call) = 0;
	// The call's sound device has closed: the next page packet connects
	// its page anew.
	virtual void RestartPages() {}
};

// What a unit does for its calls.
class AmplifierCallUnit {
public:
	virtual ~AmplifierCallUnit() = default;

	// Queues work for the run loop.
	virtual void PostCallWork(std::function<void()> work) = 0;

	// SIP thread. The port of the account the call is for (1 to N; the
	// lookup logs), 0 for none.
	virtual unsigned PortOfCall(const sua_call_info& info) = 0;
	// Every call is refused busy.
	virtual bool RefusesCalls() const { return false; }
	// Answered at once (200), else rung (180).
	virtual bool AnswersAtOnce(const SipRxData*) const { return true; }
	// Any call's state, before the owner acts on it.
	virtual void CallStateSeen(int, const sua_call_info&) {}
	// Any call's media became active on conference slot `slot`.
	virtual void CallMediaActive(int, int) {}
	// A call the owner did not take has ended.
	virtual void OtherCallEnded(int) {}

	// Run loop. The call takes its output: level, switch, route.
	virtual void CallTakesOutput(const AmplifierCall& call) = 0;
	// The call's playback device, and the number the log shows for it;
	// none: the call plays on the device the unit has open.
	struct CallDevice {
		int playback;
		int shown;
	};
	virtual std::optional<CallDevice> CallDeviceOf(const AmplifierCall& call) = 0;
	// The call has ended and `back` says what came back to the pages.
	virtual void CallLeavesOutput(const AmplifierCall& call, const CallReturn& back) = 0;
};

// The SIP side of the calls: the user agent, or a test's fake. SIP thread,
// but for HangUpAllLater, which any thread may call.
class AmplifierCallSignals {
public:
	virtual ~AmplifierCallSignals() = default;
	virtual bool Info(int callId, sua_call_info& info) = 0;
	virtual void Answer(int callId, unsigned code) = 0;
	// Every call ends; posted, never waited for.
	virtual void HangUpAllLater() = 0;
	virtual int ConfSlot(int callId) = 0;
	// The stream port name of the call's audio; null when none.
	virtual const char* StreamName(int callId) = 0;
};

class AmplifierCalls {
public:
	// `controllers[c - 1]` records the call of channel c. `signals`: the
	// user agent when null.
	AmplifierCalls(const AmplifierCallPolicy& policy, AmplifierCallUnit& unit, AmplifierCallChannels& channels,
		       std::vector<CallController*> controllers, AmplifierCallSignals* signals = nullptr);
	AmplifierCalls(const AmplifierCalls&) = delete;
	AmplifierCalls& operator=(const AmplifierCalls&) = delete;

	// SIP loop.
	void OnIncomingCall(int callId, SipRxData* rdata);
	void OnCallState(int callId);
	void OnCallMediaState(int callId);
	void OnDtmfDigit(int callId);

	// Media thread, once an emergency all-call has displaced `call` in the
	// page side's record: the call is hung up and its sound device closed,
	// both posted; its end then leaves alone what the all-call took.
	void Displaced(const AmplifierCall& call);
	// Media thread, in the device work of a page that the page side
	// recorded over `call` (displaced, or ending with its close still
	// queued), before the page opens its sound port on playback device
	// `playback`: when the call's device is that one, it closes now, so
	// the page never opens beside it (a device that admits one opener
	// would refuse the page; one that mixes would play the call over it).
	// Another device is left to the posted close.
	void CloseDeviceBeforePage(const AmplifierCall& call, int playback);

	// Any thread. Whether `name` is the stream port of the call's own audio
	// (its packets are no page).
	bool IsCallStream(const char* name) const { return name && name == streamName_.load(); }
	// A call is taken and not yet given back.
	bool CallUp() const { return channels_.CallUp(); }

private:
	CallController* Controller(unsigned channel) const;
	// Run loop.
	void TakeOutput(const AmplifierCall& call);
	void ConnectAudio(int callId, int slot);
	void CloseDevice();
	void Finish(const AmplifierCall& call);
	// SIP loop: the call's media is over; the incoming-call flag goes with
	// the last call that had it.
	void MediaOver(int callId);
	void Refuse(const AmplifierCall& call, const CallTake& take);

	const AmplifierCallPolicy& policy_;
	AmplifierCallUnit& unit_;
	AmplifierCallChannels& channels_;
	const std::vector<CallController*> controllers_;
	AmplifierCallSignals* signals_;

	std::atomic<const char*> streamName_{nullptr};
	// Calls (by id) whose media is active.
	std::atomic<uint64_t> mediaCalls_{0};
	// The call's sound device work, one piece at a time: the run loop
	// opens and closes it, a page's connect on the media thread may close
	// it. Who has the output is the page side's decision; this decides
	// nothing and only asks the record before each piece.
	DeviceLock device_;
	// The call whose sound device is open (none: invalid) and its playback
	// device, in the device work only.
	int deviceOf_ = SUA_INVALID_ID;
	int devicePlayback_ = 0;
	// Run loop: whether the call being ended had a device.
	bool hadDevice_ = false;
};
