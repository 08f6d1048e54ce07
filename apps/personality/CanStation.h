#pragma once
// A one-output unit's station inputs over the CAN bus manager (its event
// handler `Handler`), and station port 1 that they serve.
//
// Threads: the run loop only.
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "CanFactory.h"
#include "EventInfo.h"
#include "KorvanePort.h"
#include "StationInputs.h"

// Whether the bus opens; when not, the reason is logged. Asked first: the
// manager keeps running silently on a bus it could not open.
bool CanStationBusOpens();
// Logs that the bus manager could not be made (`what`).
void CanStationManagerFailed(const char* what);

template <class Handler>
class CanStation : public StationBus {
public:
	static constexpr uint8_t kStationPort = 1;

	// Opens the bus and makes the bus manager with the stored configuration
	// `xml`; `modified` is set when that configuration should be written
	// back. Null, with the reason logged, when the bus cannot be opened or
	// another bus manager exists.
	static std::unique_ptr<CanStation> Open(const std::string& xml, bool& modified)
	{
		if (!CanStationBusOpens())
			return nullptr;
		try {
			auto handler = std::make_unique<Handler>();
			CanFactory::Instance(xml, modified);
			return std::make_unique<CanStation>(std::move(handler));
		} catch (const std::exception& e) {
			CanStationManagerFailed(e.what());
			return nullptr;
		}
	}

	explicit CanStation(std::unique_ptr<Handler> handler) : handler_(std::move(handler)) {}
	CanStation(const CanStation&) = delete;
	CanStation& operator=(const CanStation&) = delete;

	std::deque<EventInfo> Process(int ms) override
	{
		CanFactory::EventList events = handler_->Process(ms);
		return std::deque<EventInfo>(std::make_move_iterator(events.begin()),
					     std::make_move_iterator(events.end()));
	}
	void SendVolumeFrame(uint8_t position) override { handler_->sendVolumeFrame(position); }
	void SetDcsEnabled(bool enabled) override { handler_->set_dcs_enabled(enabled); }
	std::string ConfigXml() override { return handler_->toXML(); }

	CanFactory& Manager() { return *handler_; }
	// Station port 1 as the manager holds it now; the object stays alive
	// while this adapter lives, even when the manager replaces it.
	KorvanePort& StationPort()
	{
		KorvanePort& port = (*handler_)[kStationPort];
		std::shared_ptr<KorvanePort> held = handler_->FindPort(kStationPort);
		if (held && (ports_.empty() || ports_.back() != held))
			ports_.push_back(held);
		return port;
	}

private:
	std::unique_ptr<Handler> handler_;
	// Every port object handed out: SIP threads may still hold one.
	std::vector<std::shared_ptr<KorvanePort>> ports_;
};
