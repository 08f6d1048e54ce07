#pragma once
// The push-to-talk button of the network, power and mixer amplifiers. A
// listed input reports a press (IsHeld()) or a release (!IsHeld()).
#include "GPIOlineInput.h"

#include <cstdio>
#include <vector>

class PTTswitch {
public:
	static constexpr unsigned kGpioZR = 47;
	static constexpr unsigned kGpioPW = 115;
	static constexpr unsigned kGpioMXPR = 19;

	explicit PTTswitch(unsigned id);
	virtual ~PTTswitch();
	PTTswitch(const PTTswitch&) = delete;
	PTTswitch& operator=(const PTTswitch&) = delete;

	// The first call decides the line; later ones return the same switch.
	static PTTswitch& Instance(unsigned id);

	std::vector<GPIOlineInput*>* Process(int msTimeout);
	// Takes the oldest pending change off `pending`, printing the line
	// that names it: true with `held` (a press) set, false when none is left.
	static bool TakeChange(std::vector<GPIOlineInput*>& pending, bool& held);

	GPIOlineInput& Input() { return m_gpioInputPTT; }

private:
	GPIOlineInput m_gpioInputPTT;
	int m_fdEP = -1;

	static PTTswitch* sp_mixerPTTswitchesInstance;
	static std::vector<GPIOlineInput*> sp_refGPIOActiveInputs;
};
