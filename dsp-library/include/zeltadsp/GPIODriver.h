#pragma once
// A line owned by the DSP driver, reached through the DSP device.
#include <cstdint>

class ZeltaDSPIOCTRL;

class GPIODriver {
public:
	explicit GPIODriver(uint32_t number);
	// 0 or 1; -1 for a line the driver does not have; 1 when the request failed.
	int8_t mGetValue();
	// 0, or 1 when the request failed.
	int8_t mSetValue(int8_t v);

private:
	uint32_t uGPIO;
	ZeltaDSPIOCTRL* _DSP;
};
