/*
 * Replaces a file's whole content by writing a temporary beside it and renaming that over the old
 * name, so a reader finds either the old content or the new. Failures come back as errno values,
 * with 0 for success, and a failed run removes its temporary. isReplaceTemporary() recognises the
 * names such temporaries have, by their shape alone.
 */
#include "platform/FileReplace.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

std::optional<gid_t> webGroup()
{
	struct group grp;
	struct group* found = nullptr;
	std::vector<char> buf(16384);
	if (getgrnam_r("www-data", &grp, buf.data(), buf.size(), &found) != 0 || !found)
		return std::nullopt;
	return found->gr_gid;
}

}  // namespace

// write() may take fewer bytes than offered, so the loop drops what was taken and goes on with the
// rest. A return of 0 sets no errno, so EIO is put there for callers that read errno after false.
bool writeAll(int fd, std::string_view data)
{
	while (!data.empty()) {
		ssize_t n = write(fd, data.data(), data.size());
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			if (n == 0)
				errno = EIO;
			return false;
		}
		data.remove_prefix(static_cast<size_t>(n));
	}
	return true;
}

// mkostemp's six characters.
constexpr std::string_view kTemporarySuffix = ".XXXXXX";

bool isReplaceTemporary(std::string_view fileName)
{
	// A name of seven characters or fewer has nothing before the suffix.
	if (fileName.size() <= kTemporarySuffix.size())
		return false;
	const std::string_view tail = fileName.substr(fileName.size() - kTemporarySuffix.size());
	if (tail[0] != '.')
		return false;
	for (char c : tail.substr(1))
		if (!std::isalnum(static_cast<unsigned char>(c)))
			return false;
	return true;
}

int replaceFile(const std::string& file, std::string_view content, const ReplaceOptions& options)
{
	std::string tmp = file + std::string(kTemporarySuffix);
	int fd = mkostemp(tmp.data(), O_CLOEXEC);
	if (fd < 0)
		return errno;
	int err = 0;
	if (!writeAll(fd, content) || (options.sync && fsync(fd) != 0))
		err = errno;
	if (!err) {
		// Ownership and mode are best effort (not root in tests): the
		// content is what matters.
		struct stat old;
		bool hadOld = stat(file.c_str(), &old) == 0;
		std::optional<gid_t> web =
			options.forceWebShared || (!hadOld && options.webGroupForNew) ? webGroup() : std::nullopt;
		if (hadOld)
			(void)!fchown(fd, old.st_uid, web ? *web : old.st_gid);
		else if (web)
			(void)!fchown(fd, static_cast<uid_t>(-1), *web);
		// The mode is set after the owner because a change of owner may clear the set-user-ID and
		// set-group-ID bits.
		mode_t mode = options.forceWebShared ? 0664 : hadOld ? (old.st_mode & 07777) : options.newMode;
		(void)!fchmod(fd, mode);
	}
	if (close(fd) != 0 && !err)
		err = errno;
	if (!err && rename(tmp.c_str(), file.c_str()) != 0)
		err = errno;
	if (err)
		unlink(tmp.c_str());
	return err;
}

}  // namespace platform
