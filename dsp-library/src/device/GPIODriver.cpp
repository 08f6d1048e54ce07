/*
 * Reads and writes one numbered GPIO line through the shared DSP device object, narrowing results
 * to eight bits.
 */
#include "zeltadsp/GPIODriver.h"
#include "zeltadsp/ZeltaDSPIOCTRL.h"

GPIODriver::GPIODriver(uint32_t number) : uGPIO(number), _DSP(ZeltaDSPIOCTRL::getInstance()) {}

int8_t GPIODriver::mGetValue()
{
	return static_cast<int8_t>(_DSP->dsp_get_gpio(uGPIO));
}

int8_t GPIODriver::mSetValue(int8_t v)
{
	return static_cast<int8_t>(_DSP->dsp_set_gpio(uGPIO, v));
}
