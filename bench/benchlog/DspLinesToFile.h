#pragma once
// While one lives, what the DSP library prints for an operator stays out of
// a benchmark's figures: standard error (its pause and image notes) goes to
// `path` and its levelled log on standard output is silent. Figures go to
// standard output and are untouched.
#include "LogFile.h"
#include "zeltadsp/CLog.h"

#include <climits>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace benchsupport {

class DspLinesToFile {
public:
	explicit DspLinesToFile(const std::string& path)
	    : file_(LogFile::open(path)), level_(CLog::m_nLevel.load()), levelSet_(CLog::m_bInitialised.load())
	{
		std::fflush(stderr);
		savedStderr_ = ::dup(STDERR_FILENO);
		if (file_->fd() >= 0)
			::dup2(file_->fd(), STDERR_FILENO);
		CLog::SetLevel(INT_MAX);
	}
	~DspLinesToFile()
	{
		std::fflush(stderr);
		if (savedStderr_ >= 0) {
			::dup2(savedStderr_, STDERR_FILENO);
			::close(savedStderr_);
		}
		CLog::m_nLevel = level_;
		CLog::m_bInitialised = levelSet_;
	}
	DspLinesToFile(const DspLinesToFile&) = delete;
	DspLinesToFile& operator=(const DspLinesToFile&) = delete;

private:
	std::shared_ptr<LogFile> file_;
	int level_;
	bool levelSet_;
	int savedStderr_ = -1;
};

}  // namespace benchsupport
