/*
 * Gives a test a root folder of its own and points KORVANE_ROOT at it for as long as the object
 * lives. The environment belongs to the whole process, so nested objects must end in reverse order
 * for the old values to come back. Absolute paths are mapped under the folder before use.
 */
#include "support/TempRoot.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

TempRoot::TempRoot()
{
	std::string tmpl = (fs::temp_directory_path() / "korvane-root-XXXXXX").string();
	if (!mkdtemp(tmpl.data()))
		throw std::runtime_error("mkdtemp failed");
	dir_ = tmpl;
	if (const char* p = std::getenv("KORVANE_ROOT")) {
		previous_ = p;
		hadPrevious_ = true;
	}
	setenv("KORVANE_ROOT", dir_.c_str(), 1);
	if (const char* p = std::getenv("PATH"))
		previousPath_ = p;
}

TempRoot::~TempRoot()
{
	if (hadPrevious_)
		setenv("KORVANE_ROOT", previous_.c_str(), 1);
	else
		unsetenv("KORVANE_ROOT");
	if (!previousPath_.empty())
		setenv("PATH", previousPath_.c_str(), 1);
	remove();
}

void TempRoot::remove() const
{
	std::error_code ec;
	fs::remove_all(dir_, ec);
}

std::string TempRoot::path(std::string_view absolute) const
{
	// Joined as text: the / operator of fs::path would drop dir_ before an absolute path.
	return dir_ + std::string(absolute);
}

void TempRoot::mkdir(std::string_view absolute) const
{
	fs::create_directories(path(absolute));
}

void TempRoot::write(std::string_view absolute, std::string_view content, int mode) const
{
	std::string p = path(absolute);
	fs::create_directories(fs::path(p).parent_path());
	// Written in place, then cut to length: a unit polling a board file
	// (a GPIO value) never reads it empty, as it never would the kernel's.
	const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
	if (fd >= 0) {
		(void)!pwrite(fd, content.data(), content.size(), 0);
		(void)!ftruncate(fd, static_cast<off_t>(content.size()));
		close(fd);
	}
	// open() applies the umask and leaves the mode of an existing file alone; chmod sets it
	// exactly.
	chmod(p.c_str(), static_cast<mode_t>(mode));
}

std::string TempRoot::read(std::string_view absolute) const
{
	return readFile(path(absolute));
}

bool TempRoot::exists(std::string_view absolute) const
{
	struct stat st;
	// lstat does not follow links, so a dangling one counts as existing.
	return lstat(path(absolute).c_str(), &st) == 0;
}

std::string readFile(const std::string& hostPath)
{
	std::ifstream in(hostPath, std::ios::binary);
	std::ostringstream ss;
	// A file that cannot be opened reads as "", the same as an empty one.
	ss << in.rdbuf();
	return ss.str();
}

}  // namespace testsupport
