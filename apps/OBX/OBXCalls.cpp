// The call button, intercom calls and pages of the call box.
#include "OBX.h"

#include <cstdlib>

#include "GainController.h"
#include "KorvaneCall.h"
#include "KorvaneConfiguration.h"
#include "KorvaneLogger.h"
#include "KorvaneMulticast.h"
#include "KorvaneShared.h"
#include "KorvaneUtils.h"
#include "LogSink.h"
#include "MulticastCheckTimer.h"
#include "MulticastSessions.h"
#include "PageStream.h"
#include "StatusReport.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "media/MediaStream.h"
#include "media/MulticastTable.h"
#include "media/SoundDevice.h"
#include "media/SoundPorts.h"
#include "media/StreamSetup.h"

namespace {

const ModuleLog kLog{"OBX"};

constexpr const char* kSender = "apps/OBX/OBX";

}  // namespace

CallController::eCallType OBX::CallTypeForLevel(unsigned level)
{
	switch (level) {
	case 2:
		return CallController::CALL_TYPE_URGENT;
	case 3:
		return CallController::CALL_TYPE_EMERGENCY;
	default:
		return CallController::CALL_TYPE_NORMAL;
	}
}

// Goes through atoi, so an empty or non-numeric setting gives 0 and not an error.
int OBX::IntercomVolume()
{
	return std::atoi(configuration_->GetIntercomVolume(1).c_str());
}

void OBX::ApplyIntercomVolume(unsigned fadeMs)
{
	const int volume = IntercomVolume();
	gainController_->Adjust(volume, 1, fadeMs);
	SetBaseVolume(volume, 1);
}

// Callers may rely on callId being written only when a paging-server call was placed; on every
// other path, standalone included, it keeps its old value.
void OBX::ProcessInputSignals(int& callId)
{
	if (!callButton_.Step(kButtonWaitMs))
		return;
	if (standaloneMode_) {
		if (!dialExtension_.empty())
			RequestStandaloneCall();
		return;
	}
	kLog.log(KorvaneLogCategory::INTERCOM, "Make Intercom Call to ADMIN");
	// The day level is the starting value and gives way to the night level outside day hours. A
	// night level of 3 makes a press at night an emergency call at priority 1, while a day level
	// of 2 makes an urgent one that still runs at NORM_INTERCOM_PRIORITY.
	unsigned level = configuration_->GetDayCOS(1);
	if (IsDayCOS(configuration_->GetDayStart(), configuration_->GetNightStart())) {
		kLog.log(KorvaneLogCategory::INTERCOM, "  Using DAY COS");
	} else {
		kLog.log(KorvaneLogCategory::INTERCOM, "  Using NIGHT COS");
		level = configuration_->GetNightCOS(1);
	}
	const CallController::eCallType type = CallTypeForLevel(level);
	// Must come before the placing below, whose lambda takes front() of this vector, which is
	// undefined on an empty one.
	if (registrar_.accountVector.empty()) {
		kLog.log(KorvaneLogCategory::INTERCOM, "  No SIP account....no call placed");
		return;
	}
	personality::CallPlacing how;
	how.type = type;
	how.priority = type == CallController::CALL_TYPE_EMERGENCY ? 1 : NORM_INTERCOM_PRIORITY;
	// Logs its own failure.
	how.setupSound = [this](const CallTake& take) { (void)SetupCall(&take); };
	how.applyVolume = [this] { ApplyIntercomVolume(20); };
	const personality::CallPlacement placement = personality::PlaceCall(
		*callController_, *pages_, how, [&](sua_call_id* id, const CallController::Placed& placed) {
			return callController_->PlaceAdminCall(registrar_.accountVector.front(), id, type,
							       configuration_->GetRegURI(),
							       configuration_->GetSRTPEnabled(), 1, placed);
		});
	if (placement.status == SM_SUCCESS)
		callId = placement.id;
}

void OBX::PlaceRequestedCall(const NotifyRunLoop::IntercomCall& call)
{
	// Two blanks here, where the speakers log three.
	personality::LogIntercomRequest(call.extension, call.dial, "  ");
	MakeIntercomCall(call.dial);
}

