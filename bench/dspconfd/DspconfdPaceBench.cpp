// dspconfd pacing its replies to a client, as figures:
// - a six-curve reply (about a megabyte) read at a steady 16 KB/s: the
//   server's CPU and wake-ups (voluntary context switches) for the whole
//   reply, beside the same reply read as fast as it comes, which is what
//   building and sending it costs (goal: within about 1.5 times);
// - a page reloaded on a 1 Mbit/s link (loopback shaped in a private
//   network namespace) while its old connection's drag still waits: how
//   long after the new connection is made the page has its first reply,
//   the whole mixer tree read (goal: under 0.5 s; the link alone takes
//   what the reply's size says).
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DspconfdServer.h"
#include "RawWsClient.h"

using namespace dspconfdtest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// CPU time of a process's threads in milliseconds, and their voluntary
// context switches: each a wake-up from a wait.
struct Cost {
	double cpuMs = 0;
	long wakeups = 0;
};

Cost cost(pid_t pid)
{
	Cost c;
	for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task/")) {
		std::ifstream stat(task.path() / "schedstat");
		unsigned long long ns = 0;
		if (stat >> ns)
			c.cpuMs += static_cast<double>(ns) / 1e6;
		std::ifstream status(task.path() / "status");
		std::string line;
		while (std::getline(status, line))
			if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
				c.wakeups += std::atol(line.c_str() + 24);
	}
	return c;
}

// Reads `c` at `rate` bytes a second (0: as fast as it comes) until
// `messages` whole messages came; false when they did not within `limit`.
bool readMessages(RawConnection& c, double rate, size_t messages, std::chrono::seconds limit)
{
	const auto start = Clock::now();
	std::string pending;
	size_t taken = 0, done = 0;
	char buf[16 * 1024];
	while (done < messages && Clock::now() - start < limit) {
		size_t room = sizeof buf;
		if (rate > 0) {
			const double allowed = rate * std::chrono::duration<double>(Clock::now() - start).count() - taken;
			if (allowed < 1) {
				std::this_thread::sleep_for(5ms);
				continue;
			}
			room = std::min(room, static_cast<size_t>(allowed));
		}
		pollfd p{c.fd(), POLLIN, 0};
		if (::poll(&p, 1, 100) <= 0)
			continue;
		const ssize_t n = ::recv(c.fd(), buf, room, 0);
		if (n <= 0)
			return false;
		taken += static_cast<size_t>(n);
		pending.append(buf, static_cast<size_t>(n));
		size_t at = 0;
		for (;;) {
			if (pending.size() - at < 2)
				break;
			const auto* h = reinterpret_cast<const unsigned char*>(pending.data() + at);
			uint64_t len = h[1] & 0x7f;
			size_t head = 2;
			if (len == 126 || len == 127) {
				head += len == 126 ? 2 : 8;
				if (pending.size() - at < head)
					break;
				len = 0;
				for (size_t i = 2; i < head; i++)
					len = (len << 8) | h[i];
			}
			if (pending.size() - at < head + len)
				break;
			if ((h[0] & 0x80) && (h[0] & 0x0f) < 0x8)
				done++;
			at += head + len;
		}
		pending.erase(0, at);
	}
	return done >= messages;
}

std::string curves(int n)
{
	std::string s = R"({"Mixer":{"In1":{"EQP":{)";
	for (int i = 0; i < n; i++)
		s += std::string(i ? "," : "") + R"("PlotSamples":4096)";
	return s + "}}}}";
}

// Every stage of In1 shaped: the curves' numbers are as long as a front
// end's.
const char* const kShapeIn1 =
	R"({"Mixer":{"In1":{"EQP":{"S1":{"Enable":true,"Boost":6,"Frequency":40,"Q":0.7},)"
	R"("S2":{"Enable":true,"Boost":-9,"Frequency":1200,"Q":4},"S3":{"Enable":true,"Boost":4,"Frequency":9000,"Q":2}}}}})";

// The server's cost of one reply of `n` curves read at `rate`.
Cost replyCost(int port, pid_t pid, int n, double rate)
{
	RawConnection c(port, rate > 0 ? 64 * 1024 : 0);
	if (!c.upgrade() || !c.sendText(kShapeIn1) || !c.read().ok)
		return {};
	const Cost before = cost(pid);
	if (!c.sendText(curves(n)) || !readMessages(c, rate, 1, 600s))
		return {};
	const Cost after = cost(pid);
	return {after.cpuMs - before.cpuMs, after.wakeups - before.wakeups};
}

// The server (`program`) on a board of its own.
struct Started {
	Board board;
	int port = testsupport::freePort();
	testsupport::ChildProcess server;

	explicit Started(const char* program)
	{
		mixerAndPowerAmpLines(board);
		server = testsupport::ChildProcess({program, "--device", "kr-mix", "--port", std::to_string(port)});
	}
	bool listening()
	{
		return testsupport::waitUntil([&] { return server.out().find("Listening to") != std::string::npos; }, 20000ms);
	}
};

