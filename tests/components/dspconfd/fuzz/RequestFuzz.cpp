// Any request text walked over the mixer tree and the power-amplifier tree:
// no crash, no error escapes, and every reply is one JSON object ending in
// a boolean "Processed".
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <rapidjson/document.h>

#include "MessageReaderJSON.h"
#include "MixerConfig.h"
#include "platform/Clock.h"
#include "zeltadsp/CLog.h"
#include "zeltadsp/SimulatedDspImage.h"

namespace {

std::string g_root;
BaseConfig* g_mixer = nullptr;
BaseConfig* g_pw = nullptr;

void removeRoot()
{
	std::error_code ignored;
	std::filesystem::remove_all(g_root, ignored);
}

void write(const std::string& path, const std::string& text)
{
	std::filesystem::create_directories(std::filesystem::path(g_root + path).parent_path());
	std::ofstream(g_root + path) << text;
}

void setUp()
{
	if (g_mixer)
		return;
	char dir[] = "/tmp/dspconfd-fuzz.XXXXXX";
	if (!mkdtemp(dir))
		abort();
	setenv("KORVANE_ROOT", dir, 1);
	g_root = dir;
	atexit(removeRoot);
	for (int n : {44, 64, 67, 68, 69, 22, 26, 65, 87, 114, 66, 79, 75, 78, 77}) {
		const std::string base = "/sys/class/gpio/gpio" + std::to_string(n);
		const bool in = n == 79 || n == 75 || n == 78 || n == 77;
		write(base + "/direction", in ? "in\n" : "out\n");
		write(base + "/value", "0\n");
		write(base + "/edge", "none\n");
	}
	for (int d = 0; d < 4; d++)
		write("/sys/bus/iio/devices/iio:device" + std::to_string(d) + "/out_resistance0_raw", "");
	write("/sys/bus/iio/devices/iio:device4/in_voltage2_raw", "2048\n");
	std::filesystem::create_directories(g_root + "/etc/korvane");
	std::filesystem::create_directories(g_root + "/dev");
	if (!zeltadsp::SimulatedDspImage::createAtDevicePath())
		abort();
	CLog::SetLevel(100);
	static platform::FakeClock clock;
	platform::setClock(&clock);
	// The walk prints a trace line per pattern tried.
	if (!freopen("/dev/null", "w", stdout))
		abort();
	g_mixer = &MixerConfig::Instance(nullptr);
	BaseConfig::ResetForTest();
	g_pw = &PWMXconfig::Instance(nullptr);
}

void check(const std::string& reply)
{
	rapidjson::Document d;
	d.Parse<rapidjson::kParseNanAndInfFlag>(reply.c_str());
	if (d.HasParseError() || !d.IsObject() || d.MemberCount() == 0)
		abort();
	const auto& last = *(d.MemberEnd() - 1);
	if (std::string(last.name.GetString()) != "Processed" || !last.value.IsBool())
		abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	setUp();
	const std::string text(reinterpret_cast<const char*>(data), size);
	AutoMessageHandler amh;
	BaseConfig::UseForTest(g_mixer, "MixerConfig", BaseConfig::APPLIANCE_TYPE_MIXER);
	check(answerRequest(text, amh, g_mixer->GetRoot()));
	BaseConfig::UseForTest(g_pw, "PWMXconfig", BaseConfig::APPLIANCE_TYPE_PWA);
	check(answerRequest(text, amh, g_pw->GetRoot()));
	return 0;
}
