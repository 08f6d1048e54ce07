#include "PTTswitch.h"

#include "RunLoopWake.h"
#include "platform/Clock.h"
#include "LogSink.h"

#include <sys/epoll.h>
#include <unistd.h>

namespace {
const ModuleLog kLog{"lib"};
}  // namespace

PTTswitch* PTTswitch::sp_mixerPTTswitchesInstance = nullptr;
std::vector<GPIOlineInput*> PTTswitch::sp_refGPIOActiveInputs;

PTTswitch::PTTswitch(unsigned id) : m_gpioInputPTT(id, -1)
{
	sp_refGPIOActiveInputs.reserve(1);
	sp_refGPIOActiveInputs.clear();
	m_fdEP = epoll_create1(EPOLL_CLOEXEC);
	if (m_fdEP > 0) {
		m_gpioInputPTT.SetEnabled(m_fdEP);
		// The button wait paces the run loop: work posted meanwhile is
		// served at once.
		RunLoopWake::Watch(m_fdEP);
	}
}

PTTswitch::~PTTswitch()
{
	if (m_fdEP > 0)
		close(m_fdEP);
	sp_refGPIOActiveInputs.clear();
}

PTTswitch& PTTswitch::Instance(unsigned id)
{
	if (!sp_mixerPTTswitchesInstance)
		sp_mixerPTTswitchesInstance = new PTTswitch(id);  // lives as long as the process
	return *sp_mixerPTTswitchesInstance;
}

std::vector<GPIOlineInput*>* PTTswitch::Process(int msTimeout)
{
	using namespace std::chrono;
	int budget = msTimeout;
	do {
		auto start = platform::clock().now();
		struct epoll_event event;
		int n = epoll_wait(m_fdEP, &event, 1, budget > 0 ? budget : 0);
		if (n > 0 && RunLoopWake::IsWake(event)) {
			RunLoopWake::Serve();
			budget -= static_cast<int>(duration_cast<milliseconds>(platform::clock().now() - start).count());
			continue;
		}
		m_gpioInputPTT.ResetActive();
		if (n != 0) {
			bool edge = n < 0 || m_gpioInputPTT.TakeEdge();
			if (edge && m_gpioInputPTT.ProcessInput())
				sp_refGPIOActiveInputs.push_back(&m_gpioInputPTT);
		} else if (m_gpioInputPTT.ProcessTimeout()) {
			sp_refGPIOActiveInputs.push_back(&m_gpioInputPTT);
		}
		if (n > 0)
			budget -= static_cast<int>(duration_cast<milliseconds>(platform::clock().now() - start).count());
		else
			budget = 0;
	} while (sp_refGPIOActiveInputs.empty() && budget > 0);
	return &sp_refGPIOActiveInputs;
}

bool PTTswitch::TakeChange(std::vector<GPIOlineInput*>& pending, bool& held)
{
	if (pending.empty())
		return false;
	GPIOlineInput* input = pending.front();
	pending.erase(pending.begin());
	held = input->IsHeld();
	kLog.printf("GPIO:Input on terminal %d GPIO %u was activated and the button is %s\n", input->GetTerminalId(),
		    input->GetGPIOId(), held ? "DN" : "UP");
	return true;
}
