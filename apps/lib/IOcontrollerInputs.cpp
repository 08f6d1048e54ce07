/*
 * Owns the eight contact inputs and their epoll set, and gathers the inputs that have something to
 * report. Process() passes reported edges to TakeEdge() and ProcessInput(); a wait that ends empty
 * runs ProcessTimeout() on all inputs, which finds contacts held past their debounce. Results go
 * to a static list that keeps its entries between calls to Process() until the caller takes them.
 */
#include "IOcontrollerInputs.h"

#include "platform/Clock.h"

#include <stdexcept>
#include <sys/epoll.h>
#include <unistd.h>

IOcontrollerInputs* IOcontrollerInputs::sp_ioControllerInputsInstance = nullptr;
std::vector<GPIOlineInput*> IOcontrollerInputs::sp_refGPIOActiveInputs;

IOcontrollerInputs::IOcontrollerInputs(int ms)
{
	sp_gpioInputs.reserve(m_iNumInputs);
	try {
		for (unsigned gpio : kGpio)
			sp_gpioInputs.push_back(std::make_unique<GPIOlineInput>(gpio, ms));
	} catch (...) {
		// The last built goes first, to suit the count-based terminal numbers that the input's
		// destructor checks.
		while (!sp_gpioInputs.empty())
			sp_gpioInputs.pop_back();
		throw;
	}
	sp_refGPIOActiveInputs.reserve(m_iNumInputs);
	sp_refGPIOActiveInputs.clear();
	m_fdEP = epoll_create1(EPOLL_CLOEXEC);
	if (m_fdEP > 0) {
		for (auto& in : sp_gpioInputs)
			in->SetEnabled(m_fdEP);
	}
}

IOcontrollerInputs::~IOcontrollerInputs()
{
	sp_refGPIOActiveInputs.clear();
	while (!sp_gpioInputs.empty())
		sp_gpioInputs.pop_back();
	// Closed after the inputs are gone, as their destructors still remove themselves from this
	// set.
	if (m_fdEP > 0)
		close(m_fdEP);
}

IOcontrollerInputs& IOcontrollerInputs::Instance()
{
	if (!sp_ioControllerInputsInstance)
		sp_ioControllerInputsInstance = new IOcontrollerInputs(0);  // lives as long as the process
	return *sp_ioControllerInputsInstance;
}

GPIOlineInput* IOcontrollerInputs::operator[](int idx)
{
	if (idx < 0 || idx >= m_iNumInputs)
		throw std::logic_error("Invalid GPIO index " + std::to_string(idx));
	return sp_gpioInputs[static_cast<size_t>(idx)].get();
}

std::vector<GPIOlineInput*>* IOcontrollerInputs::Process(int msTimeout)
{
	using namespace std::chrono;
	int budget = msTimeout;
	do {
		auto start = platform::clock().now();
		struct epoll_event events[8];
		int n = epoll_wait(m_fdEP, events, 8, budget > 0 ? budget : 0);
		if (n > 0) {
			for (int i = 0; i < n; ++i) {
				auto* in = static_cast<GPIOlineInput*>(events[i].data.ptr);
				if (!in->TakeEdge())
					continue;
				in->ResetActive();
				// ProcessInput() is true for any level change. A click input is listed at its
				// accepted release, a push-to-talk input at both press and release.
				if (in->ProcessInput() && (in->IsActive() || in->IsPTT()))
					sp_refGPIOActiveInputs.push_back(in);
			}
			// The press of a click input lists nothing, so the loop waits on with what is left:
			// 500 ms less 180 ms spent gives 320 ms.
			budget -= static_cast<int>(duration_cast<milliseconds>(platform::clock().now() - start).count());
		} else {
			if (n == 0) {
				for (auto& in : sp_gpioInputs) {
					in->ResetActive();
					if (in->ProcessTimeout())
						sp_refGPIOActiveInputs.push_back(in.get());
				}
			}
			budget = 0;
		}
	} while (sp_refGPIOActiveInputs.empty() && budget > 0);
	return &sp_refGPIOActiveInputs;
}
