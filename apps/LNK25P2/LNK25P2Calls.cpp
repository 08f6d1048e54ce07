// Intercom calls, pages and the server's NOTIFY commands of the link speaker.
#include "LNK25P2.h"

#include <cstdio>
#include <mutex>

#include "CallController.h"
#include "CanFactory.h"
#include "GainController.h"
#include "KorvaneCall.h"
#include "KorvaneConfiguration.h"
#include "KorvaneLogger.h"
#include "KorvaneMulticast.h"
#include "KorvaneShared.h"
#include "ModuleHandler.h"
#include "PageMuteList.h"
#include "ToolWorker.h"
#include "MulticastCheckTimer.h"
#include "MulticastSessions.h"
#include "PageStream.h"
#include "SipMessageModule.h"
#include "StatusReport.h"
#include "VCtrl.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "media/MediaStream.h"
#include "media/MulticastTable.h"
#include "media/SoundPorts.h"
#include "media/StreamSetup.h"
#include "platform/Command.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"LNK25P2"};
}  // namespace

namespace {

constexpr const char* kSender = "apps/LNK25P2/lnk25p2";

void logIc(const std::string& text)
{
	kLog.log(KorvaneLogCategory::INTERCOM, text);
}

std::string duration(const sua_duration& d)
{
	return std::to_string(d.sec) + "." + std::to_string(d.msec / 100) + " s";
}

}  // namespace

// Read from the configuration at each call, so a renewed configuration counts at once. std::atoi
// gives 0 for text that doesn't start with a number, which makes the volume 0.
int LNK25P2::IntercomVolume() const
{
	return std::atoi(configuration_->GetIntercomVolume(1).c_str());
}

// Leaves the sound device alone and reports success while an incoming call is active, so a second
// setup can't switch devices under it. OnIncomingCall takes any result other than 0 as a failure
// and refuses the call.
int LNK25P2::SetupCall(const CallTake* take)
{
	if (IsIncomingCallActive())
		return 0;
	return personality::SelectCallSoundDevice(kSender, captureDevice_, playbackDevice_, take);
}

void LNK25P2::PlaceRequestedCall(const NotifyRunLoop::IntercomCall& call)
{
	personality::LogIntercomRequest(call.extension, call.dial, "   ");
	MakeIntercomCall(call.dial);
}

// Only fills in what is particular to this unit and leaves the placing to the shared helper. The
// lambdas fetch the volume when they run, not when the steps are built. Here just the base volume
// is set; PlaceStationCall also applies it with UpdateVolume.
void LNK25P2::MakeIntercomCall(const std::string& dial)
{
	personality::IntercomCallSteps steps;
	steps.noDialText = "No extension to dial....no call placed";
	steps.priority = NORM_INTERCOM_PRIORITY;
	steps.reportInProgress = true;
	steps.setupSound = [this](const CallTake& take) { SetupCall(&take); };
	steps.applyVolume = [this] { SetBaseVolume(IntercomVolume(), 1); };
	personality::PlaceIntercomCall(*callController_, *pages_, registrar_.accountVector, *configuration_, dial, steps);
}

// Works in a fixed order: claim the output for the call, set gain, device and volume, then answer,
// and report last. The two early returns after the claim and the setup send no answer from here.
void LNK25P2::OnIncomingCall(int, int call_id, SipRxData* rdata)
{
	const bool autoAnswer = GetAutoAnswer(rdata);
	const personality::IncomingCallRule rule{"Current Stream Priority", true};
	CallTake take;
	if (!personality::TakeIncomingCall(*callController_, *pages_, call_id, take, rule))
		return;
	// Set only once the call has been taken, so a refused call doesn't displace the id of the
	// current one.
	g_current_call_id = call_id;
	const int volume = IntercomVolume();
	// The setup step returns nothing, so a sound device failure gets out through this flag. That
	// relies on the step running before SetUpIncomingCall returns, as it captures locals by
	// reference.
	bool failed = false;
	const bool setUp = personality::SetUpIncomingCall(*pages_, take, call_id, rule, [&] {
		gainController_->AdjustSync(volume, 1);
		if (SetupCall(&take) != 0) {
			failed = true;
			return;
		}
		SetBaseVolume(volume, 1);
		UpdateVolume(volume, 0);
	});
	if (!setUp)
		return;
	// Kept apart from setUp: here the setup step did run but found no sound device, so the caller
	// is told 486 (busy) and no call in progress is reported.
	if (failed) {
		kLog.warning("  Failed to set up inbound call");
		// A failed answer is logged by the SIP layer, which ends the call.
		(void)sua_call_answer(call_id, 486);
		return;
	}
	// A failed answer is logged by the SIP layer, which ends the call.
	(void)sua_call_answer(call_id, autoAnswer || standaloneMode_ ? 200 : 180);
	// Reached after a 200 as well as after a 180, so an incoming call is reported here and not
	// again on confirmation, where CallStateChanged reports outgoing calls only.
	ReportCall(SR_STATE_IN_PROGRESS);
}

