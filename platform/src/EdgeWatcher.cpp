/*
 * Waits for a value file to change, by polling the file itself on sysfs and through inotify on its
 * folder elsewhere; the constructor picks the form. wait() takes in the edge it reports, while a
 * caller that polls with events() has to call acknowledge() afterwards. While `fd_` is negative,
 * wait() returns -1.
 */
#include "platform/EdgeWatcher.h"
#include "platform/Paths.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr long kSysfsMagic = 0x62656572;
// A write counts once the writer closes the file, a replacement once it is renamed into place.
constexpr uint32_t kHostMask = IN_CLOSE_WRITE | IN_MOVED_TO;

// Sysfs keeps reporting an edge until the value is read again from its start, hence the seek.
void drainValue(int fd)
{
	char buf[256];
	lseek(fd, 0, SEEK_SET);
	ssize_t n = read(fd, buf, sizeof buf);
	(void)n;
}

}  // namespace

EdgeWatcher::Form EdgeWatcher::formFor(const std::string& hostPath)
{
	struct statfs fs;
	if (statfs(hostPath.c_str(), &fs) == 0 && static_cast<long>(fs.f_type) == kSysfsMagic)
		return Form::Sysfs;
	return Form::Inotify;
}

EdgeWatcher::EdgeWatcher(std::string_view valueFile) : hostPath_(path(valueFile))
{
	form_ = formFor(hostPath_);
	if (form_ == Form::Sysfs) {
		fd_ = open(hostPath_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		// Without this first read the first poll would return at once.
		if (fd_ >= 0)
			drainValue(fd_);
		return;
	}

	// The file must exist, as the sysfs form needs it to.
	int probe = open(hostPath_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (probe < 0)
		return;
	close(probe);

	// Watch the folder rather than the file, so a replaced file is still seen.
	std::string dir = ".";
	auto slash = hostPath_.rfind('/');
	if (slash != std::string::npos) {
		// "/a/b" gives folder "/a" and name "b"; "/b" gives "/" and "b".
		dir = slash == 0 ? "/" : hostPath_.substr(0, slash);
		name_ = hostPath_.substr(slash + 1);
	} else {
		name_ = hostPath_;
	}
	fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	if (fd_ < 0)
		return;
	if (inotify_add_watch(fd_, dir.c_str(), kHostMask) < 0) {
		close(fd_);
		fd_ = -1;
	}
}

EdgeWatcher::~EdgeWatcher()
{
	if (fd_ >= 0)
		close(fd_);
}

short EdgeWatcher::events() const
{
	return form_ == Form::Sysfs ? static_cast<short>(POLLPRI | POLLERR) : static_cast<short>(POLLIN);
}

// Reads every queued inotify event; true when one was about our file.
bool EdgeWatcher::takeHostEvents()
{
	// Aligned because the events are read in place.
	alignas(inotify_event) char buf[4096];
	bool hit = false;
	for (;;) {
		ssize_t n = read(fd_, buf, sizeof buf);
		if (n <= 0)
			break;
		for (ssize_t off = 0; off < n;) {
			auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
			if (ev->len > 0 && name_ == ev->name)
				hit = true;
			off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
		}
	}
	return hit;
}

void EdgeWatcher::acknowledge()
{
	if (fd_ < 0)
		return;
	if (form_ == Form::Sysfs)
		drainValue(fd_);
	else
		takeHostEvents();
}

// Returns 1 for an edge, 2 for input on `alsoFd`, 0 when time is up, -1 on failure. The edge wins
// if both are ready, and poll() skips a negative `alsoFd`.
int EdgeWatcher::wait(int timeoutMs, int alsoFd)
{
	if (fd_ < 0)
		return -1;
	if (form_ == Form::Sysfs) {
		struct pollfd p[2] = {{fd_, static_cast<short>(POLLPRI | POLLERR), 0}, {alsoFd, POLLIN, 0}};
		int rc = poll(p, 2, timeoutMs);
		if (rc > 0 && !p[0].revents)
			return 2;
		drainValue(fd_);
		return rc > 0 ? 1 : rc;
	}

	// Events about other files in the folder do not count; keep waiting
	// for what is left of the time.
	using namespace std::chrono;
	auto deadline = steady_clock::now() + milliseconds(timeoutMs);
	for (;;) {
		int left = -1;
		if (timeoutMs >= 0) {
			auto rest = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
			left = rest > 0 ? static_cast<int>(rest) : 0;
		}
		struct pollfd p[2] = {{fd_, POLLIN, 0}, {alsoFd, POLLIN, 0}};
		int rc = poll(p, 2, left);
		if (rc < 0 && errno == EINTR)
			continue;
		if (rc <= 0)
			return rc;
		// Also takes events about other files off the queue, which would otherwise wake poll()
		// again at once.
		if (p[0].revents && takeHostEvents())
			return 1;
		if (p[1].revents)
			return 2;
		// The time was already up before this poll, so a stray event does not start another round.
		if (left == 0)
			return 0;
	}
}

}  // namespace platform
