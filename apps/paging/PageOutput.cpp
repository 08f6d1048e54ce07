#include "PageOutput.h"

#include <utility>

#include "CallController.h"
#include "KorvaneCall.h"
#include "KorvaneLogger.h"
#include "KorvaneMulticast.h"
#include "KorvaneShared.h"
#include "LogSink.h"
#include "MulticastCheckTimer.h"
#include "MulticastSessions.h"
#include "OrderMarks.h"
#include "PageRank.h"
#include "PageStream.h"
#include "SipLog.h"
#include "SipLoop.h"
#include "StatusReport.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "media/MediaStream.h"
#include "media/SoundPorts.h"
#include "media/StreamSetup.h"
#include "platform/Clock.h"

namespace {

const ModuleLog kLog{"paging"};

void logMcIf(const char* text)
{
	if (text)
		kLog.log(KorvaneLogCategory::MULTICAST, text);
}

MediaStream* callStream(int callId)
{
	CallMedia* media = sua_call_get_media(callId);
	return media ? static_cast<MediaStream*>(media->stream()) : nullptr;
}

bool isCallPriority(unsigned priority)
{
	return priority == static_cast<unsigned>(EMER_INTERCOM_PRIORITY) ||
	       priority == static_cast<unsigned>(NORM_INTERCOM_PRIORITY);
}

// The first priority whose rows what holds the output at `priority` holds
// off: a page those below it, a call every page below the emergency
// all-call (an emergency call that one too); 0: nothing holds the output.
unsigned heldOffFrom(unsigned priority)
{
	if (priority == static_cast<unsigned>(LOWEST_PRIORITY))
		return 0;
	if (priority == static_cast<unsigned>(NORM_INTERCOM_PRIORITY))
		return NORM_INTERCOM_PRIORITY;
	return priority + 1;
}

constexpr unsigned kLongFadeMs = 2500;
// The port the mute list holds for the output.
constexpr unsigned kOutputPort = 1;
// The unit's own hold on the output ranks as a call: every page but the
// emergency all-call waits for it.
constexpr unsigned kUnitHoldPriority = NORM_INTERCOM_PRIORITY;

}  // namespace

void PageOutputOwner::PageStarted(int)
{
	sr_report(1, SR_EVENT_PAGE, SR_STATE_IN_PROGRESS);
}

PageOutput::PageOutput(const PagePolicy& policy, PageOutputOwner& owner, const CallController& calls)
	: policy_(policy), owner_(owner), calls_(calls)
{
	muted_.SetPagePorts({kOutputPort});
}

int PageOutput::OnPacket(MediaStream* stream)
{
	if (!stream)
		return 0;
	// Every page waits out a call's device on a unit whose calls play on it.
	if (policy_.callDeviceWaitPasses != 0 && awaitingCall_)
		return 0;
	if (muted_.AllMuted())
		return 0;
	MediaPort* port = nullptr;
	sm_status_t status = media_stream_get_port(stream, &port);
	if (status != SM_SUCCESS || !port) {
		sm_perror(policy_.sender, "Error getting stream_port in multicast_callback", status);
		return 0;
	}
	if (restart_.exchange(false)) {
		logMcIf(policy_.restartText);
		return Connect(stream);
	}
	const char* name = port->name();
	if (name != g_current_stream.stream_port_name.load()) {
		// The page a call interrupted waits for the call's device to go.
		if (awaitingCall_ && name == interrupted_.load())
			return 0;
		Connect(stream);
	} else if (!awaitingCall_) {
		PageKeepSoundDevice(port);
	}
	return 0;
}

