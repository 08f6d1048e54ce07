// Intercom calls of the network speaker and the server's NOTIFY commands.
// The callbacks run on SIP and media threads; work for the main thread is
// handed over through request flags.
#include "VoIP.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CallController.h"
#include "ExternalRelay.h"
#include "KorvaneCall.h"
#include "KorvaneConfiguration.h"
#include "KorvaneLogger.h"
#include "KorvanePort.h"
#include "KorvaneShared.h"
#include "LogSink.h"
#include "ModuleHandler.h"
#include "NotifyDispatch.h"
#include "ToolWorker.h"
#include "SipMessageModule.h"
#include "MulticastSessions.h"
#include "StatusReport.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "media/MediaStream.h"
#include "media/SoundPorts.h"
#include "platform/Command.h"

namespace {

constexpr unsigned kIntercomPriority = 3;
// A call ending while the current stream has this priority leaves the call request indicator as it
// is.
constexpr unsigned kEmergencyIntercomPriority = 1;
// Far-end speech lies this far above the running average level.
constexpr unsigned kTalkbackMargin = 210;
// The microphone opens on the frame after this many quiet ones, the 51st in a row.
constexpr unsigned kQuietFramesBeforeMic = 50;

const ModuleLog kLog{"VoIP"};

// Mean magnitude of 16-bit samples; no allocation (per-frame path).
unsigned AverageSignal(const MediaFrame* frame)
{
	// A frame shorter than one sample would make n zero and the division below fail.
	if (!frame || !frame->buf || frame->size < 2)
		return 0;
	const auto* s = static_cast<const int16_t*>(frame->buf);
	size_t n = frame->size / 2;
	// Each sample is widened to int before its sign is changed, as -32768 has no positive 16-bit
	// counterpart. Samples 100 and -300 give 400 / 2 = 200.
	uint64_t sum = 0;
	for (size_t i = 0; i < n; ++i)
		sum += static_cast<unsigned>(s[i] < 0 ? -static_cast<int>(s[i]) : s[i]);
	return static_cast<unsigned>(sum / n);
}

}  // namespace

int VoIP::IntercomVolume() const
{
	// Read anew on each call, so a replaced configuration takes effect at once. Empty or
	// non-numeric text gives 0.
	return std::atoi(configuration_->GetIntercomVolume(1).c_str());
}

bool VoIP::StationPrivacy() const
{
	// Loaded once into a local, so the null test and the use see the same pointer. Without a
	// station port there is no privacy.
	KorvanePort* port = stationPort_.load();
	return port && port->GetModeInfo().bModePrivacy;
}

int VoIP::FirstCall()
{
	return FirstSipCall();
}

bool VoIP::AutoAnswer(const SipRxData* rdata) const
{
	// A standalone unit answers each call at once, whatever the INVITE asks for.
	return GetAutoAnswer(rdata) || standaloneMode_;
}

void VoIP::OnIncomingCall(int, int callId, SipRxData* rdata)
{
	const bool autoAnswer = AutoAnswer(rdata);
	const bool monitor = GetStationMonitor(rdata);
	CallTake take;
	const personality::IncomingCallRule rule;
	// A refusal ends the callback before g_current_call_id or the monitor id is touched.
	if (!personality::TakeIncomingCall(*callController_, *pages_, callId, take, rule))
		return;
	// An all-call holds and hands back the call of this id.
	g_current_call_id = callId;
	// The lambda is the speaker's part of the set-up. A failing sound device is just logged there,
	// so the volume is still set and the call can still be answered.
	const bool setUp = personality::SetUpIncomingCall(*pages_, take, callId, rule, [&] {
		if (SetupCall(&take) != SM_SUCCESS)
			kLog.warning("  Failed to set up inbound call");
		const int volume = IntercomVolume();
		SetVolume(volume, 0, true);
		SetBaseVolume(volume, 1);
	});
	if (!setUp)
		return;
	// A failed answer is logged by the SIP layer, which ends the call.
	(void)sua_call_answer(callId, autoAnswer ? 200 : 180);
	// Remembered so that CallStateChanged does not tell the station port that a call connected
	// when it is a monitor call.
	if (monitor)
		stationMonitorCallId_ = callId;
}

void VoIP::OnCallState(int callId, SipEvent*)
{
	sua_call_info info;
	if (sua_call_get_info(callId, &info) != SM_SUCCESS) {
		sm_perror("VoIP", "Error getting call info", SM_EINVAL);
		return;
	}
	CallStateChanged(callId, info);
}