// Runs at NORM_INTERCOM_PRIORITY whatever the hour: the day and night levels are not consulted
// here.
void OBX::MakeIntercomCall(const std::string& dial)
{
	personality::IntercomCallSteps steps;
	steps.noAccountText = "  No SIP account....no call placed";
	steps.priority = NORM_INTERCOM_PRIORITY;
	// Logs its own failure.
	steps.setupSound = [this](const CallTake& take) { (void)SetupCall(&take); };
	steps.applyVolume = [this] { ApplyIntercomVolume(20); };
	personality::PlaceIntercomCall(*callController_, *pages_, registrar_.accountVector, *configuration_, dial, steps);
}

sm_status_t OBX::SetupCall(const CallTake* take)
{
	kLog.log(KorvaneLogCategory::INTERCOM, "Setting up call");
	// With a call already established the sound device is left as it is, and SM_SUCCESS lets the
	// caller carry on.
	if (callEstablished_) {
		kLog.log(KorvaneLogCategory::INTERCOM, " Call active...bailing out");
		return SM_SUCCESS;
	}
	return personality::SelectCallSoundDevice(kSender, kDefaultSoundDevice, kDefaultSoundDevice, take);
}

void OBX::UpdateVolume()
{
	// Read once, so that the tests below judge one value even if another thread changes the
	// priority meanwhile.
	const unsigned priority = g_current_stream.priority;
	if (priority == static_cast<unsigned>(LOWEST_PRIORITY))
		return;
	// Both priorities a button press can place a call at, 1 for an emergency and
	// NORM_INTERCOM_PRIORITY for the rest, use the intercom volume; other values are looked up as
	// pages.
	if (priority == 1 || priority == static_cast<unsigned>(NORM_INTERCOM_PRIORITY)) {
		ApplyIntercomVolume(0);
		return;
	}
	// A negative index turns into a huge unsigned value, so the one size check refuses it as well
	// as an index past the end.
	const unsigned i = static_cast<unsigned>(GetIndexFromPriority(static_cast<int>(priority)));
	if (i < g_krv_mc_cfg.size())
		gainController_->Adjust(g_krv_mc_cfg[i].volume, 1, 0);
}

void OBX::HandBackIntercomCall()
{
	// The page's sound port leaves the slot; the bridge takes the device
	// back for the call.
	pages_->HandBackCall(kDefaultSoundDevice, kDefaultSoundDevice, [this] { ApplyIntercomVolume(20); });
}

void OBX::OnIncomingCall(sua_acc_id, sua_call_id callId, SipRxData* rdata)
{
	const bool autoAnswer = GetAutoAnswer(rdata);
	// A page the call interrupts is held, not paused.
	const personality::IncomingCallRule rule{"current stream priority", false};
	CallTake take;
	// The output is taken before anything else: a call that does not get it must leave
	// g_current_call_id and the sound device alone.
	if (!personality::TakeIncomingCall(*callController_, *pages_, callId, take, rule))
		return;
	g_current_call_id = callId;
	const bool setUp = personality::SetUpIncomingCall(*pages_, take, callId, rule, [&] {
		// A failure here is only logged; the volume is still set and SetUpIncomingCall is told
		// nothing of it.
		if (SetupCall(&take) != SM_SUCCESS)
			LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING, "  Failed to set up inbound call");
		ApplyIntercomVolume(0);
	});
	// Only a call that is set up gets an answer: 200 picks up at once, for auto-answer or
	// standalone mode, and 180 lets it ring.
	if (!setUp)
		return;
	// A failed answer is logged by the SIP layer, which ends the call.
	(void)sua_call_answer(callId, autoAnswer || standaloneMode_ ? 200 : 180);
}

void OBX::OnCallState(sua_call_id callId, SipEvent*)
{
	sua_call_info ci;
	if (sua_call_get_info(callId, &ci) != SM_SUCCESS)
		return;
	CallStateChanged(callId, ci);
}