int PageOutput::Connect(MediaStream* stream)
{
	KorvaneStreamInfo si;
	MediaPort* port = PageStreamPort(stream, policy_.sender, si);
	if (!port || calls_.IsEmergencyCallInProgress())
		return 0;
	const unsigned priority = si.priority;
	const bool allCall = priority == static_cast<unsigned>(E_ALL_CALL_PRIORITY);
	// A call the record does not name (one the personality keeps itself)
	// is the controller's.
	const int controllerCall = calls_.GetCallId();
	if (allCall)
		OrderMarks::Reached(OrderMark::AllCallDeciding);

	unsigned current = 0;
	uint64_t turn = 0;
	int displaced = -1;
	const char* takenBackFrom = nullptr;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		current = g_current_stream.priority;
		if (PageOutranked(priority, current))
			return 0;
		if (hold_.Holds()) {
			// Only an emergency all-call outranks the unit's own hold; the
			// unit waits for its end.
			hold_.Wait();
			takenBackFrom = holder_;
		} else if (allCall && current == static_cast<unsigned>(NORM_INTERCOM_PRIORITY)) {
			displaced = holderCall_ >= 0 ? holderCall_ : controllerCall;
			if (policy_.holdCallUnderAllCall)
				heldCall_ = displaced;
			else
				takenFrom_ = displaced;
		}
		turn = turns_.Decide();
		holderCall_ = -1;
		g_current_stream = KorvaneStreamInfo(port->name(), priority);
		awaitingCall_ = false;
		interrupted_ = nullptr;
	}
	if (takenBackFrom)
		kLog.log(KorvaneLogCategory::MULTICAST,
			 std::string(" Emergency All-Call takes the sound path back from ") + takenBackFrom);
	// The call it displaced is asked to go (or to wait) whatever becomes
	// of the device work.
	else if (displaced >= 0 || (allCall && current == static_cast<unsigned>(NORM_INTERCOM_PRIORITY)))
		TakeOutputFromCall(displaced);
	if (allCall)
		OrderMarks::Reached(OrderMark::AllCallDecided);

	const unsigned i = static_cast<unsigned>(GetIndexFromPriority(static_cast<int>(priority)));
	const s_multicast_channel_cfg* row = i < g_krv_mc_cfg.size() ? &g_krv_mc_cfg[i] : nullptr;
	const bool played = OnOutput(turn, [&] {
		owner_.QuietForPage();
		// The unit's own device goes first: the all-call took the output
		// back from it, or the unit gave it back and its close is to come.
		CloseHeld();
		// The call the all-call displaced is not heard in its first frame.
		if (displaced >= 0)
			owner_.TakeCallAudioOut(displaced);
		// The outranked audio lets go of the sound card for the page's
		// own sound port. That close is this page's doing: no restart of
		// it.
		if (priority < current) {
			sm_close_snd_dev();
			restart_ = false;
		}
		unsigned fade = policy_.plainFadeMs;
		if (IsAudioDistribution(si)) {
			fade = kLongFadeMs;
			logMcIf(stream == g_secondary_ad_stream.load() ? policy_.secondaryAdText : policy_.primaryAdText);
		} else if (allCall) {
			logMcIf(policy_.allCallText);
		} else if (row && IsOpusChannel(*row)) {
			fade = kLongFadeMs;
			logMcIf(policy_.opusText);
		} else {
			logMcIf(policy_.g722Text);
		}

		PageTakeSoundDevice(port, policy_.sender, policy_.errorPrefix);

		const std::string armFailed = std::string(policy_.errorPrefix) + "pj_timer_heap_schedule failed";
		if (!KrvUtils::ArmSingleOutputCheck(policy_.sender, armFailed.c_str()))
			return;
		DisableLowerPriorityMulticasts(priority + 1);

		const int volume = row ? row->volume : 0;
		owner_.SetPageVolume(volume, fade);
		PageOutputOwner& owner = owner_;
		owner_.PostPageWork([&owner, volume] { owner.PageStarted(volume); });
	});
	if (played && allCall)
		OrderMarks::Reached(OrderMark::AllCallPlaying);
	return 0;
}

