#pragma once
// Standard commands that the base and its readers may run (systemctl for
// LLDP, ip for the link reset) replaced by logging fakes: a test must never
// act on the host's services or interfaces.
#include "support/FakeTool.h"
#include "support/TempRoot.h"

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

inline void installFakeSystemCommands(const testsupport::TempRoot& root)
{
	for (const char* tool : {"systemctl", "ip", "reboot", "pkill"})
		testsupport::FakeTool::installOnPath(root, tool);
	testsupport::FakeTool::install(root, "/sbin/ip");
}

// The tools every appliance runs at start: the checksum, the SIP state
// writer, the NTP set-up and the configuration check (no change).
inline void installApplianceTools(const testsupport::TempRoot& root)
{
	testsupport::FakeTool::install(root, "/usr/local/bin/krv_md5", "00112233445566778899aabbccddeeff\n");
	testsupport::FakeTool::install(root, "/usr/local/bin/write_sip_state");
	testsupport::FakeTool::install(root, "/usr/local/bin/ntp_config");
	testsupport::FakeTool::install(root, "/usr/local/bin/check_config", "UNCHANGED\n");
}

// A test root with the fakes above in place.
class FakeSystemRoot : public testsupport::TempRoot {
public:
	FakeSystemRoot() { installFakeSystemCommands(*this); }
};

// The service manager's notification socket, as the test sees it.
class NotifySocket {
public:
	explicit NotifySocket(const std::string& path)
	{
		fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		sockaddr_un a{};
		a.sun_family = AF_UNIX;
		std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
		bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
		const int on = 1;
		setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
		setenv("NOTIFY_SOCKET", path.c_str(), 1);
	}
	~NotifySocket()
	{
		unsetenv("NOTIFY_SOCKET");
		close(fd_);
	}
	bool bound() const { return bound_; }
	std::vector<std::string> drain()
	{
		std::vector<std::string> out;
		for (Message& m : drainTimed())
			out.push_back(std::move(m.text));
		return out;
	}
	// A message with the time it was sent: the kernel's stamp, so a reader
	// that is late on a busy machine does not see gaps the unit never left.
	struct Message {
		std::string text;
		std::chrono::steady_clock::time_point sent;
	};
	std::vector<Message> drainTimed()
	{
		std::vector<Message> out;
		char buf[256];
		alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
		for (;;) {
			iovec io{buf, sizeof buf};
			msghdr m{};
			m.msg_iov = &io;
			m.msg_iovlen = 1;
			m.msg_control = control;
			m.msg_controllen = sizeof control;
			const ssize_t n = recvmsg(fd_, &m, MSG_DONTWAIT);
			if (n <= 0)
				return out;
			// Stamped on the wall clock: moved onto the steady one as of now.
			const auto steadyNow = std::chrono::steady_clock::now();
			timespec wallNow{};
			clock_gettime(CLOCK_REALTIME, &wallNow);
			std::chrono::steady_clock::time_point sent = steadyNow;
			for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
				if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_TIMESTAMPNS)
					continue;
				timespec stamp{};
				std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
				const auto age = std::chrono::seconds(wallNow.tv_sec - stamp.tv_sec) +
						 std::chrono::nanoseconds(wallNow.tv_nsec - stamp.tv_nsec);
				if (age.count() >= 0)
					sent = steadyNow - std::chrono::duration_cast<std::chrono::steady_clock::duration>(age);
			}
			out.push_back({std::string(buf, static_cast<size_t>(n)), sent});
		}
	}

private:
	int fd_ = -1;
	bool bound_ = false;
};

// A service manager as the program meets it: it binds NOTIFY_SOCKET for the
// processes started after it, reads every message (the program's watchdog
// pets would block once the socket queue is full) and keeps READY=1.
class ServiceManager {
public:
	explicit ServiceManager(const std::string& path) : socket_(path)
	{
		thread_ = std::thread([this] {
			while (!stop_) {
				take();
				std::this_thread::sleep_for(std::chrono::milliseconds(20));
			}
		});
	}
	~ServiceManager()
	{
		stop_ = true;
		thread_.join();
	}
	ServiceManager(const ServiceManager&) = delete;
	ServiceManager& operator=(const ServiceManager&) = delete;

	bool bound() const { return socket_.bound(); }
	bool ready() const
	{
		take();
		return readyCount_ > 0;
	}
	unsigned readyCount() const
	{
		take();
		return readyCount_;
	}
	// The longest time without a watchdog pet from `from` to `to`.
	std::chrono::steady_clock::duration longestWatchdogGap(std::chrono::steady_clock::time_point from,
							       std::chrono::steady_clock::time_point to) const
	{
		take();
		std::lock_guard lock(mutex_);
		std::chrono::steady_clock::duration longest{};
		auto last = from;
		for (auto t : pets_) {
			if (t < from || t > to)
				continue;
			longest = std::max(longest, t - last);
			last = t;
		}
		return std::max(longest, to - last);
	}
	// Every message so far, in the order sent.
	std::vector<std::string> messages() const
	{
		take();
		std::lock_guard lock(mutex_);
		return messages_;
	}
	// Watchdog pets sent after the first message that starts with `mark`;
	// -1 while there was no such message.
	int petsAfter(const std::string& mark) const
	{
		take();
		std::lock_guard lock(mutex_);
		int pets = -1;
		for (const std::string& m : messages_) {
			if (pets < 0 && m.rfind(mark, 0) == 0)
				pets = 0;
			else if (pets >= 0 && m.find("WATCHDOG=1") != std::string::npos)
				++pets;
		}
		return pets;
	}

private:
	// Reads what is queued; the readers below take it first, so that what
	// a process sent just before it ended is never missed.
	void take() const
	{
		std::lock_guard lock(mutex_);
		for (NotifySocket::Message& m : socket_.drainTimed()) {
			if (m.text.find("READY=1") != std::string::npos)
				++readyCount_;
			if (m.text.find("WATCHDOG=1") != std::string::npos)
				pets_.push_back(m.sent);
			messages_.push_back(std::move(m.text));
		}
	}

	mutable NotifySocket socket_;
	mutable std::mutex mutex_;
	mutable std::vector<std::chrono::steady_clock::time_point> pets_;  // under mutex_
	mutable std::vector<std::string> messages_;                        // under mutex_
	std::atomic<bool> stop_{false};
	mutable std::atomic<unsigned> readyCount_{0};
	std::thread thread_;
};

// The address the appliance's SIP UDP transport took, from its output; ""
// before it said.
inline std::string sipTransportAddress(const std::string& out)
{
	const std::string mark = "SIP UDP transport on ";
	size_t at = out.find(mark);
	if (at == std::string::npos)
		return "";
	at += mark.size();
	return out.substr(at, out.find_first_of(" \n", at) - at);
}
