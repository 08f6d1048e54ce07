#pragma once
// Analog input gain: a digital potentiometer on an IIO device, set in 29 steps.
#include <array>
#include <cstdint>
#include <string>
#include "zeltadsp/RecordArchives.h"

class SignalGain {
public:
	// Settings-file record; neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	static constexpr uint8_t kSteps = 29;
	static constexpr uint8_t kStartStep = 14;

	explicit SignalGain(uint8_t iio);
	// Steps 0 to 28: 0 set, 1 unchanged (written again). Above 28 the value
	// is an inverted raw code mapped to the nearest step: 2.
	uint8_t mSetGain(uint8_t step);
	uint8_t mGetGain() const { return uValue; }

private:
	uint8_t uValue = kStartStep;
	std::string sDevice;  // "/sys/bus/iio/devices/iio:device<n>/"
	std::array<int, kSteps> lut;
};