void PageOutput::TakeOutputFromCall(int callId)
{
	// The SIP loop may be waiting for this thread's audio: the call side
	// is asked, never waited for. The page has the output from now on;
	// the call's end, when it comes, finds it no longer holds it.
	if (!policy_.holdCallUnderAllCall) {
		krv_call_hangup_all_later();
		return;
	}
	if (!SipLoop::get().post([callId] {
		    if (MediaStream* call = callStream(callId))
			    sm_check("media", "Unable to pause stream",
				     media_stream_pause(call, SM_MEDIA_DIR_ENCODING_DECODING));
	    }))
		sm_log(2, policy_.sender, "Call %d not paused: the SIP loop has stopped", callId);
}

CallTake PageOutput::TakeForCall(int callId, unsigned priority)
{
	// Asked before the decision, which checks that it is still the placed
	// call that holds the output. A placed call's answer is recorded on the
	// SIP thread, which an arriving call's take runs on.
	return Take(callId, priority, OtherCall::Shares, calls_.UnansweredPlacedCall());
}

CallTake PageOutput::TakeForPlacedCall(unsigned priority, unsigned stationUrgency)
{
	return Take(-1, priority, stationUrgency > 0 ? OtherCall::Escalates : OtherCall::Refuses, -1, stationUrgency);
}

CallTake PageOutput::TakeForOnlyCall(int callId, unsigned priority)
{
	return Take(callId, priority, OtherCall::RefusesUntilGivenBack);
}

CallTake PageOutput::Take(int callId, unsigned priority, OtherCall other, int ringing, unsigned urgency)
{
	CallTake take;
	std::unique_lock<std::mutex> lock(mutex_);
	take.playing = g_current_stream.priority;
	if (take.playing < priority) {
		take.verdict = CallTake::Verdict::Busy;
		return take;
	}
	// The unit's own hold is no call: a call takes the output from it.
	const bool callUp = isCallPriority(take.playing) && !hold_.Holds();
	// A call an all-call holds, or hung up and has not seen end, is up too.
	const bool callUnderAllCall = takenFrom_ >= 0 || heldCall_ >= 0;
	const int replaced = Replaced(other, ringing, urgency);
	bool refused = false;
	switch (other) {
	case OtherCall::Shares:
		// A call the unit places keeps the output from the placement on,
		// so that the placement is never left to end a call it no longer
		// holds; only its call that rings gives way.
		refused = callUp && (holderCall_ < 0 || holderCall_ == placedCall_) && replaced < 0;
		break;
	case OtherCall::Refuses:
	case OtherCall::Escalates:
		refused = (callUp || callUnderAllCall) && replaced < 0;
		break;
	case OtherCall::RefusesUntilGivenBack:
		refused = callUp || callUnderAllCall;
		break;
	}
	if (refused) {
		take.verdict = CallTake::Verdict::CallUp;
		take.upChannel = 1;
		return take;
	}
	take.verdict = CallTake::Verdict::Taken;
	take.replaced = replaced;
	if (replaced >= 0) {
		// Its end, when it comes, gives back nothing.
		if (heldCall_ == replaced)
			heldCall_ = -1;
		placedCall_ = -1;
	}
	placedUrgency_ = other == OtherCall::Escalates ? urgency : 0;
	// A call id used again is another call: nothing of the old one's.
	if (takenFrom_ == callId)
		takenFrom_ = -1;
	if (heldCall_ == callId)
		heldCall_ = -1;
	if (endedCall_ == callId)
		endedCall_ = -1;
	if (placedCall_ == callId)
		placedCall_ = -1;
	take.page = g_current_stream.stream_port_name;
	take.turn = turns_.Decide();
	holderCall_ = callId;
	g_current_stream = KorvaneStreamInfo(nullptr, priority);
	if (take.page)
		interrupted_ = take.page;
	// The call's device takes the place of the unit's own, which waits for
	// the call's give-back.
	const bool endsHold = hold_.Holds();
	if (endsHold)
		hold_.Wait();
	// The call keeps the device an earlier call may have left open: that
	// call's wait must not time out inside this one and close it.
	if (policy_.callDeviceWaitPasses != 0) {
		awaitingCall_ = false;
		resumeDue_ = false;
	}
	lock.unlock();
	// The unit's device closes before the call's device work.
	if (endsHold)
		owner_.PostPageWork([this] { CloseHeldIfLetGo(); });
	return take;
}

