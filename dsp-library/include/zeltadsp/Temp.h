#pragma once
// A temperature sensor on one ADC channel of an IIO device.
#include <cstdint>
#include <string>

class Temp {
public:
	Temp(uint16_t iio, uint16_t channel);
	// Whole degrees; 0 when the channel cannot be read.
	int16_t mGetTemp();

private:
	uint16_t uIIO;
	uint16_t uAX;
	std::string sDevice;  // "/sys/bus/iio/devices/iio:device<n>/"
};
