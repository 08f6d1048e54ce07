// dspconfd on the simulated chip: one request reading every leaf of the
// mixer tree, in process (goal: at most 2 ms) and over the socket to a
// dspconfd process, and one volume write with the settings rewrite it
// causes; next to it the whole-tree read of each network-amplifier,
// speaker, call-box and link-speaker tree, in process.
#include <poll.h>
#include <time.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
#include "zeltadsp/Mixer.h"
#include "zeltadsp/MixerInputChannel.h"
#include "LinkSpeakerConfig.h"
#include "MixerConfig.h"
#include "Server.h"
#include "SpeakerConfig.h"
#include "ZRamplifierConfig.h"
#include "benchlog/DspLinesToFile.h"
#include "RawWsClient.h"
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


// Every stage of In1 shaped: the curves are not flat, so their numbers
// are as long as a front end's.
const char* const kShapeIn1 =
	R"({"Mixer":{"In1":{"EQP":{"S1":{"Enable":true,"Boost":6,"Frequency":40,"Q":0.7},)"
	R"("S2":{"Enable":true,"Boost":-9,"Frequency":1200,"Q":4},"S3":{"Enable":true,"Boost":4,"Frequency":9000,"Q":2},)"
	R"("S4":{"Enable":true,"Boost":-3,"Frequency":100,"Q":1},"S5":{"Enable":true,"Boost":2,"Frequency":400},)"
	R"("S6":{"Enable":true,"Boost":1.5,"Frequency":3000,"Q":2.5},"S7":{"Enable":true,"Boost":-0.5,"Frequency":250}}}}})";

std::string sixCurves()
{
	std::string s = R"({"Mixer":{"In1":{"EQP":{)";
	for (int i = 0; i < 6; i++)
		s += (i ? "," : "") + std::string(R"("PlotSamples":4096)");
	return s + "}}}}";
}

// A request of six 4096-point curves, walked and answered in process (its
// trace lines go to the bench's silenced standard output).
void BM_SixCurvesInProcess(benchmark::State& state)
{
	const DSPconfigNode& root = tree();
	AutoMessageHandler amh;
	answerRequest(kShapeIn1, amh, root);
	const std::string request = sixCurves();
	size_t bytes = 0;
	for (auto _ : state) {
		const std::string reply = answerRequest(request, amh, root);
		bytes = reply.size();
		benchmark::DoNotOptimize(reply.data());
	}
	state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SixCurvesInProcess)->Unit(benchmark::kMillisecond);

double threadCpuMs()
{
	timespec t{};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
	return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The same six curves' arithmetic alone (CPU time): the library's plots,
// untraced.
double sixCurvesArithmetic()
{
	tree();
	AutoMessageHandler amh;
	answerRequest(kShapeIn1, amh, MixerConfig::Instance(nullptr).GetRoot());
	EQParametric7* eq = MixerConfig::Instance(nullptr).GetAPI()->mIN1()->mEqParametric();
	benchsupport::DspLinesToFile quiet(BENCH_LOG);
	const int rounds = 20;
	const double start = threadCpuMs();
	for (int r = 0; r < rounds; r++)
		for (int c = 0; c < 6; c++)
			benchmark::DoNotOptimize(eq->mGetPlot(4096).data());
	return (threadCpuMs() - start) / rounds;
}

void BM_SixCurvesArithmetic(benchmark::State& state)
{
	for (auto _ : state)
		benchmark::DoNotOptimize(sixCurvesArithmetic());
}
BENCHMARK(BM_SixCurvesArithmetic)->Unit(benchmark::kMillisecond)->Iterations(3);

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

// The program itself, on the same root and chip, with a WebSocket client;
// KORVANE_DSPCONFD_BIN names another build's program (to compare two).
const char* program()
{
	const char* other = std::getenv("KORVANE_DSPCONFD_BIN");
	return other && *other ? other : DSPCONFD_BIN;
}

class ServerOverSocket {
public:
	// `client`: whether this one connects as the server's client.
	explicit ServerOverSocket(bool client = true)
		: port_(testsupport::freePort()),
		  server_({program(), "--device", "kr-mix", "--port", std::to_string(port_)}),
		  ws_(io_)
	{
		using tcp = boost::asio::ip::tcp;
		for (int i = 0; i < 600 && !up_ && server_.running(); i++) {
			boost::system::error_code ec;
			ws_.next_layer().close(ec);
			ws_.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
							       static_cast<unsigned short>(port_)),
						 ec);
			up_ = !ec;
			if (!up_)
				std::this_thread::sleep_for(std::chrono::milliseconds(100));
		}
		if (!up_ || !client)
			return;
		ws_.next_layer().set_option(tcp::no_delay(true));
		ws_.read_message_max(0);
		ws_.handshake("127.0.0.1", "/");
	}
	~ServerOverSocket()
	{
		boost::system::error_code ec;
		if (ws_.is_open())
			ws_.close(boost::beast::websocket::close_code::normal, ec);
		server_.stop();
	}
	bool up() const { return up_; }
	pid_t pid() const { return server_.pid(); }
	int port() const { return port_; }
	std::string ask(const std::string& request)
	{
		ws_.write(boost::asio::buffer(request));
		buffer_.consume(buffer_.size());
		ws_.read(buffer_);
		return boost::beast::buffers_to_string(buffer_.data());
	}

