#pragma once
// A WebSocket client on a plain TCP socket, for the tests that must break
// the rules a library client keeps: connect without upgrading, send bytes
// right behind the upgrade request, send without ever reading, send texts
// far beyond what a front end sends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "support/PrivateNetwork.h"

namespace dspconfdtest {

struct RawFrame {
	bool ok = false;	// a frame came within the time
	bool close = false;	// it was a close frame
	uint16_t code = 0;	// its code
	std::string payload;
};

class RawConnection {
public:
	// Connects to 127.0.0.1:port; a receive buffer of `receiveBuffer` bytes
	// (0: the system's) keeps what the server can push ahead small.
	explicit RawConnection(int port, int receiveBuffer = 0)
	{
		fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		if (receiveBuffer > 0)
			setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_port = htons(static_cast<uint16_t>(port));
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
	}
	~RawConnection()
	{
		if (fd_ >= 0)
			::close(fd_);
	}
	RawConnection(const RawConnection&) = delete;
	RawConnection& operator=(const RawConnection&) = delete;
	RawConnection(RawConnection&& o) noexcept : fd_(o.fd_), connected_(o.connected_) { o.fd_ = -1; }

	bool connected() const { return connected_; }
	int fd() const { return fd_; }

	static std::string upgradeRequest()
	{
		return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
		       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
	}

	// A masked client frame.
	static std::string frame(const std::string& payload, bool text = true)
	{
		std::string f;
		f += static_cast<char>(text ? 0x81 : 0x82);
		const uint64_t n = payload.size();
		if (n < 126) {
			f += static_cast<char>(0x80 | n);
		} else if (n < 65536) {
			f += static_cast<char>(0x80 | 126);
			f += static_cast<char>(n >> 8);
			f += static_cast<char>(n & 0xff);
		} else {
			f += static_cast<char>(0x80 | 127);
			for (int shift = 56; shift >= 0; shift -= 8)
				f += static_cast<char>((n >> shift) & 0xff);
		}
		const unsigned char key[4] = {0x12, 0x34, 0x56, 0x78};
		f.append(reinterpret_cast<const char*>(key), 4);
		for (size_t i = 0; i < payload.size(); i++)
			f += static_cast<char>(payload[i] ^ key[i % 4]);
		return f;
	}

	// Writes all of `bytes`; false when the connection refused them.
	bool write(const std::string& bytes)
	{
		size_t done = 0;
		while (done < bytes.size()) {
			const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
			if (n <= 0)
				return false;
			done += static_cast<size_t>(n);
		}
		return true;
	}

	// Sends the upgrade request, followed in the same write by `behind`;
	// true when the server answered 101.
	bool upgrade(const std::string& behind = "")
	{
		if (!write(upgradeRequest() + behind))
			return false;
		std::string head;
		while (head.find("\r\n\r\n") == std::string::npos) {
			char c;
			if (!readExactly(&c, 1, std::chrono::milliseconds(20000)))
				return false;
			head += c;
		}
		return head.rfind("HTTP/1.1 101", 0) == 0;
	}

	bool sendText(const std::string& text) { return write(frame(text)); }

	// The next message (or close frame) from the server.
	RawFrame read(std::chrono::milliseconds timeout = std::chrono::milliseconds(20000))
	{
		RawFrame out;
		for (;;) {
			unsigned char h[2];
			if (!readExactly(reinterpret_cast<char*>(h), 2, timeout))
				return out;
			uint64_t n = h[1] & 0x7f;
			if (n == 126 || n == 127) {
				unsigned char ext[8];
				const size_t len = n == 126 ? 2 : 8;
				if (!readExactly(reinterpret_cast<char*>(ext), len, timeout))
					return out;
				n = 0;
				for (size_t i = 0; i < len; i++)
					n = (n << 8) | ext[i];
			}
			std::string payload(n, '\0');
			if (n && !readExactly(payload.data(), n, timeout))
				return out;
			const int opcode = h[0] & 0x0f;
			if (opcode == 0x8) {
				out.ok = true;
				out.close = true;
				if (payload.size() >= 2)
					out.code = static_cast<uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
									 static_cast<unsigned char>(payload[1]));
				return out;
			}
			if (opcode == 0x9 || opcode == 0xA)
				continue;  // pings and pongs
			out.payload += payload;
			if (h[0] & 0x80) {
				out.ok = true;
				return out;
			}
		}
	}

	// Whether the server ends the connection (end of stream, or a reset)
	// within the time.
	bool waitEnd(std::chrono::milliseconds timeout)
	{
		const auto until = std::chrono::steady_clock::now() + testsupport::eventBound(timeout);
		char buf[4096];
		while (std::chrono::steady_clock::now() < until) {
			pollfd p{fd_, POLLIN, 0};
			if (::poll(&p, 1, 100) <= 0)
				continue;
			const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
			if (n <= 0)
				return true;
		}
		return false;
	}

private:
	bool readExactly(char* to, size_t n, std::chrono::milliseconds timeout)
	{
		const auto until = std::chrono::steady_clock::now() + testsupport::eventBound(timeout);
		size_t got = 0;
		while (got < n) {
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
				until - std::chrono::steady_clock::now());
			if (left.count() <= 0)
				return false;
			pollfd p{fd_, POLLIN, 0};
			if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
				continue;
			const ssize_t r = ::recv(fd_, to + got, n - got, 0);
			if (r <= 0)
				return false;
			got += static_cast<size_t>(r);
		}
		return true;
	}

	int fd_ = -1;
	bool connected_ = false;
};

}  // namespace dspconfdtest