// One reply read at 16 KB/s from the program paced and unpaced, and as
// fast as it comes.
void slowReader(bool quick)
{
	const int n = quick ? 1 : 6;
	struct Run {
		const char* name;
		const char* program;
		double rate;
		Cost cost;
		double seconds = 0;
	};
	std::vector<Run> runs = {
		{"paced, read at 16 KB/s", DSPCONFD_BIN, 16000, {}},
		{"unpaced, read at 16 KB/s", DSPCONFD_UNPACED_BIN, 16000, {}},
		{"read as fast as it comes", DSPCONFD_BIN, 0, {}},
	};
	for (Run& r : runs) {
		Started s(r.program);
		if (!s.listening()) {
			std::printf("slow reader: server did not start\n");
			return;
		}
		const auto start = Clock::now();
		r.cost = replyCost(s.port, s.server.pid(), n, r.rate);
		r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
	}
	for (const Run& r : runs)
		std::printf("a %d-curve reply %s (%.0f s): %.1f ms CPU, %ld wake-ups (%.1f a second)\n", n, r.name, r.seconds,
			    r.cost.cpuMs, r.cost.wakeups, static_cast<double>(r.cost.wakeups) / r.seconds);
	const Cost& paced = runs[0].cost;
	const Cost& unpaced = runs[1].cost;
	std::printf("pacing a 16 KB/s reader: %.2f times the CPU and %.2f times the wake-ups of unpaced sending (goal: "
		    "about 1.5)\n",
		    unpaced.cpuMs > 0 ? paced.cpuMs / unpaced.cpuMs : 0.0,
		    unpaced.wakeups > 0 ? static_cast<double>(paced.wakeups) / unpaced.wakeups : 0.0);
}

bool tc(const std::vector<std::string>& args)
{
	std::vector<std::string> argv = {"tc"};
	argv.insert(argv.end(), args.begin(), args.end());
	testsupport::ChildProcess c(argv);
	return c.wait(10s) == 0;
}

// What a page asks first: every strip's settings.
std::string pageRead()
{
	std::string s = R"({"Mixer":{)";
	for (int n = 1; n <= 5; n++) {
		s += "\"In" + std::to_string(n) + R"(":{"Name":null,"Color":null,"Mute":null,"Volume":null,"EQP":{)";
		for (int st = 1; st <= 7; st++)
			s += (st > 1 ? "," : "") + std::string("\"S") + std::to_string(st) +
			     R"(":{"Frequency":null,"Q":null,"Boost":null,"Enable":null})";
		s += R"(},"HP":{"Enable":null,"Frequency":null,"Type":null},"LP":{"Enable":null,"Frequency":null,"Type":null}},)";
	}
	for (int n = 1; n <= 5; n++)
		s += "\"Out" + std::to_string(n) + R"(":{"Name":null,"Color":null,"Volume":null},)";
	return s + R"("Router":{"CG11":null}}})";
}

// A page reloaded on a 1 Mbit/s link: its old connection drags a stage
// with its curve 60 times a second for two seconds, reading its replies
// as the link brings them, then goes (its close frame, its socket
// closed); the new page connects until it is served and asks every
// strip's settings. With `drag` false, the page alone on an idle server.
void reload(bool drag)
{
	Started s(DSPCONFD_BIN);
	if (!s.listening()) {
		std::printf("reload: server did not start\n");
		return;
	}
	// The server's side of the link at 1 Mbit/s, in packets of an
	// Ethernet's size; the client's side as it is.
	const std::string port = std::to_string(s.port);
	testsupport::ChildProcess mtu({"ip", "link", "set", "lo", "mtu", "1500"});
	if (mtu.wait(10s) != 0 || !tc({"qdisc", "add", "dev", "lo", "root", "handle", "1:", "htb", "default", "1"}) ||
	    !tc({"class", "add", "dev", "lo", "parent", "1:", "classid", "1:1", "htb", "rate", "10gbit"}) ||
	    !tc({"class", "add", "dev", "lo", "parent", "1:", "classid", "1:2", "htb", "rate", "1mbit"}) ||
	    !tc({"filter", "add", "dev", "lo", "parent", "1:", "protocol", "ip", "prio", "1", "u32", "match", "ip", "sport",
		 port, "0xffff", "flowid", "1:2"})) {
		std::printf("reload: cannot shape the link (ip, tc)\n");
		return;
	}
	if (drag) {
		RawConnection old(s.port);
		if (old.upgrade()) {
			std::thread reader([&] { readMessages(old, 0, 1000, 2s); });
			const auto start = Clock::now();
			for (int i = 0; i < 120; i++) {
				std::this_thread::sleep_until(start + i * 1000000us / 60);
				old.sendText(R"({"Mixer":{"In1":{"EQP":{"S1":{"Boost":)" + std::to_string(1 + i % 12) +
					     R"(},"PlotSamples":4096}}}})");
			}
			reader.join();
			// 1001: going away.
			const unsigned char key[4] = {1, 2, 3, 4};
			std::string closeFrame = {static_cast<char>(0x88), static_cast<char>(0x82)};
			closeFrame.append(reinterpret_cast<const char*>(key), 4);
			closeFrame += static_cast<char>(0x03 ^ key[0]);
			closeFrame += static_cast<char>(0xe9 ^ key[1]);
			// Its socket closed right after, as a page that unloads.
			old.write(closeFrame);
		}
	}
	const auto start = Clock::now();
	const std::string request = pageRead();
	RawFrame reply;
	int refused = 0;
	while (Clock::now() - start < 60s) {
		RawConnection page(s.port);
		if (page.upgrade() && page.sendText(request)) {
			reply = page.read(60s);
			if (reply.ok && !reply.close)
				break;
		}
		refused++;
		std::this_thread::sleep_for(20ms);
	}
	const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
	tc({"qdisc", "del", "dev", "lo", "root"});
	std::printf("a page reloaded on a 1 Mbit/s link%s: its first reply (%zu bytes, %.0f ms on the link alone) after "
		    "%.0f ms, %d refused before (goal: under 500 ms)\n",
		    drag ? " after a drag" : ", the server idle", reply.payload.size(),
		    static_cast<double>(reply.payload.size()) * 8 / 1000, ms, refused);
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
	slowReader(quick);
	reload(false);
	reload(true);
	return 0;
}