void VoIP::CallStateChanged(int callId, const sua_call_info& info)
{
	// Taken on entry, because giving the output back further down may change the current stream
	// before this value is tested.
	const unsigned priority = g_current_stream.priority.load();
	kLog.log(KorvaneLogCategory::INTERCOM, "Call State: " + info.state_text + "   Call ID: " + std::to_string(callId) +
						     "  Priority: " + std::to_string(priority));
	CallController& cc = *callController_;
	if (info.state == SUA_INV_STATE_DISCONNECTED) {
		// The ended call leaves the list first, so what remains are other calls. With 4 and 7 up,
		// the end of 7 leaves 4 as the current one. A call that was never confirmed is not in the
		// list, and its end removes nothing.
		const std::vector<int> stillUp = EndLiveCall(callId);
		if (!stillUp.empty()) {
			// Another call is still up: the output, relay and report
			// stay its own; the latest of them is the current call.
			const int current = stillUp.back();
			kLog.log(KorvaneLogCategory::INTERCOM, "  Call " + std::to_string(callId) + " ended, call " +
								     std::to_string(current) + " still up");
			// Type and state stay, only the id moves. A controller already following another call
			// is left alone.
			if (cc.GetCallId() == callId || cc.GetCallId() == SUA_INVALID_ID)
				cc.Update(cc.GetCallType(), cc.GetCallState(), current);
			g_current_call_id = current;
			pages_->MoveCall(callId, current);
			// The talkback hook reads this slot for each frame, so it has to follow the call that
			// remains.
			callConfSlot_ = sua_call_get_conf_port(current);
			if (stationMonitorCallId_ == callId)
				stationMonitorCallId_ = -1;
			return;
		}
		// A call that is neither ours nor the monitor's must not end the
		// current one.
		if (callId != stationMonitorCallId_ && !cc.EndReported(callId)) {
			kLog.log(KorvaneLogCategory::INTERCOM,
			       "  Call " + std::to_string(callId) + " is not the current call - ignored");
			return;
		}
		g_pending_intercom_call = false;
		ReportCall(SR_STATE_TERMINATED);
		personality::LogCallDurations(info);
		if (KorvanePort* port = stationPort_.load())
			port->CallDisconnected();
		// The pages the call paused, and the relay, are the call's only
		// while it held the output: an all-call that held it keeps both.
		const PageOutput::CallGiveBack back = pages_->GiveBackFromCall(callId);
		// Uses the turn and priority returned by the give-back, which belong to this call, instead
		// of the current stream's.
		if (back.end == PageOutput::CallEnd::Left)
			pages_->OnOutput(back.turn, [&] {
				EnableHigherPriorityMulticasts(back.priority);
				externalRelay_[0]->Set(0);
			});
		// Has to come before the Update below, which overwrites the outgoing state tested here.
		if (priority != kEmergencyIntercomPriority &&
		    cc.GetCallState() == CallController::CALL_STATE_OUTGOING_IN_PROGRESS)
			ClearCallRequestIndicator();
		cc.Update(CallController::CALL_TYPE_NONE, CallController::CALL_STATE_NOT_IN_PROGRESS, callId);
		callConfSlot_ = -1;
		if (stationMonitorCallId_ == callId) {
			kLog.log(KorvaneLogCategory::INTERCOM, "  Resetting stationMonitorCallId from " +
								     std::to_string(callId) + " to -1");
			stationMonitorCallId_ = -1;
		}
	} else if (info.state == SUA_INV_STATE_CONFIRMED) {
		{
			// The lock covers just the list, so the port, relay and report calls below run without
			// holding it.
			std::lock_guard<std::mutex> lock(liveCallsMutex_);
			// A repeated CONFIRMED report must not enter the call twice. Appending keeps the order
			// of arrival, which lets the disconnect branch take the last entry as the latest call.
			if (std::find(liveCalls_.begin(), liveCalls_.end(), callId) == liveCalls_.end())
				liveCalls_.push_back(callId);
		}
		KorvanePort* port = stationPort_.load();
		if (callId != stationMonitorCallId_ && port)
			port->CallConnected(KorvanePort::CALL_END_LVL_T, KorvanePort::CALL_STATE_CONNECTED);
		externalRelay_[0]->Set(1);
		if (!cc.IsIncomingCallInProgress())
			cc.ProgressCall();
		// The cycle count starts from zero with each confirmed call, so cycles counted earlier are
		// not held against it.
		g_check_for_decode = 1;
		g_cycles_without_decode = 0;
		ReportCall(SR_STATE_IN_PROGRESS);
	}
}

// Returns a copy made under the lock, so the caller can look through it while other threads change
// the list.
std::vector<int> VoIP::EndLiveCall(int callId)
{
	std::lock_guard<std::mutex> lock(liveCallsMutex_);
	liveCalls_.erase(std::remove(liveCalls_.begin(), liveCalls_.end(), callId), liveCalls_.end());
	return liveCalls_;
}

void VoIP::ForgetSipSide()
{
	std::lock_guard<std::mutex> lock(liveCallsMutex_);
	liveCalls_.clear();
}

bool VoIP::OtherCallUp(int callId)
{
	std::lock_guard<std::mutex> lock(liveCallsMutex_);
	// The given id is skipped, so the answer is the same whether or not EndLiveCall has already
	// removed that call.
	return std::any_of(liveCalls_.begin(), liveCalls_.end(), [callId](int id) { return id != callId; });
}

