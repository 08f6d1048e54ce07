#pragma once
// The lines the program logs, as the notify tests read them.
#include <memory>
#include <mutex>
#include <string>

#include "KorvaneLogger.h"
#include "LogSink.h"

namespace notifytest {

// Every line logged while it lives.
class LoggedLines {
public:
	LoggedLines()
	{
		LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(KorvaneLogLevel::INFO));
		LogSink::SetCapture([this](const LogRecord& r) {
			std::lock_guard lock(mutex_);
			text_.append(r.text);
		});
	}
	~LoggedLines() { LogSink::SetCapture({}); }
	size_t count(const std::string& part)
	{
		std::lock_guard lock(mutex_);
		size_t n = 0;
		for (size_t at = text_.find(part); at != std::string::npos; at = text_.find(part, at + 1))
			++n;
		return n;
	}

	std::string text()
	{
		std::lock_guard lock(mutex_);
		return text_;
	}

private:
	std::mutex mutex_;
	std::string text_;
};

}  // namespace notifytest
