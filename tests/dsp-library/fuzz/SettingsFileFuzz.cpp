// Any settings-file text, given to every model: each loads what it can,
// no error escapes, and each file is always rewritten whole with every
// member.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "platform/Clock.h"
#include "settings/StripModel.h"
#include "zeltadsp/AMP.h"
#include "zeltadsp/AMPG1.h"
#include "zeltadsp/AMPG2.h"
#include "zeltadsp/Mixer.h"
#include "zeltadsp/krlnk25p2.h"
#include "zeltadsp/krrkt07.h"
#include "zeltadsp/krzr25.h"
#include "zeltadsp/krzr450p.h"
#include "zeltadsp/krzr45.h"
#include "zeltadsp/SimulatedDspImage.h"
#include "zeltadsp/krpwxxx.h"
#include "zeltadsp/m730v2.h"
#include "zeltadsp/m730v3.h"
#include "zeltadsp/obx7.h"

namespace {

std::string g_root;

void removeRoot()
{
	std::error_code ignored;
	std::filesystem::remove_all(g_root, ignored);
}

// A strips file holds both strips whole.
bool wholeStrips(const rapidjson::Value& strips)
{
	return strips["In1"].IsObject() && strips["In1"].MemberCount() == 17 && strips["In2"].IsObject() &&
	       strips["In2"].MemberCount() == 16;
}

// Every model whose settings file the target feeds: its top node, its file
// and how many members its record has. Add a row for a new model.
struct FuzzModel {
	const char* top;
	const char* file;
	unsigned members;
	std::function<std::unique_ptr<zeltadsp::SettingsModel>(const std::string&)> make;
	std::function<bool(const rapidjson::Value&)> whole = {};
};

template <class T>
auto make()
{
	return [](const std::string& file) -> std::unique_ptr<zeltadsp::SettingsModel> {
		return std::make_unique<T>(file);
	};
}

// The amplifier models also take the preset folder.
template <class T>
auto makeAmp()
{
	return [](const std::string& file) -> std::unique_ptr<zeltadsp::SettingsModel> {
		return std::make_unique<T>(file, "/etc/korvane/preset/");
	};
}

const std::vector<FuzzModel>& table()
{
	static const std::vector<FuzzModel> rows = {
		{"strips", "/etc/korvane/strips.json", 4, make<stripmodel::StripModel>(), wholeStrips},
		{"ampg1_2c", "/etc/korvane/amp2c.json", 6, makeAmp<ampg1_2C>()},
		{"ampg1_4c", "/etc/korvane/amp4c.json", 11, makeAmp<ampg1_4C>()},
		{"ampg2_2c", "/etc/korvane/ampg2_2c.json", 11, makeAmp<ampg2_2C>()},
		{"ampg2_4c", "/etc/korvane/ampg2_4c.json", 20, makeAmp<ampg2_4C>()},
		{"amp2c", "/etc/korvane/early2c.json", 5, make<amp2c>()},
		{"amp4c", "/etc/korvane/early4c.json", 10, make<amp4c>()},
		{"Mixer", "/etc/korvane/mixer.json", 13, make<Mixer>()},
		{"krpwxxx", "/etc/korvane/pwmx.json", 15, make<krpwxxx>()},
		{"obx07", "/etc/korvane/obx07.json", 3, make<obx7>()},
		{"m730v2", "/etc/korvane/m730v2.json", 8, make<m730v2>()},
		{"m730v3", "/etc/korvane/m730v3.json", 8, make<m730v3>()},
		{"krzr25", "/etc/korvane/zr25p.json", 6, make<krzr25>()},
		{"krzr45", "/etc/korvane/zr45p.json", 7, make<krzr45>()},
		{"krzr450p", "/etc/korvane/zr450p.json", 4, make<krzr450p>()},
		{"krlnk25p2", "/etc/korvane/kr-lnk25p2.json", 7, make<krlnk25p2>()},
		{"krrkt07", "/etc/korvane/kr-rkt07.json", 9, make<krrkt07>()},
	};
	return rows;
}

// The models, built once on a root of their own.
std::vector<std::unique_ptr<zeltadsp::SettingsModel>>& models()
{
	static std::vector<std::unique_ptr<zeltadsp::SettingsModel>> built = [] {
		// Beside the run's other scratch files (TMPDIR), never left behind.
		std::string tmpl = (std::filesystem::temp_directory_path() / "dsp-settings-fuzz.XXXXXX").string();
		char* dir = tmpl.data();
		if (!mkdtemp(dir))
			abort();
		setenv("KORVANE_ROOT", dir, 1);
		const std::string root = dir;
		g_root = root;
		// Registered before the models exist, so it runs after they are gone.
		atexit(removeRoot);
		for (const char* d : {"/dev", "/etc", "/etc/korvane", "/sys", "/sys/bus", "/sys/bus/iio",
				      "/sys/bus/iio/devices", "/sys/class", "/sys/class/gpio"})
			mkdir((root + d).c_str(), 0755);
		for (int device : {0, 1, 2, 3, 4}) {
			const std::string d = root + "/sys/bus/iio/devices/iio:device" + std::to_string(device);
			mkdir(d.c_str(), 0755);
			std::ofstream(d + "/out_resistance0_raw");
		}
		// The AT and PoE class lines of the network models and the amplifiers' lines.
		for (int line : {64, 86, 88, 89, 506, 505, 498, 497, 45, 23, 504, 496, 507, 499, 508, 500}) {
			const std::string d = root + "/sys/class/gpio/gpio" + std::to_string(line);
			mkdir(d.c_str(), 0755);
			std::ofstream(d + "/direction") << "in\n";
			std::ofstream(d + "/value") << "1\n";
			std::ofstream(d + "/edge") << "none\n";
		}
		if (!zeltadsp::SimulatedDspImage::createAtDevicePath())
			abort();
		// Record errors are expected here by the thousand; the program
		// images are not there.
		CLog::SetLevel(100);
		// The 8.24 program download pauses; not here.
		static platform::FakeClock clock;
		platform::setClock(&clock);
		std::vector<std::unique_ptr<zeltadsp::SettingsModel>> out;
		for (const auto& row : table())
			out.push_back(row.make(row.file));
		return out;
	}();
	return built;
}

void requireWholeFile(const FuzzModel& row)
{
	std::ifstream in(g_root + row.file, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	rapidjson::Document d;
	d.Parse(text.str().c_str());
	if (d.HasParseError() || !d.IsObject() || d.MemberCount() != 1 || !d.HasMember(row.top))
		abort();
	const auto& record = d[row.top];
	if (!record.IsObject() || record.MemberCount() != row.members || (row.whole && !row.whole(record)))
		abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	auto& built = models();
	for (size_t i = 0; i < built.size(); i++) {
		const auto& row = table()[i];
		{
			std::ofstream out(g_root + row.file, std::ios::binary | std::ios::trunc);
			out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
		}
		const int result = built[i]->mDeserialize();
		if (result != 0 && result != 2)
			abort();
		requireWholeFile(row);
	}
	return 0;
}
