#pragma once
// The CAN station inputs of the one-output units (call switch, privacy,
// volume controller on station port 1), one batch of events per run-loop
// pass. What a unit does with a call request is its own step.
//
// Threads: the run loop only.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class EventInfo;
class KorvanePort;
class VCtrl;

// The CAN side as the station inputs use it: the bus manager's event
// handler, its volume frame, call-switch switch and stored configuration.
class StationBus {
public:
	virtual ~StationBus() = default;
	// Events in the order they came, waiting at most `ms` for the first.
	virtual std::deque<EventInfo> Process(int ms) = 0;
	virtual void SendVolumeFrame(uint8_t position) = 0;
	virtual void SetDcsEnabled(bool enabled) = 0;
	// The bus manager's configuration as the stored XML.
	virtual std::string ConfigXml() = 0;
};

struct StationInputSteps {
	// Station port 1; null: discoveries are not attached.
	KorvanePort* station = nullptr;
	// ENABLE_KR_CTRL_CALLS as the SIP configuration says it now.
	std::function<bool()> dcsEnabled;
	// A new call request (state INITIATED) of `port`; false ends the
	// batch's call handling (a standalone dial request).
	std::function<bool(KorvanePort& port, int& callId)> callRequest;
	// After the call handling ends: the rest of the batch is dropped
	// (true) or its other events and the end-of-batch updates are still
	// served (false).
	bool dropRestAfterCallStop = true;
	// The volume-controller position changed: the output follows it.
	std::function<void(uint8_t position)> volumeChanged;
	// The bus manager's configuration changed: store it.
	std::function<void(const std::string& xml)> storeConfig;
};

// One batch of the bus's events (waits up to `waitMs` for the first).
void ServeStationEvents(StationBus& bus, VCtrl& vctrl, int& callId, int waitMs, const StationInputSteps& steps);

// The first call the SIP stack holds, or -1.
int FirstSipCall();
