/*
 * Tells a test when a file has been read, through an inotify watch whose events queue up from
 * construction on. clear() throws the queued events away, and waitRead() drains the queue
 * repeatedly until a read shows up.
 */
#include "support/FileReads.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "support/PrivateNetwork.h"

namespace testsupport {

FileReads::FileReads(const std::string& hostPath)
{
	fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	if (fd_ >= 0 && inotify_add_watch(fd_, hostPath.c_str(), IN_ACCESS) < 0) {
		close(fd_);
		fd_ = -1;
	}
}

FileReads::~FileReads()
{
	if (fd_ >= 0)
		close(fd_);
}

bool FileReads::drain()
{
	alignas(inotify_event) char buf[4096];
	bool hit = false;
	ssize_t n;
	while ((n = read(fd_, buf, sizeof buf)) > 0)
		for (ssize_t off = 0; off < n;) {
			auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
			hit = hit || (ev->mask & IN_ACCESS);
			// Records vary in length: len bytes of name follow the fixed header.
			off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
		}
	return hit;
}

void FileReads::clear()
{
	if (fd_ >= 0)
		drain();
	read_ = false;
}

bool FileReads::waitRead(std::chrono::milliseconds timeout)
{
	if (fd_ < 0)
		return false;
	// A read once seen stays in read_, so further calls succeed at once until clear().
	return pollUntil([&] { return read_ = read_ || drain(); }, eventBound(timeout));
}

}  // namespace testsupport
