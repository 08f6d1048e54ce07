#include "zeltadsp/CLog.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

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
	Writer writer = g_writer.load();
	if (!writer) {
		std::vprintf(format, args);
		va_end(args);
		return;
	}
	char small[512];
	va_list again;
	va_copy(again, args);
	int n = std::vsnprintf(small, sizeof small, format, args);
	va_end(args);
	if (n < 0) {
		va_end(again);
		return;
	}
	if (static_cast<std::size_t>(n) < sizeof small) {
		va_end(again);
		writer(level, small, static_cast<std::size_t>(n));
		return;
	}
	std::vector<char> big(static_cast<std::size_t>(n) + 1);
	std::vsnprintf(big.data(), big.size(), format, again);
	va_end(again);
	writer(level, big.data(), static_cast<std::size_t>(n));
}
