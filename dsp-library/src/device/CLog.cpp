/*
 * Filters log messages by level and sends them to an installed writer, or to standard output if
 * there is none. The level sets itself to 2 on first use unless it was set before, so level 1
 * messages stay hidden by default.
 */
#include "zeltadsp/CLog.h"

#include "platform/TextFormat.h"

#include <cstdarg>
#include <cstdio>
#include <string>

std::atomic<int> CLog::m_nLevel{0};
std::atomic<bool> CLog::m_bInitialised{false};

namespace {
std::atomic<CLog::Writer> g_writer{nullptr};
}

void CLog::SetWriter(Writer writer)
{
	g_writer = writer;
}

void CLog::SetLevel(int level)
{
	m_nLevel = level;
	m_bInitialised = true;
}

void CLog::Init()
{
	SetLevel(2);
}

void CLog::CheckInit()
{
	if (!m_bInitialised)
		Init();
}

void CLog::Write(int level, const char* format, ...)
{
	CheckInit();
	if (level < m_nLevel)
		return;
	va_list args;
	va_start(args, format);
	// Loaded once, so a concurrent SetWriter cannot change it between the test and the call.
	Writer writer = g_writer.load();
	if (!writer) {
		std::vprintf(format, args);
		va_end(args);
		return;
	}
	const std::string text = platform::VFormat(format, args);
	va_end(args);
	writer(level, text.data(), text.size());
}
