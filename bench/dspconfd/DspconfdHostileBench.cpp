// dspconfd against clients that break the rules, as figures:
// - the server's resident memory while a client sends requests and never
//   reads the replies (goal: the peak stays within the write-queue bound,
//   4 MiB, and the bound of requests kept as they came while they wait,
//   1 MiB, of what the server held before, plus the reply in flight: its
//   later requests, all read, take each other's place);
// - the server's CPU while its descriptors are exhausted by connections in
//   their handshake and more wait in the backlog (goal: under 0.05 CPU-s
//   per second: it waits between accepts instead of spinning);
// - how soon the next client is served after one left a megabyte of
//   requests waiting, a drag of boosts with their curves, and after one
//   left four megabytes of them, all read (goal: under a second).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DspconfdServer.h"
#include "RawWsClient.h"

using namespace dspconfdtest;

namespace {

// VmRSS or VmHWM of a process in MiB.
double statusMiB(pid_t pid, const std::string& field)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(in, line))
		if (line.rfind(field + ":", 0) == 0)
			return std::atof(line.c_str() + field.size() + 1) / 1024.0;
	return 0;
}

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

std::string repeated(const std::string& member, int n)
{
	std::string out;
	for (int i = 0; i < n; i++)
		out += (i ? "," : "") + member;
	return out;
}

void nonReadingClient(int requests)
{
	Board board;
	mixerAndPowerAmpLines(board);
	const int port = testsupport::freePort();
	Server server("kr-mix", port);
	if (!server.listening()) {
		std::printf("non-reading client: server did not start\n");
		return;
	}
	const pid_t pid = server.process().pid();
	{
		RawConnection setup(port);
		setup.upgrade();
		setup.sendText("{\"Mixer\":{\"In1\":{\"Name\":\"" + std::string(128, 'n') + "\"}}}");
		setup.read();
	}
	server.waitOut("onDisconnect called");
	const double before = statusMiB(pid, "VmRSS");
	RawConnection c(port, 4096);
	c.upgrade();
	// About 55 KB of reply per request.
	const std::string frame =
		RawConnection::frame("{\"Mixer\":{\"In1\":{" + repeated("\"Name\":null", 400) + "}}}");
	int sent = 0;
	for (; sent < requests && c.write(frame); sent++) {
	}
	// Its requests wait past the limit (past 1 MiB, each takes the place
	// of the same one before it); it is closed once it has taken nothing
	// for the grace period (a minute).
	testsupport::waitUntil([&] { return server.count("onDisconnect called") >= 2; }, std::chrono::milliseconds(90000));
	const double peak = statusMiB(pid, "VmHWM");
	const bool closed = server.out().find("does not read its replies") != std::string::npos;
	std::printf("non-reading client: %d requests (%.0f MiB of replies asked): RSS %.1f MiB before, peak "
		    "%.1f MiB (%+.1f MiB), %s (goal: within 4 MiB + 1 MiB of requests + one reply)\n",
		    sent, sent * 0.055, before, peak, peak - before, closed ? "closed with 1008" : "not closed");
}

void exhaustedDescriptors(std::chrono::seconds span)
{
	Board board;
	mixerAndPowerAmpLines(board);
	const int port = testsupport::freePort();
	size_t atRest = 0;
	{
		Server probe("kr-mix", port);
		if (!probe.listening()) {
			std::printf("exhausted descriptors: server did not start\n");
			return;
		}
		for ([[maybe_unused]] const auto& e :
		     std::filesystem::directory_iterator("/proc/" + std::to_string(probe.process().pid()) + "/fd"))
			atRest++;
	}
	// Room for two handshakes; both started, neither finished (they do not
	// give way), and a hundred connections behind them.
	testsupport::ChildProcess server({"/bin/sh", "-c",
					  "ulimit -n " + std::to_string(atRest + 2) + " && exec \"$0\" \"$@\"", DSPCONFD_BIN,
					  "--device", "kr-mix", "--port", std::to_string(port)});
	if (!testsupport::waitUntil([&] { return server.out().find("Listening") != std::string::npos; },
				    std::chrono::milliseconds(20000))) {
		std::printf("exhausted descriptors: server did not start\n");
		return;
	}
	std::vector<std::unique_ptr<RawConnection>> open;
	for (int i = 0; i < 2; i++) {
		open.push_back(std::make_unique<RawConnection>(port));
		open.back()->write("GET / HTTP/1.1\r\n");
	}
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	for (int i = 0; i < 100; i++)
		open.push_back(std::make_unique<RawConnection>(port));
	const double before = cpuSeconds(server.pid());
	std::this_thread::sleep_for(span);
	const double used = cpuSeconds(server.pid()) - before;
	std::printf("exhausted descriptors, 100 connections waiting: %.4f CPU-s per second (goal < 0.05)\n",
		    used / static_cast<double>(span.count()));
}

