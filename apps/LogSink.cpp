/*
 * Gathers log output from modules and from the SIP layer in Write, which gives each text either to
 * the capture or to a standard stream. The formatting methods build the whole text first, so a
 * message arrives in one piece. The capture is shared by all threads under a mutex, while the
 * logger topic is kept per thread.
 */
#include "LogSink.h"

#include "SipLog.h"
#include "platform/TextFormat.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {
std::mutex g_captureMutex;
std::function<void(const LogRecord&)> g_capture;  // guarded by g_captureMutex
thread_local const char* t_loggerTopic = nullptr;
}  // namespace

// Remembers the topic it replaces, so nested scopes put back the outer one when they end in
// reverse order.
LogSink::TopicScope::TopicScope(const char* topic) : saved_(t_loggerTopic)
{
	t_loggerTopic = topic;
}

LogSink::TopicScope::~TopicScope()
{
	t_loggerTopic = saved_;
}

void LogSink::Write(std::string_view topic, LogStream stream, std::string_view text)
{
	{
		std::lock_guard lock(g_captureMutex);
		if (g_capture) {
			// Runs with the mutex held, so a capture must not call Write or SetCapture itself: the
			// mutex isn't recursive and the thread would block on itself.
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
	// Log lines get a line end added here, while the print writer below passes its text on
	// unchanged.
	sm_log_set_writer([](int, const std::string& line) {
		std::string text = line;
		text += '\n';
		Write("sipmedia", LogStream::Out, text);
	});
	sm_print_set_writer([](const std::string& text) { Write("sipmedia", LogStream::Out, text); });
}

namespace {
void writeFormatted(const char* topic, LogStream stream, const char* format, va_list ap)
{
	const std::string text = platform::VFormat(format, ap);
	LogSink::Write(topic, stream, text);
}
}  // namespace

std::string_view LogSink::LoggerTopic(std::string_view fallback)
{
	return t_loggerTopic ? std::string_view(t_loggerTopic) : fallback;
}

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
	// Saved before anything else, because building the string may change errno.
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