int PageOutput::Replaced(OtherCall other, int ringing, unsigned urgency) const
{
	if (placedCall_ < 0)
		return -1;
	const unsigned playing = g_current_stream.priority;
	const bool holds = holderCall_ == placedCall_ && isCallPriority(playing);
	switch (other) {
	case OtherCall::Shares:
		// Only one conversation at a time, and an emergency call keeps
		// the output: the unit's own normal call gives way to the
		// server's while it only rings.
		return holds && playing == static_cast<unsigned>(NORM_INTERCOM_PRIORITY) && placedCall_ == ringing
			       ? placedCall_
			       : -1;
	case OtherCall::Escalates:
		return (holds || heldCall_ == placedCall_) && placedUrgency_ > 0 && urgency > placedUrgency_ ? placedCall_
													       : -1;
	default:
		return -1;
	}
}

bool PageOutput::NameCall(uint64_t turn, int callId)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (takenFrom_ == callId)
		takenFrom_ = -1;
	if (heldCall_ == callId)
		heldCall_ = -1;
	if (!turns_.Stands(turn))
		return false;
	holderCall_ = callId;
	placedCall_ = callId;
	return true;
}

bool PageOutput::CancelTake(uint64_t turn)
{
	uint64_t back = 0;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		if (!turns_.Stands(turn) || !isCallPriority(g_current_stream.priority))
			return false;
		const uint64_t left = turns_.Decide();
		holderCall_ = -1;
		if (hold_.Return()) {
			back = left;
			g_current_stream = KorvaneStreamInfo(nullptr, kUnitHoldPriority);
		} else {
			g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
		}
	}
	if (back != 0)
		owner_.PostPageWork([this, back] { HoldReturns(back); });
	return true;
}

void PageOutput::MoveCall(int from, int to)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (holderCall_ == from && isCallPriority(g_current_stream.priority))
		holderCall_ = to;
	if (placedCall_ == from)
		placedCall_ = -1;
	if (heldCall_ == from)
		heldCall_ = to;
}

PageOutput::CallGiveBack PageOutput::GiveBackFromCall(int callId)
{
	CallGiveBack back;
	std::unique_lock<std::mutex> lock(mutex_);
	if (callId < 0)
		return back;
	if (endedCall_ == callId)
		endedCall_ = -1;
	if (placedCall_ == callId)
		placedCall_ = -1;
	if (takenFrom_ == callId) {
		takenFrom_ = -1;
		back.end = CallEnd::TakenFrom;
		return back;
	}
	if (heldCall_ == callId) {
		heldCall_ = -1;
		back.end = CallEnd::Held;
		return back;
	}
	const unsigned priority = g_current_stream.priority;
	if (!isCallPriority(priority) || holderCall_ != callId)
		return back;
	back.end = CallEnd::Left;
	back.priority = priority;
	back.turn = turns_.Decide();
	holderCall_ = -1;
	if (hold_.Return()) {
		back.end = CallEnd::ToUnit;
		g_current_stream = KorvaneStreamInfo(nullptr, kUnitHoldPriority);
		lock.unlock();
		const uint64_t turn = back.turn;
		owner_.PostPageWork([this, turn] { HoldReturns(turn); });
		return back;
	}
	g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
	// The pages wait for the call's device where the policy says so, and
	// only while the call's media still runs on it.
	if (policy_.callDeviceWaitPasses != 0) {
		restart_ = false;
		if (mediaCall_ == callId) {
			awaitingCall_ = true;
			awaitedCall_ = callId;
		} else {
			awaitingCall_ = false;
			resumeDue_ = true;
			lock.unlock();
			ResumeSoon();
		}
	}
	return back;
}

