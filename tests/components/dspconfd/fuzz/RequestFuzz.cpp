// Any request text walked over the mixer tree, the power-amplifier tree and
// the trees of the network amplifiers, speakers, call box and link
// speakers: no crash, no error escapes, and every reply is one JSON object
// ending in a boolean "Processed"; on the mixer tree also as requests a
// client left unanswered.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "MessageReaderJSON.h"
#include "LinkSpeakerConfig.h"
#include "MixerConfig.h"
#include "SpeakerConfig.h"
#include "ZRamplifierConfig.h"
#include "platform/Clock.h"
#include "zeltadsp/CLog.h"
#include "zeltadsp/SimulatedDspImage.h"

namespace {

std::string g_root;
BaseConfig* g_mixer = nullptr;
BaseConfig* g_pw = nullptr;

// The one-strip devices, each made current in turn.
struct Device {
	BaseConfig* config;
	const char* name;
	BaseConfig::DEVICE_T id;
};
// Never destroyed, like the configurations it points at.
std::vector<Device>& g_devices = *new std::vector<Device>;

template <class Config>
void addDevice(const char* name, BaseConfig::DEVICE_T id)
{
	BaseConfig::ResetForTest();
	g_devices.push_back({&Config::Instance(nullptr), name, id});
}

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
	// Beside the run's other scratch files (TMPDIR), never left behind.
	std::string tmpl = (std::filesystem::temp_directory_path() / "dspconfd-fuzz.XXXXXX").string();
	char* dir = tmpl.data();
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
	// The PoE class lines of the line-input amplifier.
	for (int n : {86, 88, 89}) {
		const std::string base = "/sys/class/gpio/gpio" + std::to_string(n);
		write(base + "/direction", "in\n");
		write(base + "/value", "1\n");
		write(base + "/edge", "none\n");
	}
	addDevice<ZR25pConfig>("ZR25pConfig", BaseConfig::APPLIANCE_TYPE_ZR25P);
	addDevice<ZR45pConfig>("ZR45pConfig", BaseConfig::APPLIANCE_TYPE_ZR45P);
	addDevice<ZR450pConfig>("ZR450pConfig", BaseConfig::APPLIANCE_TYPE_ZR450P);
	addDevice<M730V2Config>("M730V2Config", BaseConfig::APPLIANCE_TYPE_M730V2);
	addDevice<M730V3Config>("M730V3Config", BaseConfig::APPLIANCE_TYPE_M730V3);
	addDevice<OBX07Config>("OBX07Config", BaseConfig::APPLIANCE_TYPE_OBX07);
	addDevice<LNK25P2Config>("LNK25P2Config", BaseConfig::APPLIANCE_TYPE_LNK25P2);
	addDevice<RKT07Config>("RKT07Config", BaseConfig::APPLIANCE_TYPE_RKT07);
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
	// Left unanswered by a client that went: walked for its writes alone.
	applyUnanswered({text, text}, amh, g_mixer->GetRoot());
	BaseConfig::UseForTest(g_pw, "PWMXconfig", BaseConfig::APPLIANCE_TYPE_PWA);
	check(answerRequest(text, amh, g_pw->GetRoot()));
	for (const Device& d : g_devices) {
		BaseConfig::UseForTest(d.config, d.name, d.id);
		check(answerRequest(text, amh, d.config->GetRoot()));
	}
	return 0;
}
