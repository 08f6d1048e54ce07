/*
 * Owns the 24 switch inputs and the epoll set they are registered with, and collects their
 * completed calls. Process() waits on the set, lets a reported input handle its edge, and after a
 * quiet wait gives all inputs their timeout step; those then active add a record to a static list.
 * The list is not cleared between calls to Process(), so records stay until the caller removes
 * them.
 */
#include "HBXanalogSwitchHandler.h"

#include "platform/Clock.h"

#include <sstream>
#include <stdexcept>
#include <sys/epoll.h>
#include <unistd.h>

HBXanalogSwitchHandler* HBXanalogSwitchHandler::sp_Instance = nullptr;
std::vector<EventInfo> HBXanalogSwitchHandler::sp_refASActiveInputs;

HBXanalogSwitchHandler::HBXanalogSwitchHandler(unsigned msInputWindow, unsigned eThreshold, int ms)
{
	// Refuse before touching the lines: a second set of inputs on the same
	// GPIOs would rewrite, and on unwinding clear, the running handler's
	// edge files.
	if (sp_Instance) {
		std::ostringstream os;
		os << "BUG: HBXanalogSwitchHandler new instance " << static_cast<const void*>(this) << " while old instance "
		   << static_cast<const void*>(sp_Instance) << " exists";
		throw std::runtime_error(os.str());
	}
	sp_asInputs.reserve(m_iNumInputs);
	try {
		for (unsigned gpio : kGpio)
			sp_asInputs.push_back(std::make_unique<AnalogSwitchInput>(gpio, msInputWindow, eThreshold, ms));
	} catch (...) {
		// Removed one by one, newest first, because a vector does not promise the order in which
		// it destroys its elements.
		while (!sp_asInputs.empty())
			sp_asInputs.pop_back();
		throw;
	}
	// Set once all lines are open, so a failed construction leaves no instance behind.
	sp_Instance = this;
	sp_refASActiveInputs.reserve(m_iNumInputs);
	sp_refASActiveInputs.clear();
	m_fdEP = epoll_create1(EPOLL_CLOEXEC);
	if (m_fdEP > 0) {
		for (auto& in : sp_asInputs)
			in->SetEnabled(m_fdEP);
	}
}

HBXanalogSwitchHandler::~HBXanalogSwitchHandler()
{
	sp_Instance = nullptr;
	sp_refASActiveInputs.clear();
	while (!sp_asInputs.empty())
		sp_asInputs.pop_back();
	if (m_fdEP > 0)
		close(m_fdEP);
}

HBXanalogSwitchHandler& HBXanalogSwitchHandler::Instance()
{
	// The constructor stores itself in sp_Instance, so the result of new needs no keeping.
	if (!sp_Instance)
		new HBXanalogSwitchHandler(3000, 4, 50);  // lives as long as the process
	return *sp_Instance;
}

AnalogSwitchInput* HBXanalogSwitchHandler::operator[](uint8_t terminal)
{
	if (terminal < 1 || terminal > m_iNumInputs) {
		std::string text = "Error port number ";
		text += static_cast<char>(terminal);
		text += " outside supported range range 1-" + std::to_string(m_iNumInputs);
		throw std::runtime_error(text);
	}
	return sp_asInputs[terminal - 1].get();
}

std::vector<EventInfo>* HBXanalogSwitchHandler::Process(int msTimeout)
{
	using namespace std::chrono;
	int budget = msTimeout;
	do {
		auto start = platform::clock().now();
		struct epoll_event events[24];
		// A negative budget is passed as 0, since epoll_wait() takes -1 as waiting without end.
		int n = epoll_wait(m_fdEP, events, 24, budget > 0 ? budget : 0);
		if (n > 0) {
			for (int i = 0; i < n; ++i) {
				auto* in = static_cast<AnalogSwitchInput*>(events[i].data.ptr);
				if (!in->TakeEdge())
					continue;
				in->ResetActive();
				in->ProcessInput();
				if (in->IsActive())
					sp_refASActiveInputs.emplace_back(EventInfo::EVENT_PORT_CALL, NonOwning(in));
			}
			// Time spent comes off the budget: with 200 ms, a wake-up after 120 ms that completes
			// no call leaves 80 ms for the next wait.
			budget -= static_cast<int>(duration_cast<milliseconds>(platform::clock().now() - start).count());
		} else if (n == 0) {
			for (auto& in : sp_asInputs) {
				in->ResetActive();
				in->ProcessTimeout();
				if (in->IsActive())
					sp_refASActiveInputs.emplace_back(EventInfo::EVENT_PORT_CALL, NonOwning(in.get()));
			}
			budget = 0;
		} else {
			budget = 0;
		}
	} while (sp_refASActiveInputs.empty() && budget > 0);
	return &sp_refASActiveInputs;
}
