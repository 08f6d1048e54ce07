/*
 * Turns printf-style calls into console text for the SIP and media layer. Leveled lines are
 * filtered against an atomic level, formatted into a fixed buffer, then given a local-time stamp
 * and a sender column before they reach the installed writer or standard output. Plain prints skip
 * level and stamp and have a writer of their own. Both paths share one mutex, so lines from
 * different threads do not mix.
 */
#include "SipLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/Clock.h"

namespace {
std::atomic<int> g_level{4};
std::mutex g_writerMutex;
std::function<void(int, const std::string&)> g_writer;
std::function<void(const std::string&)> g_printWriter;

std::string stamp()
{
	using namespace std::chrono;
	const auto now = platform::clock().wallNow();
	const std::time_t seconds = system_clock::to_time_t(now);
	const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
	struct tm tm;
	localtime_r(&seconds, &tm);
	char buf[32];
	snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms));
	return buf;
}

void emit(int level, const char* sender, const char* text)
{
	char head[64];
	snprintf(head, sizeof head, " %-14s ", sender ? sender : "");
	std::string line = stamp() + head + text;
	// Held while the writer runs, so a writer must not log, print or install a writer itself: the
	// mutex is not recursive.
	std::lock_guard lock(g_writerMutex);
	if (g_writer) {
		g_writer(level, line);
		return;
	}
	fprintf(stdout, "%s\n", line.c_str());
	fflush(stdout);
}
}  // namespace

void sm_log_set_level(int level)
{
	g_level = level;
}

int sm_log_get_level()
{
	return g_level;
}

void sm_log(int level, const char* sender, const char* fmt, ...)
{
	if (level > g_level)
		return;
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	// Text beyond 1023 characters is cut off; the buffer stays terminated.
	vsnprintf(buf, sizeof buf, fmt, ap);
	va_end(ap);
	emit(level, sender, buf);
}

void sm_perror(const char* sender, const char* title, sm_status_t status)
{
	sm_log(1, sender, "%s: %s [status=%d]", title, sm_strerror(status), status);
}

void sm_check(const char* sender, const char* title, sm_status_t status)
{
	if (status != SM_SUCCESS)
		sm_perror(sender, title, status);
}

void sm_log_set_writer(std::function<void(int, const std::string&)> writer)
{
	std::lock_guard lock(g_writerMutex);
	g_writer = std::move(writer);
}

void sm_print(const char* fmt, ...)
{
	char buf[1024];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof buf, fmt, ap);
	va_end(ap);
	std::lock_guard lock(g_writerMutex);
	if (g_printWriter) {
		g_printWriter(buf);
		return;
	}
	fputs(buf, stdout);
	fflush(stdout);
}

void sm_print_set_writer(std::function<void(const std::string&)> writer)
{
	std::lock_guard lock(g_writerMutex);
	g_printWriter = std::move(writer);
}
