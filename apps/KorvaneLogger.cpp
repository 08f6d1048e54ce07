/*
 * Turns log calls from different threads into labelled lines on LogSink, filtered by one level
 * threshold and one switch per category. A call enters through ModuleLog or LoggerManager, which
 * takes a shared reference to the installed logger under its mutex and logs outside the lock;
 * ConsoleLogger then checks its atomics and passes the line to printLine. ReadConfigurationItems
 * sets those atomics from the log configuration, creating a default file when there is none. A
 * logger has to be installed before that call, as settings applied without one are dropped
 * silently.
 */
#include "KorvaneLogger.h"

#include "ConfigFile.h"
#include "LogSink.h"
#include "platform/FileReplace.h"
#include "platform/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const ModuleLog kLog{"log"};

const char kLogConfigPath[] = "/etc/korvane/log.cfg";

const char kDefaultLogConfig[] =
	"LOG_LEVEL = ERROR\n"
	"LOG_REGISTRATION = 0\n"
	"LOG_INTERCOM = 0\n"
	"LOG_CHECKIN = 0\n"
	"LOG_MULTICAST = 0\n"
	"LOG_PTT = 0\n"
	"LOG_SOUNDMASKING = 0\n"
	"LOG_ANS = 0\n"
	"LOG_QUEUE = 0\n";

const char* levelLabel(KorvaneLogLevel level)
{
	switch (level) {
	case KorvaneLogLevel::ERROR:
		return "ERROR";
	case KorvaneLogLevel::WARNING:
		return "WARNING";
	case KorvaneLogLevel::INFO:
		return "INFO";
	default:
		return "UNKNOWN";
	}
}

const char* categoryLabel(KorvaneLogCategory category)
{
	switch (category) {
	case KorvaneLogCategory::REGISTRATION:
		return "REGISTRATION";
	case KorvaneLogCategory::INTERCOM:
		return "INTERCOM";
	case KorvaneLogCategory::CHECKIN:
		return "CHECK-IN";
	case KorvaneLogCategory::MULTICAST:
		return "MULTICAST";
	case KorvaneLogCategory::PORTS:
		return "PORTS";
	case KorvaneLogCategory::STREAM:
		return "STEAM";
	case KorvaneLogCategory::PTT:
		return "PTT";
	case KorvaneLogCategory::SOUND_MASKING:
		return "SOUND MASKING";
	case KorvaneLogCategory::ANS:
		return "ANS";
	case KorvaneLogCategory::QUEUE:
		return "QUEUE";
	default:
		return nullptr;
	}
}

// One insertion per line, so lines of different threads stay whole.
void printLine(const char* label, const std::string& message)
{
	std::string line;
	// Brackets, spaces and newline take 5 characters and the longest label, "SOUND MASKING", takes
	// 13, so the spare 20 covers the worst case of 18 and the appends need no second allocation.
	line.reserve(message.size() + 20);
	line += " [";
	line += label;
	line += "] ";
	line += message;
	line += '\n';
	LogSink::Write(LogSink::LoggerTopic("log"), LogStream::Out, line);
}

// Both lookups share buf, where the strings of pw and gr live, so uid is copied out before the
// group lookup overwrites it. On false, uid may already have been set.
bool lookupOwner(uid_t& uid, gid_t& gid)
{
	char buf[4096];
	struct passwd pw;
	struct passwd* pwr = nullptr;
	struct group gr;
	struct group* grr = nullptr;
	if (getpwnam_r("root", &pw, buf, sizeof buf, &pwr) != 0 || !pwr)
		return false;
	uid = pwr->pw_uid;
	if (getgrnam_r("www-data", &gr, buf, sizeof buf, &grr) != 0 || !grr)
		return false;
	gid = grr->gr_gid;
	return true;
}

