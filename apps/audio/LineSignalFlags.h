#pragma once
// The line inputs' signal flags of a DSP program and the detectors that
// set them, on the default chip type. Building one writes each detector's
// threshold (-50 dB) and trigger time (2 s); afterwards it only reads the
// chip. Inputs are numbered from 1.
//
// Threads: the run loop's; the blocks share the library's one chip handle.
#include <array>
#include <cstdint>
#include <memory>

class ReadbackBool;
class SignalDetect;

class LineSignalFlags {
public:
	static constexpr unsigned kInputs = 4;

	// flags[k], detectors[k]: the addresses of input k + 1. Each flag reads
	// inverted: the program clears it while a signal is present.
	LineSignalFlags(const std::array<uint16_t, kInputs>& flags, const std::array<uint16_t, kInputs>& detectors);
	~LineSignalFlags();
	LineSignalFlags(const LineSignalFlags&) = delete;
	LineSignalFlags& operator=(const LineSignalFlags&) = delete;

	// Input 1 to 4: one read of its flag. Any other input: false, no read.
	bool mGetSignalPresent(uint8_t input);

private:
	std::array<std::unique_ptr<ReadbackBool>, kInputs> _SP;
	std::array<std::unique_ptr<SignalDetect>, kInputs> _SignalDetect;
};
