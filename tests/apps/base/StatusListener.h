#pragma once
// The status datagrams an appliance sends, as they arrive on a loopback
// port of the test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
	// The datagrams that arrived since the last call, in order.
	std::vector<std::string> received()
	{
		drain();
		std::vector<std::string> fresh(got_.begin() + long(taken_), got_.end());
		taken_ = got_.size();
		return fresh;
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
		ssize_t n;
		while ((n = recv(fd_, buf, sizeof buf, 0)) > 0)
			got_.emplace_back(buf, size_t(n));
	}

	int fd_ = -1;
	int port_ = 0;
	std::vector<std::string> got_;
	size_t taken_ = 0;
};
