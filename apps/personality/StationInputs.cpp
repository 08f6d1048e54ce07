/*
 * Takes one batch of CAN events and turns it into attached switches, microphone links on the
 * conference bridge, volume moves and call requests. Events are handled in the order they came.
 * Volume and configuration changes only raise flags in the loop, so a batch with several of them
 * sends at most one volume frame and stores the configuration at most once, after the loop. The
 * caller's callId is shared with the steps and is also overwritten here by mode events.
 */
#include "StationInputs.h"

#include <cstdio>

#include "EventInfo.h"
#include "KorvaneDigitalSwitch.h"
#include "KorvaneLogger.h"
#include "KorvanePort.h"
#include "KorvaneVolumeController.h"
#include "LogSink.h"
#include "SipLayer.h"
#include "VCtrl.h"
#include "media/MediaStack.h"

namespace {

const ModuleLog kLog{"personality"};

constexpr uint8_t kMaxVolumePosition = 8;

const char* onOff(bool on)
{
	return on ? "ON" : "OFF";
}

}  // namespace

int FirstSipCall()
{
	sua_call_id ids[1];
	unsigned count = 1;
	// count goes in as the room in ids and comes back as the number found, so 0 means no call is
	// held.
	if (sua_enum_calls(ids, &count) != SM_SUCCESS || count == 0)
		return -1;
	return ids[0];
}

void ServeStationEvents(StationBus& bus, VCtrl& vctrl, int& callId, int waitMs, const StationInputSteps& steps)
{
	std::deque<EventInfo> events = bus.Process(waitMs);
	bool volumeChanged = false;
	bool configChanged = false;
	bool callsStopped = false;
	const uint8_t oldPosition = vctrl.GetVolumeControllerPosition();

	for (; !events.empty(); events.pop_front()) {
		EventInfo& ev = events.front();
		std::string line = "CAN:Event[" + ev.Source() + "<--" + ev.Type();
		if (ev.tSource == EventInfo::SOURCE_DCS) {
			if (ev.tEvent == EventInfo::EVENT_DCS_DISCOVERED && ev.dcs()) {
				kLog.printf("CAN: found New discovered switch events\n");
				kLog.printf("%s] from DCS %s\n", line.c_str(), ev.dcs()->m_SerialNumber.value().c_str());
				if (steps.station)
					steps.station->AddSwitch(*ev.dcs(), false);
				configChanged = true;
			}
		} else if (ev.tSource == EventInfo::SOURCE_VLCTRL) {
			if (ev.tEvent == EventInfo::EVENT_VLCTRL_DISCOVERED && ev.vlctrl()) {
				kLog.printf("CAN: found New discovered volume controller events\n");
				kLog.printf("%s] from VCTRL %s\n", line.c_str(),
					    ev.vlctrl()->get().m_SerialNumber.value().c_str());
				if (steps.station)
					steps.station->AddSwitch(ev.vlctrl()->get(), false);
				volumeChanged = configChanged = true;
				bus.SetDcsEnabled(steps.dcsEnabled());
			}
		} else if (ev.tSource == EventInfo::SOURCE_PORT && ev.port()) {
			KorvanePort& port = *ev.port();
			const port_modes_t modes = port.GetModeInfo();
			const port_call_t call = port.GetCallInfo();
			kLog.printf("%s] from port %d Modes[Privacy:%s Page Exclusion:%s] Call info[Level:%d State:%d]\n",
				    line.c_str(), port.GetPortNumber(), onOff(modes.bModePrivacy),
				    onOff(modes.bModePageExcl), call.iCallLevel, call.iCallState);
			if (ev.tEvent == EventInfo::EVENT_PORT_MODE) {
				// A connected port without a SIP call leaves callId at -1, whatever the caller had
				// in it, and no conference port is touched.
				if (call.iCallState == KorvanePort::CALL_STATE_CONNECTED && (callId = FirstSipCall()) >= 0) {
					int slot = sua_call_get_conf_port(callId);
					if (modes.bModePrivacy) {
						kLog.log(KorvaneLogCategory::INTERCOM, "  Microphone DISCONNECTED from call " + std::to_string(callId));
						sm_check("media", "Unable to disconnect conference ports",
							 sm_conf_disconnect(0, slot));
					} else {
						kLog.log(KorvaneLogCategory::INTERCOM, "  Microphone CONNECTED to call " + std::to_string(callId));
						sm_check("media", "Unable to connect conference ports",
							 sm_conf_connect(0, slot));
					}
				}
				configChanged = true;
			} else if (ev.tEvent == EventInfo::EVENT_VOLUME_CHANGED) {
				uint8_t level = port.GetVolumeLevel();
				kLog.printf("CAN: found New volume setting: %u\n", unsigned(level));
				// A level of 9 or more is not applied, yet the flag below is raised: the
				// volumeChanged step then runs with the position already held.
				if (level <= kMaxVolumePosition)
					vctrl.SetVolumeControllerPosition(level);
				volumeChanged = true;
			} else if (ev.tEvent == EventInfo::EVENT_PORT_CALL &&
				   call.iCallState == KorvanePort::CALL_STATE_INITIATED && !callsStopped) {
				if (!steps.callRequest(port, callId)) {
					// Returning here also skips the updates after the loop, for changes flagged
					// earlier in this batch too.
					if (steps.dropRestAfterCallStop)
						return;
					// Filters further call requests only; mode, volume and discovery events behind
					// this one are still served.
					callsStopped = true;
				}
			}
		} else if (ev.tSource != EventInfo::SOURCE_ACS) {
			kLog.printf("Can Event source not found\n");
		}
	}

	if (volumeChanged) {
		uint8_t position = vctrl.GetVolumeControllerPosition();
		// Compared over the whole batch: 3 to 5 and back to 3 sends no frame, but the step still
		// runs, with 3.
		if (position != oldPosition)
			bus.SendVolumeFrame(position);
		steps.volumeChanged(position);
	}
	if (configChanged)
		steps.storeConfig(bus.ConfigXml());
}
