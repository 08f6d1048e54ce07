// dspconfd in process on the simulated chip: one request reading every leaf
// of the mixer tree (goal: at most 2 ms), and one volume write with the
// settings rewrite it causes.
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "DeviceModelRoot.h"
#include "MessageReaderJSON.h"
#include "MixerConfig.h"

namespace {

std::string inputLeaves(int n)
{
	std::string s = "\"In" + std::to_string(n) +
			"\":{\"Name\":null,\"Color\":null,\"Mute\":null,\"Volume\":null,\"LevelIn\":null,\"Level\":null,";
	if (n <= 4)
		s += "\"SignalGain\":null,\"Phantom\":null,\"Mode\":null,";
	s += "\"EQP\":{";
	for (int st = 1; st <= 7; st++)
		s += (st > 1 ? "," : "") + std::string("\"S") + std::to_string(st) +
		     "\":{\"Frequency\":null,\"Q\":null,\"Boost\":null,\"Enable\":null}";
	s += "},\"EQG\":{";
	const char* bands[] = {"25", "40", "63", "100", "160", "250", "400", "630",
			       "1000", "1600", "2500", "4000", "6300", "10000", "16000", "20000"};
	for (int b = 0; b < 16; b++)
		s += (b ? "," : "") + std::string("\"GEQ") + bands[b] + "HZ\":{\"Boost\":null,\"Enable\":null}";
	s += "},\"Compressor\":{\"Levels\":null,\"Enable\":null,\"Threshold\":null,\"Attack\":null,\"Hold\":null,"
	     "\"Decay\":null,\"Knee\":null,\"Ratio\":null},"
	     "\"Limiter\":{\"Limiting\":null,\"Threshold\":null,\"Decay\":null,\"RMSTC\":null},"
	     "\"Noise Gate\":{\"Enable\":null,\"Threshold\":null,\"Attack\":null,\"Hold\":null,\"Decay\":null},"
	     "\"Signal\":{\"Detected\":null,\"Threshold\":null,\"Trigger\":null},\"Clip\":null,"
	     "\"HP\":{\"Enable\":null,\"Frequency\":null,\"Type\":null},"
	     "\"LP\":{\"Enable\":null,\"Frequency\":null,\"Type\":null}}";
	return s;
}

std::string wholeTreeRead()
{
	std::string s = "{\"Mixer\":{";
	for (int n = 1; n <= 5; n++)
		s += inputLeaves(n) + ",";
	for (int n = 1; n <= 5; n++)
		s += "\"Out" + std::to_string(n) +
		     "\":{\"Name\":null,\"Color\":null,\"Volume\":null,\"Level\":null,"
		     "\"Limiter\":{\"Limiting\":null,\"Threshold\":null,\"Decay\":null,\"RMSTC\":null},"
		     "\"Signal\":{\"Detected\":null,\"Threshold\":null,\"Trigger\":null},\"Clip\":null},";
	s += "\"Router\":{";
	for (int i = 1; i <= 4; i++)
		s += "\"IG" + std::to_string(i) + "\":null,";
	for (int o = 1; o <= 5; o++)
		s += "\"OG" + std::to_string(o) + "\":null,";
	for (int i = 1; i <= 4; i++)
		for (int o = 1; o <= 5; o++)
			s += "\"CG" + std::to_string(i) + std::to_string(o) + "\":null" + (i == 4 && o == 5 ? "" : ",");
	s += "},\"Ducker\":{\"Master\":null,\"DuckedIn1\":null,\"DuckedIn2\":null,\"DuckedIn3\":null,"
	     "\"DuckedIn4\":null,\"Threshold\":null,\"Hold\":null}}}";
	return s;
}

DeviceModelRoot* g_board = nullptr;

const DSPconfigNode& tree()
{
	if (!g_board) {
		g_board = new DeviceModelRoot;
		MixerConfig::Instance(nullptr);
	}
	return MixerConfig::Instance(nullptr).GetRoot();
}

void BM_ReadWholeMixerTree(benchmark::State& state)
{
	const DSPconfigNode& root = tree();
	const std::string request = wholeTreeRead();
	AutoMessageHandler amh;
	size_t bytes = 0;
	for (auto _ : state) {
		const std::string reply = answerRequest(request, amh, root);
		bytes = reply.size();
		benchmark::DoNotOptimize(reply.data());
	}
	state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReadWholeMixerTree)->Unit(benchmark::kMicrosecond);

void BM_VolumeWriteWithSettingsRewrite(benchmark::State& state)
{
	const DSPconfigNode& root = tree();
	AutoMessageHandler amh;
	const std::string a = "{\"Mixer\":{\"In1\":{\"Volume\":-10}}}";
	const std::string b = "{\"Mixer\":{\"In1\":{\"Volume\":-11}}}";
	bool flip = false;
	for (auto _ : state) {
		flip = !flip;
		benchmark::DoNotOptimize(answerRequest(flip ? a : b, amh, root));
	}
}
BENCHMARK(BM_VolumeWriteWithSettingsRewrite)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
	// The walk's trace lines go to C's stdout; the figures go out through
	// std::cout, which keeps the stream it was given at start.
	FILE* quiet = std::fopen("/dev/null", "w");
	if (quiet)
		stdout = quiet;
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
