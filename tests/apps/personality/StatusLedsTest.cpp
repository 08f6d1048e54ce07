#include "StatusLeds.h"

#include <gtest/gtest.h>

#include "platform/RecordingCommandRunner.h"
#include "support/TempRoot.h"

// The tool runs on a change only; after Forget() the next state always
// goes out, since nobody knows what the LED shows.
TEST(StatusLeds, ToolRunsOnAChangeOrAfterForget)
{
	testsupport::TempRoot root;
	const std::string tool = root.path("/usr/local/bin/led_controller");
	constexpr int kForget = -100;
	struct Case {
		std::vector<int> steps;
		std::vector<std::string> lines;
	} cases[] = {
		{{1, 1, 1}, {tool + " status green on"}},
		{{1, 2, 1}, {tool + " status green on", tool + " status green on yes", tool + " status green on"}},
		{{3, 7}, {tool + " status red on yes", tool + " status red on yes"}},
		{{2, kForget, 2}, {tool + " status green on yes", tool + " status green on yes"}},
	};
	for (const auto& c : cases) {
		platform::RecordingCommandRunner rec;
		platform::ScopedCommandRunner guard(rec);
		StatusLeds leds;
		for (int s : c.steps) {
			if (s == kForget)
				leds.Forget();
			else
				leds.Set(s);
		}
		std::vector<std::string> lines;
		for (const auto& call : rec.calls())
			lines.push_back(call.argv.at(0));
		EXPECT_EQ(lines, c.lines);
	}
}
