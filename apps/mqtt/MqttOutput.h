#pragma once
// The link's lines: information on standard output, errors ("[MQTT] Error: ")
// on standard error. Each line is flushed at once so it is not held back in
// a buffer when output goes to a pipe.
#include <cstdarg>
#include <cstdio>

__attribute__((format(printf, 1, 2))) inline void mqttInfo(const char* fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::vfprintf(stdout, fmt, ap);
	va_end(ap);
	std::fflush(stdout);
}

__attribute__((format(printf, 1, 2))) inline void mqttError(const char* fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::vfprintf(stderr, fmt, ap);
	va_end(ap);
	std::fflush(stderr);
}
