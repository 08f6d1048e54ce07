/*
 * Tests read and write access on the path the seam maps to, but names the caller's own path in the
 * error.
 */
#include "BoardFiles.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

#include "platform/Paths.h"

void RequireBoardFile(const std::string& path, const std::string& what)
{
	if (access(platform::path(path).c_str(), R_OK | W_OK) != 0)
		throw std::runtime_error(what + " " + path + " " + std::strerror(errno));
}