void OBX::CallStateChanged(sua_call_id callId, const sua_call_info& ci)
{
	kLog.log(KorvaneLogCategory::INTERCOM, "Call State: " + ci.state_text + "   Call ID: " + std::to_string(callId) +
	      "  Priority: " + std::to_string(g_current_stream.priority.load()));
	if (ci.state == SUA_INV_STATE_DISCONNECTED) {
		// An urgent or emergency press places a new call while the last
		// one may still be up; the end of that earlier call, or of one
		// refused while busy, must not undo the call that replaced it.
		if (!callController_->EndReported(callId)) {
			kLog.log(KorvaneLogCategory::INTERCOM, "  Call " + std::to_string(callId) + " is not the current call - ignored");
			return;
		}
		g_pending_intercom_call = false;
		personality::LogCallDurations(ci);
		callController_->Update(CallController::CALL_TYPE_NONE, CallController::CALL_STATE_NOT_IN_PROGRESS,
					      callId);
		ReportCall(SR_STATE_TERMINATED);
		// A call that held the output lets go of it here; one held under
		// an all-call leaves the output to it.
		const PageOutput::CallGiveBack back = pages_->GiveBackFromCall(callId);
		// Any other end leaves the multicasts as they are. The turn handed to OnOutput is the one
		// this give-back returned.
		if (back.end == PageOutput::CallEnd::Left)
			pages_->OnOutput(back.turn, [] { EnableHigherPriorityMulticasts(NORM_INTERCOM_PRIORITY); });
	} else if (ci.state == SUA_INV_STATE_CONFIRMED) {
		kLog.log(KorvaneLogCategory::INTERCOM, "  Remote Info: " + ci.remote_info);
		kLog.log(KorvaneLogCategory::INTERCOM, "  Local Info: " + ci.local_info);
		// Progress is for calls this unit placed, so a confirmed incoming call skips it.
		if (!callController_->IsIncomingCallInProgress())
			callController_->ProgressCall();
		// Zeroed before the check is switched on, so that cycles counted earlier are not held
		// against this call.
		g_cycles_without_decode = 0;
		g_check_for_decode = 1;
		ReportCall(SR_STATE_IN_PROGRESS);
	}
}

void OBX::OnCallMediaState(sua_call_id callId)
{
	const int slot = personality::ConnectCallAudio(*pages_, callId, nullptr);
	// A negative slot ends the work here, so the microphone and the intercom flag stay untouched.
	if (slot < 0)
		return;
	personality::ConnectMicrophone(slot, true);
	g_incoming_intercom_call = 1;
}

// Clears the flag OnCallMediaState set; with callEstablished_ false the next SetupCall selects the
// sound device again.
void OBX::OnStreamDestroyed(sua_call_id callId, void*, unsigned)
{
	kLog.info("Stream (call id = " + std::to_string(callId) + ") has been destroyed");
	callEstablished_ = false;
	g_incoming_intercom_call = 0;
}

void OBX::OnDTMFdigit(sua_call_id callId, int)
{
	personality::ProgressOnDigit(*callController_, callEstablished_, callId, false);
}

// Designated initializers must keep the order in which PagePolicy declares its fields, or this
// stops compiling.
const PagePolicy OBX::kPagePolicy = {
	.sender = kSender,
	.errorPrefix = "Error: ",
	.primaryAdText = "Incoming Primary Audio Distribution",
	.secondaryAdText = "Incoming Secondary (Station-based) Audio Distribution",
	.allCallText = nullptr,
	.opusText = "Incoming OPUS Multicast",
	.g722Text = "Incoming G722 Multicast",
	.plainFadeMs = 0,
	.restartText = nullptr,
	.holdCallUnderAllCall = true,
	.finishedText = "Multicast finished ",
	.finishedWithChannel = false,
	.quietEndWhileCallPlays = false,
	.reportEndDuringCall = false,
	.lastPriorityText = "  Last priority was ",
	.priorityResetText = " Setting stream priority to ",
	.handBackPriorityText = nullptr,
	.keepPortForIncomingCall = true,
};

// Leaves the base volume alone, unlike SetPageVolume, so the base set last is still there after
// the quiet.
void OBX::QuietForPage()
{
	gainController_->Adjust(-144, 1, 0);
}

void OBX::SetPageVolume(int volume, unsigned fadeMs)
{
	gainController_->Adjust(volume, 1, fadeMs);
	SetBaseVolume(volume, 1);
}
