#pragma once
// A test root for whole DSP models: a fresh simulated chip, the fake clock
// (the 8.24 program download pauses), the board lines and IIO files the
// models open, and the settings folder.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "ChipRoot.h"
#include "platform/Clock.h"

class DeviceModelRoot {
public:
	DeviceModelRoot() : scoped(clock)
	{
		r.root.mkdir("/etc/korvane");
		// Line-out, mode, phantom and AES select lines.
		for (uint32_t n : {44u, 64u, 67u, 68u, 69u, 22u, 26u, 65u, 87u, 114u, 66u})
			r.line(n, "out", "0");
		// AES lock, the power amplifier's clip, DisRP and mute lines.
		for (uint32_t n : {79u, 75u, 78u, 77u})
			r.line(n, "in", "0");
		for (int d = 0; d < 4; d++)
			r.root.write("/sys/bus/iio/devices/iio:device" + std::to_string(d) + "/out_resistance0_raw", "");
		r.root.write("/sys/bus/iio/devices/iio:device4/in_voltage2_raw", "2048\n");
	}

	std::string file(const std::string& path) const { return r.root.read(path); }
	void write(const std::string& path, const std::string& text) const { r.root.write(path, text); }
	std::string lineValue(uint32_t n) const { return r.lineFile(n, "value"); }

	rapidjson::Document json(const std::string& path) const
	{
		rapidjson::Document d;
		d.Parse(file(path).c_str());
		return d;
	}

	ChipRoot r;
	platform::FakeClock clock;
	platform::ScopedClock scoped;
};

// With DSP_REGENERATE_GOLDEN set in the environment the golden file is
// written from what the library saved (review the difference before
// committing it).
inline std::string goldenModelFile(const std::string& name, const std::string& saved)
{
	const std::string path = std::string(DSP_SETTINGS_GOLDEN) + "/" + name;
	if (std::getenv("DSP_REGENERATE_GOLDEN"))
		std::ofstream(path, std::ios::binary) << saved;
	return testsupport::readFile(path);
}
