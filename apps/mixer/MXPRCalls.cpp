// The mixer amplifier's push-to-talk button (GPIO 19) and its intercom
// calls, which share the single sound port with the pages.
#include "MXPR.h"

#include <cstdlib>

#include "GPIOlineInput.h"
#include "KorvaneCall.h"
#include "KorvaneConfiguration.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "KorvaneUtils.h"
#include "LogSink.h"
#include "MulticastSessions.h"
#include "PTTController.h"
#include "PTTswitch.h"
#include "SipLog.h"
#include "SipUserAgent.h"
#include "StatusReport.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "media/SoundPorts.h"

namespace {

constexpr int kButtonWaitMs = 1000;

const ModuleLog kLog{"mixer"};

}  // namespace

void MXPR::ProcessInputSignals(int& callId)
{
	std::vector<GPIOlineInput*>* pending = PTTswitch::Instance(PTTswitch::kGpioMXPR).Process(kButtonWaitMs);
	const PTTCallType type = pttController_->GetCallType();
	if (standaloneMode_ ? pttController_->GetPTTOutput() == PTT_OUTPUT_NONE : type == PTT_CALL_TYPE_NONE) {
		pending->clear();
		return;
	}
	bool held = false;
	while (PTTswitch::TakeChange(*pending, held)) {
		if (!held) {
			// A release only ends what a press started: it never pages.
			if (type != PTT_CALL_TYPE_ANALOG_OUT) {
				kLog.warning("GPIO:Disconnecting call with call_id " + std::to_string(callId));
				krv_call_hangup_all();
				callId = -1;
			}
			EndPTT();
			continue;
		}
		if (!standaloneMode_ && registrar_.accountVector.empty()) {
			kLog.warning("GPIO:Not Registered - cannot place call");
			continue;
		}
		if (standaloneMode_) {
			HandleStandalonePTT();
			continue;
		}
		StartPTT();
		if (type == PTT_CALL_TYPE_ANALOG_OUT)
			continue;
		const int account = registrar_.accountVector.front();
		const std::string host = extract_ip(configuration_->GetRegURI());
		if (pttController_->PlaceCall(account, &callId, host, configuration_->GetSRTPEnabled()) != 0) {
			pttController_->SetActive(false);
			kLog.warning("GPIO:Failed to call using g_acc_id " + std::to_string(account));
		}
	}
}

void MXPR::EndPTT()
{
	pttController_->SetActive(false);
	if (RouterOutput() != MixerNetSw_NETWORK) {
		SetRouterOutput(MixerNetSw_DEFAULT);
		pages_->ResumeAtNextPass();
	}
}

void MXPR::StartPTT()
{
	kLog.log(KorvaneLogCategory::PTT, "Starting PTT");
	pttController_->SetActive(true);
	pages_->CallDeviceOpened();
	// Logs its own failure.
	(void)SoundPortDisconnect();
	(void)SoundPortDestroy();
	(void)SetupCall();
}

sm_status_t MXPR::SetupCall()
{
	sm_status_t status;
	if (pttController_->IsActive()) {
		kLog.log(KorvaneLogCategory::PTT, "PTT Capture Device set to " + std::to_string(kPttCaptureDevice));
		const PTTSourceToOut source = pttController_->GetPTTSourceToOut();
		const bool analog = source == PTT_SRC_TO_OUT_ANALOG ||
				    pttController_->GetCallType() == PTT_CALL_TYPE_ANALOG_OUT;
		if (analog && pttController_->GetPTTOutput() == PTT_OUTPUT_NONE && source != PTT_SRC_TO_OUT_NETWORK)
			kLog.warning("PTT is not set for NETWORK or ANALOG output");
		else if (analog)
			SetRouterOutput(pttController_->GetPTTOutput() == PTT_OUTPUT_NONE ? MixerNetSw_NETWORK
											   : MixerNetSw_PTT);
		// The bridge has no echo canceller to switch off.
		status = sm_set_snd_dev(kPttCaptureDevice, kDefaultSoundDevice);
	} else {
		LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, "Setting SPEAKER_ONLY for Mixer");
		SetRouterOutput(MixerNetSw_NETWORK);
		status = SM_SUCCESS;
	}
	if (status != SM_SUCCESS)
		sm_perror(kSender, "Error setting snd_dev", status);
	return status;
}

