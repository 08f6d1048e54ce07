// The mixer amplifier's push-to-talk button (GPIO 19) and its intercom
// calls, which share the single sound port with the pages. A press holds
// the output's sound path through the page output: its microphone device
// (capture device 4 on the output's playback device) opens once the page
// that played has let the device go, every page but an emergency all-call
// waits for the release, and the release gives the path back, closing the
// device, so that the next page opens it at once. An emergency all-call
// takes the path back and a call takes its place; when either ends while
// the button is held, the press has the path again and its microphone
// rejoins the page call.
#include "MXPR.h"

#include <cstdlib>

#include "DeviceFacts.h"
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
			// A press whose page call ended has given everything back.
			if (!pttController_->IsActive())
				continue;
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
			kLog.warning("GPIO:Failed to call using g_acc_id " + std::to_string(account));
			// No page call: the press holds the path for nothing.
			EndPTT();
		} else {
			microphone_.Placed(callId);
		}
	}
}

void MXPR::EndPTT()
{
	pttController_->SetActive(false);
	microphone_.Released();
	// The line output goes back to the mix with the device's close, unless
	// an emergency all-call or a call has the output by then.
	pages_->GiveBackPath();
}

void MXPR::StartPTT()
{
	kLog.log(KorvaneLogCategory::PTT, "Starting PTT");
	pttController_->SetActive(true);
	switch (pages_->HoldPath("push-to-talk")) {
	case PageOutput::Hold::Taken:
	case PageOutput::Hold::NoPath:
		break;
	case PageOutput::Hold::CallUp:
		kLog.log(KorvaneLogCategory::PTT, "Intercom call in progress: no sound device for PTT");
		break;
	case PageOutput::Hold::AllCall:
		kLog.log(KorvaneLogCategory::PTT, "Emergency All-Call in progress: no sound device for PTT");
		break;
	}
	pages_->OnHeldPath([this] { RouteLineOutForPress(); });
}

void MXPR::RouteLineOutForPress()
{
	const PTTSourceToOut source = pttController_->GetPTTSourceToOut();
	const bool analog =
		source == PTT_SRC_TO_OUT_ANALOG || pttController_->GetCallType() == PTT_CALL_TYPE_ANALOG_OUT;
	if (analog && pttController_->GetPTTOutput() == PTT_OUTPUT_NONE && source != PTT_SRC_TO_OUT_NETWORK)
		kLog.warning("PTT is not set for NETWORK or ANALOG output");
	else if (analog)
		SetRouterOutput(pttController_->GetPTTOutput() == PTT_OUTPUT_NONE ? MixerNetSw_NETWORK : MixerNetSw_PTT);
}

sm_status_t MXPR::OpenHeldDevice(unsigned)
{
	kLog.log(KorvaneLogCategory::PTT, "PTT Capture Device set to " + std::to_string(kPttCaptureDevice));
	// The output's own device, which the pages open too; the bridge has no
	// echo canceller to switch off.
	const sm_status_t status = sm_set_snd_dev(kPttCaptureDevice, DeviceFacts::Of(g_device_type).playbackDevice);
	if (status != SM_SUCCESS)
		sm_perror(kSender, "Error setting snd_dev", status);
	return status;
}

void MXPR::CloseHeldDevice(unsigned)
{
	// The page call's audio goes with the device: an emergency all-call
	// that took the path carries none of it.
	if (const int slot = microphone_.Slot(); slot >= 0) {
		(void)sm_conf_disconnect(slot, 0);
		(void)sm_conf_disconnect(0, slot);
	}
	sm_close_snd_dev();
}

void MXPR::HeldPathBack(unsigned, bool opened)
{
	pages_->OnHeldPath([this] { RouteLineOutForPress(); });
	microphone_.PathBack(opened);
}

sm_status_t MXPR::SetupCall()
{
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, "Setting SPEAKER_ONLY for Mixer");
	SetRouterOutput(MixerNetSw_NETWORK);
	return SM_SUCCESS;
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
	pages_->OnOutput(take.turn, [] {
		kLog.log(KorvaneLogCategory::INTERCOM,
			 "  shutdown all multicast priorities over " + std::to_string(NORM_INTERCOM_PRIORITY));
		DisableLowerPriorityMulticasts(NORM_INTERCOM_PRIORITY);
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
	// else no page of a lower rank would ever play again. An output that
	// goes back to the press is the press's.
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
	// The paused pages resume once the call's device is free: the page
	// output's wait, from its give-back on.
	if (back.output)
		SetRouterOutput(MixerNetSw_DEFAULT);
}

void MXPR::OtherCallEnded(int callId)
{
	// A page call of the button: the press's hold on the output ends with
	// its release, or with its page call while the button is held.
	PostToRunLoop([this, callId] {
		if (microphone_.CallEnded(callId))
			EndPTT();
		if (calls_->CallUp() || g_current_stream.priority <= static_cast<unsigned>(E_ALL_CALL_PRIORITY))
			return;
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

void MXPR::ConnectCallAudio(int callId, int slot)
{
	// The caller is heard.
	sm_check("media", "Unable to connect conference ports", sm_conf_connect(slot, 0));
	bridgedSlot_ = slot;
	bridgedCall_ = callId;
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO,
					  "-- Mixer incoming call (Microphone not connected to call)");
}

void MXPR::JoinPressCall(int slot)
{
	sm_check("media", "Unable to connect conference ports", sm_conf_connect(slot, 0));
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, "-- Mixer PTT (Microphone connected to call)");
	personality::ConnectMicrophone(slot, false);
}

void MXPR::TakeCallAudioOut(int callId)
{
	if (bridgedCall_ != callId)
		return;
	if (const int slot = bridgedSlot_.exchange(-1); slot >= 0)
		(void)sm_conf_disconnect(slot, 0);
	bridgedCall_ = -1;
}

void MXPR::CallMediaActive(int callId, int slot)
{
	// The button's page call is no call the page output holds: it joins
	// the device its press holds, as device work of that hold.
	if (!pages_->CallTaken(callId)) {
		PostToRunLoop([this, callId, slot] { microphone_.MediaUp(callId, slot); });
		return;
	}
	// A call the output took plays through the bridge the pages play
	// through: its audio joins as device work of its hold on the output,
	// so an emergency all-call that took the output from it since carries
	// no frame of it. The pages wait for its media's end after its
	// give-back.
	pages_->CallMediaStarted(callId);
	PostToRunLoop([this, callId, slot] { pages_->OnCallOutput(callId, [&] { ConnectCallAudio(callId, slot); }); });
}

void MXPR::OnRegState(int)
{
	ua_.updateSIPState_ = true;
}

void MXPR::OnStreamDestroyed(int callId, void*, unsigned)
{
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, "Stream destroyed for call id " + std::to_string(callId));
	// The call no longer plays on the device: pages that wait after its
	// give-back play again at once.
	pages_->CallMediaEnded(callId);
}

sm_status_t MXPR::OnSoundDevOperation(int operation)
{
	if (operation != 0) {
		pages_->SoundDeviceOpened();
		return SM_SUCCESS;
	}
	// Logs its own failure.
	(void)SoundPortDisconnect();
	(void)SoundPortDestroy();
	pages_->SoundDeviceClosed();
	return SM_SUCCESS;
}
