// Station input from the CAN bus, ambient-noise boost and backup tones.
#include "LNK25P2.h"

#include <cstdio>

#include "ANSListener.h"
#include "CallController.h"
#include "CanFactory.h"
#include "GainController.h"
#include "KorvaneCall.h"
#include "KorvaneConfigTools.h"
#include "KorvaneConfiguration.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "KorvaneVolumeController.h"
#include "ToneScheduler.h"
#include "VCtrl.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"LNK25P2"};
}  // namespace

// Handles one batch of CAN events. Volume and configuration changes are only noted in the loop and
// carried out once after it, so several events in a batch cost one update. callId is written when
// a port event finds or places a call.
void LNK25P2::ProcessInputSignals(int& callId)
{
	CanFactory* can = CanManager();
	if (!can) {
		// With no CAN manager there are no events to wait for, so this sleep keeps repeated calls
		// from spinning.
		RunLoopSleep(std::chrono::milliseconds(1000));
		return;
	}
	bool updateVolume = false;
	bool updateConfig = false;
	// Taken before the events, so the comparison below sees the net change: a batch that goes from
	// 5 to 6 and back to 5 sends no volume frame.
	const uint8_t positionBefore = vctrl->GetVolumeControllerPosition();
	for (const EventInfo& ev : can->Process(1000)) {
		// Events from other sources only announce new devices, which are added to bus entry 1. The
		// code after this block can therefore count on a port event.
		if (ev.tSource != EventInfo::SOURCE_PORT) {
			if (ev.tEvent == EventInfo::EVENT_DCS_DISCOVERED && ev.dcs()) {
				kLog.printf("CAN: found New discovered switch events\n");
				(*can)[1].AddSwitch(*ev.dcs(), false);
				updateConfig = true;
			} else if (ev.tEvent == EventInfo::EVENT_VLCTRL_DISCOVERED && ev.vlctrl()) {
				kLog.printf("CAN: found New discovered volume controller events\n");
				(*can)[1].AddSwitch(ev.vlctrl()->get(), false);
				updateVolume = true;
				updateConfig = true;
				bool dcs = true;
				// A missing key leaves controller calls enabled; the value is set again so that a
				// failed read can't change it.
				if (!sipConfig.getValue("ENABLE_KR_CTRL_CALLS", dcs))
					dcs = true;
				can->set_dcs_enabled(dcs);
			}
			continue;
		}
		KorvanePort* port = ev.port();
		if (!port)
			continue;
		const port_call_t call = port->GetCallInfo();
		switch (ev.tEvent) {
		case EventInfo::EVENT_PORT_MODE: {
			sua_call_id ids[1];
			// Goes in as the room in ids and comes back as the number of calls found, hence the
			// check for at least one before ids[0] is used.
			unsigned count = 1;
			if (call.iCallState == KorvanePort::CALL_STATE_CONNECTED &&
			    sua_enum_calls(ids, &count) == SM_SUCCESS && count >= 1) {
				callId = ids[0];
				const int conf = sua_call_get_conf_port(ids[0]);
				// Privacy cuts the microphone, not the speaker.
				if (port->GetModeInfo().bModePrivacy)
					sm_check("media", "Unable to disconnect conference ports",
						 sm_conf_disconnect(0, conf));
				else
					sm_check("media", "Unable to connect conference ports",
						 sm_conf_connect(0, conf));
			}
			updateConfig = true;
			break;
		}
		case EventInfo::EVENT_VOLUME_CHANGED:
			kLog.printf("CAN: found New volume setting: %u\n", unsigned(port->GetVolumeLevel()));
			vctrl->SetVolumeControllerPosition(port->GetVolumeLevel());
			updateVolume = true;
			break;
		case EventInfo::EVENT_PORT_CALL:
			// Only the start of a call request places a call; the port's other call states pass
			// without action.
			if (call.iCallState != KorvanePort::CALL_STATE_INITIATED)
				break;
			if (standaloneMode_) {
				// What is still queued in this batch is dropped with it.
				RequestStandaloneCall();
				return;
			}
			// With no account there is nothing to call through, so the port is marked as
			// unregistered and no call is tried.
			if (registrar_.accountVector.empty()) {
				port->SetRegistered(false);
				break;
			}
			PlaceStationCall(*port, callId);
			break;
		default:
			break;
		}
	}
	if (updateVolume) {
		// An ignored step leaves HasChanged() as the last accepted one set
		// it; the controllers need no repeat of what they show.
		if (vctrl->HasChanged() && vctrl->GetVolumeControllerPosition() != positionBefore)
			can->sendVolumeFrame(vctrl->GetVolumeControllerPosition());
		// The base volume stays as it is and is applied again, without a fade, so that the new
		// controller position takes effect.
		UpdateVolume(GetBaseVolume(1), 0);
		vctrl_fs_write(vctrl->GetVolumeControllerPosition());
	}
	if (updateConfig)
		UpdateApplianceConfig(can->toXML());
}

// The station counterpart of MakeIntercomCall. It sets the base volume and also applies it at
// once.
void LNK25P2::PlaceStationCall(KorvanePort& port, int& callId)
{
	personality::StationCallSteps steps;
	steps.setupSound = [this](const CallTake& take) { SetupCall(&take); };
	steps.applyVolume = [this] {
		const int volume = std::atoi(configuration_->GetIntercomVolume(1).c_str());
		SetBaseVolume(volume, 1);
		UpdateVolume(volume, 0);
	};
	steps.volumeOnlyWhenPlaced = true;
	steps.holdable = false;
	steps.establishedWhenPlaced = false;
	steps.showCallStatus = true;
	personality::PlaceStationCall(*callController_, *pages_, registrar_.accountVector, *configuration_, port, callId,
				      callEstablished_, steps);
}

void LNK25P2::ClearCallRequestIndicator()
{
	CanFactory* can = CanManager();
	if (!can)
		return;
	// The pointer from FindPort lives until the end of the statement, so the raw pointer is good
	// for the length of this call but mustn't be kept.
	personality::ClearCallRequestIndicator(can->FindPort(1).get());
}

void LNK25P2::HandleANSAdjustment()
{
	// The listener is tested first because the later conditions use it. The boost also needs a
	// listening port and an open channel 1, and doesn't run in standalone mode.
	if (!ansListener_ || standaloneMode_ || ansListener_->GetListeningPorts().empty() ||
	    !gainController_->IsChannelOpen(1))
		return;
	// A base volume of 0 means silence, which ambient noise must not turn up.
	if (GetBaseVolume(1) == 0)
		return;
	personality::AmbientBoostSteps steps;
	steps.baseVolume = [this](unsigned port) { return GetBaseVolume(port); };
	steps.apply = [this](int level, unsigned port) { gainController_->Adjust(level, port, 50); };
	steps.logCapped = [](const std::string& text) { kLog.info(text); };
	personality::AdjustForAmbientNoise(*ansListener_, steps);
}

void LNK25P2::HandleScheduledTones()
{
	personality::PlayDueBackupTone(standaloneMode_, *toneScheduler_, ua_.regStatus_,
				       [this](int gain, std::vector<unsigned> ports) { PlayBackupTone(gain, ports); });
}

// The port list is ignored, as the tone goes out on channel 1. Gain and base volume are set before
// the tone starts, so it doesn't begin at the level of whatever played before, and a later
// UpdateVolume from the base keeps the tone's level.
void LNK25P2::PlayBackupTone(int gain, std::vector<unsigned>)
{
	gainController_->Adjust(gain, 1, 100);
	SetBaseVolume(gain, 1);
	personality::StartBackupTone(*toneScheduler_);
}
