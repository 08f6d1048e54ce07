// The requests a client left unanswered, done in process over the mixer
// tree on the simulated chip: the writes take effect in order, the last
// value of each setting counting, in as few walks as that allows, and the
// settings file is rewritten once for all of them. Requests done before
// their turn: their writes take effect as they would walked one by one,
// and each leaves the request that answers it at its turn.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MixerConfig.h"
#include "RenameCounter.h"
#include "TreeBoard.h"

namespace {

using Board = TreeBoard<MixerConfig>;
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Board);

std::string boost(int stage, const std::string& value)
{
	return R"({"Mixer":{"In1":{"EQP":{"S)" + std::to_string(stage) + R"(":{"Boost":)" + value + "}}}}}";
}

std::string volume(const std::string& value)
{
	return R"({"Mixer":{"In2":{"Volume":)" + value + "}}}";
}

struct Case {
	const char* name;
	std::vector<std::string> left;
	// A read of what they set, and its reply.
	std::string read;
	std::string after;
	size_t walked;
	size_t rewrites;
};

// Rows run in order on one model; each starts from what the last left.
TEST(UnansweredRequests, TheirWritesTakeEffectAsTheLastValueOfEachSetting)
{
	std::vector<std::string> drag;
	for (int i = 1; i <= 50; i++)
		drag.push_back(R"({"Mixer":{"In1":{"EQP":{"S1":{"Boost":)" + std::to_string(i % 12) +
			       R"(},"PlotSamples":4096,"PlotSamples":4096}}}})");
	std::vector<std::string> twoAtOnce;
	for (int i = 1; i <= 20; i++)
		twoAtOnce.push_back(R"({"Mixer":{"In1":{"EQP":{"S2":{"Frequency":)" + std::to_string(100 * i) +
				    R"(,"Boost":-)" + std::to_string(1 + i % 10) + "}}}}}");
	const std::vector<Case> cases = {
		{"a drag with its curves: its last request alone", drag, boost(1, "null"),
		 R"({"Mixer":{"In1":{"EQP":{"S1":{"Boost":2.0}}}},"Processed":true})", 1, 1},
		{"two settings dragged at once", twoAtOnce, R"({"Mixer":{"In1":{"EQP":{"S2":{"Frequency":null,"Boost":null}}}}})",
		 R"({"Mixer":{"In1":{"EQP":{"S2":{"Frequency":2000,"Boost":-1.0}}}},"Processed":true})", 1, 1},
		{"another setting between: both counted",
		 {boost(3, "1"), boost(3, "2"), volume("-7"), boost(3, "3"), boost(3, "4")},
		 R"({"Mixer":{"In1":{"EQP":{"S3":{"Boost":null}}},"In2":{"Volume":null}}})",
		 R"({"Mixer":{"In1":{"EQP":{"S3":{"Boost":4.0}}},"In2":{"Volume":-7}},"Processed":true})", 3, 1},
		{"the last value refused: the one before it counts",
		 {volume("-10"), volume("-11"), volume(R"("loud")")}, volume("null"),
		 R"({"Mixer":{"In2":{"Volume":-11}},"Processed":true})", 4, 1},
		{"reads, plots and a subscription: nothing done",
		 {volume("null"), R"({"Interval":500,"Mixer":{"In2":{"Level":null}}})",
		  R"({"Mixer":{"In1":{"EQP":{"PlotSamples":4096}}}})"},
		 volume("null"), R"({"Mixer":{"In2":{"Volume":-11}},"Processed":true})", 0, 0},
		{"a text cut short: what came before the cut is done", {volume("-3"), R"({"Mixer":{"In3":{"Volume":-4},)"},
		 R"({"Mixer":{"In2":{"Volume":null},"In3":{"Volume":null}}})",
		 R"({"Mixer":{"In2":{"Volume":-3},"In3":{"Volume":-4}},"Processed":true})", 2, 1},
	};
	const DSPconfigNode& root = MixerConfig::Instance(nullptr).GetRoot();
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		RenameCounter renames(Board::board().r.root.path("/etc/korvane"), "mixer.json");
		AutoMessageHandler amh;
		EXPECT_EQ(applyUnanswered(c.left, amh, root), c.walked);
		EXPECT_EQ(renames.count(), c.rewrites);
		EXPECT_EQ(Board::ask(c.read), c.after);
	}
}

struct DoneNow {
	const char* name;
	std::vector<std::string> texts;
	// A read of what they set, and its reply.
	std::string read;
	std::string after;
	// What answers each at its turn: "=" + its reply itself, or the
	// request walked then.
	std::vector<std::string> answers;
};

// Rows run in order on one model; each starts from what the last left.
TEST(UnansweredRequests, DoneBeforeTheirTurnTheyEndAsWalkedLiveAndEachLeavesItsAnswer)
{
	std::vector<std::string> drag;
	for (int i = 1; i <= 200; i++)
		drag.push_back(boost(1, std::to_string(i % 12)));
	const std::string dragRead = boost(1, "null");
	auto readBacks = [](const std::string& one, size_t n) { return std::vector<std::string>(n, one); };
	auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
		a.insert(a.end(), b.begin(), b.end());
		return a;
	};
	const std::vector<DoneNow> cases = {
		{"a drag, then a value refused by its type", with(drag, {boost(1, R"("x")")}), dragRead,
		 R"({"Mixer":{"In1":{"EQP":{"S1":{"Boost":8.0}}}},"Processed":true})", readBacks(dragRead, 201)},
		{"a drag, then an overshoot past the range", with(drag, {boost(1, "99.0")}), dragRead,
		 R"({"Mixer":{"In1":{"EQP":{"S1":{"Boost":8.0}}}},"Processed":true})", readBacks(dragRead, 201)},
		{"a plot, the push interval and an unknown key: asked as they were",
		 {R"({"Interval":500,"Mixer":{"In1":{"EQP":{"S2":{"Boost":-3},"PlotSamples":4096},"Nope":1}}})"},
		 boost(2, "null"), R"({"Mixer":{"In1":{"EQP":{"S2":{"Boost":-3.0}}}},"Processed":true})",
		 {R"({"Interval":500,"Mixer":{"In1":{"EQP":{"S2":{"Boost":null},"PlotSamples":4096}}}})"}},
		{"a text cut short: what came before the cut stands, answered as failed",
		 {R"({"Mixer":{"In3":{"Volume":-4},)", volume("-6")}, R"({"Mixer":{"In2":{"Volume":null},"In3":{"Volume":null}}})",
		 R"({"Mixer":{"In2":{"Volume":-6},"In3":{"Volume":-4}},"Processed":true})",
		 {R"(={"Processed":false})", volume("null")}},
	};
	const DSPconfigNode& root = MixerConfig::Instance(nullptr).GetRoot();
	for (const DoneNow& c : cases) {
		SCOPED_TRACE(c.name);
		RenameCounter renames(Board::board().r.root.path("/etc/korvane"), "mixer.json");
		AutoMessageHandler amh;
		const auto done = doWritesNow(c.texts, amh, root);
		std::vector<std::string> answers;
		for (const ReadBack& r : done)
			answers.push_back((r.answered ? "=" : "") + r.text);
		EXPECT_EQ(answers, c.answers);
		EXPECT_EQ(renames.count(), 1u);
		EXPECT_EQ(Board::ask(c.read), c.after);
	}
}

}  // namespace
