#include "BootLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {
std::atomic<BootLog::Writer> g_writer{nullptr};
}

void BootLog::SetWriter(Writer writer)
{
	g_writer = writer;
}

void BootLog::Write(const char* text, std::size_t size)
{
	if (Writer writer = g_writer.load()) {
		writer(text, size);
		return;
	}
	std::fwrite(text, 1, size, stdout);
	std::fflush(stdout);
}

void BootLog::Printf(const char* format, ...)
{
	char small[512];
	va_list ap;
	va_start(ap, format);
	va_list again;
	va_copy(again, ap);
	int n = std::vsnprintf(small, sizeof small, format, ap);
	va_end(ap);
	if (n < 0) {
		va_end(again);
		return;
	}
	if (static_cast<std::size_t>(n) < sizeof small) {
		va_end(again);
		Write(small, static_cast<std::size_t>(n));
		return;
	}
	std::vector<char> big(static_cast<std::size_t>(n) + 1);
	std::vsnprintf(big.data(), big.size(), format, again);
	va_end(again);
	Write(big.data(), static_cast<std::size_t>(n));
}

BootLog::Line::~Line()
{
	const std::string text = text_.str();
	Write(text.data(), text.size());
}
