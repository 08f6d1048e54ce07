// Push-to-talk and intercom calls of the network amplifier. The input step
// and the requested call run on the run loop; the call callbacks on SIP
// threads, which hand run-loop work over through PostToRunLoop.
#include "ZR.h"

#include <cstdio>
#include <string>
#include <vector>

#include "CallController.h"
#include "ExternalRelay.h"
#include "GPIOlineInput.h"
#include "KorvaneCall.h"
#include "KorvaneConfigTools.h"
#include "KorvaneConfiguration.h"
#include "KorvanePort.h"
#include "ModuleHandler.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "MulticastSessions.h"
#include "PTTController.h"
#include "PTTswitch.h"
#include "StatusReport.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"zrXX"};
}  // namespace

namespace {

constexpr const char* kSender = "apps/zrXX/zr";
constexpr unsigned kIntercomPriority = 3;

}  // namespace

void ZR::ProcessInputSignals(int& callId)
{
	const ePortType type = portType_.load();
	if (type == PORT_TYPE_PTT_MICROPHONE) {
		ProcessPushToTalk(callId);
		return;
	}
	if (!canStation_) {
		// No CAN peripheral: the wait alone paces the loop.
		RunLoopSleep(std::chrono::milliseconds(kInputWaitMs));
		return;
	}
	if (type == PORT_TYPE_SPEAKER_ONLY) {
		// A plain speaker has no station: its events are dropped.
		canStation_->Process(kInputWaitMs);
		return;
	}
	StationInputSteps steps;
	steps.station = StationPort();
	steps.dcsEnabled = [this] {
		std::string dcs = "TRUE";
		sipConfig.getValue("ENABLE_KR_CTRL_CALLS", dcs);
		return dcs == "TRUE";
	};
	steps.callRequest = [this](KorvanePort& port, int& id) { return StationCallRequest(port, id); };
	// A standalone request ends only the batch's calls: its volume and
	// discovery events are still served.
	steps.dropRestAfterCallStop = false;
	steps.volumeChanged = [this](uint8_t position) {
		UpdateVolume(GetBaseVolume(1), 0);
		vctrl_fs_write(position);
	};
	steps.storeConfig = [](const std::string& xml) {
		if (!UpdateApplianceConfig(xml))
			LoggerManager::getInstance()->log(KorvaneLogLevel::ERROR, "CAN: failed to store the CAN configuration");
	};
	ServeStationEvents(*canStation_, *vctrl, callId, kInputWaitMs, steps);
}

bool ZR::StationCallRequest(KorvanePort& port, int& callId)
{
	personality::StationCallSteps steps;
	if (standaloneMode_)
		steps.standalone = [this] { RequestStandaloneCall(); };
	steps.setupSound = [this](const CallTake& take) {
		SetupCall(&take);
		SetBaseVolume(IntercomVolume(), 1);
	};
	steps.applyVolume = [this] { UpdateVolume(IntercomVolume(), 0); };
	return personality::PlaceStationCall(*callController_, *pages_, registrar_.accountVector, *configuration_, port, callId,
					     callEstablished_, steps);
}

void ZR::HandleCRI()
{
	if (moduleHandler_->GetUpdateCRI())
		personality::ApplyCallRequestIndicator(*callController_, *moduleHandler_, StationPort());
}

void ZR::ProcessPushToTalk(int& callId)
{
	std::vector<GPIOlineInput*>* inputs = PTTswitch::Instance(PTTswitch::kGpioZR).Process(kInputWaitMs);
	while (!inputs->empty()) {
		GPIOlineInput& button = *inputs->front();
		inputs->erase(inputs->begin());
		const bool held = button.IsHeld();
		kLog.printf("GPIO:Input on terminal %d GPIO %u was activated and the button is %s\n",
			    button.GetTerminalId(), button.GetGPIOId(), held ? "DN" : "UP");
		std::fflush(stdout);
		if (!held) {
			kLog.log(KorvaneLogCategory::PTT, "  GPIO:Disconnecting call with ID " + std::to_string(callId));
			krv_call_hangup_all();
			callId = -1;
			microphone_.PushToTalk().SetActive(false);
			// A release only ends the page, however short the press was.
			continue;
		}
		if (registrar_.accountVector.empty()) {
			kLog.warning("  GPIO:Not Registered - cannot place call ");
			continue;
		}
		microphone_.PushToTalk().SetActive(true);
		SetupCall();
		const int status = microphone_.PushToTalk().PlaceCall(registrar_.accountVector.front(), &callId,
								      configuration_->GetAccountURI(),
								      configuration_->GetSRTPEnabled());
		if (status != 0) {
			microphone_.PushToTalk().SetActive(false);
			kLog.warning("  GPIO:Failed to call with status " + std::to_string(status));
		} else {
			// The page call is no call the controller records; its end
			// still ends a call.
			pttCallId_ = callId;
		}
	}
}

sm_status_t ZR::SetupCall(const CallTake* take)
{
	// The mixer is opened on the run loop, not the SIP thread.
	PostToRunLoop([this, gain = microphone_.Gain()] { ApplyTalkbackGain(gain); });
	return personality::SelectCallSoundDevice(kSender, intercomDevice_, intercomDevice_, take);
}

void ZR::PlaceRequestedCall(const NotifyRunLoop::IntercomCall& call)
{
	personality::LogIntercomRequest(call.extension, call.dial, "   ");
	MakeIntercomCall(call.dial);
}

