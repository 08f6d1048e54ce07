#pragma once
// A test root on the host bus with a listening peer socket, and frames
// written the way cantool writes them.
#include "KorvaneLogger.h"
#include "KorvaneMsgFrame.h"
#include "platform/CanSocket.h"
#include "support/TempRoot.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>
#include <optional>
#include <string>

namespace managertest {

constexpr int kBoundMs = 30000;

// "0103ABCD#0102..." -> a received frame.
inline can_frame rawFrame(const std::string& text)
{
	can_frame cf{};
	const auto hash = text.find('#');
	cf.can_id = static_cast<canid_t>(std::stoul(text.substr(0, hash), nullptr, 16)) | CAN_EFF_FLAG;
	const std::string data = text.substr(hash + 1);
	cf.len = static_cast<uint8_t>(data.size() / 2);
	for (size_t i = 0; i < cf.len; ++i)
		cf.data[i] = static_cast<uint8_t>(std::stoul(data.substr(2 * i, 2), nullptr, 16));
	return cf;
}

inline KorvaneMsgFrame frame(const std::string& text)
{
	KorvaneMsgFrame f;
	EXPECT_TRUE(f.Parse(rawFrame(text))) << text;
	return f;
}

// "02140100#05": the identifier without flags and the payload bytes.
inline std::string text(const can_frame& cf)
{
	char id[16];
	std::snprintf(id, sizeof id, "%08X#", cf.can_id & CAN_EFF_MASK);
	std::string out = id;
	for (int i = 0; i < cf.len; ++i) {
		char b[4];
		std::snprintf(b, sizeof b, "%02X", cf.data[i]);
		out += b;
	}
	return out;
}

// Keeps log lines; the manager's threads log too.
class LockedLogger : public IKorvaneLogger {
public:
	struct Lines {
		std::mutex mutex;
		std::vector<std::string> lines;
	};
	explicit LockedLogger(std::shared_ptr<Lines> lines) : lines_(std::move(lines)) {}
	void log(KorvaneLogLevel, const std::string& m) override { add(m); }
	void log(KorvaneLogCategory, const std::string& m) override { add(m); }
	void setLogLevel(KorvaneLogLevel) override {}
	void setLogCategory(KorvaneLogCategory, bool) override {}

private:
	void add(const std::string& m)
	{
		std::lock_guard lock(lines_->mutex);
		lines_->lines.push_back(m);
	}
	std::shared_ptr<Lines> lines_;
};

class LogCapture {
public:
	LogCapture() { LoggerManager::getInstance()->setLogger(std::make_unique<LockedLogger>(lines_)); }
	~LogCapture() { LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(KorvaneLogLevel::INFO)); }
	bool has(const std::string& line) const
	{
		std::lock_guard lock(lines_->mutex);
		return std::find(lines_->lines.begin(), lines_->lines.end(), line) != lines_->lines.end();
	}

private:
	std::shared_ptr<LockedLogger::Lines> lines_ = std::make_shared<LockedLogger::Lines>();
};

class HostBus {
public:
	HostBus() { setenv("KORVANE_CAN", "host", 1); }
	~HostBus() { unsetenv("KORVANE_CAN"); }

	// Opened after the manager, so the manager's start-up beacon is not seen.
	void listen() { peer_ = platform::openCanSocket("can0"); }

	// The next frame the peer sees, as text; "" when none came in time.
	// The beacon thread's heartbeat comes on its own clock, between any two
	// frames on a slow machine: left out unless asked for.
	std::string next(int timeoutMs = kBoundMs, bool withBeacons = false)
	{
		const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
		for (;;) {
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
				until - std::chrono::steady_clock::now());
			can_frame cf{};
			if (!peer_ || peer_->receive(cf, static_cast<int>(std::max<long>(left.count(), 0))) != 1)
				return "";
			std::string t = text(cf);
			if (withBeacons || t.rfind("0001FFFF#", 0) != 0)
				return t;
		}
	}

	testsupport::TempRoot root;

private:
	std::unique_ptr<platform::CanSocket> peer_;
};

}  // namespace managertest
