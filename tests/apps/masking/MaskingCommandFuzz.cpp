// Input: one byte choosing the source (even: an "sm_amp" payload, odd: a
// FIFO write to port 1 + byte/2 % 4), then the text. Every command goes
// through the checks and is carried out against recorded tools in a
// throwaway root: no tool may get outside text other than checked numbers.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "SoundMasking.h"
#include "SoundMaskingCommandParser.h"
#include "ToolWorker.h"
#include "mqtt_ctx.h"
#include "platform/Paths.h"
#include "platform/RecordingCommandRunner.h"

#include <filesystem>
#include <set>

namespace {

struct World {
	World()
	{
		// Beside the run's other scratch files (TMPDIR), never left behind.
		std::string tmpl = (std::filesystem::temp_directory_path() / "masking-fuzz.XXXXXX").string();
		char* dir = tmpl.data();
		if (!mkdtemp(dir))
			abort();
		setenv("KORVANE_ROOT", dir, 1);
		std::filesystem::create_directories(std::string(dir) + "/etc/korvane");
		std::filesystem::create_directories(std::string(dir) + "/tmp");
		platform::setCommands(&runner);
		ctx.hostname = "192.0.2.1";
		root = dir;
	}
	~World()
	{
		platform::setCommands(nullptr);
		std::filesystem::remove_all(root);
	}
	std::string root;
	platform::RecordingCommandRunner runner;
	mqtt_ctx ctx;
	SoundMasking sm{4};
};

bool number(const std::string& w)
{
	int v = 0;
	return SoundMaskingCommandParser::DecimalInt(w, v);
}

bool allowed(const std::string& w)
{
	static const std::set<std::string> words = {
		"/usr/bin/php", "crontab", "-l", "/usr/local/bin/reboot_now", "/usr/local/bin/get_updated_config",
		"start-ramp", "stop-ramp", "disable-sm", platform::path("/usr/local/bin/sm_ramp")};
	return words.count(w) || number(w) || w.rfind(platform::path("/tmp/sm_crontab."), 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static World world;
	if (size < 1)
		return 0;
	const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
	SoundMasking& sm = world.sm;
	if (data[0] % 2 == 0) {
		sm.ProcessMQTTCommand(SoundMaskingCommandParser::Words(text), &world.ctx);
	} else {
		const unsigned port = 1 + (data[0] / 2) % 4;
		SoundMasking::SoundMaskingData record;
		const std::string cut = text.substr(0, text.find('\0'));
		for (const auto& line : SoundMaskingCommandParser::Lines(cut))
			sm.ProcessCommand(SoundMaskingCommandParser::Words(line), port, record);
	}
	sm.RunQueuedCommands();
	ToolWorker::Tools().WaitIdle(std::chrono::seconds(5));
	for (const auto& call : world.runner.calls())
		for (const auto& w : call.argv)
			if (call.kind == platform::RecordingCommandRunner::Call::Shell || !allowed(w))
				abort();
	world.runner.clear();
	for (unsigned p = 1; p <= SoundMasking::kMaxPorts; p++) {
		sm.ClearArguments(p);
		if (sm.GetDBRemainingForSlowRamp(p) < 0 || sm.GetDBRemainingForSlowRamp(p) > SoundMasking::kSlowRampRangeDB)
			abort();
	}
	return 0;
}