// Writes the default settings beside the final file and renames it into
// place, so a reader never sees half a file. 1 when complete, 0 otherwise.
int createDefaultLogConfig()
{
	const std::string shown = kLogConfigPath;
	const std::string target = platform::path(kLogConfigPath);
	// The temporary file sits in the target's own directory, so the rename stays within one file
	// system and swaps the name in one step.
	std::string tmp = target + ".XXXXXX";
	int fd = mkostemp(tmp.data(), O_CLOEXEC);
	if (fd < 0) {
		kLog.err() << "Error: Unable to create file at " << shown << std::endl;
		return 0;
	}
	// sizeof counts the terminating NUL, hence the minus 1. fsync comes before the rename so that
	// a power cut does not leave the final name on data that never reached the disk.
	if (!platform::writeAll(fd, std::string_view(kDefaultLogConfig, sizeof kDefaultLogConfig - 1)) || fsync(fd) != 0) {
		::close(fd);
		::unlink(tmp.c_str());
		kLog.err() << "Error: Unable to create file at " << shown << std::endl;
		return 0;
	}
	int result = 1;
	// mkostemp creates the file with mode 0600, so group and others get access only through this
	// call. A failure is logged but leaves result at 1, unlike a failed owner change.
	if (fchmod(fd, 0664) != 0)
		kLog.err() << "Error: Unable to set file permissions for " << shown << std::endl;
	uid_t uid = 0;
	gid_t gid = 0;
	if (!lookupOwner(uid, gid)) {
		kLog.err() << "Error: Unable to find user/group for chown" << std::endl;
		result = 0;
	} else if (fchown(fd, uid, gid) != 0) {
		kLog.err() << "Error: Unable to change ownership for " << shown << std::endl;
		result = 0;
	}
	::close(fd);
	// The file is in place even when its owner could not be set; the next
	// start reads it.
	if (::rename(tmp.c_str(), target.c_str()) != 0) {
		::unlink(tmp.c_str());
		kLog.err() << "Error: Unable to create file at " << shown << std::endl;
		return 0;
	}
	return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// ConsoleLogger

ConsoleLogger::ConsoleLogger(KorvaneLogLevel level) : logLevel(level)
{
}

void ConsoleLogger::log(KorvaneLogLevel level, const std::string& message)
{
	// Relaxed order is enough because the level guards no other data. OFF is tested by itself and
	// so silences every level whatever its number; otherwise a message passes when its number is
	// not above the threshold's.
	KorvaneLogLevel current = logLevel.load(std::memory_order_relaxed);
	if (current == KorvaneLogLevel::OFF || static_cast<int>(level) > static_cast<int>(current))
		return;
	printLine(levelLabel(level), message);
}

void ConsoleLogger::log(KorvaneLogCategory category, const std::string& message)
{
	// NONE and unknown values have no switch and are dropped here, so printLine is not handed the
	// null label that categoryLabel returns for them.
	std::atomic<bool>* on = switchFor(category);
	if (!on || !on->load(std::memory_order_relaxed))
		return;
	printLine(categoryLabel(category), message);
}

void ConsoleLogger::setLogLevel(KorvaneLogLevel level)
{
	logLevel.store(level);
}

// A new category needs a case here and in categoryLabel, and a place in the list in
// setLogCategory, or switching all categories through NONE passes it by.
std::atomic<bool>* ConsoleLogger::switchFor(KorvaneLogCategory category)
{
	switch (category) {
	case KorvaneLogCategory::REGISTRATION:
		return &registrationLog;
	case KorvaneLogCategory::INTERCOM:
		return &intercomLog;
	case KorvaneLogCategory::CHECKIN:
		return &checkinLog;
	case KorvaneLogCategory::MULTICAST:
		return &multicastLog;
	case KorvaneLogCategory::PORTS:
		return &portsLog;
	case KorvaneLogCategory::STREAM:
		return &streamLog;
	case KorvaneLogCategory::PTT:
		return &pttLog;
	case KorvaneLogCategory::SOUND_MASKING:
		return &soundMaskingLog;
	case KorvaneLogCategory::ANS:
		return &ansLog;
	case KorvaneLogCategory::QUEUE:
		return &queueLog;
	default:
		return nullptr;
	}
}

bool ConsoleLogger::categoryEnabled(KorvaneLogCategory category) const
{
	// switchFor is non-const because it hands out a writable pointer; this method only loads
	// through it, so the cast changes nothing in the object.
	std::atomic<bool>* on = const_cast<ConsoleLogger*>(this)->switchFor(category);
	return on && on->load();
}

void ConsoleLogger::setLogCategory(KorvaneLogCategory category, bool enable)
{
	if (category == KorvaneLogCategory::NONE) {
		for (std::atomic<bool>* s : {&intercomLog, &registrationLog, &checkinLog, &multicastLog,
					    &portsLog, &streamLog, &pttLog, &soundMaskingLog, &ansLog,
					    &queueLog})
			s->store(!enable);
		return;
	}
	if (std::atomic<bool>* on = switchFor(category))
		on->store(enable);
}

// ---------------------------------------------------------------------------
// ModuleLog's way into the process logger

void ModuleLog::log(KorvaneLogLevel level, const std::string& text) const
{
	// The scope object lives until the logger has returned, so printLine asks for
	// LogSink::LoggerTopic while this module's topic is still set.
	LogSink::TopicScope scope(topic_);
	LoggerManager::getInstance()->log(level, text);
}

void ModuleLog::log(KorvaneLogCategory category, const std::string& text) const
{
	LogSink::TopicScope scope(topic_);
	LoggerManager::getInstance()->log(category, text);
}

// ---------------------------------------------------------------------------
// LoggerManager

LoggerManager* LoggerManager::getInstance()
{
	static LoggerManager instance;
	return &instance;
}

std::shared_ptr<IKorvaneLogger> LoggerManager::current() const
{
	// The copied shared_ptr keeps the logger alive for the caller even when setLogger swaps it a
	// moment later.
	std::lock_guard<std::mutex> lock(mutex_);
	return logger;
}

void LoggerManager::setLogger(std::unique_ptr<IKorvaneLogger> newLogger)
{
	// Declared outside the locked block so that the old logger is released after mutex_ is; a
	// destructor that logged would otherwise block on the mutex its own thread holds.
	std::shared_ptr<IKorvaneLogger> old;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		old = std::move(logger);
		logger = std::move(newLogger);
	}
	// `old` goes here, or with the last thread still logging through it.
}

