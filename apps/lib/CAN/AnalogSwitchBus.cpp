/*
 * Joins a unit's analog switch inputs to the CAN bus manager, so that the run loop gets both from
 * one Process() call. A pass first waits on the bus for a short slice, then polls the switches
 * without waiting and turns completed bursts into port events. The constructor starts the bus
 * threads as its last step, and the destructor stops them as its first.
 */
#include "AnalogSwitchBus.h"

#include "AnalogCallEvents.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <sys/epoll.h>
#include <unistd.h>

template <>
const AnalogSwitchBusPolicy AnalogSwitchBus<HBXanalogSwitchHandler>::kPolicy{"HBXeventHandler", true, false};
template <>
const AnalogSwitchBusPolicy AnalogSwitchBus<ZRanalogSwitchHandler>::kPolicy{"ZReventHandler", false, true};

template <class Switches>
AnalogSwitchBus<Switches>* AnalogSwitchBus<Switches>::sp_Instance = nullptr;

template <class Switches>
AnalogSwitchBus<Switches>::AnalogSwitchBus() : CanFactory(Deferred{}), Switches(3000, 4, 50)
{
	if (sp_Instance)
		throw std::runtime_error(SecondInstanceText(kPolicy.name, this, sp_Instance));
	sp_Instance = this;
	m_fdEP = epoll_create(2);
	if (m_fdEP >= 0) {
		epoll_event ev{};
		ev.events = EPOLLIN | EPOLLERR;
		ev.data.fd = Switches::EpollFd();
		epoll_ctl(m_fdEP, EPOLL_CTL_ADD, Switches::EpollFd(), &ev);
	}
	Start();
}

template <class Switches>
AnalogSwitchBus<Switches>::~AnalogSwitchBus()
{
	StopThreads();
	if (m_fdEP > 0)
		close(m_fdEP);
	if (sp_Instance == this)
		sp_Instance = nullptr;
	ReleasePorts();
}

template <class Switches>
AnalogSwitchBus<Switches>& AnalogSwitchBus<Switches>::Instance(const std::string& strXMLconfig, bool& bModified)
{
	if (!sp_Instance) {
		new AnalogSwitchBus();
		// The constructor has registered the new object as the CanFactory instance too, so this
		// call finds it and only loads the XML into it.
		CanFactory::Instance(strXMLconfig, bModified);
	}
	return *sp_Instance;
}

template <class Switches>
CanFactory::EventList AnalogSwitchBus<Switches>::Process(int msTimeout)
{
	EventList result;
	if (msTimeout <= 0 && !kPolicy.passWithoutBudget)
		return result;
	const auto start = std::chrono::steady_clock::now();
	do {
		const long long elapsed =
		    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
		const long long remaining = std::max<long long>(0, msTimeout - elapsed);
		if (msTimeout > 0 && remaining < 1)
			break;
		// The slice bounds how long a press waits for its poll. With a budget of 50 ms and 35 ms
		// gone, 15 remain, so the wait is 15 and not 20; a port expiry due in 4 ms cuts it to 4.
		long long wait = std::min<long long>(remaining, kPassMs);
		const time_t next = KorvanePort::GetNextExpiryMsec();
		if (next >= 0 && next < wait)
			wait = next;
		EventList bus = CanFactory::Process(static_cast<int>(std::max<long long>(0, wait)));
		result.insert(result.end(), bus.begin(), bus.end());

		std::vector<EventInfo>* analog = Switches::Process(0);
		for (const EventInfo& event : *analog)
			AppendAnalogCall(*this, event, result, kPolicy.name, kPolicy.logsCallLevel);
		analog->clear();
	} while (result.empty() && msTimeout > 0);
	return result;
}

template <class Switches>
StationCall AnalogSwitchBus<Switches>::PortCall(const KorvanePort& port)
{
	const port_call_t call = port.GetCallInfo();
	return {port.GetPortNumber(), call.iCallLevel, call.iCallState};
}

template <class Switches>
StationCall AnalogSwitchBus<Switches>::StationPortCall(uint8_t number)
{
	return PortCall((*this)[number]);
}

// The member definitions live in this source and the header declares both instantiations extern,
// so a further switch family needs its own line here.
template class AnalogSwitchBus<HBXanalogSwitchHandler>;
template class AnalogSwitchBus<ZRanalogSwitchHandler>;