void VoIP::OnCallMediaState(int callId)
{
	const int slot = personality::ConnectCallAudio(*pages_, callId, "VoIP", [this](int) {
		const int volume = IntercomVolume();
		SetBaseVolume(volume, 1);
		UpdateVolume(volume, 0);
	});
	if (slot < 0)
		return;
	// Stored before the privacy test, since talkback needs the slot even when the microphone is
	// not connected now.
	callConfSlot_ = slot;
	if (StationPrivacy())
		kLog.log(KorvaneLogCategory::INTERCOM, "   -- Microphone not connected to call");
	else
		personality::ConnectMicrophone(slot, true);
}

void VoIP::OnDTMFdigit(int callId, int)
{
	// The digit's value is not used; its arrival is what counts. callEstablished_, which
	// OnTalkback waits for, is handed over with the controller.
	personality::ProgressOnDigit(*callController_, callEstablished_, callId, true);
}

void VoIP::OnStreamDestroyed(int callId, void*, unsigned)
{
	kLog.info("Stream (call id = " + std::to_string(callId) + ") has been destroyed");
	// With another call up, its talkback state and slot must survive the end of this stream.
	if (OtherCallUp(callId))
		return;
	callEstablished_ = false;
	callConfSlot_ = -1;
}

sm_status_t VoIP::OnSoundDevOperation(int operation)
{
	// Operation 0 makes the page output restart with its next packet; other operations need
	// nothing here.
	if (operation == 0)
		pages_->RestartOnNextPacket();
	return SM_SUCCESS;
}

void VoIP::OnTalkback(MediaFrame* output, size_t, const MediaFrame*)
{
	// No log here: this runs for every frame.
	if (IsM730() || !callEstablished_)
		return;
	TalkbackStep(AverageSignal(output));
}

// Keeps the microphone, bridge slot 0, off the call while the far end speaks and connects it after
// a run of quiet frames, so the speaker's own sound is not sent back. With an average of 300, a
// level of 510 disconnects it and 509 counts as quiet.
void VoIP::TalkbackStep(unsigned level)
{
	// Called for each frame that gets here, even without a slot, so the average keeps following
	// the signal.
	const unsigned average = GetAvgAmbientSoundLevel(level);
	const int slot = callConfSlot_.load();
	if (level >= average + kTalkbackMargin) {
		// A single loud frame starts the quiet count over.
		g_consecutive_silent_pkts = 0;
		if (micEnable_.load()) {
			if (slot >= 0)
				sm_check("media", "Unable to disconnect conference ports", sm_conf_disconnect(0, slot));
			micEnable_ = false;
		}
		return;
	}
	if (slot < 0)
		return;
	if (++g_consecutive_silent_pkts > kQuietFramesBeforeMic && !micEnable_.load()) {
		if (!StationPrivacy())
			sm_check("media", "Unable to connect conference ports", sm_conf_connect(0, slot));
		// Set under privacy too, although nothing was connected, so this step is not entered again
		// on each following quiet frame.
		micEnable_ = true;
	}
}

sm_status_t VoIP::SetupCall(const CallTake* take)
{
	// An active incoming call keeps its sound device, and the caller is told the set-up succeeded.
	if (IsIncomingCallActive())
		return SM_SUCCESS;
	return personality::SelectCallSoundDevice("VoIP", captureDevice_, playbackDevice_, take);
}

void VoIP::PlaceRequestedCall(const NotifyRunLoop::IntercomCall& call)
{
	personality::LogIntercomRequest(call.extension, call.dial, "   ");
	MakeIntercomCall(call.dial);
}

void VoIP::MakeIntercomCall(const std::string& dial)
{
	// The steps are only filled in here; PlaceIntercomCall receives them together with the
	// controller, pages and accounts. The volume is faded over 20 ms, where an incoming call sets
	// it at once.
	personality::IntercomCallSteps steps;
	steps.priority = kIntercomPriority;
	// Logs its own failure.
	steps.setupSound = [this](const CallTake& take) { (void)SetupCall(&take); };
	steps.applyVolume = [this] {
		const int volume = IntercomVolume();
		SetVolume(volume, 20, true);
		SetBaseVolume(volume, 1);
	};
	personality::PlaceIntercomCall(*callController_, *pages_, registrar_.accountVector, *configuration_, dial, steps);
}

void VoIP::TakeIntercomCallOffHold()
{
	// Reached from the run loop's pass. The volume is set again because the page that held the
	// call may have changed it.
	pages_->HandBackCall(captureDevice_, playbackDevice_, [this] {
		int volume = IntercomVolume();
		SetVolume(volume, 20, true);
		SetBaseVolume(volume, 1);
	});
}

bool VoIP::OnRxMsgHandler(SipRxData* rdata)
{
	using M = ModuleHandler;
	// The message update is served here; other event types go on to the commands shared by
	// one-output units.
	return NotifyDispatch::Handle(rdata, *moduleHandler_, NotifyDispatch::Answer::Final, *this,
				      [this](M::sip_event_type type, SipRxData* r) -> NotifyDispatch::Outcome {
		if (type != M::SIP_EVENT_MESSAGE_UPDATE)
			return NotifyDispatch::OneOutputCommands(type, r, *moduleHandler_);
		// Answered before the slow work.
		ModuleHandler::NotifyResponse(r);
		DisplayUpdateTool().Request();
		return {true, true};
	});
}
