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
		char buf[256];
		ssize_t n;
		while ((n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0)
			out.emplace_back(buf, static_cast<size_t>(n));
		return out;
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
				for (const std::string& m : socket_.drain()) {
					if (m.find("READY=1") != std::string::npos)
						++readyCount_;
					if (m.find("WATCHDOG=1") != std::string::npos) {
						std::lock_guard lock(mutex_);
						pets_.push_back(std::chrono::steady_clock::now());
					}
				}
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
	bool ready() const { return readyCount_ > 0; }
	unsigned readyCount() const { return readyCount_; }
	// The longest time without a watchdog pet from `from` to `to`.
	std::chrono::steady_clock::duration longestWatchdogGap(std::chrono::steady_clock::time_point from,
							       std::chrono::steady_clock::time_point to) const
	{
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

private:
	NotifySocket socket_;
	mutable std::mutex mutex_;
	std::vector<std::chrono::steady_clock::time_point> pets_;  // under mutex_
	std::atomic<bool> stop_{false};
	std::atomic<unsigned> readyCount_{0};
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
