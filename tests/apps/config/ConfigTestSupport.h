/*
 * Turns log output and exit requests into data that a test can inspect. LogCapture installs a
 * RecordingLogger in the process-wide LoggerManager and shares a line list and its mutex with it,
 * while ExitRecorder collects statuses through a scoped hook. Both act from construction to
 * destruction, so they must exist before the code being tested runs.
 */
#pragma once
// Shared pieces of the configuration tests: a logger that keeps its lines,
// an exit hook that records requests, and a root with a SIP.config.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KorvaneExit.h"
#include "KorvaneLogger.h"
#include "platform/RecordingCommandRunner.h"
#include "support/TempRoot.h"

namespace configtest {

// The flag is needed because value holds the number of either enum, and a level and a category may
// share a number.
struct LogLine {
	bool isCategory;
	int value;  // level or category
	std::string text;
};

class RecordingLogger : public IKorvaneLogger {
public:
	// Shared ownership keeps the list and mutex alive for as long as either the logger or the
	// LogCapture needs them.
	explicit RecordingLogger(std::shared_ptr<std::vector<LogLine>> lines,
				 std::shared_ptr<std::mutex> mutex)
		: lines_(std::move(lines)), mutex_(std::move(mutex))
	{
	}
	void log(KorvaneLogLevel level, const std::string& message) override
	{
		std::lock_guard lock(*mutex_);
		lines_->push_back({false, static_cast<int>(level), message});
	}
	void log(KorvaneLogCategory category, const std::string& message) override
	{
		std::lock_guard lock(*mutex_);
		lines_->push_back({true, static_cast<int>(category), message});
	}
	// Level and category settings are ignored, so lines are recorded whatever the filter says.
	void setLogLevel(KorvaneLogLevel) override {}
	void setLogCategory(KorvaneLogCategory, bool) override {}

private:
	std::shared_ptr<std::vector<LogLine>> lines_;
	std::shared_ptr<std::mutex> mutex_;
};

// Installs a RecordingLogger for the life of the object.
class LogCapture {
public:
	LogCapture()
	{
		LoggerManager::getInstance()->setLogger(std::make_unique<RecordingLogger>(lines_, mutex_));
	}
	// Installs a console logger at INFO, not the logger that was there before. When captures are
	// nested, the outer one therefore records nothing more once the inner one ends.
	~LogCapture()
	{
		LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(KorvaneLogLevel::INFO));
	}
	// Returns a copy made under the lock, so callers can search it while other threads go on
	// logging.
	std::vector<LogLine> lines() const
	{
		std::lock_guard lock(*mutex_);
		return *lines_;
	}
	// Needs the whole text and the exact level; a line logged by category does not count.
	bool has(KorvaneLogLevel level, const std::string& text) const
	{
		for (const auto& l : lines())
			if (!l.isCategory && l.value == static_cast<int>(level) && l.text == text)
				return true;
		return false;
	}
	bool hasCategory(KorvaneLogCategory c, const std::string& text) const
	{
		for (const auto& l : lines())
			if (l.isCategory && l.value == static_cast<int>(c) && l.text == text)
				return true;
		return false;
	}
	// Looks for a part of the text in both level and category lines, which makes it the strict
	// choice for proving that something was not logged.
	bool contains(const std::string& part) const
	{
		for (const auto& l : lines())
			if (l.text.find(part) != std::string::npos)
				return true;
		return false;
	}

private:
	std::shared_ptr<std::vector<LogLine>> lines_ = std::make_shared<std::vector<LogLine>>();
	std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
};

class ExitRecorder {
public:
	ExitRecorder() : hook_([this](int s) { statuses.push_back(s); }) {}
	std::vector<int> statuses;

private:
	// Declared after statuses so that it is destroyed first; its callback writes to that vector.
	ScopedExitHook hook_;
};

}  // namespace configtest