void ZR::MakeIntercomCall(const std::string& dial)
{
	const ePortType type = portType_.load();
	if (type == PORT_TYPE_PTT_MICROPHONE || type == PORT_TYPE_AMBIENT_NOISE_SENSOR)
		return;
	personality::IntercomCallSteps steps;
	// With SIP off or before registration there is no account to call from.
	steps.noAccountText = "  Not Registered - cannot place intercom call";
	steps.priority = kIntercomPriority;
	steps.reportInProgress = true;
	steps.setupSound = [this](const CallTake& take) { SetupCall(&take); };
	steps.applyVolume = [this] { UpdateVolume(IntercomVolume(), 0); };
	const personality::CallPlacement placement = personality::PlaceIntercomCall(
		*callController_, *pages_, registrar_.accountVector, *configuration_, dial, steps);
	if (placement.status == SM_SUCCESS || placement.callUp)
		callEstablished_ = true;
}

void ZR::OnIncomingCall(int, int callId, SipRxData* rdata)
{
	const bool autoAnswer = GetAutoAnswer(rdata) || standaloneMode_;
	const personality::IncomingCallRule rule;
	CallTake take;
	if (!personality::TakeIncomingCall(*callController_, *pages_, callId, take, rule))
		return;
	callController_->SetStationMonitor(GetStationMonitor(rdata));
	const bool setUp = personality::SetUpIncomingCall(*pages_, take, callId, rule, [&] {
		if (SetupCall(&take) != SM_SUCCESS)
			kLog.printf("Failed to set up inbound call\n");
		SetBaseVolume(IntercomVolume(), 1);
		UpdateVolume(GetBaseVolume(1), 0);
	});
	if (!setUp)
		return;
	// The SIP layer logs a failed answer and ends the call.
	(void)sua_call_answer(callId, autoAnswer ? 200 : 180);
}

void ZR::CallConfirmed(const sua_call_info& info)
{
	// A monitoring station listens in: its call switch shows no call.
	KorvanePort* port = StationPort();
	if (port && !callController_->IsStationMonitor())
		port->CallConnected(KorvanePort::CALL_END_LVL_T, KorvanePort::CALL_STATE_CONNECTED);
	ConfirmCall();
	ReportCall(SR_STATE_IN_PROGRESS);
	// The only step that feeds a push-to-talk page: its media state
	// connects nothing.
	if (port && port->GetModeInfo().bModePrivacy)
		kLog.log(KorvaneLogCategory::INTERCOM, "   -- Microphone not connected to call");
	else
		personality::ConnectMicrophone(info.conf_slot, true);
}

bool ZR::EndsPageCall(int callId)
{
	// The page call is no call the controller records; its end still
	// ends a call.
	return pttCallId_.compare_exchange_strong(callId, -1);
}

void ZR::EndCallOutput(const sua_call_info&, unsigned priority)
{
	Mute(1);
	kLog.log(KorvaneLogCategory::INTERCOM, "Finishing call with priority " + std::to_string(priority));
}

void ZR::ResumeAfterCall(uint64_t turn)
{
	// The page the call interrupted comes back at its next packet, two
	// passes on, once the call's sound device is gone; nothing of it once
	// a page or call has taken the output since.
	PostToRunLoop([this, turn] {
		const auto resume = [this] {
			externalRelay_->Set(0);
			Defer(2, [this] {
				kLog.log(KorvaneLogCategory::INTERCOM, "Deferred resume after hangup");
				pages_->RestartOnNextPacket();
			});
		};
		if (turn == 0)
			resume();
		else
			pages_->OnOutput(turn, resume);
	});
}

void ZR::OnCallMediaState(int callId)
{
	if (portType_.load() == PORT_TYPE_PTT_MICROPHONE)
		return;
	const int slot = personality::ConnectCallAudio(*pages_, callId, kSender, [this](int) {
		SetBaseVolume(IntercomVolume(), 1);
		UpdateVolume(IntercomVolume(), 0);
	});
	if (slot < 0)
		return;
	KorvanePort* port = StationPort();
	if (port && port->GetModeInfo().bModePrivacy)
		kLog.log(KorvaneLogCategory::INTERCOM, "   -- Microphone not connected to call");
	else
		personality::ConnectMicrophone(slot, true);
}

void ZR::ResetIntercomDevice()
{
	const int callId = callController_->GetCallId();
	if (callId < 0)
		return;
	// Each step is device work of the call's hold on the output, in order
	// with the pages': an emergency all-call that takes the output between
	// two steps has the device from then on, and nothing of the call is
	// opened or connected again over it. The waits are outside the steps,
	// so a page's connect never waits for them.
	const auto step = [&](auto&& work) { return pages_->OnCallOutput(callId, work); };
	const int slot = sua_call_get_conf_port(callId);
	const bool closed = step([&] {
		kLog.warning("Underflow threshold detected, resetting intercom for call " + std::to_string(callId));
		sm_check("media", "Unable to disconnect conference ports", sm_conf_disconnect(0, slot));
		sm_check("media", "Unable to disconnect conference ports", sm_conf_disconnect(slot, 0));
		sm_check("media", "Error setting null snd_dev", sm_set_null_snd_dev());
	});
	// A call that no longer holds the output keeps the count for its next
	// call, as a unit with no call does.
	if (!closed)
		return;
	clock().sleepFor(std::chrono::milliseconds(100));
	const bool opened = step([&] {
		sm_check("media", "Error setting snd_dev", sm_set_snd_dev(intercomDevice_, intercomDevice_));
	});
	if (opened) {
		clock().sleepFor(std::chrono::milliseconds(100));
		step([&] {
			sm_check("media", "Unable to connect conference ports", sm_conf_connect(slot, 0));
			sm_check("media", "Unable to connect conference ports", sm_conf_connect(0, slot));
		});
	}
	g_num_underflows = 0;
}

sm_status_t ZR::OnSoundDevOperation(int operation)
{
	if (operation == 0)
		g_talkback_bail = 0;
	return SM_SUCCESS;
}
