/*
 * Does the part of opening a CAN station that needs no Handler type: CanStation::Open tries the
 * bus here first and gives up when that fails, and it reports an exception from making the manager
 * here too.
 */
#include "CanStation.h"

#include <cstring>

#include "KorvaneLogger.h"
#include "LogSink.h"
#include "platform/CanSocket.h"

namespace {

const ModuleLog kLog{"personality"};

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

bool CanStationBusOpens()
{
	platform::CanOpenError err;
	if (platform::openCanSocket(CanFactory::kInterface, &err))
		return true;
	// err is read only after a failed opening, when it tells the step and its errno.
	kLog.error(std::string("CAN: cannot open the CAN bus ") + CanFactory::kInterface + " (" + stepText(err.step) +
		 ": " + std::strerror(err.error) + "); running with no CAN peripheral");
	return false;
}

void CanStationManagerFailed(const char* what)
{
	kLog.error(std::string("CAN: the CAN bus manager could not be made: ") + what + "; running with no CAN peripheral");
}