// Without readable call info the state change is dropped, since everything in CallStateChanged is
// decided from it.
void LNK25P2::OnCallState(int call_id, SipEvent*)
{
	sua_call_info ci;
	if (sua_call_get_info(call_id, &ci) != SM_SUCCESS)
		return;
	CallStateChanged(call_id, ci);
}

// A disconnect undoes the call in steps: port, output, report, call state, and last the volume. A
// confirmation marks the port connected and moves the call on. Other states are only logged.
void LNK25P2::CallStateChanged(int call_id, const sua_call_info& ci)
{
	// Copied on entry, so the log line and the later test for priority 1 see the same value,
	// whatever giving back the output does to the stream in between.
	const unsigned priority = g_current_stream.priority;
	logIc("OnCallState Call State: " + ci.state_text + "   Call ID: " + std::to_string(call_id) +
	      "  Priority: " + std::to_string(priority));
	if (ci.state == SUA_INV_STATE_DISCONNECTED) {
		// The end of an earlier call (hung up for an escalation, refused
		// while busy) must not undo the call that replaced it.
		if (!callController_->EndReported(call_id)) {
			logIc("  Call " + std::to_string(call_id) + " is not the current call - ignored");
			return;
		}
		logIc("Call connected for " + duration(ci.connect_duration) + ", total " + duration(ci.total_duration));
		if (CanFactory* can = CanManager())
			if (auto port = can->FindPort(1))
				port->CallDisconnected();
		// An all-call that hung the call up keeps the output as it is.
		const PageOutput::CallGiveBack back = pages_->GiveBackFromCall(call_id);
		// Work that touches the output is done only if the call still held it, and goes through
		// OnOutput with the turn handed out by the give-back. The remaining clean-up runs in
		// either case.
		const bool holdsOutput = back.end == PageOutput::CallEnd::Left;
		if (holdsOutput)
			pages_->OnOutput(back.turn, [&] { EnableHigherPriorityMulticasts(back.priority); });
		ReportCall(SR_STATE_TERMINATED);
		// Has to come before the Update below, which sets the state to not in progress; after it
		// this test could never be true and the indicator would stay as it was.
		if (priority != 1 && callController_->GetCallState() == CallController::CALL_STATE_OUTGOING_IN_PROGRESS)
			ClearCallRequestIndicator();
		callController_->Update(CallController::CALL_TYPE_NONE, CallController::CALL_STATE_NOT_IN_PROGRESS,
					SUA_INVALID_ID);
		callEstablished_ = false;
		g_incoming_intercom_call = 0;
		// The call bookkeeping is finished by now. Going on would put the intercom level over the
		// output that the all-call is using.
		if (!holdsOutput)
			return;
		// The page the call interrupted connects again at its next packet,
		// which closes the call's device.
		pages_->OnOutput(back.turn, [&] {
			const int volume = IntercomVolume();
			gainController_->AdjustSync(volume, 1);
			SetBaseVolume(volume, 1);
		});
	} else if (ci.state == SUA_INV_STATE_CONFIRMED) {
		kLog.printf("\nINV State confirmed\n");
		if (CanFactory* can = CanManager())
			if (auto port = can->FindPort(1))
				port->CallConnected(static_cast<KorvanePort::PORT_CALL_LEVEL_T>(port->GetCallInfo().iCallLevel),
						    KorvanePort::CALL_STATE_CONNECTED);
		// A call the unit placed is in progress once answered (one it took
		// was reported so when it answered it).
		if (callController_->IsCallOutgoing())
			ReportCall(SR_STATE_IN_PROGRESS);
		// An incoming call in progress is left as it is; ProgressCall is for the rest, such as a
		// call this unit placed and that has now been answered.
		if (!callController_->IsIncomingCallInProgress())
			callController_->ProgressCall();
	}
}

