/*
 * Passes bootloader text to the installed writer, or to standard output when none is set.
 */
#include "BootLog.h"

#include "platform/TextFormat.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace {
std::atomic<BootLog::Writer> g_writer{nullptr};
}

void BootLog::SetWriter(Writer writer)
{
	g_writer = writer;
}

void BootLog::Write(const char* text, std::size_t size)
{
	// Loaded once, so the pointer tested is the one called even if SetWriter runs meanwhile.
	if (Writer writer = g_writer.load()) {
		writer(text, size);
		return;
	}
	std::fwrite(text, 1, size, stdout);
	std::fflush(stdout);
}

void BootLog::Printf(const char* format, ...)
{
	va_list ap;
	va_start(ap, format);
	const std::string text = platform::VFormat(format, ap);
	va_end(ap);
	Write(text.data(), text.size());
}