void LoggerManager::log(KorvaneLogLevel level, const std::string& message)
{
	if (auto l = current())
		l->log(level, message);
	else
		LogSink::Write("log", LogStream::Err, "No logger set!\n");
}

void LoggerManager::log(KorvaneLogCategory category, const std::string& message)
{
	if (auto l = current())
		l->log(category, message);
	else
		LogSink::Write("log", LogStream::Err, "No logger set!\n");
}

void LoggerManager::setLogLevel(KorvaneLogLevel level)
{
	if (auto l = current())
		l->setLogLevel(level);
}

void LoggerManager::setLogCategory(KorvaneLogCategory category, bool enable)
{
	if (auto l = current())
		l->setLogCategory(category, enable);
}

KorvaneLogLevel LoggerManager::GetLogLevelFromString(std::string level)
{
	auto it = loggingTable_.find(level);
	return it == loggingTable_.end() ? KorvaneLogLevel::ERROR : it->second;
}

int LoggerManager::ReadConfigurationItems(bool /*standalone*/)
{
	struct stat st;
	if (::stat(platform::path(kLogConfigPath).c_str(), &st) != 0) {
		if (createDefaultLogConfig() == 0)
			return 0;
	} else {
		kLog.out() << "File already exists at " << kLogConfigPath << std::endl;
	}

	HD::ConfigFile config(kLogConfigPath);

	// A missing key leaves "ERROR".
	std::string level = "ERROR";
	config.getValue("LOG_LEVEL", level);
	setLogLevel(GetLogLevelFromString(level));

	// Here true means off, since NONE stores the negation in the switches. Categories left on by
	// an earlier read are cleared, and the keys below only turn some on again.
	setLogCategory(KorvaneLogCategory::NONE, true);

	static const std::pair<const char*, KorvaneLogCategory> keys[] = {
		{"LOG_REGISTRATION", KorvaneLogCategory::REGISTRATION},
		{"LOG_INTERCOM", KorvaneLogCategory::INTERCOM},
		{"LOG_CHECKIN", KorvaneLogCategory::CHECKIN},
		{"LOG_MULTICAST", KorvaneLogCategory::MULTICAST},
		{"LOG_PTT", KorvaneLogCategory::PTT},
		{"LOG_SOUNDMASKING", KorvaneLogCategory::SOUND_MASKING},
		{"LOG_ANS", KorvaneLogCategory::ANS},
		{"LOG_QUEUE", KorvaneLogCategory::QUEUE},
	};
	for (const auto& [key, category] : keys) {
		std::string value;
		// Only the exact text "1" counts: "0", "true" or a missing key leaves the category off.
		if (config.getValue(key, value) && value == "1")
			setLogCategory(category, true);
	}

	// Read last so that it outweighs the single keys: with LOG_ALL = 1 and LOG_PTT = 0, PTT lines
	// are still printed. It is also the only setting here that reaches PORTS and STREAM, which
	// have no key in the table.
	std::string all;
	if (config.getValue("LOG_ALL", all) && all == "1")
		setLogCategory(KorvaneLogCategory::NONE, false);
	return 1;
}
