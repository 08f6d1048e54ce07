// Any settings-file text: the model loads what it can, no error escapes,
// and the file is always rewritten whole with every member. Each input
// goes through the strip model and through one of the amplifier models
// (chosen by the input's length).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "platform/Clock.h"
#include "zeltadsp/AMP.h"
#include "zeltadsp/AMPG1.h"
#include "zeltadsp/AMPG2.h"

#include "settings/StripModel.h"
#include "zeltadsp/SimulatedDspImage.h"

namespace {

std::string g_root;
std::string g_file;

void removeRoot()
{
	std::error_code ignored;
	std::filesystem::remove_all(g_root, ignored);
}

stripmodel::StripModel& model()
{
	static std::unique_ptr<stripmodel::StripModel> m = [] {
		char dir[] = "/tmp/dsp-settings-fuzz.XXXXXX";
		if (!mkdtemp(dir))
			abort();
		setenv("KORVANE_ROOT", dir, 1);
		const std::string root = dir;
		g_root = root;
		// Registered before the model exists, so it runs after the model is gone.
		atexit(removeRoot);
		for (const char* d : {"/dev", "/etc", "/etc/korvane", "/sys", "/sys/bus", "/sys/bus/iio",
				      "/sys/bus/iio/devices"})
			mkdir((root + d).c_str(), 0755);
		for (int dev = 0; dev <= 4; ++dev) {
			const std::string iio = root + "/sys/bus/iio/devices/iio:device" + std::to_string(dev);
			mkdir(iio.c_str(), 0755);
			std::ofstream(iio + "/out_resistance0_raw");
		}
		mkdir((root + "/sys/class").c_str(), 0755);
		mkdir((root + "/sys/class/gpio").c_str(), 0755);
		for (int line : {506, 505, 498, 497, 45, 23, 504, 496, 507, 499, 508, 500}) {
			const std::string gpio = root + "/sys/class/gpio/gpio" + std::to_string(line);
			mkdir(gpio.c_str(), 0755);
			std::ofstream(gpio + "/direction") << "in\n";
			std::ofstream(gpio + "/value") << "1\n";
			std::ofstream(gpio + "/edge") << "none\n";
		}
		// The program downloads' pauses are not worth waiting for here.
		static platform::FakeClock fake;
		platform::setClock(&fake);
		if (!zeltadsp::SimulatedDspImage::createAtDevicePath())
			abort();
		// Record errors are expected here by the thousand.
		CLog::SetLevel(100);
		g_file = root + "/etc/korvane/strips.json";
		return std::make_unique<stripmodel::StripModel>("/etc/korvane/strips.json");
	}();
	return *m;
}

void requireWholeFile()
{
	std::ifstream in(g_file, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	rapidjson::Document d;
	d.Parse(text.str().c_str());
	if (d.HasParseError() || !d.IsObject() || d.MemberCount() != 1 || !d.HasMember("strips"))
		abort();
	const auto& strips = d["strips"];
	if (!strips.IsObject() || strips.MemberCount() != 4 || !strips["In1"].IsObject() ||
	    strips["In1"].MemberCount() != 17 || !strips["In2"].IsObject() || strips["In2"].MemberCount() != 16)
		abort();
}

// An amplifier model, its file and the members its record always holds.
struct AmpCase {
	std::string file;
	std::string top;
	size_t members;
	std::unique_ptr<zeltadsp::SettingsModel> model;
};

std::vector<AmpCase>& amps()
{
	static std::vector<AmpCase> list = [] {
		model();
		const std::string presets = "/etc/korvane/preset/";
		std::vector<AmpCase> out;
		auto add = [&](const std::string& file, const std::string& top, size_t members, auto make) {
			out.push_back({g_root + file, top, members, make(file)});
		};
		add("/etc/korvane/amp2c.json", "ampg1_2c", 6,
		    [&](const std::string& f) { return std::make_unique<ampg1_2C>(f, presets); });
		add("/etc/korvane/amp4c.json", "ampg1_4c", 11,
		    [&](const std::string& f) { return std::make_unique<ampg1_4C>(f, presets); });
		add("/etc/korvane/ampg2_2c.json", "ampg2_2c", 11,
		    [&](const std::string& f) { return std::make_unique<ampg2_2C>(f, presets); });
		add("/etc/korvane/ampg2_4c.json", "ampg2_4c", 20,
		    [&](const std::string& f) { return std::make_unique<ampg2_4C>(f, presets); });
		add("/etc/korvane/early2c.json", "amp2c", 5, [](const std::string& f) { return std::make_unique<amp2c>(f); });
		add("/etc/korvane/early4c.json", "amp4c", 10, [](const std::string& f) { return std::make_unique<amp4c>(f); });
		return out;
	}();
	return list;
}

void requireWholeAmpFile(const AmpCase& c)
{
	std::ifstream in(c.file, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	rapidjson::Document d;
	d.Parse(text.str().c_str());
	if (d.HasParseError() || !d.IsObject() || d.MemberCount() != 1 || !d.HasMember(c.top.c_str()))
		abort();
	const auto& record = d[c.top.c_str()];
	if (!record.IsObject() || record.MemberCount() != c.members)
		abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	auto& m = model();
	{
		std::ofstream out(g_file, std::ios::binary | std::ios::trunc);
		out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
	}
	const int result = m.mDeserialize();
	if (result != 0 && result != 2)
		abort();
	requireWholeFile();

	auto& amp = amps()[size % amps().size()];
	{
		std::ofstream out(amp.file, std::ios::binary | std::ios::trunc);
		out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
	}
	const int ampResult = amp.model->mDeserialize();
	if (ampResult != 0 && ampResult != 2)
		abort();
	requireWholeAmpFile(amp);
	return 0;
}
