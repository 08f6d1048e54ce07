/*
 * Limits report lines by wall-clock second and refreshes a marker file.
 */
#include "ProtectionReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "platform/Clock.h"
#include "platform/Paths.h"

namespace protection {

bool Throttle::due(int64_t now, std::string& suffix)
{
	suffix.clear();
	if (now - last_ <= 59) {
		count_++;
		return false;
	}
	last_ = now;
	// Edges come in pairs, so an odd count rounds up: 3 held-back edges give (3 + 1) / 2 = 2
	// times.
	if (count_ > 0)
		suffix = " - repeated " + std::to_string((count_ + 1) / 2) + " times";
	count_ = 0;
	return true;
}

int64_t nowSeconds()
{
	using namespace std::chrono;
	return duration_cast<seconds>(platform::clock().wallNow().time_since_epoch()).count();
}

void touchMarker()
{
	const std::string file = platform::path("/etc/korvane/protection");
	const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
	if (fd < 0)
		return;
	// O_CREAT leaves an existing file's times alone; the null argument sets both to now.
	futimens(fd, nullptr);
	close(fd);
}

}  // namespace protection
