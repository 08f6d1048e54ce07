// The speaker's station inputs (call switch, privacy, volume controller),
// the call-request indicator, the backup tones and the ambient-noise boost.
// Everything here runs on the main thread, once per RUNNING pass.
#include "VoIP.h"

#include <cstdio>
#include <string>

#include "ANSListener.h"
#include "CallController.h"
#include "EventInfo.h"
#include "GainController.h"
#include "KorvaneCall.h"
#include "KorvaneConfigTools.h"
#include "KorvaneConfiguration.h"
#include "KorvaneDigitalSwitch.h"
#include "KorvaneLogger.h"
#include "KorvanePort.h"
#include "KorvaneShared.h"
#include "KorvaneVolumeController.h"
#include "ModuleHandler.h"
#include "ToneScheduler.h"
#include "VCtrl.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"

namespace {

constexpr uint8_t kMaxVolumePosition = 8;

void logCat(KorvaneLogCategory cat, const std::string& text)
{
	LoggerManager::getInstance()->log(cat, text);
}

void logLevel(KorvaneLogLevel level, const std::string& text)
{
	LoggerManager::getInstance()->log(level, text);
}

const char* onOff(bool on)
{
	return on ? "ON" : "OFF";
}

}  // namespace

void VoIP::AttachStation(VoIPStationBus* bus, KorvanePort* port)
{
	stationBus_ = bus;
	stationPort_ = port;
}

void VoIP::ProcessInputSignals(int& callId)
{
	if (!stationBus_) {
		// No CAN peripheral: the wait alone paces the loop.
		clock().sleepFor(std::chrono::milliseconds(1000));
		return;
	}
	std::deque<EventInfo> events = stationBus_->Process(1000);
	bool volumeChanged = false;
	bool configChanged = false;
	const uint8_t oldPosition = vctrl->GetVolumeControllerPosition();

	while (!events.empty()) {
		EventInfo& ev = events.front();
		std::string line = "CAN:Event[" + ev.Source() + "<--" + ev.Type();
		if (ev.tSource == EventInfo::SOURCE_DCS) {
			if (ev.tEvent == EventInfo::EVENT_DCS_DISCOVERED && ev.dcs()) {
				std::printf("CAN: found New discovered switch events\n");
				std::printf("%s] from DCS %s\n", line.c_str(), ev.dcs()->m_SerialNumber.value().c_str());
				if (KorvanePort* station = stationPort_.load())
					station->AddSwitch(*ev.dcs(), false);
				configChanged = true;
			}
		} else if (ev.tSource == EventInfo::SOURCE_VLCTRL) {
			if (ev.tEvent == EventInfo::EVENT_VLCTRL_DISCOVERED && ev.vlctrl()) {
				std::printf("CAN: found New discovered volume controller events\n");
				std::printf("%s] from VCTRL %s\n", line.c_str(),
					    ev.vlctrl()->get().m_SerialNumber.value().c_str());
				if (KorvanePort* station = stationPort_.load())
					station->AddSwitch(ev.vlctrl()->get(), false);
				volumeChanged = configChanged = true;
				std::string dcs = "TRUE";
				sipConfig.getValue("ENABLE_KR_CTRL_CALLS", dcs);
				dcsEnabled_ = dcs == "TRUE";
				stationBus_->SetDcsEnabled(dcsEnabled_);
			}
		} else if (ev.tSource == EventInfo::SOURCE_PORT && ev.port()) {
			KorvanePort& port = *ev.port();
			const port_modes_t modes = port.GetModeInfo();
			const port_call_t call = port.GetCallInfo();
			std::printf("%s] from port %d Modes[Privacy:%s Page Exclusion:%s] Call info[Level:%d State:%d]\n",
				    line.c_str(), port.GetPortNumber(), onOff(modes.bModePrivacy),
				    onOff(modes.bModePageExcl), call.iCallLevel, call.iCallState);
			if (ev.tEvent == EventInfo::EVENT_PORT_MODE) {
				if (call.iCallState == KorvanePort::CALL_STATE_CONNECTED && (callId = FirstCall()) >= 0) {
					int slot = sua_call_get_conf_port(callId);
					if (modes.bModePrivacy) {
						logCat(KorvaneLogCategory::INTERCOM,
						       "  Microphone DISCONNECTED from call " + std::to_string(callId));
						sm_conf_disconnect(0, slot);
					} else {
						logCat(KorvaneLogCategory::INTERCOM,
						       "  Microphone CONNECTED to call " + std::to_string(callId));
						sm_conf_connect(0, slot);
					}
				}
				configChanged = true;
			} else if (ev.tEvent == EventInfo::EVENT_VOLUME_CHANGED) {
				uint8_t level = port.GetVolumeLevel();
				std::printf("CAN: found New volume setting: %u\n", unsigned(level));
				if (level <= kMaxVolumePosition)
					vctrl->SetVolumeControllerPosition(level);
				volumeChanged = true;
			} else if (ev.tEvent == EventInfo::EVENT_PORT_CALL &&
				   call.iCallState == KorvanePort::CALL_STATE_INITIATED) {
				if (!StationCallRequest(port, callId))
					return;
			}
		} else if (ev.tSource != EventInfo::SOURCE_ACS) {
			std::printf("Can Event source not found\n");
		}
		events.pop_front();
	}

	if (volumeChanged) {
		uint8_t position = vctrl->GetVolumeControllerPosition();
		if (position != oldPosition)
			stationBus_->SendVolumeFrame(position);
		UpdateVolume(GetBaseVolume(1), 0);
		vctrl_fs_write(position);
	}
	if (configChanged) {
		canConfigXml_ = stationBus_->ConfigXml();
		if (!UpdateApplianceConfig(canConfigXml_))
			logLevel(KorvaneLogLevel::ERROR, "CAN: failed to store the CAN configuration");
	}
}

