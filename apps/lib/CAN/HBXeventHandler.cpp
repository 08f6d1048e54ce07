/*
 * Merges bus events and analog call switch events into one batch per Process() call. The
 * constructor registers the object in sp_Instance, which Instance() relies on and the destructor
 * clears.
 */
#include "HBXeventHandler.h"

#include "AnalogCallEvents.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <sys/epoll.h>
#include <unistd.h>

HBXeventHandler* HBXeventHandler::sp_Instance = nullptr;

HBXeventHandler::HBXeventHandler() : CanFactory(), HBXanalogSwitchHandler(3000, 4, 50)
{
	// Thrown before sp_Instance changes, so the first object stays registered; the destructor does
	// not run for the second.
	if (sp_Instance)
		throw std::runtime_error(SecondInstanceText("HBXeventHandler", this, sp_Instance));
	sp_Instance = this;
	// Linux ignores the size, but it must be above 0.
	m_fdEP = epoll_create(2);
	if (m_fdEP >= 0) {
		epoll_event ev{};
		ev.events = EPOLLIN | EPOLLERR;
		ev.data.fd = EpollFd();
		epoll_ctl(m_fdEP, EPOLL_CTL_ADD, EpollFd(), &ev);
	}
}

HBXeventHandler::~HBXeventHandler()
{
	// The threads end first, while the whole object still exists.
	StopThreads();
	if (m_fdEP > 0)
		close(m_fdEP);
	if (sp_Instance == this)
		sp_Instance = nullptr;
	ReleasePorts();
}

HBXeventHandler& HBXeventHandler::Instance(const std::string& strXMLconfig, bool& bModified)
{
	if (!sp_Instance) {
		// The constructor stores the pointer in sp_Instance, so the result of new is not needed
		// here.
		new HBXeventHandler();
		CanFactory::Instance(strXMLconfig, bModified);
	}
	return *sp_Instance;
}

CanFactory::EventList HBXeventHandler::Process(int msTimeout)
{
	EventList result;
	const auto start = std::chrono::steady_clock::now();
	for (;;) {
		const long long elapsed =
		    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
		const long long remaining = msTimeout - elapsed;
		if (remaining < 1)
			break;
		// The shortest of three limits: with 15 ms left and a port expiry in 5 ms, the pass waits
		// 5 ms. A negative expiry does not shorten it.
		long long wait = std::min<long long>(remaining, kPassMs);
		const time_t next = KorvanePort::GetNextExpiryMsec();
		if (next >= 0 && next < wait)
			wait = next;
		EventList bus = CanFactory::Process(static_cast<int>(wait));
		result.insert(result.end(), bus.begin(), bus.end());

		// The bus wait has used up the pass, so the analog inputs are polled without waiting.
		std::vector<EventInfo>* analog = HBXanalogSwitchHandler::Process(0);
		while (!analog->empty()) {
			// Copied, because the erase invalidates the reference from front().
			EventInfo event = analog->front();
			analog->erase(analog->begin());
			AppendAnalogCall(*this, event, result, "HBXeventHandler", true);
		}
		if (!result.empty())
			break;
	}
	return result;
}

StationCall HBXeventHandler::PortCall(const KorvanePort& port)
{
	const port_call_t call = port.GetCallInfo();
	return {port.GetPortNumber(), call.iCallLevel, call.iCallState};
}

StationCall HBXeventHandler::StationPortCall(uint8_t number)
{
	return PortCall((*this)[number]);
}
