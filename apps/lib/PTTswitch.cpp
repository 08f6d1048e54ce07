/*
 * Waits for one push-to-talk line through an epoll set and lists the input when it has changed.
 * The constructor puts both the line and the run loop's wake into the set; Process waits and fills
 * the list, and TakeChange empties it. The list is static and Process does not clear it: entries
 * left in it end the next pass after a single wait.
 */
#include "PTTswitch.h"

#include "PassBudget.h"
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
	PassBudget pass(platform::clock(), std::chrono::milliseconds(msTimeout));
	bool more = true;
	do {
		// After a wake only the rest of the pass is waited for: 30 ms into a 100 ms pass, the next
		// wait is 70 ms.
		const long long wait = pass.Wait(msTimeout);
		struct epoll_event event;
		int n = epoll_wait(m_fdEP, &event, 1, static_cast<int>(wait));
		if (n > 0 && RunLoopWake::IsWake(event)) {
			RunLoopWake::Serve();
			// Goes to the loop condition with `more` still true, so a wake leaves the button's
			// state alone.
			continue;
		}
		m_gpioInputPTT.ResetActive();
		if (n != 0) {
			// A failed wait counts as an edge, so the input is still processed before the pass
			// ends.
			bool edge = n < 0 || m_gpioInputPTT.TakeEdge();
			if (edge && m_gpioInputPTT.ProcessInput())
				sp_refGPIOActiveInputs.push_back(&m_gpioInputPTT);
		} else if (m_gpioInputPTT.ProcessTimeout()) {
			sp_refGPIOActiveInputs.push_back(&m_gpioInputPTT);
		}
		// A timeout or a signal ends the pass.
		more = n > 0;
	} while (more && sp_refGPIOActiveInputs.empty() && !pass.Over());
	return &sp_refGPIOActiveInputs;
}

bool PTTswitch::TakeChange(std::vector<GPIOlineInput*>& pending, bool& held)
{
	if (pending.empty())
		return false;
	GPIOlineInput* input = pending.front();
	pending.erase(pending.begin());
	// Reads the state at this moment, not the one at the time of listing.
	held = input->IsHeld();
	kLog.printf("GPIO:Input on terminal %d GPIO %u was activated and the button is %s\n", input->GetTerminalId(),
		    input->GetGPIOId(), held ? "DN" : "UP");
	return true;
}
