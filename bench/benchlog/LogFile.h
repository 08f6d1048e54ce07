#pragma once
// The file under the build folder that a benchmark's log lines go to, so
// that only its figures reach the terminal. One per process (the first
// path asked for), opened empty; each line is one append,
// so lines of several threads (and of a forked child) stay whole.
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace benchsupport {

class LogFile {
public:
	static std::shared_ptr<LogFile> open(const std::string& path)
	{
		static std::shared_ptr<LogFile> file = std::make_shared<LogFile>(path);
		return file;
	}

	explicit LogFile(const std::string& path)
	    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644))
	{
		if (fd_ < 0)
			std::perror(path.c_str());
	}
	~LogFile()
	{
		if (fd_ >= 0)
			::close(fd_);
	}
	LogFile(const LogFile&) = delete;
	LogFile& operator=(const LogFile&) = delete;

	int fd() const { return fd_; }

	void line(std::string text)
	{
		text += '\n';
		if (fd_ >= 0 && ::write(fd_, text.data(), text.size()) < 0) {
			// A lost log line does not change a figure.
		}
	}

private:
	int fd_;
};

}  // namespace benchsupport
