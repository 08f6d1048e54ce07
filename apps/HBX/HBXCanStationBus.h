#pragma once
// The bridge's station input and station ports on the real bus manager
// with its 24 analog call switches (AnalogSwitchBus): station presses
// become call requests in the call-request queue, or check-ins while a
// check-in runs.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "CanFactory.h"
#include "EventQueue.h"
#include "HBX.h"

class HBXanalogSwitchHandler;
template <class Switches>
class AnalogSwitchBus;
using HBXSwitchBus = AnalogSwitchBus<HBXanalogSwitchHandler>;

class HBXCanStationBus : public HBXStationBus {
public:
	struct Hooks {
		// True when the press was taken as a check-in (never asked for an
		// Emergency press).
		std::function<bool(unsigned port, int level, int state)> checkin;
		// The bus manager's configuration after a peripheral was found.
		std::function<void(const std::string& xml)> writeConfig;
		std::function<void(const std::string& line)> print;
		// Waits `ms` while there is no bus manager yet.
		std::function<void(int ms)> sleep;
	};

	// Without a handler the manager is made by the first Load, and goes
	// (its threads joined) with this object.
	explicit HBXCanStationBus(Hooks hooks, HBXSwitchBus* handler = nullptr);
	~HBXCanStationBus() override;

	void Load(const std::string& xml, bool& modified) override;
	void ApplyCallInLevels(unsigned port, unsigned dayCOS, unsigned nightCOS) override;
	void SpeakerOnly(unsigned port, bool& modified) override;
	void AddAnalogSwitch(unsigned port, bool exclusive, bool& modified) override;
	void SetRegistered(unsigned port, bool registered) override;
	void KickOffNonExclusive() override;
	std::string ToXML() override;
	void Process(int ms) override;

	void CallConnected(unsigned port) override;
	void CallDisconnected(unsigned port) override;
	bool EscalatedAndConnected(unsigned port) override;
	bool Privacy(unsigned port) override;
	void Dequeue(unsigned port) override;
	void ClearCallRequestIndicator(unsigned port) override;
	bool QueueHead(StationCall& head) override;
	void BumpActiveCallForEmergency() override;
	void SetCallRequestIndicator(unsigned port, bool on) override;

	// The input step over one batch of events.
	void Offer(CanFactory::EventList events);

private:
	// The station port, never created here; null without one.
	std::shared_ptr<KorvanePort> station(unsigned port) const;
	// Creates the port when absent; null for a number outside 1-64.
	KorvanePort* stationOrNew(unsigned port) const;

	Hooks hooks_;
	std::unique_ptr<EventQueue> queue_;
	// Set once, after the queue: SIP threads may ask before the
	// configuration step made the manager.
	std::atomic<HBXSwitchBus*> handler_{nullptr};
	// The manager Load made.
	bool ownsHandler_ = false;
};
