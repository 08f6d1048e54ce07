#pragma once
// Installs the process logger and the media layer's log writer of a
// benchmark that runs the program's own parts: both write into `path`.
// Without a logger the parts would print "No logger set!" and the media
// layer its page log between the figures.
#include "KorvaneLogger.h"
#include "LogFile.h"
#include "SipLog.h"

#include <string>

namespace benchsupport {

class FileLogger : public IKorvaneLogger {
public:
	explicit FileLogger(std::shared_ptr<LogFile> file) : file_(std::move(file)) {}
	// Everything is kept: the file is read only when a figure looks wrong.
	void log(KorvaneLogLevel level, const std::string& message) override
	{
		file_->line("[level " + std::to_string(int(level)) + "] " + message);
	}
	void log(KorvaneLogCategory category, const std::string& message) override
	{
		file_->line("[category " + std::to_string(int(category)) + "] " + message);
	}
	void setLogLevel(KorvaneLogLevel) override {}
	void setLogCategory(KorvaneLogCategory, bool) override {}

private:
	std::shared_ptr<LogFile> file_;
};

inline void processLogToFile(const std::string& path)
{
	auto file = LogFile::open(path);
	LoggerManager::getInstance()->setLogger(std::make_unique<FileLogger>(file));
	sm_log_set_writer([file](int, const std::string& line) { file->line(line); });
}

}  // namespace benchsupport
