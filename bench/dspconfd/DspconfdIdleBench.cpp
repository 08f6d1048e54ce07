// dspconfd idle: a connected client and the event monitor's edge watches
// (plus the first generation's 500 ms standby poll), nothing requested.
// Prints the server's CPU time per minute of wall time for each device.
// Goal: under 0.01 CPU-s per minute.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "DspconfdServer.h"

using namespace dspconfdtest;

namespace {

// CPU time of a process's threads in seconds (scheduler statistics, ns),
// fine enough for an idle process.
double cpuSeconds(pid_t pid)
{
	double total = 0;
	const std::string base = "/proc/" + std::to_string(pid) + "/task/";
	for (const auto& task : std::filesystem::directory_iterator(base)) {
		std::ifstream in(task.path() / "schedstat");
		unsigned long long ns = 0;
		if (in >> ns)
			total += static_cast<double>(ns) / 1e9;
	}
	return total;
}

void measure(const char* device, bool powerAmp, std::chrono::seconds span)
{
	Board board;
	if (powerAmp)
		mixerAndPowerAmpLines(board);
	else
		amplifierLines(board);
	Server server(device);
	Client client;
	if (!server.listening() || !client.open()) {
		std::printf("%s: server did not start\n", device);
		return;
	}
	// Settled: the monitor has subscribed and the model is built.
	client.request("{\"Interval\":null}");
	const double before = cpuSeconds(server.process().pid());
	std::this_thread::sleep_for(span);
	const double after = cpuSeconds(server.process().pid());
	const double perMinute = (after - before) * 60.0 / static_cast<double>(span.count());
	std::printf("idle %-12s with a client and the monitor: %.5f CPU-s per minute (goal < 0.01)\n", device,
		    perMinute);
}

}  // namespace

int main(int argc, char** argv)
{
	std::string why;
	if (!testsupport::enterPrivateNetwork(&why)) {
		std::fprintf(stderr, "cannot enter a private network namespace: %s\n", why.c_str());
		return 1;
	}
	// A quick run (scripts/bench --quick) measures a shorter span.
	const int seconds = argc > 1 ? std::atoi(argv[1]) : std::getenv("KORVANE_BENCH_QUICK") ? 3 : 20;
	const std::chrono::seconds span(seconds > 0 ? seconds : 20);
	measure("KR-PW500", true, span);
	measure("KR-TW100", false, span);
	measure("KR-QD250-G2", false, span);
	return 0;
}