void MXPR::HandleStandalonePTT()
{
	if (pttController_->GetPTTOutput() != PTT_OUTPUT_LINE) {
		kLog.log(KorvaneLogCategory::PTT, "PTT is disabled");
		pttController_->SetActive(false);
		return;
	}
	if (lineInPriority_) {
		kLog.log(KorvaneLogCategory::PTT, "Line/PTT Priority is enabled....setting up PTT audio");
	} else if (RouterOutput() == MixerNetSw_NETWORK) {
		kLog.log(KorvaneLogCategory::PTT, "Line/PTT Priority is disabled and network stream is in progress...ignoring PTT");
		pttController_->SetActive(false);
		return;
	}
	StartPTT();
}

const AmplifierCallPolicy MXPR::kCallPolicy = {
	.sender = kSender,
	.incomingText = "Incoming call",
	.busyText = "  current stream priority ",
	.busyEnd = " - ignoring this call",
	// The mixer connects the audio of every call itself.
	.connectsAudio = false,
	.digitText = nullptr,
	.flagsIncomingCall = false,
};

bool MXPR::AnswersAtOnce(const SipRxData* invite) const
{
	return standaloneMode_ || GetAutoAnswer(invite);
}

CallTake MXPR::TakeForCall(AmplifierCall& call)
{
	call.channel = 1;
	call.output = 1;
	call.paused = 0;
	// The page output decides, in one step with the pages: an emergency
	// all-call that connected since keeps the output, a call up (or yet
	// to give the output back) refuses this one.
	const CallTake take = pages_->TakeForOnlyCall(call.id, static_cast<unsigned>(NORM_INTERCOM_PRIORITY));
	if (!take.Taken())
		return take;
	pages_->OnOutput(take.turn, [this] {
		kLog.log(KorvaneLogCategory::INTERCOM,
			 "  shutdown all multicast priorities over " + std::to_string(NORM_INTERCOM_PRIORITY));
		DisableLowerPriorityMulticasts(NORM_INTERCOM_PRIORITY);
		// The call keeps the device an earlier call may have left open:
		// that call's wait must not time out inside this one and close
		// it.
		pages_->CallDeviceOpened();
	});
	return take;
}

std::optional<AmplifierCall> MXPR::CallOf(int callId) const
{
	if (!pages_->CallTaken(callId))
		return std::nullopt;
	return TheCall(callId);
}

bool MXPR::CallSetsUp(int callId) const
{
	// A call an all-call took the output from sets nothing up.
	return pages_->CallSetsUp(callId);
}

bool MXPR::CallUp() const
{
	return pages_->CallUp();
}

std::optional<AmplifierCall> MXPR::EndCall(int callId)
{
	if (!pages_->EndCall(callId))
		return std::nullopt;
	return TheCall(callId);
}

CallReturn MXPR::GiveBackFromCall(const AmplifierCall& call)
{
	// Only the call that still holds the output frees it: an all-call
	// that hung the call up, or a page that took over, keeps it as it is;
	// else no page of a lower rank would ever play again.
	const PageOutput::CallGiveBack back = pages_->GiveBackFromCall(call.id);
	if (back.end != PageOutput::CallEnd::Left)
		return {};
	return {true, true};
}

AmplifierCall MXPR::TheCall(int callId)
{
	AmplifierCall call;
	call.id = callId;
	call.channel = 1;
	call.port = 1;
	call.output = 1;
	return call;
}