// A client that never reads sends a drag until about `waitingBytes` of it
// wait in the server, then its close frame; the next client asks until it
// is served.
void leavingClient(size_t waitingBytes)
{
	Board board;
	mixerAndPowerAmpLines(board);
	const int port = testsupport::freePort();
	Server server("kr-mix", port);
	if (!server.listening()) {
		std::printf("leaving client: server did not start\n");
		return;
	}
	RawConnection c(port, 4096);
	c.upgrade();
	std::string curves;
	for (int i = 0; i < 6; i++)
		curves += R"(,"PlotSamples":4096)";
	size_t sent = 0;
	int requests = 0;
	std::string boost;
	for (; sent < waitingBytes + 8 * 1024; requests++) {
		boost = std::to_string(requests % 12);
		const std::string text = R"({"Mixer":{"In1":{"EQP":{"S1":{"Boost":)" + boost + "}" + curves + "}}}}";
		if (!c.write(RawConnection::frame(text)))
			break;
		sent += text.size();
		// The first ones fill the queue: the rest wait.
		if (requests == 12)
			server.waitOut("its requests wait");
	}
	// Its requests read: the server reads on while they wait.
	std::this_thread::sleep_for(std::chrono::seconds(1));
	const unsigned char key[4] = {1, 2, 3, 4};
	std::string closeFrame = {static_cast<char>(0x88), static_cast<char>(0x82)};
	closeFrame.append(reinterpret_cast<const char*>(key), 4);
	closeFrame += static_cast<char>(0x03 ^ key[0]);
	closeFrame += static_cast<char>(0xe8 ^ key[1]);
	const auto start = std::chrono::steady_clock::now();
	c.write(closeFrame);
	const std::string expected = R"({"Mixer":{"In1":{"EQP":{"S1":{"Boost":)" + boost + R"(.0}}}},"Processed":true})";
	std::string reply;
	int refused = 0;
	while (std::chrono::steady_clock::now() - start < std::chrono::seconds(300)) {
		RawConnection next(port);
		if (next.upgrade() && next.sendText(R"({"Mixer":{"In1":{"EQP":{"S1":{"Boost":null}}}}})")) {
			const RawFrame f = next.read();
			if (f.ok && !f.close) {
				reply = f.payload;
				break;
			}
		}
		refused++;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	const double ms =
		std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
	std::printf("leaving client, %d requests (%.0f KiB) sent, of a drag with curves: the next client served after "
		    "%.0f ms, %d refused before, %s (goal: under a second)\n",
		    requests, static_cast<double>(sent) / 1024, ms, refused,
		    reply == expected ? "the drag's last boost in place" : ("answered " + reply).c_str());
}

}  // namespace

int main()
{
	std::string why;
	if (!testsupport::enterPrivateNetwork(&why)) {
		std::fprintf(stderr, "cannot enter a private network namespace: %s\n", why.c_str());
		return 1;
	}
	const bool quick = std::getenv("KORVANE_BENCH_QUICK") != nullptr;
	nonReadingClient(quick ? 1000 : 3000);
	exhaustedDescriptors(std::chrono::seconds(quick ? 2 : 5));
	leavingClient(quick ? 256 * 1024 : 1000 * 1024);
	leavingClient(quick ? 1536 * 1024 : 4096 * 1024);
	return 0;
}
