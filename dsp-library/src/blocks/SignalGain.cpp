/*
 * Sets an analogue gain by writing a digital potentiometer's code to its sysfs resistance file.
 * Small arguments are gain steps looked up in a table; larger ones are raw codes mapped to a
 * nearby step. Construction applies the start step.
 */
#include "zeltadsp/SignalGain.h"
#include "zeltadsp/CLog.h"

#include "platform/Paths.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// Potentiometer code per step; the resistance falls as the gain rises.
constexpr std::array<int, SignalGain::kSteps> kCodes = {
	248, 209, 177, 151, 129, 111, 96, 83, 72, 62,
	54, 47, 41, 35, 30, 26, 22, 19, 16, 13,
	11, 9, 7, 5, 4, 3, 2, 1, 0,
};

void writeCode(const std::string& systemPath, int code)
{
	// Without O_CREAT, a missing device leaves no stray file behind; open and write failures are
	// silent.
	int fd = open(platform::path(systemPath).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
	if (fd < 0)
		return;
	std::string text = std::to_string(code);
	ssize_t n = write(fd, text.data(), text.size());
	(void)n;
	close(fd);
}

}  // namespace

SignalGain::SignalGain(uint8_t iio)
	: sDevice("/sys/bus/iio/devices/iio:device" + std::to_string(iio) + "/"), lut(kCodes)
{
	mSetGain(kStartStep);
	CLog::Write(1, "Gain STR: %s\n", sDevice.c_str());
}

uint8_t SignalGain::mSetGain(uint8_t step)
{
	std::string file = sDevice + "out_resistance0_raw";
	if (step < kSteps) {
		CLog::Write(1, "Gain: %s\n", file.c_str());
		writeCode(file, lut[step]);
		CLog::Write(1, "Gain: %d\n", lut[step]);
		// Compared before uValue changes: 1 means the same step as before, 0 a new one. The code
		// is written in both cases.
		uint8_t result = step == uValue ? 1 : 0;
		uValue = step;
		return result;
	}
	// A raw code, inverted: take the first step whose code lies below it.
	for (uint8_t i = 0; i < kSteps - 1; ++i) {
		// The table falls, so the first match is the largest code below the limit. For 200 the
		// limit is 55, which picks code 54 at step 10. If no code qualifies, nothing is written
		// and the step stays.
		if (lut[i] < 255 - step) {
			CLog::Write(1, "Gain: %s\n", file.c_str());
			writeCode(file, lut[i]);
			uValue = i;
			return 2;
		}
	}
	return 2;
}