private:
	int port_;
	testsupport::ChildProcess server_;
	boost::asio::io_context io_;
	boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
	boost::beast::flat_buffer buffer_;
	bool up_ = false;
};

// CPU time of a process's threads in seconds (scheduler statistics).
double cpuSeconds(pid_t pid)
{
	double total = 0;
	for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task/")) {
		std::ifstream in(task.path() / "schedstat");
		unsigned long long ns = 0;
		if (in >> ns)
			total += static_cast<double>(ns) / 1e9;
	}
	return total;
}

void BM_ReadWholeMixerTreeOverSocket(benchmark::State& state)
{
	tree();
	ServerOverSocket server;
	if (!server.up()) {
		state.SkipWithError("dspconfd did not listen");
		return;
	}
	const std::string request = wholeTreeRead();
	for (auto _ : state)
		benchmark::DoNotOptimize(server.ask(request).size());
}
BENCHMARK(BM_ReadWholeMixerTreeOverSocket)->Unit(benchmark::kMicrosecond);

// The server's CPU per request of six 4096-point curves (its trace lines
// to a file, as to the journal), beside the bare arithmetic of the same
// curves in this process: the ratio is the figure (goal: a few).
void BM_SixCurvesServerCpu(benchmark::State& state)
{
	tree();
	ServerOverSocket server;
	if (!server.up()) {
		state.SkipWithError("dspconfd did not listen");
		return;
	}
	server.ask(kShapeIn1);
	const std::string request = sixCurves();
	server.ask(request);
	double cpu = 0;
	size_t requests = 0;
	for (auto _ : state) {
		const double before = cpuSeconds(server.pid());
		benchmark::DoNotOptimize(server.ask(request).size());
		cpu += cpuSeconds(server.pid()) - before;
		requests++;
	}
	const double serverMs = cpu * 1000 / static_cast<double>(requests);
	const double arithmeticMs = sixCurvesArithmetic();
	state.counters["server_cpu_ms"] = serverMs;
	state.counters["arithmetic_ms"] = arithmeticMs;
	state.counters["ratio"] = serverMs / arithmeticMs;
}
BENCHMARK(BM_SixCurvesServerCpu)->Unit(benchmark::kMillisecond)->Iterations(40);

// A client reading a socket at a set rate (0: as fast as it comes) with a
// small receive buffer; the time each whole message arrived.
class PacedReader {
public:
	PacedReader(int fd, double bytesPerSecond) : fd_(fd), rate_(bytesPerSecond) {}

	// Reads until `messages` messages came or `limit` passed.
	void run(size_t messages, std::chrono::steady_clock::time_point limit)
	{
		const auto start = std::chrono::steady_clock::now();
		char buf[16 * 1024];
		size_t taken = 0;
		while (arrivals.size() < messages && std::chrono::steady_clock::now() < limit) {
			size_t room = sizeof buf;
			if (rate_ > 0) {
				const double elapsed =
					std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
				const double allowed = rate_ * elapsed - static_cast<double>(taken);
				if (allowed < 1) {
					std::this_thread::sleep_for(std::chrono::milliseconds(5));
					continue;
				}
				room = std::min(room, static_cast<size_t>(allowed));
			}
			pollfd p{fd_, POLLIN, 0};
			if (::poll(&p, 1, 100) <= 0)
				continue;
			const ssize_t n = ::recv(fd_, buf, room, 0);
			if (n <= 0)
				return;
			taken += static_cast<size_t>(n);
			bytes += static_cast<size_t>(n);
			pending_.append(buf, static_cast<size_t>(n));
			frames();
		}
	}

