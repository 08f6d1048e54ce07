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
	return r + std::string(absolute);
}

}  // namespace platform
