#pragma once
// The bootloader's printed lines go to standard output as written, unless
// the program using it takes them with SetWriter (the appliance hands them
// to its own output).
//
// Threads: any; a writer runs on the writing thread.
#include <cstddef>
#include <sstream>

class BootLog {
public:
	using Writer = void (*)(const char* text, std::size_t size);
	// nullptr puts standard output back.
	static void SetWriter(Writer writer);

	static void Write(const char* text, std::size_t size);
	static void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

	// One statement's text, written whole when the statement ends:
	//   BootLog::Line() << "Parsing Hex..." << std::endl;
	class Line {
	public:
		Line() = default;
		~Line();
		Line(const Line&) = delete;
		Line& operator=(const Line&) = delete;

		template <typename T>
		Line& operator<<(const T& value)
		{
			text_ << value;
			return *this;
		}
		Line& operator<<(std::ostream& (*manip)(std::ostream&))
		{
			manip(text_);
			return *this;
		}
		Line& operator<<(std::ios_base& (*manip)(std::ios_base&))
		{
			manip(text_);
			return *this;
		}

	private:
		std::ostringstream text_;
	};
};
