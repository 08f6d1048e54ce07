#pragma once
// The status datagrams an appliance sends, as they arrive on a loopback
// port of the test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

class StatusListener {
public:
	// On `port` of loopback (0: any free one).
	explicit StatusListener(int port = 0)
	{
		fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		a.sin_port = htons(uint16_t(port));
		bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
		int on = 1;
		setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on);
		socklen_t len = sizeof a;
		getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
		port_ = ntohs(a.sin_port);
	}
	~StatusListener() { close(fd_); }
	StatusListener(const StatusListener&) = delete;
	StatusListener& operator=(const StatusListener&) = delete;

	int port() const { return port_; }
	// How many datagrams so far carry both texts.
	size_t count(const std::string& a, const std::string& b)
	{
		drain();
		size_t k = 0;
		for (const std::string& d : got_)
			if (d.find(a) != std::string::npos && d.find(b) != std::string::npos)
				++k;
		return k;
	}
	bool seen(const std::string& a, const std::string& b) { return count(a, b) > 0; }
	// Waits in poll() on the socket, not in steps, until a datagram carrying
	// both texts has come: a test that acts at the moment the unit reports
	// acts within a scheduling delay of it. False after `timeout`.
	bool await(const std::string& a, const std::string& b, std::chrono::milliseconds timeout)
	{
		const auto end = std::chrono::steady_clock::now() + timeout;
		for (;;) {
			if (seen(a, b))
				return true;
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
				end - std::chrono::steady_clock::now());
			if (left.count() <= 0)
				return false;
			pollfd p{fd_, POLLIN, 0};
			poll(&p, 1, int(left.count()) + 1);
		}
	}
	// The datagrams that arrived since the last call, in order.
	std::vector<std::string> received()
	{
		drain();
		std::vector<std::string> fresh(got_.begin() + long(taken_), got_.end());
		taken_ = got_.size();
		return fresh;
	}
	// When the first datagram carrying both texts arrived (seconds since
	// the epoch, as the kernel stamped it); 0 when none did.
	double firstArrival(const std::string& a, const std::string& b)
	{
		drain();
		for (size_t i = 0; i < got_.size(); ++i)
			if (got_[i].find(a) != std::string::npos && got_[i].find(b) != std::string::npos)
				return arrived_[i];
		return 0;
	}
	// How many datagrams arrived so far.
	size_t size()
	{
		drain();
		return got_.size();
	}
	// The states of the `event` reports ("INTERCOM") from datagram `from`
	// on, each run of repeats (a report goes out three times) once:
	// "PENDING -> IN_PROGRESS -> TERMINATED". The repeats of a report
	// begun before `from` are left out.
	std::string states(const std::string& event, size_t from = 0)
	{
		drain();
		const std::string mark = "\"state\":\"";
		std::string sequence, last;
		for (size_t i = 0; i < got_.size(); ++i) {
			const std::string& d = got_[i];
			const size_t at = d.find(mark);
			if (d.find("\"event\":\"" + event + "\"") == std::string::npos || at == std::string::npos)
				continue;
			const size_t begin = at + mark.size();
			const std::string state = d.substr(begin, d.find('"', begin) - begin);
			if (i >= from && state != last)
				sequence += (sequence.empty() ? "" : " -> ") + state;
			last = state;
		}
		return sequence;
	}
	std::string all() const
	{
		std::string text;
		for (const std::string& d : got_)
			text += d + "\n";
		return text;
	}

private:
	void drain()
	{
		char buf[4096];
		alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timeval))];
		for (;;) {
			iovec iov{buf, sizeof buf};
			msghdr m{};
			m.msg_iov = &iov;
			m.msg_iovlen = 1;
			m.msg_control = control;
			m.msg_controllen = sizeof control;
			ssize_t n = recvmsg(fd_, &m, 0);
			if (n <= 0)
				return;
			double when = 0;
			for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
				if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP) {
					timeval tv;
					std::memcpy(&tv, CMSG_DATA(c), sizeof tv);
					when = double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
				}
			got_.emplace_back(buf, size_t(n));
			arrived_.push_back(when);
		}
	}

	int fd_ = -1;
	int port_ = 0;
	std::vector<std::string> got_;
	std::vector<double> arrived_;  // one per datagram of got_
	size_t taken_ = 0;
};
