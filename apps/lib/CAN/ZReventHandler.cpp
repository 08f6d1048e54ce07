/*
 * Merges CAN bus events and analog call switch events into one list. Each pass of Process waits on
 * the bus first, then polls the analog side without waiting. Passes repeat until something arrives
 * or the time is up. As with the bus manager itself, there is one registered instance, which the
 * constructor sets and the destructor clears.
 */
#include "ZReventHandler.h"

#include "AnalogCallEvents.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <sys/epoll.h>
#include <unistd.h>

ZReventHandler* ZReventHandler::sp_Instance = nullptr;

ZReventHandler::ZReventHandler() : CanFactory(), ZRanalogSwitchHandler(3000, 4, 50)
{
	if (sp_Instance)
		throw std::runtime_error(SecondInstanceText("ZReventHandler", this, sp_Instance));
	sp_Instance = this;
	m_fdEP = epoll_create(2);
	if (m_fdEP >= 0) {
		epoll_event ev{};
		ev.events = EPOLLIN | EPOLLERR;
		// The bus manager's own epoll descriptor is nested in this one, so it turns readable when
		// the bus has something.
		ev.data.fd = EpollFd();
		epoll_ctl(m_fdEP, EPOLL_CTL_ADD, EpollFd(), &ev);
	}
}

ZReventHandler::~ZReventHandler()
{
	StopThreads();
	if (m_fdEP > 0)
		close(m_fdEP);
	if (sp_Instance == this)
		sp_Instance = nullptr;
	// Ports are released only after the threads have stopped.
	ReleasePorts();
}

ZReventHandler& ZReventHandler::Instance(const std::string& strXMLconfig, bool& bModified)
{
	if (!sp_Instance) {
		new ZReventHandler();
		CanFactory::Instance(strXMLconfig, bModified);
	}
	return *sp_Instance;
}

CanFactory::EventList ZReventHandler::Process(int msTimeout)
{
	EventList result;
	const auto start = std::chrono::steady_clock::now();
	do {
		const long long elapsed =
		    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
		const long long remaining = std::max<long long>(0, msTimeout - elapsed);
		if (msTimeout > 0 && remaining < 1)
			break;
		// The bus wait is capped because the analog inputs are read only between waits: with 500
		// ms left it is 20 ms, or 5 ms if a port expires then.
		long long wait = std::min<long long>(remaining, kPassMs);
		const time_t next = KorvanePort::GetNextExpiryMsec();
		if (next >= 0 && next < wait)
			wait = next;
		EventList bus = CanFactory::Process(static_cast<int>(std::max<long long>(0, wait)));
		result.insert(result.end(), bus.begin(), bus.end());

		std::vector<EventInfo>* analog = ZRanalogSwitchHandler::Process(0);
		for (const EventInfo& event : *analog)
			AppendAnalogCall(*this, event, result, "ZReventHandler", false);
		// The list belongs to the analog handler, so it is emptied here, not freed, and its calls
		// are not appended twice.
		analog->clear();
	} while (result.empty() && msTimeout > 0);
	return result;
}
