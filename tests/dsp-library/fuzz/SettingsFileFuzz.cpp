// Any settings-file text: the model loads what it can, no error escapes,
// and the file is always rewritten whole with every member.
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

#include <rapidjson/document.h>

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
				      "/sys/bus/iio/devices", "/sys/bus/iio/devices/iio:device3"})
			mkdir((root + d).c_str(), 0755);
		std::ofstream(root + "/sys/bus/iio/devices/iio:device3/out_resistance0_raw");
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
	return 0;
}
