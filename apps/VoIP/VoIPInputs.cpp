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
#include "LogSink.h"
#include "KorvaneVolumeController.h"
#include "ModuleHandler.h"
#include "ToneScheduler.h"
#include "VCtrl.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"

namespace {

const ModuleLog kLog{"VoIP"};

}  // namespace

// Stores both pointers without taking ownership, so bus and port must outlive their use here. A
// null bus turns ProcessInputSignals into a plain one-second wait.
void VoIP::AttachStation(VoIPStationBus* bus, KorvanePort* port)
{
	stationBus_ = bus;
	stationPort_ = port;
}

// Fills in callbacks and hands them to ServeStationEvents with the bus. The callbacks capture this
// and belong to a local object built anew on each call; callId is passed by reference, so a
// station call can change the caller's value.
void VoIP::ProcessInputSignals(int& callId)
{
	if (!stationBus_) {
		// No CAN peripheral: the wait alone paces the loop.
		RunLoopSleep(std::chrono::milliseconds(1000));
		return;
	}
	StationInputSteps steps;
	steps.station = stationPort_.load();
	// Reads the setting again at each call, so an edit needs no restart. Only the exact text TRUE
	// enables; "true" or "YES" gives false. The answer is also kept in dcsEnabled_.
	steps.dcsEnabled = [this] {
		std::string dcs = "TRUE";
		sipConfig.getValue("ENABLE_KR_CTRL_CALLS", dcs);
		dcsEnabled_ = dcs == "TRUE";
		return dcsEnabled_;
	};
	steps.callRequest = [this](KorvanePort& port, int& id) { return StationCallRequest(port, id); };
	// The level comes from the base volume of port 1, applied with no fade; the position is only
	// passed on to vctrl_fs_write.
	steps.volumeChanged = [this](uint8_t position) {
		UpdateVolume(GetBaseVolume(1), 0);
		vctrl_fs_write(position);
	};
	// The member takes the new XML before the write, so it holds that text even when storing
	// fails.
	steps.storeConfig = [this](const std::string& xml) {
		canConfigXml_ = xml;
		if (!UpdateApplianceConfig(canConfigXml_))
			kLog.error("CAN: failed to store the CAN configuration");
	};
	ServeStationEvents(*stationBus_, *vctrl, callId, 1000, steps);
}

// Supplies the speaker's own actions to PlaceStationCall. The standalone action is set only in
// standalone mode.
bool VoIP::StationCallRequest(KorvanePort& port, int& callId)
{
	personality::StationCallSteps steps;
	if (standaloneMode_)
		steps.standalone = [this] { RequestStandaloneCall(); };
	// Logs its own failure.
	steps.setupSound = [this](const CallTake& take) { (void)SetupCall(&take); };
	// The intercom volume is read once, so output, slider file and base volume of port 1 agree.
	// The output fades over 20 ms.
	steps.applyVolume = [this] {
		int volume = IntercomVolume();
		SetVolume(volume, 20, true);
		SetBaseVolume(volume, 1);
	};
	return personality::PlaceStationCall(*callController_, *pages_, registrar_.accountVector, *configuration_, port, callId,
					     callEstablished_, steps);
}

void VoIP::SetCallRequestIndicator()
{
	personality::ApplyCallRequestIndicator(*callController_, *moduleHandler_, stationPort_.load());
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

// The gain is set before the tone starts, so the tone does not begin at the previous level. The
// slider file is left alone, and the port list is ignored.
void VoIP::PlayBackupTone(int gain, std::vector<unsigned>)
{
	SetVolume(gain, 0, false);
	personality::StartBackupTone(*toneScheduler_);
}

// The listener is tested for null first because the later conditions call it. Standalone mode, no
// listeners, a closed channel 1 or a base volume of 0 at index 0 each skip the adjustment for this
// pass.
void VoIP::HandleANSAdjustment()
{
	if (!ansListener_ || standaloneMode_ || ansListener_->GetNumListeners() == 0 ||
	    !gainController_->IsChannelOpen(1) || GetBaseVolume(0) == 0)
		return;
	personality::AmbientBoostSteps steps;
	steps.baseVolume = [this](unsigned port) { return GetBaseVolume(port); };
	// The port number doubles as the fade time (1 ms on port 1).
	steps.apply = [this](int level, unsigned port) { SetVolume(level, port, true); };
	steps.logCapped = [](const std::string& text) { kLog.log(KorvaneLogCategory::ANS, text); };
	personality::AdjustForAmbientNoise(*ansListener_, steps);
}
