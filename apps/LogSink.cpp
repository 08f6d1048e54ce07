#include "LogSink.h"

#include "SipLog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {
std::mutex g_captureMutex;
std::function<void(const LogRecord&)> g_capture;  // guarded by g_captureMutex
}  // namespace

void LogSink::Write(std::string_view topic, LogStream stream, std::string_view text)
{
	{
		std::lock_guard lock(g_captureMutex);
		if (g_capture) {
			g_capture(LogRecord{topic, stream, text});
			return;
		}
	}
	// Flushed at once: the service manager's log and the tests read the
	// lines as they come.
	FILE* to = stream == LogStream::Err ? stderr : stdout;
	std::fwrite(text.data(), 1, text.size(), to);
	std::fflush(to);
}

void LogSink::SetCapture(std::function<void(const LogRecord&)> capture)
{
	std::lock_guard lock(g_captureMutex);
	g_capture = std::move(capture);
}

void LogSink::RouteSipLog()
{
	sm_log_set_writer([](int, const std::string& line) {
		std::string text = line;
		text += '\n';
		Write("sipmedia", LogStream::Out, text);
	});
}

namespace {
void writeFormatted(const char* topic, LogStream stream, const char* format, va_list ap)
{
	char small[512];
	va_list again;
	va_copy(again, ap);
	int n = std::vsnprintf(small, sizeof small, format, ap);
	if (n < 0) {
		va_end(again);
		return;
	}
	if (static_cast<size_t>(n) < sizeof small) {
		va_end(again);
		LogSink::Write(topic, stream, std::string_view(small, n));
		return;
	}
	std::vector<char> big(static_cast<size_t>(n) + 1);
	std::vsnprintf(big.data(), big.size(), format, again);
	va_end(again);
	LogSink::Write(topic, stream, std::string_view(big.data(), n));
}
}  // namespace

void ModuleLog::printf(const char* format, ...) const
{
	va_list ap;
	va_start(ap, format);
	writeFormatted(topic_, LogStream::Out, format, ap);
	va_end(ap);
}

void ModuleLog::eprintf(const char* format, ...) const
{
	va_list ap;
	va_start(ap, format);
	writeFormatted(topic_, LogStream::Err, format, ap);
	va_end(ap);
}

void ModuleLog::perror(const char* what) const
{
	const int err = errno;
	std::string text;
	if (what && *what) {
		text = what;
		text += ": ";
	}
	text += std::strerror(err);
	text += '\n';
	LogSink::Write(topic_, LogStream::Err, text);
}