void PageOutput::CallMediaStarted(int callId)
{
	std::lock_guard<std::mutex> lock(mutex_);
	mediaCall_ = callId;
}

void PageOutput::CallMediaEnded(int callId)
{
	{
		std::lock_guard<std::mutex> lock(mutex_);
		if (callId < 0 || mediaCall_ != callId)
			return;
		mediaCall_ = -1;
		if (awaitedCall_ != callId || !EndCallDeviceWait())
			return;
		awaitedCall_ = -1;
		resumeDue_ = true;
	}
	ResumeSoon();
}

void PageOutput::SoundDeviceClosed()
{
	if (!EndCallDeviceWait())
		return;
	resumeDue_ = true;
	ResumeSoon();
}

void PageOutput::ResumeSoon()
{
	owner_.PostPageWork([this] { (void)ResumeIfDue(); });
}

bool PageOutput::CallHolds(int callId) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return callId >= 0 && holderCall_ == callId && isCallPriority(g_current_stream.priority);
}

bool PageOutput::Taken(int callId) const
{
	return callId >= 0 && endedCall_ != callId &&
	       ((holderCall_ == callId && isCallPriority(g_current_stream.priority)) || takenFrom_ == callId ||
		heldCall_ == callId);
}

bool PageOutput::CallTaken(int callId) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return Taken(callId);
}

bool PageOutput::CallSetsUp(int callId) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return callId >= 0 && endedCall_ != callId && holderCall_ == callId &&
	       isCallPriority(g_current_stream.priority);
}

bool PageOutput::CallUp() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return (holderCall_ >= 0 && isCallPriority(g_current_stream.priority)) || takenFrom_ >= 0 || heldCall_ >= 0;
}

bool PageOutput::EndCall(int callId)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (!Taken(callId))
		return false;
	endedCall_ = callId;
	return true;
}

bool PageOutput::StillStands(uint64_t turn) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return turns_.Stands(turn);
}

bool PageOutput::CallIsHeld(int callId) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return callId >= 0 && heldCall_ == callId;
}

bool PageOutput::HoldingCall() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return heldCall_ >= 0;
}

bool PageOutput::OutputTakenFrom(int callId)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (callId < 0 || takenFrom_ != callId)
		return false;
	takenFrom_ = -1;
	return true;
}

void PageOutput::ClearPage()
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (!g_current_stream.stream_port_name.load())
		return;
	turns_.Decide();
	holderCall_ = -1;
	g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
}

int PageOutput::Finished(unsigned channel)
{
	const PageEnd end = DecideEnd(channel, HeldCallCanComeBack());
	// A page the unit's hold interrupted waits for the give-back, which
	// hands the output and the end check back to it.
	if (end.kind == PageEnd::UnitHolds)
		return 0;
	if (policy_.quietEndWhileCallPlays && isCallPriority(end.ended)) {
		if (policy_.callOwnsOutputText)
			LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING, policy_.callOwnsOutputText);
		return 0;
	}
	std::string finished = policy_.finishedText;
	if (policy_.finishedWithPriority)
		finished += std::to_string(end.ended);
	else if (policy_.finishedWithChannel)
		finished += std::to_string(channel);
	kLog.log(KorvaneLogCategory::MULTICAST, finished);
	if (channel != 0)
		return 0;
	if (policy_.reportEndDuringCall)
		sr_report(1, SR_EVENT_PAGE, SR_STATE_TERMINATED);
	switch (end.kind) {
	case PageEnd::CallHolds:
		if (!policy_.holdCallUnderAllCall)
			kLog.log(KorvaneLogCategory::MULTICAST, policy_.callKeepsPortText);
		return 0;
	case PageEnd::HandBack:
		OnOutput(end.turn, [&] { HandBackAfterPage(end.ended); });
		return 0;
	case PageEnd::Left:
		OnOutput(end.turn, [&] { LeaveOutput(end.ended); });
		break;
	case PageEnd::ToUnit:
		// The rows from the all-call's on stay paused for the hold.
		HoldReturns(end.turn);
		break;
	case PageEnd::UnitHolds:
		return 0;
	}
	if (!policy_.reportEndDuringCall)
		sr_report(1, SR_EVENT_PAGE, SR_STATE_TERMINATED);
	return 0;
}

