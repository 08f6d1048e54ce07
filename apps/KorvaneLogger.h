#pragma once
// The process log. Every component logs through
//   LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, text);
//   LoggerManager::getInstance()->log(KorvaneLogCategory::MULTICAST, text);
// The installed logger decides what is printed; /etc/korvane/log.cfg sets it.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "LogLevels.h"

// The names of the levels in the log configuration.
inline const std::unordered_map<std::string, KorvaneLogLevel> loggingTable_ = {
	{"OFF", KorvaneLogLevel::OFF},
	{"ERROR", KorvaneLogLevel::ERROR},
	{"WARNING", KorvaneLogLevel::WARNING},
	{"INFO", KorvaneLogLevel::INFO},
};

class IKorvaneLogger {
public:
	virtual ~IKorvaneLogger() = default;
	virtual void log(KorvaneLogLevel level, const std::string& message) = 0;
	virtual void log(KorvaneLogCategory category, const std::string& message) = 0;
	virtual void setLogLevel(KorvaneLogLevel level) = 0;
	virtual void setLogCategory(KorvaneLogCategory category, bool enable) = 0;
};

// Writes to standard output, one line per message.
class ConsoleLogger : public IKorvaneLogger {
public:
	explicit ConsoleLogger(KorvaneLogLevel level);

	void log(KorvaneLogLevel level, const std::string& message) override;
	void log(KorvaneLogCategory category, const std::string& message) override;
	void setLogLevel(KorvaneLogLevel level) override;
	// NONE switches every category to the opposite of `enable`.
	void setLogCategory(KorvaneLogCategory category, bool enable) override;

	KorvaneLogLevel logLevelNow() const { return logLevel.load(); }
	bool categoryEnabled(KorvaneLogCategory category) const;

private:
	std::atomic<bool>* switchFor(KorvaneLogCategory category);

	// Set at start-up, read by every thread that logs.
	std::atomic<KorvaneLogLevel> logLevel;
	std::atomic<bool> intercomLog{false};
	std::atomic<bool> registrationLog{false};
	std::atomic<bool> checkinLog{false};
	std::atomic<bool> multicastLog{false};
	std::atomic<bool> portsLog{false};
	std::atomic<bool> streamLog{false};
	std::atomic<bool> pttLog{false};
	std::atomic<bool> soundMaskingLog{false};
	std::atomic<bool> ansLog{false};
	std::atomic<bool> queueLog{false};
};

class LoggerManager {
public:
	static LoggerManager* getInstance();

	LoggerManager(const LoggerManager&) = delete;
	LoggerManager& operator=(const LoggerManager&) = delete;

	// Takes ownership; the previous logger is destroyed once no thread is
	// inside it any more.
	void setLogger(std::unique_ptr<IKorvaneLogger> newLogger);

	// Without a logger: "No logger set!" on standard error, message dropped.
	void log(KorvaneLogLevel level, const std::string& message);
	void log(KorvaneLogCategory category, const std::string& message);
	void setLogLevel(KorvaneLogLevel level);
	void setLogCategory(KorvaneLogCategory category, bool enable);

	// Exact names "OFF", "ERROR", "WARNING", "INFO"; anything else is ERROR.
	static KorvaneLogLevel GetLogLevelFromString(std::string level);

	// Applies /etc/korvane/log.cfg, writing the default file first when it is
	// missing. 1 when the file was read, 0 when its creation did not complete.
	// The argument has no effect.
	int ReadConfigurationItems(bool standalone);

private:
	LoggerManager() = default;
	std::shared_ptr<IKorvaneLogger> current() const;

	mutable std::mutex mutex_;  // guards the pointer only, never held while logging
	std::shared_ptr<IKorvaneLogger> logger;
};
