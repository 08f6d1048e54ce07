// Status datagrams on a real UDP socket, with the real clock.
#include <algorithm>
#include "StatusReport.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class UdpListener {
public:
	UdpListener()
	{
		port_ = testsupport::freePort(true);
		fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_port = htons(static_cast<uint16_t>(port_));
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		// Arrival times come from the kernel: the datagrams arrive while the
		// test thread is still inside the report.
		int on = 1;
		bound_ = fd_ >= 0 && setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on)) == 0 &&
			 bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && stampsOnArrival(a);
	}
	~UdpListener()
	{
		if (fd_ >= 0)
			close(fd_);
	}
	bool bound() const { return bound_; }
	int port() const { return port_; }

	struct Datagram {
		std::string data;
		std::chrono::nanoseconds at;  // wall-clock arrival
	};
	// Everything that arrives until `quiet` passes without a datagram.
	std::vector<Datagram> collect(std::chrono::milliseconds quiet)
	{
		std::vector<Datagram> got;
		for (;;) {
			pollfd p{fd_, POLLIN, 0};
			if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0)
				return got;
			char buf[2048];
			char control[CMSG_SPACE(sizeof(timespec))];
			iovec iov{buf, sizeof(buf)};
			msghdr m{};
			m.msg_iov = &iov;
			m.msg_iovlen = 1;
			m.msg_control = control;
			m.msg_controllen = sizeof(control);
			ssize_t n = recvmsg(fd_, &m, 0);
			if (n < 0)
				return got;
			std::chrono::nanoseconds at{0};
			for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
				if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
					timespec ts;
					std::memcpy(&ts, CMSG_DATA(c), sizeof(ts));
					at = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
				}
			}
			got.push_back({std::string(buf, static_cast<size_t>(n)), at});
		}
	}

private:
	// The kernel switches arrival stamping on a moment after the first
	// socket asks for it; until then a datagram is stamped when it is read,
	// which would make copies sent 25 ms apart look simultaneous. Wait
	// (bounded) until a probe to ourselves is stamped on arrival.
	bool stampsOnArrival(const sockaddr_in& self)
	{
		for (int attempt = 0; attempt < 100; ++attempt) {
			if (sendto(fd_, "probe", 5, 0, reinterpret_cast<const sockaddr*>(&self), sizeof(self)) != 5)
				return false;
			std::this_thread::sleep_for(20ms);
			auto got = collect(0ms);
			auto now = std::chrono::system_clock::now().time_since_epoch();
			if (got.size() == 1 && now - got[0].at >= 10ms)
				return true;
		}
		return false;
	}

	int fd_ = -1;
	int port_ = 0;
	bool bound_ = false;
};

void applyConfig(const testsupport::TempRoot& root, const std::string& text)
{
	root.write("/etc/korvane/network_reporting.config", text);
	sr_udp_init();
}

void expectThreeCopies(const std::vector<UdpListener::Datagram>& got, const std::string& json)
{
	ASSERT_EQ(got.size(), 3u);
	for (const auto& d : got)
		EXPECT_EQ(d.data, json);
	// About 25 ms apart: a check of behaviour, with room for a busy machine.
	// Loopback may hand identical copies over out of order when the sender
	// moved between processors, so compare the arrival times in order.
	std::vector<std::chrono::nanoseconds> at;
	for (const auto& d : got)
		at.push_back(d.at);
	std::sort(at.begin(), at.end());
	for (size_t i = 1; i < at.size(); i++) {
		auto gap = at[i] - at[i - 1];
		EXPECT_GE(gap, 15ms);
		EXPECT_LE(gap, 1000ms);
	}
}

}  // namespace

TEST(StatusReportIntegration, ListenerReceivesThreeCopiesOfEachReport)
{
	testsupport::TempRoot root;
	root.write("/sys/class/net/eth0/address", "00:1a:2b:3c:4d:5e\n");
	UdpListener listener;
	ASSERT_TRUE(listener.bound());
	applyConfig(root, "NETWORK_STATUS_REPORTING=ON\nNETWORK_STATUS_IP_ADDR=127.0.0.1\nNETWORK_STATUS_PORT=" +
			    std::to_string(listener.port()) +
			    "\nNETWORK_STATUS_INTERCOM=ON\nNETWORK_STATUS_PAGING=ON\nNETWORK_STATUS_CHECKIN=OFF\n");

	auto start = Clock::now();
	EXPECT_TRUE(sr_report(7, SR_EVENT_INTERCOM, SR_STATE_IN_PROGRESS));
	// The report blocks its caller for the two pauses.
	EXPECT_GE(Clock::now() - start, 40ms);
	expectThreeCopies(listener.collect(300ms),
			  "{\"device\":\"001A2B3C4D5E\",\"port\":7,\"event\":\"INTERCOM\",\"state\":\"IN_PROGRESS\"}");

	EXPECT_TRUE(sr_report(std::vector<unsigned>{3, 0, 30, 5}, SR_EVENT_PAGE, SR_STATE_TERMINATED));
	expectThreeCopies(listener.collect(300ms),
			  "{\"device\":\"001A2B3C4D5E\",\"ports\":[3,5],\"event\":\"PAGE\",\"state\":\"TERMINATED\"}");

	// Check-ins are not selected.
	EXPECT_TRUE(sr_report(std::vector<unsigned>{1}, SR_EVENT_CHECKIN, SR_STATE_IN_PROGRESS));
	EXPECT_TRUE(sr_report(1, SR_EVENT_CHECKIN, SR_STATE_IN_PROGRESS));
	EXPECT_TRUE(listener.collect(300ms).empty());
}

TEST(StatusReportIntegration, NothingIsSentWhenReportsAreDisabled)
{
	testsupport::TempRoot root;
	root.write("/sys/class/net/eth0/address", "00:1a:2b:3c:4d:5e\n");
	UdpListener listener;
	ASSERT_TRUE(listener.bound());
	std::string port = std::to_string(listener.port());
	const std::string configs[] = {
		"NETWORK_STATUS_REPORTING=OFF\nNETWORK_STATUS_IP_ADDR=127.0.0.1\nNETWORK_STATUS_PORT=" + port +
			"\nNETWORK_STATUS_INTERCOM=ON\nNETWORK_STATUS_PAGING=ON\n",
		// Malformed: a port that does not fit in 16 bits.
		"NETWORK_STATUS_REPORTING=ON\nNETWORK_STATUS_IP_ADDR=127.0.0.1\nNETWORK_STATUS_PORT=" +
			std::to_string(listener.port() + 65536) + "\nNETWORK_STATUS_INTERCOM=ON\nNETWORK_STATUS_PAGING=ON\n",
	};
	for (const auto& c : configs) {
		applyConfig(root, c);
		EXPECT_TRUE(sr_report(2, SR_EVENT_INTERCOM, SR_STATE_PENDING));
		EXPECT_TRUE(sr_report(std::vector<unsigned>{2}, SR_EVENT_PAGE, SR_STATE_IN_PROGRESS));
		EXPECT_TRUE(listener.collect(300ms).empty()) << c;
	}
	// A missing file: created with the defaults, reports stay off.
	std::remove(root.path("/etc/korvane/network_reporting.config").c_str());
	sr_udp_init();
	EXPECT_TRUE(root.exists("/etc/korvane/network_reporting.config"));
	EXPECT_TRUE(sr_report(2, SR_EVENT_INTERCOM, SR_STATE_PENDING));
	EXPECT_TRUE(listener.collect(300ms).empty());
}
