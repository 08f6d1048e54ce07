#pragma once
// The bootloader's printed lines go to standard output as written, unless
// the program using it takes them with SetWriter (the appliance hands them
// to its own output).
//
// Threads: any; a writer runs on the writing thread.
#include <cstddef>
#include <string_view>

#include "platform/StatementText.h"

class BootLog {
public:
	using Writer = void (*)(const char* text, std::size_t size);
	// nullptr puts standard output back.
	static void SetWriter(Writer writer);

	static void Write(const char* text, std::size_t size);
	static void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

	struct ToWrite {
		void operator()(std::string_view text) const { Write(text.data(), text.size()); }
	};
	// One statement's text, written whole when the statement ends:
	//   BootLog::Line() << "Parsing Hex..." << std::endl;
	using Line = platform::StatementText<ToWrite>;
};
