#pragma once
// A test root with a freshly powered simulated DSP chip at /dev/dsp and
// helpers for the sysfs lines and files the library reads.
#include "support/TempRoot.h"
#include "zeltadsp/FixedPoint.h"
#include "zeltadsp/SimulatedDspImage.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ChipRoot {
public:
	ChipRoot()
	{
		root.mkdir("/dev");
		zeltadsp::SimulatedDspImage::createAtDevicePath();
		zeltadsp::SimulatedDspImage::resetLibraryHandle();
		chip = std::make_unique<zeltadsp::SimulatedDspImage>();
	}
	// Every block built on the handle must be gone by now.
	~ChipRoot()
	{
		chip.reset();
		zeltadsp::SimulatedDspImage::resetLibraryHandle();
	}

	// An exported sysfs line as the kernel shows it.
	void line(uint32_t n, const std::string& direction, const std::string& value, const std::string& edge = "none")
	{
		std::string base = "/sys/class/gpio/gpio" + std::to_string(n);
		root.write(base + "/direction", direction + "\n");
		root.write(base + "/value", value + "\n");
		root.write(base + "/edge", edge + "\n");
	}
	std::string lineFile(uint32_t n, const std::string& file) const
	{
		return root.read("/sys/class/gpio/gpio" + std::to_string(n) + "/" + file);
	}
	void boardName(const std::string& name)
	{
		root.write("/sys/devices/platform/bone_capemgr/slot-0/board-name", name + "\n");
	}

	// The values written at one address since mark, oldest first.
	std::vector<uint32_t> wordsAt(uint16_t address, uint64_t mark) const
	{
		std::vector<uint32_t> out;
		for (const auto& w : chip->writesSince(mark))
			if (w.address == address)
				out.push_back(w.value);
		return out;
	}

	testsupport::TempRoot root;
	std::unique_ptr<zeltadsp::SimulatedDspImage> chip;
};

// The word a gain block writes for dB; out of its range it writes silence.
inline uint32_t gainWord(int dB, bool is1701)
{
	if (dB < -144 || dB > 24)
		return 0;
	return zeltadsp::toFixed(zeltadsp::dBToLinear(static_cast<float>(dB)), is1701);
}

inline std::vector<uint32_t> gainWords(const std::vector<int>& dBs, bool is1701)
{
	std::vector<uint32_t> out;
	for (int dB : dBs)
		out.push_back(gainWord(dB, is1701));
	return out;
}

// from, from + 1, ... to.
inline std::vector<int> dbRange(int from, int to)
{
	std::vector<int> out;
	for (int dB = from; dB <= to; ++dB)
		out.push_back(dB);
	return out;
}