std::optional<int> PageOutput::HeldCallCanComeBack() const
{
	// Asked of the SIP side before the decision, which checks that the call
	// is still the held one.
	int held = -1;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		held = heldCall_;
	}
	if (held < 0)
		return std::nullopt;
	// Answered or still ringing: a call that rings connects its media on
	// the output it holds once it is answered.
	if (!sua_call_is_active(held))
		return std::nullopt;
	return held;
}

PageOutput::PageEnd PageOutput::DecideEnd(unsigned channel, std::optional<int> liveHeldCall)
{
	PageEnd end;
	std::lock_guard<std::mutex> lock(mutex_);
	end.ended = g_current_stream.priority;
	if (hold_.Holds()) {
		end.kind = PageEnd::UnitHolds;
	} else if (channel != 0 || isCallPriority(end.ended)) {
		// Another channel, or the page that ended was taken over by a
		// call: nothing of the output is the page's.
		end.kind = PageEnd::CallHolds;
	} else if (heldCall_ >= 0 && liveHeldCall == heldCall_) {
		end.kind = PageEnd::HandBack;
		end.turn = turns_.Decide();
		holderCall_ = heldCall_;
		heldCall_ = -1;
		g_current_stream = KorvaneStreamInfo(nullptr, NORM_INTERCOM_PRIORITY);
	} else if (hold_.Return()) {
		end.kind = PageEnd::ToUnit;
		end.turn = turns_.Decide();
		holderCall_ = -1;
		heldCall_ = -1;
		g_current_stream = KorvaneStreamInfo(nullptr, kUnitHoldPriority);
	} else {
		end.kind = PageEnd::Left;
		end.turn = turns_.Decide();
		holderCall_ = -1;
		heldCall_ = -1;
		g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
	}
	return end;
}

void PageOutput::HandBackAfterPage(unsigned ended)
{
	EnableHigherPriorityMulticasts(ended + 1);
	kLog.log(KorvaneLogCategory::MULTICAST, policy_.callKeepsPortText);
	if (policy_.handBackPriorityText)
		kLog.log(KorvaneLogCategory::MULTICAST, policy_.handBackPriorityText + std::to_string(NORM_INTERCOM_PRIORITY));
	handBack_ = true;
}

void PageOutput::LeaveOutput(unsigned ended)
{
	if (policy_.lastPriorityText)
		kLog.log(KorvaneLogCategory::MULTICAST, policy_.lastPriorityText + std::to_string(ended));
	owner_.PageEnding();
	EnableHigherPriorityMulticasts(ended + 1);
	if (policy_.keepPortForIncomingCall && g_incoming_intercom_call) {
		kLog.log(KorvaneLogCategory::MULTICAST, policy_.callKeepsPortText);
	} else {
		// Logs its own failure.
		(void)SoundPortDisconnect();
		(void)SoundPortDestroy();
	}
	if (policy_.priorityResetText)
		kLog.log(KorvaneLogCategory::MULTICAST, policy_.priorityResetText + std::to_string(LOWEST_PRIORITY));
	if (audioDisabled_)
		DisableAudio();
	owner_.PageEnded();
}

bool PageOutput::CallHoldsOutput()
{
	return isCallPriority(g_current_stream.priority);
}