	std::vector<std::chrono::steady_clock::time_point> arrivals;
	size_t bytes = 0;

private:
	// Whole frames off the front of what was read; a message ends with
	// its final data frame (control frames may come between).
	void frames()
	{
		size_t at = 0;
		for (;;) {
			if (pending_.size() - at < 2)
				break;
			const auto* h = reinterpret_cast<const unsigned char*>(pending_.data() + at);
			uint64_t n = h[1] & 0x7f;
			size_t head = 2;
			if (n == 126 || n == 127) {
				head += n == 126 ? 2 : 8;
				if (pending_.size() - at < head)
					break;
				n = 0;
				for (size_t i = 2; i < head; i++)
					n = (n << 8) | h[i];
			}
			if (pending_.size() - at < head + n)
				break;
			const int opcode = h[0] & 0x0f;
			if ((h[0] & 0x80) && opcode < 0x8)
				arrivals.push_back(std::chrono::steady_clock::now());
			at += head + n;
		}
		pending_.erase(0, at);
	}

	int fd_;
	double rate_;
	std::string pending_;
};

// A slider drag: 60 requests a second, each a stage's boost and the
// 4096-point curve it makes, read at `readRate` bytes a second (0: as fast
// as it comes). Its figures: how long after the drag's last position was
// sent its reply arrived, in frames of 1/60 s, beside the time the link
// alone needs for all replies (at 160 KB/s the replies, ~160 KB each,
// need about 60 s per second of drag: the link bounds that figure), and
// what the server adds to the later of the drag's end and the link's time
// (goal: a few frames).
void BM_SliderDrag(benchmark::State& state, double readRate, double dragSeconds)
{
	tree();
	ServerOverSocket server(false);
	if (!server.up()) {
		state.SkipWithError("dspconfd did not listen");
		return;
	}
	const int requests = static_cast<int>(dragSeconds * 60);
	for (auto _ : state) {
		dspconfdtest::RawConnection c(server.port(), readRate > 0 ? 64 * 1024 : 0);
		if (!c.upgrade() || !c.sendText(kShapeIn1) || !c.read().ok) {
			state.SkipWithError("no upgrade");
			return;
		}
		PacedReader reader(c.fd(), readRate);
		const auto start = std::chrono::steady_clock::now();
		std::chrono::steady_clock::time_point dragEnd;
		std::thread writer([&] {
			for (int i = 0; i < requests; i++) {
				std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000 / 60));
				char boost[16];
				std::snprintf(boost, sizeof boost, "%.1f", 0.5 * (1 + i % 24));
				c.write(dspconfdtest::RawConnection::frame(R"({"Mixer":{"In1":{"EQP":{"S1":{"Boost":)" +
									    std::string(boost) + R"(},"PlotSamples":4096}}}})"));
				dragEnd = std::chrono::steady_clock::now();
			}
		});
		reader.run(static_cast<size_t>(requests), start + std::chrono::seconds(600));
		writer.join();
		if (reader.arrivals.size() < static_cast<size_t>(requests)) {
			const std::string why = "only " + std::to_string(reader.arrivals.size()) + " of " +
						std::to_string(requests) + " replies came";
			state.SkipWithError(why.c_str());
			return;
		}
		const double lag = std::chrono::duration<double>(reader.arrivals.back() - dragEnd).count();
		state.counters["last_reply_after_drag_s"] = lag;
		state.counters["frames"] = lag * 60;
		state.counters["reply_MB"] = static_cast<double>(reader.bytes) / 1e6;
		const double link = readRate > 0 ? static_cast<double>(reader.bytes) / readRate : 0;
		state.counters["link_alone_s"] = link;
		const auto linkEnd = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
						     std::chrono::duration<double>(link));
		const double beyond =
			std::chrono::duration<double>(reader.arrivals.back() - std::max(dragEnd, linkEnd)).count();
		state.counters["frames_beyond_link"] = beyond * 60;
	}
}
BENCHMARK_CAPTURE(BM_SliderDrag, read_as_it_comes, 0, 4.5)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_SliderDrag, read_at_160KBps, 160000, std::getenv("KORVANE_BENCH_QUICK") ? 0.25 : 1)
	->Unit(benchmark::kSecond)
	->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
	// The walk's trace lines go to C's stdout; the figures go out through
	// std::cout, which keeps the stream it was given at start.
	FILE* quiet = std::fopen("/dev/null", "w");
	if (quiet)
		stdout = quiet;
	// As the server keeps its replies' memory.
	dspconfd::keepReplyMemory();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	// The board root is a scratch folder: taken down with the run.
	delete g_board;
	g_board = nullptr;
	return 0;
}
