// dspconfd on the simulated chip: one request reading every leaf of the
// mixer tree, in process (goal: at most 2 ms) and over the socket to a
// dspconfd process, and one volume write with the settings rewrite it
// causes; next to it the whole-tree read of each network-amplifier,
// speaker, call-box and link-speaker tree, in process.
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <benchmark/benchmark.h>

#include "DeviceModelRoot.h"
#include "MessageReaderJSON.h"
#include "LinkSpeakerConfig.h"
#include "MixerConfig.h"
#include "SpeakerConfig.h"
#include "ZRamplifierConfig.h"
#include "benchlog/DspLinesToFile.h"
#include "support/PrivateNetwork.h"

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
		benchsupport::DspLinesToFile quiet(BENCH_LOG);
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


// The keys a pattern node of the one-strip trees stands for.
const std::map<std::string, std::vector<std::string>>& patternKeys()
{
	static const std::map<std::string, std::vector<std::string>> keys = {
		{"S([[:d:]])", {"S1", "S2", "S3", "S4", "S5", "S6", "S7"}},
		{"S([1-5])", {"S1", "S2", "S3", "S4", "S5"}},
		{"In([1-2])", {"In1", "In2"}},
		{"Out([1-2])", {"Out1", "Out2"}},
		{"HP|LP", {"HP", "LP"}},
		{"Line|Speaker", {"Line", "Speaker"}},
	};
	return keys;
}

// A request reading every leaf under `node` (its members, without braces).
std::string readAll(const DSPconfigNode& node)
{
	std::string s;
	for (const DSPconfigNode& child : node.subNode) {
		if (child.nodeName == "Interval")
			continue;
		std::vector<std::string> keys = {child.nodeName};
		if (child.regex)
			keys = patternKeys().at(child.nodeName);
		for (const std::string& key : keys) {
			if (!s.empty())
				s += ",";
			s += "\"" + key + "\":" + (child.subNode.size() ? "{" + readAll(child) + "}" : "null");
		}
	}
	return s;
}

BaseConfig* g_mixerConfig = nullptr;

struct DeviceTree {
	BaseConfig* config = nullptr;
	const char* name;
	BaseConfig::DEVICE_T id;
};

template <class Config>
DeviceTree& deviceTree(const char* name, BaseConfig::DEVICE_T id)
{
	static DeviceTree d{nullptr, name, id};
	if (!g_mixerConfig) {
		tree();
		g_mixerConfig = &MixerConfig::Instance(nullptr);
	}
	if (!d.config) {
		benchsupport::DspLinesToFile quiet(BENCH_LOG);
		// The PoE class lines of the line-input amplifier.
		for (uint32_t n : {86u, 88u, 89u})
			g_board->r.line(n, "in", "1");
		BaseConfig::ResetForTest();
		d.config = &Config::Instance(nullptr);
	}
	BaseConfig::UseForTest(d.config, d.name, d.id);
	return d;
}

template <class Config>
void BM_ReadWholeDeviceTree(benchmark::State& state, const char* name, BaseConfig::DEVICE_T id)
{
	DeviceTree& d = deviceTree<Config>(name, id);
	const std::string request = "{" + readAll(d.config->GetRoot()) + "}";
	AutoMessageHandler amh;
	size_t bytes = 0;
	for (auto _ : state) {
		const std::string reply = answerRequest(request, amh, d.config->GetRoot());
		bytes = reply.size();
		benchmark::DoNotOptimize(reply.data());
	}
	state.counters["reply_bytes"] = static_cast<double>(bytes);
	state.counters["request_bytes"] = static_cast<double>(request.size());
	// The mixer's configuration is the current one again.
	BaseConfig::UseForTest(g_mixerConfig, "MixerConfig", BaseConfig::APPLIANCE_TYPE_MIXER);
}
#define DEVICE_TREE_BENCH(Config, tag, id)                                            \
	void BM_ReadWhole_##tag##_Tree(benchmark::State& state)                       \
	{                                                                              \
		BM_ReadWholeDeviceTree<Config>(state, #Config, BaseConfig::id);        \
	}                                                                              \
	BENCHMARK(BM_ReadWhole_##tag##_Tree)->Unit(benchmark::kMicrosecond)

DEVICE_TREE_BENCH(ZR25pConfig, zr25p, APPLIANCE_TYPE_ZR25P);
DEVICE_TREE_BENCH(ZR45pConfig, zr45p, APPLIANCE_TYPE_ZR45P);
DEVICE_TREE_BENCH(ZR450pConfig, zr450p, APPLIANCE_TYPE_ZR450P);
DEVICE_TREE_BENCH(M730V2Config, m730v2, APPLIANCE_TYPE_M730V2);
DEVICE_TREE_BENCH(M730V3Config, m730v3, APPLIANCE_TYPE_M730V3);
DEVICE_TREE_BENCH(OBX07Config, obx07, APPLIANCE_TYPE_OBX07);
DEVICE_TREE_BENCH(LNK25P2Config, lnk25p2, APPLIANCE_TYPE_LNK25P2);
DEVICE_TREE_BENCH(RKT07Config, rkt07, APPLIANCE_TYPE_RKT07);

// The program itself, on the same root and chip, with a WebSocket client.
void BM_ReadWholeMixerTreeOverSocket(benchmark::State& state)
{
	tree();
	namespace websocket = boost::beast::websocket;
	using tcp = boost::asio::ip::tcp;
	const int port = testsupport::freePort();
	testsupport::ChildProcess server({DSPCONFD_BIN, "--device", "kr-mix", "--port", std::to_string(port)});
	boost::asio::io_context io;
	websocket::stream<tcp::socket> ws(io);
	bool up = false;
	for (int i = 0; i < 600 && !up && server.running(); i++) {
		boost::system::error_code ec;
		ws.next_layer().close(ec);
		ws.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
						      static_cast<unsigned short>(port)),
					ec);
		up = !ec;
		if (!up)
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	if (!up) {
		state.SkipWithError("dspconfd did not listen");
		return;
	}
	ws.next_layer().set_option(tcp::no_delay(true));
	ws.handshake("127.0.0.1", "/");
	const std::string request = wholeTreeRead();
	boost::beast::flat_buffer buffer;
	for (auto _ : state) {
		ws.write(boost::asio::buffer(request));
		ws.read(buffer);
		buffer.consume(buffer.size());
	}
	boost::system::error_code ec;
	ws.close(websocket::close_code::normal, ec);
	server.stop();
}
BENCHMARK(BM_ReadWholeMixerTreeOverSocket)->Unit(benchmark::kMicrosecond);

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
