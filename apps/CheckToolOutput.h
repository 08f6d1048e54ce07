#pragma once
// The configuration check tool's output as the restart decision reads it,
// piece by piece as the tool writes: lines of at most kMaxLine characters
// (the rest of a longer line is dropped), up to the end or to a line that
// begins with a line end. Only the last line is kept, so a tool that
// prints without end costs no memory; the lines are shown as they come, up
// to kShownBytes, and the rest only counted, so that a flood of output
// does not hold the unit on a slow log.
//
// Threads: the caller's only.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class CheckToolOutput {
public:
	static constexpr std::size_t kMaxLine = 32767;
	static constexpr std::size_t kShownBytes = 65536;

	// `show` gets each line to be shown, with its line end.
	explicit CheckToolOutput(std::function<void(std::string_view line)> show);

	// The next piece of output; false once the output has ended (a line
	// that begins with a line end): the rest is not read.
	bool Take(std::string_view piece);
	// No more output comes: a last line without a line end counts.
	void Finish();

	// The last line, with its line end if it had one; "0" before any.
	const std::string& Result() const { return result_; }
	// Lines read but not shown.
	std::size_t NotShown() const { return notShown_; }

private:
	void endLine(bool withEnd);

	std::function<void(std::string_view)> show_;
	std::string line_;
	bool cut_ = false;  // line_ reached kMaxLine: the rest of the line is dropped
	bool ended_ = false;
	std::string result_ = "0";
	std::size_t shown_ = 0;
	std::size_t notShown_ = 0;
};