bool PageOutput::HandBackCall(int captureDevice, int playbackDevice, const std::function<void()>& level)
{
	uint64_t turn = 0;
	int callId = -1;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		turn = turns_.Latest();
		callId = holderCall_;
	}
	if (callId < 0)
		return false;
	bool back = false;
	OnOutput(turn, [&] {
		if (MediaStream* stream = callStream(callId))
			sm_check("media", "Unable to resume stream",
				 media_stream_resume(stream, SM_MEDIA_DIR_ENCODING_DECODING));
		// The all-call took the sound device; the bridge gets it back.
		back = sm_set_snd_dev(captureDevice, playbackDevice) == SM_SUCCESS;
		if (back && level)
			level();
	});
	return back;
}

bool PageOutput::ServePass()
{
	if (policy_.callDeviceWaitPasses == 0)
		return false;
	if (!awaitingCall_) {
		waitPasses_ = 0;
	} else if (++waitPasses_ >= policy_.callDeviceWaitPasses) {
		// The SIP stack does not always say it closed the device.
		LoggerManager::getInstance()->log(KorvaneLogLevel::INFO,
						  "Wait period timeout....re-evaluating incoming multicast streams");
		// A close reported meanwhile has set the flag itself.
		if (EndCallDeviceWait())
			resumeDue_ = true;
		waitPasses_ = 0;
	}
	return ResumeIfDue();
}

bool PageOutput::ResumeIfDue()
{
	if (!resumeDue_.exchange(false))
		return false;
	if (policy_.resumeText)
		LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, policy_.resumeText);
	// The call's device goes with the sound port; logs its own failure.
	turns_.InOrder([] {
		(void)SoundPortDisconnect();
		(void)SoundPortDestroy();
	});
	EnableHigherPriorityMulticasts(1);
	RestartOnNextPacket();
	return true;
}

PageOutput::Hold PageOutput::HoldPath(const char* holder)
{
	uint64_t turn = 0;
	unsigned interrupted = 0;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		if (hold_.Holds())
			return Hold::Taken;
		holder_ = holder;
		// What has the output keeps it; the unit gets it when that ends.
		const unsigned playing = g_current_stream.priority;
		if (playing == static_cast<unsigned>(E_ALL_CALL_PRIORITY)) {
			hold_.Wait();
			return Hold::AllCall;
		}
		if (isCallPriority(playing)) {
			hold_.Wait();
			return Hold::CallUp;
		}
		hold_.Take();
		if (g_current_stream.stream_port_name.load())
			interrupted = playing;
		// A page a give-back handed the output to may not have connected
		// again yet: it is still the page the hold interrupts.
		heldPage_ = playing == static_cast<unsigned>(LOWEST_PRIORITY) ? 0 : playing;
		turn = turns_.Decide();
		holderCall_ = -1;
		g_current_stream = KorvaneStreamInfo(nullptr, kUnitHoldPriority);
		// The unit's device is the output's now: a wait for a call's
		// device is over, and no resume tears the unit's down.
		awaitingCall_ = false;
		resumeDue_ = false;
		interrupted_ = nullptr;
	}
	if (interrupted != 0)
		kLog.info("Multicast stream priority " + std::to_string(interrupted) + " is shutting down for " +
			  holder);
	OnOutput(turn, [&] {
		// The pages wait paused, so nothing of them is old at the give-back.
		DisableLowerPriorityMulticasts(kUnitHoldPriority);
		// What played lets the device go before the unit's opens; logs its
		// own failure.
		(void)SoundPortDisconnect();
		(void)SoundPortDestroy();
		heldOpen_ = owner_.OpenHeldDevice(0) == SM_SUCCESS;
	});
	return Hold::Taken;
}

