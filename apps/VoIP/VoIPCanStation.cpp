/*
 * Probes the CAN bus, builds the event handler and its manager, and then forwards station work to
 * that handler. Open reports a bus that will not open, or an exception while building, as one
 * ERROR line and a null result. An object that Open returns holds a handler, so the other methods
 * use it without a null check.
 */
#include "VoIPCanStation.h"

#include <cstring>
#include <exception>

#include "CanFactory.h"
#include "EventInfo.h"
#include "KorvaneLogger.h"
#include "KorvanePort.h"
#include "VoIPeventHandler.h"
#include "platform/CanSocket.h"

namespace {

void logLevel(KorvaneLogLevel level, const std::string& text)
{
	LoggerManager::getInstance()->log(level, text);
}

const char* stepText(platform::CanOpenError::Step step)
{
	switch (step) {
	case platform::CanOpenError::Socket:
		return "socket";
	case platform::CanOpenError::InterfaceIndex:
		return "interface";
	case platform::CanOpenError::Bind:
		return "bind";
	}
	return "?";
}

}  // namespace

std::unique_ptr<VoIPCanStation> VoIPCanStation::Open(const std::string& xml, bool& modified)
{
	// The manager keeps running on a bus it could not open, silently; ask
	// first, so the unit says why its station inputs are gone.
	platform::CanOpenError err;
	if (!platform::openCanSocket(CanFactory::kInterface, &err)) {
		logLevel(KorvaneLogLevel::ERROR, std::string("CAN: cannot open the CAN bus ") + CanFactory::kInterface +
							 " (" + stepText(err.step) + ": " + std::strerror(err.error) +
							 "); running with no CAN peripheral");
		return nullptr;
	}
	try {
		// Owned by a unique_ptr from the start, so the handler is freed if Instance throws.
		auto handler = std::make_unique<VoIPeventHandler>();
		CanFactory::Instance(xml, modified);
		return std::make_unique<VoIPCanStation>(std::move(handler));
	} catch (const std::exception& e) {
		logLevel(KorvaneLogLevel::ERROR,
			 std::string("CAN: the CAN bus manager could not be made: ") + e.what() +
				 "; running with no CAN peripheral");
		return nullptr;
	}
}

VoIPCanStation::VoIPCanStation(std::unique_ptr<VoIPeventHandler> handler) : handler_(std::move(handler)) {}

VoIPCanStation::~VoIPCanStation() = default;

std::deque<EventInfo> VoIPCanStation::Process(int ms)
{
	// The events are moved one by one into the deque; the emptied list dies on return.
	CanFactory::EventList events = handler_->Process(ms);
	return std::deque<EventInfo>(std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
}

void VoIPCanStation::SendVolumeFrame(uint8_t position)
{
	handler_->sendVolumeFrame(position);
}

void VoIPCanStation::SetDcsEnabled(bool enabled)
{
	handler_->set_dcs_enabled(enabled);
}

std::string VoIPCanStation::ConfigXml()
{
	return handler_->toXML();
}

CanFactory& VoIPCanStation::Manager()
{
	return *handler_;
}

// Returns a plain reference, so the matching shared pointer is kept in ports_ to hold the port
// alive. Only the last entry is compared: repeated calls for one port add nothing, while a
// replaced port is appended and the earlier one stays held for references already given out.
KorvanePort& VoIPCanStation::StationPort()
{
	KorvanePort& port = (*handler_)[kStationPort];
	std::shared_ptr<KorvanePort> held = handler_->FindPort(kStationPort);
	if (held && (ports_.empty() || ports_.back() != held))
		ports_.push_back(held);
	return port;
}
