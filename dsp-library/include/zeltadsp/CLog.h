#pragma once
// The library's levelled log: a message is printed to standard output, as
// formatted and with nothing added, when its level is at or above the
// threshold (2 unless SetLevel chose another). Blocks trace at level 1.
// A program may take the text instead with SetWriter.
#include <atomic>
#include <cstddef>

class CLog {
public:
	static void SetLevel(int level);
	static void Init();
	static void CheckInit();
	static void Write(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

	// Gets each printed message (level, text as formatted, its size)
	// instead of standard output; nullptr puts standard output back.
	// Called on the thread that writes.
	using Writer = void (*)(int level, const char* text, std::size_t size);
	static void SetWriter(Writer writer);

	static std::atomic<int> m_nLevel;
	static std::atomic<bool> m_bInitialised;
};
