#include "CheckToolOutput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Read {
	std::vector<std::string> shown;
	std::string result;
	size_t notShown;
	bool ended;  // the reader asked for no more
};

// Feeds `output` in pieces of `piece` bytes, as the tool's pipe may give it.
Read read(const std::string& output, size_t piece)
{
	Read r;
	CheckToolOutput out([&](std::string_view line) { r.shown.emplace_back(line); });
	r.ended = false;
	for (size_t at = 0; at < output.size() && !r.ended; at += piece)
		r.ended = !out.Take(std::string_view(output).substr(at, piece));
	out.Finish();
	r.result = out.Result();
	r.notShown = out.NotShown();
	return r;
}

}  // namespace

// The decision reads the last line (with its line end), up to the end or to
// a line that begins with a line end; each line is shown as it comes. The
// pieces the pipe gives make no difference.
TEST(CheckToolOutput, KeepsTheLastLineUpToAnEmptyOne)
{
	struct Case {
		const char* name;
		std::string output;
		std::vector<std::string> shown;
		std::string result;
		bool ended;
	} cases[] = {
		{"restart", "0\n", {"0\n"}, "0\n", false},
		{"lines before the answer", "checking\nINTERCOM_VOLUME=-6\n", {"checking\n", "INTERCOM_VOLUME=-6\n"},
		 "INTERCOM_VOLUME=-6\n", false},
		{"no line end at the end", "x\n0", {"x\n", "0"}, "0", false},
		{"nothing", "", {}, "0", false},
		{"an empty line ends it", "0\n\nMULTICAST_LIST=1\n", {"0\n"}, "0\n", true},
		{"a first empty line", "\n0\n", {}, "0", true},
	};
	for (const Case& c : cases)
		for (size_t piece : {size_t(1), size_t(3), size_t(4096)}) {
			SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
			const Read r = read(c.output, piece);
			EXPECT_EQ(r.shown, c.shown);
			EXPECT_EQ(r.result, c.result);
			EXPECT_EQ(r.ended, c.ended);
			EXPECT_EQ(r.notShown, 0u);
		}
}

// A line longer than a line may be is cut, the rest of it dropped.
TEST(CheckToolOutput, CutsALongLine)
{
	const std::string cut = std::string(CheckToolOutput::kMaxLine, 'a');
	const Read r = read(cut + "tail\n" + cut + "b\n", 5000);
	EXPECT_EQ(r.shown, (std::vector<std::string>{cut + "\n", cut + "\n"}));
	EXPECT_EQ(r.result, cut + "\n");
}

// A flood of output: the start is shown up to the limit, the rest only
// counted; the decision still has the last line.
TEST(CheckToolOutput, ShowsTheStartOfAFloodAndCountsTheRest)
{
	const std::string line = "MULTICAST_E_ALL_CALL=-3;garbage\n";
	std::string output;
	const size_t lines = 3 * CheckToolOutput::kShownBytes / line.size();
	for (size_t n = 0; n < lines; ++n)
		output += line;
	output += "INTERCOM_VOLUME=-6\n";
	const Read r = read(output, 65536);
	const size_t fits = CheckToolOutput::kShownBytes / line.size();
	EXPECT_EQ(r.shown.size(), fits);
	EXPECT_EQ(r.notShown, lines + 1 - fits);
	EXPECT_EQ(r.result, "INTERCOM_VOLUME=-6\n");
}