bool VoIP::StationCallRequest(KorvanePort& port, int& callId)
{
	if (standaloneMode_) {
		gMakeIntercomCall = true;
		return false;
	}
	if (registrar_.accountVector.empty()) {
		logLevel(KorvaneLogLevel::WARNING, "CAN:Not Registered - cannot place call");
		port.SetRegistered(false);
		return true;
	}
	// The pass's id is reset every pass; the controller knows the call.
	const int current = callController_->GetCallId();
	if (current >= 0 && sua_call_is_active(current)) {
		logCat(KorvaneLogCategory::INTERCOM, "Call escalation detected....hanging up normal call");
		krv_call_hangup_all();
		callId = -1;
	}
	const int level = port.GetCallInfo().iCallLevel;
	if (level == KorvanePort::CALL_LVL_EMERGENCY)
		logCat(KorvaneLogCategory::INTERCOM, "**EMERGENCY CALL Detected");
	if (callId >= 0 && sua_call_is_active(callId))
		return true;

	personality::StationCallSteps steps;
	steps.setupSound = [this] { SetupCall(); };
	steps.applyVolume = [this] {
		const int volume = IntercomVolume();
		SetVolume(volume, 20, true);
		SetBaseVolume(volume, 1);
	};
	steps.holdable = true;
	steps.endedBeforeRecord = [this](int id) { CallStateChanged(id, CallController::EndedInfo()); };
	const int id = personality::PlaceStationCall(*callController_, registrar_.accountVector.front(), *configuration_,
						     level, port, callEstablished_, steps);
	if (id != SUA_INVALID_ID) {
		callId = id;
		callEstablished_ = true;
	}
	return true;
}

void VoIP::SetCallRequestIndicator()
{
	if (callController_->IsCallPending() || callController_->IsCallInProgress()) {
		logCat(KorvaneLogCategory::INTERCOM, "Call in progress, wait to finish before updating CRI");
		return;
	}
	if (KorvanePort* port = stationPort_.load()) {
		if (moduleHandler_->GetCRIEnable()) {
			logCat(KorvaneLogCategory::INTERCOM, "Enabling CRI");
			port->SetCallRequestIndicator(true);
		} else if (port->SetCallRequestIndicator(false)) {
			logCat(KorvaneLogCategory::INTERCOM, "Disabling CRI");
		}
	}
	moduleHandler_->ClearUpdateCRI();
}

void VoIP::ClearCallRequestIndicator()
{
	personality::ClearCallRequestIndicator(stationPort_.load());
}

void VoIP::HandleScheduledTones()
{
	personality::PlayDueBackupTone(standaloneMode_, *toneScheduler_, ua_.regStatus_,
				       [this](int gain, std::vector<unsigned> ports) { PlayBackupTone(gain, ports); });
}

void VoIP::PlayBackupTone(int gain, std::vector<unsigned>)
{
	SetVolume(gain, 0, false);
	personality::StartBackupTone(*toneScheduler_);
}

void VoIP::HandleANSAdjustment()
{
	if (!ansListener_ || standaloneMode_ || ansListener_->GetNumListeners() == 0 ||
	    !gainController_->IsChannelOpen(1) || GetBaseVolume(0) == 0)
		return;
	personality::AmbientBoostSteps steps;
	steps.baseVolume = [this](unsigned port) { return GetBaseVolume(port); };
	// The port number doubles as the fade time (1 ms on port 1).
	steps.apply = [this](int level, unsigned port) { SetVolume(level, port, true); };
	steps.logCapped = [](const std::string& text) { logCat(KorvaneLogCategory::ANS, text); };
	personality::AdjustForAmbientNoise(*ansListener_, steps);
}