bool PageOutput::GiveBackPath()
{
	uint64_t turn = 0;
	unsigned page = 0;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		page = std::exchange(heldPage_, 0);
		// A unit that only waited leaves the output to what has it.
		if (!hold_.GiveBack())
			return false;
		turn = turns_.Decide();
		if (page != 0) {
			// The output goes back to the page the hold interrupted: its
			// next packet connects it again, and if its sender stopped
			// meanwhile, its end check ends it as any page's, counted from
			// here (nothing of it was stamped while it waited).
			g_last_multicast_ts.store(platform::clock().now());
			g_current_stream = KorvaneStreamInfo(nullptr, page);
		} else {
			g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
		}
	}
	OrderMarks::Reached(OrderMark::HeldPathGivenBack);
	// The check stops once the output is free, or fired during the hold.
	if (page != 0) {
		const std::string armFailed = std::string(policy_.errorPrefix) + "pj_timer_heap_schedule failed";
		(void)KrvUtils::ArmSingleOutputCheck(policy_.sender, armFailed.c_str());
	}
	// A page's connect may have closed it already.
	turns_.InOrder([&] { CloseHeld(); });
	// The output is free, unless a page has taken it since.
	OnOutput(turn, [&] { owner_.PageEnded(); });
	// The pages it held play again at their next packet, live.
	if (policy_.resumeText)
		LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, policy_.resumeText);
	ResumeUnheld(kUnitHoldPriority);
	return true;
}

void PageOutput::CloseHeld()
{
	if (!heldOpen_)
		return;
	heldOpen_ = false;
	owner_.CloseHeldDevice(0);
}

bool PageOutput::HoldStands() const
{
	if (!heldOpen_)
		return false;
	std::lock_guard<std::mutex> lock(mutex_);
	return hold_.Holds();
}

void PageOutput::HoldReturns(uint64_t turn)
{
	bool opened = false;
	const bool ran = OnOutput(turn, [&] {
		// What had the output lets the device go first; logs its own
		// failure.
		(void)SoundPortDisconnect();
		(void)SoundPortDestroy();
		opened = heldOpen_ = owner_.OpenHeldDevice(0) == SM_SUCCESS;
	});
	if (ran)
		owner_.HeldPathBack(0, opened);
}

void PageOutput::CloseHeldIfLetGo()
{
	turns_.RunIfDue(
		[&] {
			std::lock_guard<std::mutex> lock(mutex_);
			return heldOpen_ && !hold_.Holds();
		},
		[&] { CloseHeld(); });
}

void PageOutput::ResumeUnheld(unsigned priority)
{
	// In order with the device work of what holds the output, which pauses
	// what it holds off.
	turns_.InOrder([&] {
		unsigned heldOff = 0;
		{
			std::lock_guard<std::mutex> lock(mutex_);
			heldOff = heldOffFrom(g_current_stream.priority);
		}
		if (heldOff == 0)
			EnableHigherPriorityMulticasts(priority);
		else
			EnableMulticastsBelow(priority, heldOff);
	});
}

void PageOutput::MutePages(const std::string& extension, bool onceEach)
{
	kLog.log(KorvaneLogCategory::MULTICAST, "Muting pages for extension " + extension);
	muted_.Mute(kOutputPort, onceEach);
	DisableLowerPriorityMulticasts(1);
}

void PageOutput::UnmutePages(const std::string& extension)
{
	kLog.log(KorvaneLogCategory::MULTICAST, "Unmuting pages for extension " + extension);
	ResumeUnheld(E_ALL_CALL_PRIORITY);
	muted_.Clear();
}

void PageOutput::CountNotifyPass(unsigned timeoutPasses)
{
	if (muted_.CountPass(timeoutPasses))
		ResumeUnheld(E_ALL_CALL_PRIORITY);
}

void PageOutput::DisableAudio()
{
	audioDisabled_ = true;
	kLog.info(" Disabling Audio (this device will only receive emergency all-call pages)");
	DisableOpusMulticasts();
}

void PageOutput::EnableAudio()
{
	kLog.info(" Enabling Audio");
	audioDisabled_ = false;
	ResumeUnheld(NORM_INTERCOM_PRIORITY);
}
