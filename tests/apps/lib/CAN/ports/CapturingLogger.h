/*
 * Both log overloads append to one vector that the logger and the capture object share, so has()
 * and lines() can still read it after the logger has been moved into the LoggerManager singleton.
 */
#pragma once
// Installs a logger that keeps every message, for tests that check a log line.
#include "KorvaneLogger.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

class CapturingLogger : public IKorvaneLogger {
public:
	void log(KorvaneLogLevel, const std::string& message) override { lines->push_back(message); }
	void log(KorvaneLogCategory, const std::string& message) override { lines->push_back(message); }
	void setLogLevel(KorvaneLogLevel) override {}
	void setLogCategory(KorvaneLogCategory, bool) override {}

	std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
};

class ScopedLogCapture {
public:
	ScopedLogCapture()
	{
		auto logger = std::make_unique<CapturingLogger>();
		// Taken before the move, which leaves `logger` null.
		lines_ = logger->lines;
		LoggerManager::getInstance()->setLogger(std::move(logger));
	}
	// Leaves a console logger at INFO installed, whichever logger was there before the capture
	// began.
	~ScopedLogCapture() { LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(KorvaneLogLevel::INFO)); }
	bool has(const std::string& line) const { return std::find(lines_->begin(), lines_->end(), line) != lines_->end(); }
	const std::vector<std::string>& lines() const { return *lines_; }

private:
	std::shared_ptr<std::vector<std::string>> lines_;
};