// A negative slot means no call audio was connected, so the microphone stays unconnected and the
// incoming call flag isn't set.
void LNK25P2::OnCallMediaState(int call_id)
{
	const int slot = personality::ConnectCallAudio(*pages_, call_id, nullptr, [this](int) {
		const int volume = IntercomVolume();
		SetBaseVolume(volume, 1);
		UpdateVolume(volume, 0);
	});
	if (slot < 0)
		return;
	personality::ConnectMicrophone(slot, false);
	g_incoming_intercom_call = 1;
}

// Any digit will do: its value is dropped, and only the call it came from is passed on.
void LNK25P2::OnDTMFdigit(int call_id, int)
{
	personality::ProgressOnDigit(*callController_, callEstablished_, call_id, true);
}

sm_status_t LNK25P2::OnSoundDevOperation(int operation)
{
	// Whatever let the device go, the page that plays connects again at
	// its next packet (not when its own connect closed it).
	if (operation == 0)
		pages_->RestartOnNextPacket();
	return SM_SUCCESS;
}

// Designated initialisers must follow the order in which PagePolicy declares its fields, so a new
// entry goes in at its declared place, not simply at the end.
const PagePolicy LNK25P2::kPagePolicy = {
	.sender = kSender,
	.errorPrefix = "Error: ",
	.primaryAdText = "Primary Audio Distribution",
	.secondaryAdText = "Secondary (Station-based) Audio Distribution",
	.allCallText = "Emergency All-Call",
	.opusText = "  OPUS Channel - Setting volume to Zone Level with fading on",
	.g722Text = "  G722 Channel - Setting volume to Zone Level",
	.plainFadeMs = 0,
	.restartText = "Communication ended, be sure to restart any comms in progress",
	.holdCallUnderAllCall = false,
	.finishedText = "MulticastFinished: channel = ",
	.finishedWithChannel = true,
	.quietEndWhileCallPlays = true,
	.reportEndDuringCall = true,
	.lastPriorityText = nullptr,
	.priorityResetText = nullptr,
	.handBackPriorityText = nullptr,
	.keepPortForIncomingCall = true,
};

// The base goes first, so the level being faded to and the stored base belong to the same page.
void LNK25P2::SetPageVolume(int volume, unsigned fadeMs)
{
	SetBaseVolume(volume, 1);
	UpdateVolume(volume, static_cast<int>(fadeMs));
}

// Puts gain and base volume back to the intercom level, so the loudness of the page doesn't carry
// over to what plays next.
void LNK25P2::PageEnding()
{
	const int volume = IntercomVolume();
	gainController_->AdjustSync(volume, 1);
	SetBaseVolume(volume, 1);
}

// Counts passes, not time: how long a lapse takes depends on how often this is called.
void LNK25P2::CheckForSIPNotifyTimeout()
{
	pages_->CountNotifyPass(PageMuteList::kLapsePasses);
}

void LNK25P2::BeforeReboot()
{
	gainController_->AdjustSync(IntercomVolume(), 1);
}

// Maps the event type to an action. Both audio distribution events share one handler, both display
// events request the same tool run, and any other type gives back an empty outcome.
bool LNK25P2::HandleNotify(SipRxData& rdata)
{
	using M = ModuleHandler;
	// substr cuts to at most 18 characters and takes a shorter text whole, so no length check is
	// needed.
	kLog.printf("%s\n", rdata.info().substr(0, 18).c_str());
	return NotifyDispatch::Handle(&rdata, *moduleHandler_, NotifyDispatch::Answer::Final, *this,
				      [this](M::sip_event_type type, SipRxData* request) -> NotifyDispatch::Outcome {
		kLog.printf("%s\n", request->rawText().c_str());
		switch (type) {
		case M::SIP_EVENT_START_AUDIO_DISTRIBUTION:
			kLog.info("SIP Event Start Audio Distribution");
			return NotifyDispatch::OneOutputCommands(type, request, *moduleHandler_);
		case M::SIP_EVENT_STOP_AUDIO_DISTRIBUTION:
			kLog.info("SIP Event Stop Audio Distribution");
			return NotifyDispatch::OneOutputCommands(type, request, *moduleHandler_);
		case M::SIP_EVENT_EVENT_TEXT:
		case M::SIP_EVENT_MESSAGE_UPDATE:
			// One run at a time, off the SIP thread: the tool talks to the
			// server.
			DisplayUpdateTool().Request();
			// Says that the request was taken up, not that the tool has finished or succeeded.
			return {true};
		default:
			return {};
		}
	});
}