void MXPR::CallTakesOutput(const AmplifierCall& call)
{
	// Nothing of it lands over an all-call that took the output since.
	pages_->OnCallOutput(call.id, [this] {
		if (SetupCall() != SM_SUCCESS)
			kLog.warning("  Failed to set up inbound call");
		SetVolume(std::atoi(configuration_->GetIntercomVolume(1).c_str()), 0);
	});
}

void MXPR::CallLeavesOutput(const AmplifierCall&, const CallReturn& back)
{
	if (back.output)
		LeaveCall();
}

void MXPR::LeaveCall()
{
	SetRouterOutput(MixerNetSw_DEFAULT);
	// The paused pages resume once the device is free. A call that
	// never had media has no stream to destroy: its end starts the
	// wait too, so they resume after it as well.
	WaitForCallSoundDevice();
}

void MXPR::OtherCallEnded(int)
{
	// A page call of the button; a call the owner has taken, or an
	// emergency page, keeps the output.
	PostToRunLoop([this] {
		if (calls_->CallUp() || g_current_stream.priority <= static_cast<unsigned>(E_ALL_CALL_PRIORITY))
			return;
		LeaveCall();
		sr_report(1u, SR_EVENT_INTERCOM, SR_STATE_TERMINATED);
	});
}

void MXPR::CallStateSeen(int callId, const sua_call_info& ci)
{
	kLog.log(KorvaneLogCategory::INTERCOM, "Call State: " + ci.state_text + "   Call ID: " + std::to_string(callId) +
	      "  Priority: " + std::to_string(g_current_stream.priority));
	if (ci.state == SUA_INV_STATE_DISCONNECTED) {
		g_pending_intercom_call = false;
		personality::LogCallDurations(ci);
	} else if (ci.state == SUA_INV_STATE_CONFIRMED) {
		kLog.log(KorvaneLogCategory::INTERCOM, "  Remote Info: " + ci.remote_info);
		kLog.log(KorvaneLogCategory::INTERCOM, "  Local Info: " + ci.local_info);
	}
}

void MXPR::ConnectCallAudio(int slot)
{
	// The caller is heard.
	sm_check("media", "Unable to connect conference ports", sm_conf_connect(slot, 0));
	if (pttController_->IsActive()) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, "-- Mixer PTT (Microphone connected to call)");
		personality::ConnectMicrophone(slot, false);
	} else {
		LoggerManager::getInstance()->log(KorvaneLogLevel::INFO,
						  "-- Mixer incoming call (Microphone not connected to call)");
	}
}

void MXPR::CallMediaActive(int callId, int slot)
{
	// The button's page call is no call the page output holds: its press
	// took the device.
	if (!pages_->CallTaken(callId)) {
		ConnectCallAudio(slot);
		return;
	}
	// A call the output took plays through the bridge the pages play
	// through: its audio joins as device work of its hold on the output,
	// so an emergency all-call that took the output from it since carries
	// no frame of it.
	PostToRunLoop([this, callId, slot] { pages_->OnCallOutput(callId, [&] { ConnectCallAudio(slot); }); });
}

void MXPR::OnRegState(int)
{
	ua_.updateSIPState_ = true;
}

void MXPR::OnStreamDestroyed(int callId, void*, unsigned)
{
	// The pages wait for the call's device from the call's end on (its
	// give-back, LeaveCall), whether it had a stream or not.
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, "Stream destroyed for call id " + std::to_string(callId));
}

void MXPR::WaitForCallSoundDevice()
{
	// A page that took the output from the call (an all-call) keeps it:
	// no wait, no resume that would tear its sound port down.
	if (g_current_stream.priority == static_cast<unsigned>(LOWEST_PRIORITY))
		pages_->AwaitCallDevice();
}

sm_status_t MXPR::OnSoundDevOperation(int operation)
{
	if (operation != 0) {
		pages_->CallDeviceOpened();
		return SM_SUCCESS;
	}
	// Logs its own failure.
	(void)SoundPortDisconnect();
	(void)SoundPortDestroy();
	pages_->CallDeviceClosed();
	return SM_SUCCESS;
}
