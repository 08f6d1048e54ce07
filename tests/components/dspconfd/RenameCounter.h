#pragma once
// Counts the renames onto one file name in a folder: each rewrite of a
// settings file is one (the file is written aside and renamed over).
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

class RenameCounter {
public:
	RenameCounter(const std::string& folder, std::string name) : name_(std::move(name))
	{
		fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
		inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
	}
	~RenameCounter() { close(fd_); }
	RenameCounter(const RenameCounter&) = delete;
	RenameCounter& operator=(const RenameCounter&) = delete;

	// The renames since construction, up to those made before the call.
	size_t count()
	{
		alignas(inotify_event) char buf[65536];
		for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) {
			for (char* p = buf; p < buf + n;) {
				auto* e = reinterpret_cast<inotify_event*>(p);
				if (e->len && name_ == e->name)
					renames_++;
				p += sizeof(inotify_event) + e->len;
			}
		}
		return renames_;
	}

private:
	int fd_;
	std::string name_;
	size_t renames_ = 0;
};
