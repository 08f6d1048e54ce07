// Prints:
//  - the round trip of running work on the SIP loop from the main thread
//    (runSync: post, wake, run, signal back), median and 99th percentile;
//  - the cost of a bare post (queueing only);
//  - the memory of a user agent registered with a registrar on loopback
//    (a minimal one in this program) and left idle.
#include "SipLayer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p)
{
	std::sort(v.begin(), v.end());
	return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

long rssKiB()
{
	std::ifstream in("/proc/self/status");
	std::string key;
	while (in >> key) {
		long v;
		if (key == "VmRSS:" && in >> v)
			return v;
	}
	return -1;
}

size_t heapInUse()
{
	return mallinfo2().uordblks;
}

// Answers every REGISTER 200 with the asked Contact and 300 s.
class MiniRegistrar {
public:
	MiniRegistrar()
	{
		fd_ = socket(AF_INET, SOCK_DGRAM, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = inet_addr("127.0.0.1");
		bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
		socklen_t len = sizeof a;
		getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
		port_ = ntohs(a.sin_port);
		timeval tv{0, 100000};
		setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
		thread_ = std::thread([this] { run(); });
	}
	~MiniRegistrar()
	{
		stop_ = true;
		thread_.join();
		close(fd_);
	}
	int port() const { return port_; }
	int answered() const { return answered_; }

private:
	void run()
	{
		char buf[4096];
		while (!stop_) {
			sockaddr_in from{};
			socklen_t len = sizeof from;
			ssize_t n = recvfrom(fd_, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &len);
			if (n <= 0)
				continue;
			std::string req(buf, size_t(n)), resp = "SIP/2.0 200 OK\r\n";
			size_t pos = req.find("\r\n") + 2;
			while (pos < req.size()) {
				size_t end = req.find("\r\n", pos);
				if (end == std::string::npos || end == pos)
					break;
				std::string line = req.substr(pos, end - pos);
				for (const char* h : {"Via:", "From:", "Call-ID:", "CSeq:"})
					if (line.rfind(h, 0) == 0)
						resp += line + "\r\n";
				if (line.rfind("To:", 0) == 0)
					resp += line + ";tag=bench\r\n";
				if (line.rfind("Contact:", 0) == 0)
					resp += line + ";expires=300\r\n";
				pos = end + 2;
			}
			resp += "Content-Length: 0\r\n\r\n";
			sendto(fd_, resp.data(), resp.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
			answered_++;
		}
	}

	int fd_ = -1;
	int port_ = 0;
	std::atomic<bool> stop_{false};
	std::atomic<int> answered_{0};
	std::thread thread_;
};

std::atomic<int> g_regStatus{0};

void onRegState(sua_acc_id id)
{
	sua_acc_info info;
	if (sua_acc_get_info(id, &info) == SM_SUCCESS)
		g_regStatus = info.status;
}

}  // namespace

int main()
{
	sm_log_set_level(2);
	SipLoop& loop = SipLoop::get();

	const int rounds = 20000;
	std::vector<double> us;
	us.reserve(rounds);
	for (int i = 0; i < 1000; i++)
		loop.runSync([] {});
	for (int i = 0; i < rounds; i++) {
		auto t0 = Clock::now();
		loop.runSync([] {});
		us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
	}
	printf("sip loop round trip from the main thread (%d runs): median %.1f us, p99 %.1f us\n", rounds,
	       percentile(us, 0.5), percentile(us, 0.99));

	std::atomic<int> ran{0};
	auto t0 = Clock::now();
	for (int i = 0; i < rounds; i++)
		loop.post([&] { ran++; });
	double postUs = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / rounds;
	loop.runSync([] {});
	printf("sip loop post (queueing only): %.2f us per post, %d ran\n", postUs, ran.load());

	MiniRegistrar registrar;
	long rssBefore = rssKiB();
	size_t heapBefore = heapInUse();
	// A failed step shows in the figures.
	(void)sua_create();
	sua_config cfg;
	cfg.cb.on_reg_state = onRegState;
	// A failed step shows in the figures.
	(void)sua_init(&cfg, nullptr, nullptr);
	(void)sua_start();
	sua_transport_config tc;
	tc.bound_addr = "127.0.0.1";
	tc.port = 0;
	sua_transport_id tp;
	// A failed step shows in the figures.
	(void)sua_transport_create(SUA_TRANSPORT_UDP, &tc, &tp);
	sua_acc_config acc;
	acc.id = "sip:100@127.0.0.1";
	acc.reg_uri = "sip:127.0.0.1:" + std::to_string(registrar.port());
	acc.reg_timeout = 300;
	acc.transport_id = tp;
	sua_acc_id id;
	// A failed step shows in the figures.
	(void)sua_acc_add(&acc, true, &id);
	auto until = Clock::now() + std::chrono::seconds(5);
	while (g_regStatus != 200 && Clock::now() < until)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	std::this_thread::sleep_for(std::chrono::seconds(1));
	long rssAfter = rssKiB();
	size_t heapAfter = heapInUse();
	printf("idle registered user agent (status %d): RSS +%ld KiB (total %ld KiB), heap in use +%zu KiB\n",
	       g_regStatus.load(), rssAfter - rssBefore, rssAfter, (heapAfter - heapBefore) / 1024);
	// Nothing is left to do when it fails.
	(void)sua_destroy();
	return g_regStatus == 200 ? 0 : 1;
}
