#include "zeltadsp/CLog.h"

#include <cstdarg>
#include <cstdio>

std::atomic<int> CLog::m_nLevel{0};
std::atomic<bool> CLog::m_bInitialised{false};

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
	std::vprintf(format, args);
	va_end(args);
}
