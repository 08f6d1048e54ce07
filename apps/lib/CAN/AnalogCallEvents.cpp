/*
 * Turns a burst of presses on an analog input into port events. The input's terminal number
 * selects the port, privacy mode is ended if it was on, and the press count goes to the port as a
 * call request. Events are appended to the caller's list, the mode change before the call.
 */
#include "AnalogCallEvents.h"

#include "AnalogSwitchInput.h"
#include "KorvaneLogger.h"
#include "LogSink.h"

#include <iostream>

namespace {
const ModuleLog kLog{"CAN"};
}  // namespace

void AppendAnalogCall(CanFactory& bus, const EventInfo& analog, CanFactory::EventList& out, const char* who,
                      bool withLevel)
{
	AnalogSwitchInput* input = analog.acs();
	if (!input) {
		kLog.err() << who << ": analog event has no input" << std::endl;
		return;
	}
	const int terminal = input->GetTerminalId();
	const int clicks = input->GetInputs();
	const std::string where = " terminal=" + std::to_string(terminal) + " clicks=" + std::to_string(clicks);
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, std::string(who) + " ANALOG EVENT" + where);
	bus[static_cast<uint8_t>(terminal)];
	std::shared_ptr<KorvanePort> port = bus.FindPort(static_cast<uint8_t>(terminal));
	if (!port)
		return;
	port_modes_t modes = port->GetModeInfo();
	if (modes.bModePrivacy) {
		modes.bModePrivacy = false;
		port->SetModes(modes);
		// Stays on the list even when the port refuses the call request below, since the mode has
		// changed either way.
		out.emplace_back(EventInfo::EVENT_PORT_MODE, port);
	}
	if (!port->AnalogCallRequest(clicks))
		return;
	std::string line = std::string(who) + " PORT CALL" + where;
	if (withLevel)
		line += " call_level=" + std::to_string(port->GetCallInfo().iCallLevel);
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, line);
	out.emplace_back(EventInfo::EVENT_PORT_CALL, port);
}
