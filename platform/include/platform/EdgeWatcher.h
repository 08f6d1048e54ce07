#pragma once
// Edges of a GPIO input line, seen through its sysfs value file.
// Board: the kernel flags an edge as priority data on the value file, so the
// watcher polls POLLPRI | POLLERR and re-reads the file to acknowledge it.
// Host: the value file is a plain file under $KORVANE_ROOT; an inotify watch
// turns every completed write of it into an edge, so a test that writes the
// file wakes a waiter. The form follows from the file system the file is on.
#include <string>
#include <string_view>

namespace platform {

class EdgeWatcher {
public:
	enum class Form { Sysfs, Inotify };

	// valueFile is the system path ("/sys/class/gpio/gpio45/value"); it is
	// resolved through the path seam here. The pending state is consumed
	// at once, so only later edges count.
	explicit EdgeWatcher(std::string_view valueFile);
	~EdgeWatcher();
	EdgeWatcher(const EdgeWatcher&) = delete;
	EdgeWatcher& operator=(const EdgeWatcher&) = delete;

	// False when the value file could not be opened or watched.
	bool ok() const { return fd_ >= 0; }
	Form form() const { return form_; }

	// For owners that wait in their own poll/epoll loop: wait on fd() for
	// events(), then call acknowledge().
	int fd() const { return fd_; }
	short events() const;
	void acknowledge();

	// 1 when an edge came, 0 on time-out, -1 on a poll error or when the
	// watcher is not ok(). A negative timeout waits without limit.
	// `alsoFd` (when not negative) ends the wait too once it is readable,
	// with 2 (it is not read); an edge at the same time comes first.
	int wait(int timeoutMs, int alsoFd = -1);

	// The form a value file (host path) calls for.
	static Form formFor(const std::string& hostPath);

private:
	bool takeHostEvents();

	Form form_ = Form::Inotify;
	std::string hostPath_;
	std::string name_;  // file name the inotify watch filters on
	int fd_ = -1;
};

}  // namespace platform
