// Any preset file text: the reader answers read or refused, a refused file
// leaves the record as it was, and whatever was read writes back as a file
// that reads again to the same record.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "zeltadsp/AmpPreset.h"
#include "zeltadsp/CLog.h"

namespace {

std::string g_folder;

void removeFolder()
{
	std::error_code ignored;
	std::filesystem::remove_all(g_folder, ignored);
}

const std::string& folder()
{
	static const bool made = [] {
		// Beside the run's other scratch files (TMPDIR), never left behind.
		std::string tmpl = (std::filesystem::temp_directory_path() / "dsp-preset-fuzz.XXXXXX").string();
		char* dir = tmpl.data();
		if (!mkdtemp(dir))
			abort();
		g_folder = std::string(dir) + "/";
		atexit(removeFolder);
		// Key errors are expected here by the thousand.
		CLog::SetLevel(100);
		return true;
	}();
	(void)made;
	return g_folder;
}

AmpPreset known()
{
	ParaEQPresetVector eq;
	ParaEQPreset stage;
	stage.mConfigure(90, 0.7f, -2.5f, true);
	eq._vEQ.push_back(stage);
	CrossoverPreset hp;
	hp.mConfigure("Butterworth_48DB", 36, true);
	LimiterPreset rms;
	rms.mConfigure(-6, 500, 500, 2000, true);
	CompressorPreset c;
	c.mConfigure(-12, 50, 100, 250, 10, 33, true);
	return AmpPreset("Known", "speaker", "before", "", hp, {}, eq, rms, rms, c, 2, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const std::string& dir = folder();
	const std::string input = dir + "input.json";
	{
		std::ofstream out(input, std::ios::binary | std::ios::trunc);
		out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
	}
	AmpPreset p = known();
	const std::string before = p.mToJson();
	const uint8_t result = p.mLoadFromFileAbs(input);
	if (result == 2) {
		if (p.mToJson() != before)
			abort();
		return 0;
	}
	if (result != 0)
		abort();
	const std::string text = p.mToJson();
	if (text.empty() || p.mSerialize(dir, "back") != 0)
		abort();
	AmpPreset again;
	if (again.mLoadFromFileAbs(dir + "back.json") != 0 || again.mToJson() != text)
		abort();
	return 0;
}
