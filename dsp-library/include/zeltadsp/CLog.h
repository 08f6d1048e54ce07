#pragma once
// The library's levelled log: a message is printed to standard output, as
// formatted and with nothing added, when its level is at or above the
// threshold (2 unless SetLevel chose another). Blocks trace at level 1.
#include <atomic>

class CLog {
public:
	static void SetLevel(int level);
	static void Init();
	static void CheckInit();
	static void Write(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

	static std::atomic<int> m_nLevel;
	static std::atomic<bool> m_bInitialised;
};
