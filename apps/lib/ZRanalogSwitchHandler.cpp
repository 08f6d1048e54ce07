/*
 * Waits on an epoll descriptor for edges of one analog call switch and reports a finished burst as
 * an event. The constructor creates the input and registers it with epoll; Process() then feeds it
 * each edge, and a wait that runs out lets it close its burst. The result list is static and
 * emptied by the next Process() call, so a caller must use the returned events before calling
 * again.
 */
#include "ZRanalogSwitchHandler.h"

#include "platform/Clock.h"

#include <algorithm>
#include <climits>
#include <sstream>
#include <stdexcept>
#include <sys/epoll.h>
#include <unistd.h>

ZRanalogSwitchHandler* ZRanalogSwitchHandler::sp_Instance = nullptr;
std::vector<EventInfo> ZRanalogSwitchHandler::sp_refASActiveInput;

ZRanalogSwitchHandler::ZRanalogSwitchHandler(unsigned msInputWindow, unsigned eThreshold, int ms)
{
	// Refused before the line is touched, so the running handler keeps
	// its edge setting.
	if (sp_Instance) {
		std::ostringstream os;
		os << "BUG: ZRanalogSwitchHandler new instance " << static_cast<const void*>(this) << " while old instance "
		   << static_cast<const void*>(sp_Instance) << " exists";
		throw std::runtime_error(os.str());
	}
	// Created before sp_Instance is set: if this throws, no pointer to a half-built handler stays
	// behind.
	sp_asInputs = std::make_unique<AnalogSwitchInput>(kGpio, msInputWindow, eThreshold, ms);
	sp_Instance = this;
	sp_refASActiveInput.reserve(1);
	sp_refASActiveInput.clear();
	m_fdEP = epoll_create1(EPOLL_CLOEXEC);
	if (m_fdEP > 0)
		sp_asInputs->SetEnabled(m_fdEP);
}

ZRanalogSwitchHandler::~ZRanalogSwitchHandler()
{
	sp_Instance = nullptr;
	sp_refASActiveInput.clear();
	sp_asInputs.reset();
	if (m_fdEP > 0)
		close(m_fdEP);
}

ZRanalogSwitchHandler& ZRanalogSwitchHandler::Instance()
{
	// The constructor stores the new object in sp_Instance, so the result of new need not be kept.
	// A handler built elsewhere beforehand is returned as it is.
	if (!sp_Instance)
		new ZRanalogSwitchHandler(3000, 4, 50);  // lives as long as the process
	return *sp_Instance;
}

AnalogSwitchInput* ZRanalogSwitchHandler::operator[](uint8_t terminal)
{
	if (terminal != 1) {
		std::string text = "Error port number ";
		text += static_cast<char>(terminal);
		text += " - only supporting 1 port for this device";
		throw std::runtime_error(text);
	}
	return sp_asInputs.get();
}

std::vector<EventInfo>* ZRanalogSwitchHandler::Process(int msTimeout)
{
	using namespace std::chrono;
	sp_refASActiveInput.clear();
	int budget = msTimeout;
	do {
		auto start = platform::clock().now();
		struct epoll_event event;
		// A negative msTimeout becomes a plain poll; handed on as it is, it would make epoll_wait
		// block without limit.
		int n = epoll_wait(m_fdEP, &event, 1, budget > 0 ? budget : 0);
		// A failed wait, one interrupted by a signal included, ends the call with an empty list.
		if (n < 0)
			break;
		if (n > 0) {
			auto* in = static_cast<AnalogSwitchInput*>(event.data.ptr);
			if (in->TakeEdge()) {
				in->ResetActive();
				in->ProcessInput();
				if (in->IsActive())
					sp_refASActiveInput.emplace_back(EventInfo::EVENT_PORT_CALL, NonOwning(in));
			}
			// Every wait with an event uses up budget, so the loop ends.
			long long elapsed = duration_cast<milliseconds>(platform::clock().now() - start).count();
			// With a budget of 50, an edge after 20 ms leaves 30, and one that was already waiting
			// leaves 49.
			budget -= static_cast<int>(std::clamp<long long>(elapsed, 1, INT_MAX));
		} else {
			sp_asInputs->ResetActive();
			sp_asInputs->ProcessTimeout();
			if (sp_asInputs->IsActive())
				sp_refASActiveInput.emplace_back(EventInfo::EVENT_PORT_CALL, NonOwning(sp_asInputs.get()));
			budget = 0;
		}
	} while (sp_refASActiveInput.empty() && budget > 0);
	return &sp_refASActiveInput;
}
