#pragma once
// printf-style text into a string, for the logs that hand whole texts to a
// writer instead of printing them.
#include <cstdarg>
#include <cstdio>
#include <string>

namespace platform {

// "" when the format cannot be applied.
inline std::string VFormat(const char* format, va_list ap)
{
	va_list again;
	va_copy(again, ap);
	const int n = std::vsnprintf(nullptr, 0, format, ap);
	std::string text;
	if (n > 0) {
		text.resize(static_cast<std::size_t>(n));
		std::vsnprintf(text.data(), text.size() + 1, format, again);
	}
	va_end(again);
	return text;
}

}  // namespace platform
