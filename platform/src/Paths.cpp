#include "platform/Paths.h"

#include <cstdlib>

namespace platform {

std::string root()
{
	const char* r = std::getenv("KORVANE_ROOT");
	if (!r || !*r)
		return {};
	std::string s(r);
	while (s.size() > 1 && s.back() == '/')
		s.pop_back();
	return s;
}

std::string path(std::string_view absolute)
{
	std::string r = root();
	if (r.empty() || absolute.empty() || absolute.front() != '/')
		return std::string(absolute);
	// A path already under the root stays as it is, so a caller that
	// applied the seam itself is not prefixed twice.
	if (absolute.size() > r.size() && absolute.compare(0, r.size(), r) == 0 && absolute[r.size()] == '/')
		return std::string(absolute);
	return r + std::string(absolute);
}

}  // namespace platform
