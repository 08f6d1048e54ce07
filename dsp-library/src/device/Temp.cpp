/*
 * Turns the raw reading of one Linux IIO voltage channel into whole degrees.
 */
#include "zeltadsp/Temp.h"
#include "zeltadsp/CLog.h"

#include "platform/Paths.h"

#include <fstream>

Temp::Temp(uint16_t iio, uint16_t channel)
	: uIIO(iio), uAX(channel), sDevice("/sys/bus/iio/devices/iio:device" + std::to_string(iio) + "/")
{
	CLog::Write(1, "IIO STR: %s\n", sDevice.c_str());
}

int16_t Temp::mGetTemp()
{
	std::string file = sDevice + "in_voltage" + std::to_string(uAX) + "_raw";
	CLog::Write(1, "ADC String: %s\n", file.c_str());
	int raw = 0;
	std::ifstream in(platform::path(file));
	// A missing or unreadable file counts as 0 and so gives 0 degrees.
	if (!(in >> raw))
		raw = 0;
	CLog::Write(1, "ADC : %d\n", raw);
	// 12-bit ADC on a 1.8 V reference behind a 1:2 divider, 30.303 degrees per volt.
	float scaled = static_cast<float>(raw) / 4096.0f;
	// Raw 1000 is 0.2441 of full scale, 0.879 V before the divider and 26.6 degrees; the cast
	// below cuts that to 26.
	float degrees = static_cast<float>(scaled * 1.8 * 2 * 30.303);
	CLog::Write(1, "Temp : %f\n", static_cast<double>(degrees));
	auto whole = static_cast<int16_t>(static_cast<int>(degrees));
	CLog::Write(1, "Temp : %d\n", static_cast<int>(whole));
	return whole;
}
