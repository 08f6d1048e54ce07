// Any settings-file text, loaded by every model in the table: each loads
// what it can, no error escapes, and its file is always rewritten whole
// with every member.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "platform/Clock.h"
#include "settings/StripModel.h"
#include "zeltadsp/Mixer.h"
#include "zeltadsp/SimulatedDspImage.h"
#include "zeltadsp/krpwxxx.h"
#include "zeltadsp/m730v2.h"
#include "zeltadsp/m730v3.h"
#include "zeltadsp/obx7.h"

namespace {

std::string g_root;

// A model, its file and the member count of its record.
struct Target {
	const char* file;
	const char* top;
	size_t members;
	std::function<zeltadsp::SettingsModel*(const std::string&)> make;
	std::unique_ptr<zeltadsp::SettingsModel> model;
};

template <class T>
std::function<zeltadsp::SettingsModel*(const std::string&)> maker()
{
	return [](const std::string& path) { return new T(path); };
}

std::vector<Target> table()
{
	std::vector<Target> t;
	t.push_back({"/etc/korvane/strips.json", "strips", 4, maker<stripmodel::StripModel>(), nullptr});
	t.push_back({"/etc/korvane/mixer.json", "Mixer", 13, maker<Mixer>(), nullptr});
	t.push_back({"/etc/korvane/pwmx.json", "krpwxxx", 15, maker<krpwxxx>(), nullptr});
	t.push_back({"/etc/korvane/obx07.json", "obx07", 3, maker<obx7>(), nullptr});
	t.push_back({"/etc/korvane/m730v2.json", "m730v2", 8, maker<m730v2>(), nullptr});
	t.push_back({"/etc/korvane/m730v3.json", "m730v3", 8, maker<m730v3>(), nullptr});
	return t;
}

void removeRoot()
{
	std::error_code ignored;
	std::filesystem::remove_all(g_root, ignored);
}

std::vector<Target>& models()
{
	static std::vector<Target> m = [] {
		char dir[] = "/tmp/dsp-settings-fuzz.XXXXXX";
		if (!mkdtemp(dir))
			abort();
		setenv("KORVANE_ROOT", dir, 1);
		const std::string root = dir;
		g_root = root;
		// Registered before the models exist, so it runs after they are gone.
		atexit(removeRoot);
		for (const char* d : {"/dev", "/etc", "/etc/korvane", "/sys", "/sys/bus", "/sys/bus/iio",
				      "/sys/bus/iio/devices"})
			mkdir((root + d).c_str(), 0755);
		for (int i = 0; i <= 4; i++) {
			const std::string device = root + "/sys/bus/iio/devices/iio:device" + std::to_string(i);
			mkdir(device.c_str(), 0755);
			std::ofstream(device + "/out_resistance0_raw");
		}
		if (!zeltadsp::SimulatedDspImage::createAtDevicePath())
			abort();
		// Record errors are expected here by the thousand.
		CLog::SetLevel(100);
		// The 8.24 program download pauses; not here.
		static platform::FakeClock clock;
		platform::setClock(&clock);
		auto t = table();
		for (auto& target : t)
			target.model.reset(target.make(target.file));
		return t;
	}();
	return m;
}

void requireWholeFile(const Target& t)
{
	std::ifstream in(g_root + t.file, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	rapidjson::Document d;
	d.Parse(text.str().c_str());
	if (d.HasParseError() || !d.IsObject() || d.MemberCount() != 1 || !d.HasMember(t.top))
		abort();
	const auto& record = d[t.top];
	if (!record.IsObject() || record.MemberCount() != t.members)
		abort();
	if (std::string(t.top) == "strips" &&
	    (!record["In1"].IsObject() || record["In1"].MemberCount() != 17 || !record["In2"].IsObject() ||
	     record["In2"].MemberCount() != 16))
		abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	for (auto& t : models()) {
		{
			std::ofstream out(g_root + t.file, std::ios::binary | std::ios::trunc);
			out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
		}
		const int result = t.model->mDeserialize();
		if (result != 0 && result != 2)
			abort();
		requireWholeFile(t);
	}
	return 0;
}
