/*
 * Runs the bus manager as a single registered instance and waits on it in slices until events
 * arrive or the time is up. The base is built deferred, and Start follows only after the instance
 * check and registration.
 */
#include "VoIPeventHandler.h"

#include "KorvaneLogger.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

VoIPeventHandler* VoIPeventHandler::sp_Instance = nullptr;

VoIPeventHandler::VoIPeventHandler() : CanFactory(Deferred{})
{
	if (sp_Instance)
		throw std::runtime_error(SecondInstanceText("VoIPeventHandler", this, sp_Instance));
	sp_Instance = this;
	Start();
}

VoIPeventHandler::~VoIPeventHandler()
{
	// Threads stop before the instance pointer is cleared and the base is torn down.
	StopThreads();
	if (sp_Instance == this)
		sp_Instance = nullptr;
}

VoIPeventHandler& VoIPeventHandler::Instance(const std::string& strXMLconfig, bool& bModified)
{
	if (!sp_Instance) {
		// The constructor stores itself in sp_Instance, so the result of new is not kept.
		new VoIPeventHandler();
		CanFactory::Instance(strXMLconfig, bModified);
	}
	return *sp_Instance;
}

CanFactory::EventList VoIPeventHandler::Process(int msTimeout)
{
	EventList result;
	const auto start = std::chrono::steady_clock::now();
	for (;;) {
		const long long elapsed =
		    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
		const long long remaining = msTimeout - elapsed;
		// A timeout of 0 or less returns here, without a pass over the bus.
		if (remaining < 1)
			break;
		long long wait = remaining;
		const time_t next = KorvanePort::GetNextExpiryMsec();
		// With 500 ms left and a port expiry in 120 ms, this waits 120 ms and loops; a negative
		// expiry is ignored.
		if (next >= 0 && next < wait)
			wait = next;
		result = CanFactory::Process(static_cast<int>(wait));
		if (!result.empty()) {
			LoggerManager::getInstance()->log(KorvaneLogLevel::INFO,
			                                  "CAN: VoIPeventHandler::Process got events, exiting early");
			break;
		}
	}
	return result;
}

void VoIPeventHandler::resetCANDevices()
{
	sendEmptyBeaconFrame();
}
