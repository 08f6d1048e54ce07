// The request walk over the mixer tree in process, on the simulated chip:
// the generic value kinds, the mixer kinds, key matching, the number rules
// and the nesting bound, and which writes rewrite the settings file.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RenameCounter.h"
#include "TreeBoard.h"
#include "MixerConfig.h"
#include "RequestScope.h"
#include "zeltadsp/Mixer.h"
#include "zeltadsp/MixerInputChannel.h"
#include "zeltadsp/Router.h"

using ::testing::HasSubstr;

namespace {

using Board = TreeBoard<MixerConfig>;
// GoogleTest takes ownership of the environment and sets it up before the first test. The tests
// share one board, so values written by one test are still in place for the next.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Board);

std::string ask(const std::string& request)
{
	return Board::ask(request);
}

// The tests tell a rewrite by the file's identity, not its text: a settings file replaced by a
// renamed new one gets another inode even when its content is the same. A freed inode number can
// be reused, so only a comparison across a single rewrite is sure to differ.
ino_t settingsInode()
{
	return Board::inode("/etc/korvane/mixer.json");
}

// The reply is compared as whole text, so the order of keys and the way numbers are printed count
// too.
struct Case {
	const char* request;
	const char* reply;
};

// Each row's reply; rows run in order on one model.
TEST(MixerTree, ValueTable)
{
	// A refused value is answered null, while a key the tree does not offer, such as In6 or S0, is
	// left out of the reply. Volume takes integers only, so -10.0 is refused. Q keeps one decimal
	// (0.74 gives 0.7) and Boost two, with halves rounded away from zero: 1.125 gives 1.13 and
	// -1.125 gives -1.13. Later rows read what earlier ones wrote: Volume -10 must survive each
	// refused write, and the Mute set to true in the fifth row is read back near the end. Moving a
	// row can therefore change the replies after it.
	const std::vector<Case> cases = {
		{R"({"Mixer":{"In1":{"Volume":-10}}})", R"({"Mixer":{"In1":{"Volume":-10}},"Processed":true})"},
		{R"({"Mixer":{"In1":{"Volume":null}}})", R"({"Mixer":{"In1":{"Volume":-10}},"Processed":true})"},
		{R"({"Mixer":{"In1":{"Volume":-10.0}}})", R"({"Mixer":{"In1":{"Volume":null}},"Processed":true})"},
		{R"({"Mixer":{"In1":{"Mute":1}}})", R"({"Mixer":{"In1":{"Mute":null}},"Processed":true})"},
		{R"({"Mixer":{"In1":{"Mute":true}}})", R"({"Mixer":{"In1":{"Mute":true}},"Processed":true})"},
		{R"({"Mixer":{"In1":{"EQP":{"S1":{"Q":0.74}}}}})", R"({"Mixer":{"In1":{"EQP":{"S1":{"Q":0.7}}}},"Processed":true})"},
		{R"({"Mixer":{"In1":{"EQP":{"S1":{"Boost":-1.125}}}}})",
		 R"({"Mixer":{"In1":{"EQP":{"S1":{"Boost":-1.13}}}},"Processed":true})"},
		{R"({"Mixer":{"In1":{"EQP":{"S2":{"Boost":1.125}}}}})",
		 R"({"Mixer":{"In1":{"EQP":{"S2":{"Boost":1.13}}}},"Processed":true})"},
		{R"({"Mixer":{"In1":{"EQP":{"S2":{"Q":NaN,"Boost":Infinity}}}}})",
		 R"({"Mixer":{"In1":{"EQP":{"S2":{"Q":null,"Boost":null}}}},"Processed":true})"},
		{R"({"Mixer":{"In1":{"EQP":{"PlotSamples":null}}}})",
		 R"({"Mixer":{"In1":{"EQP":{"PlotSamples":null}}},"Processed":true})"},
		{R"({"Mixer":{"In1":{"EQP":{"PlotSamples":0}}}})", R"({"Mixer":{"In1":{"EQP":{"PlotSamples":null}}},"Processed":true})"},
		{R"({"Mixer":{"In1":{"EQP":{"PlotSamples":4097}}}})",
		 R"({"Mixer":{"In1":{"EQP":{"PlotSamples":null}}},"Processed":true})"},
		{R"({"Mixer":{"In1":{"Compressor":null}}})", R"({"Mixer":{"In1":{"Compressor":null}},"Processed":true})"},
		{R"({"Mixer":{"In1":{"Compressor":{"Levels":[]}}}})",
		 R"({"Mixer":{"In1":{"Compressor":{"Levels":[]}}},"Processed":true})"},
		{R"({"Mixer":{"In1":{"Compressor":{"Levels":1},"Clip":true}}})",
		 R"({"Mixer":{"In1":{"Compressor":{"Levels":null},"Clip":null}},"Processed":true})"},
		{R"({"Mixer":{"In2":{"Mode":"MIC"}}})", R"({"Mixer":{"In2":{"Mode":"MIC"}},"Processed":true})"},
		{R"({"Mixer":{"In2":{"Mode":"mic"}}})", R"({"Mixer":{"In2":{"Mode":null}},"Processed":true})"},
		{R"({"Mixer":{"In2":{"Mode":null}}})", R"({"Mixer":{"In2":{"Mode":"MIC"}},"Processed":true})"},
		{R"({"Mixer":{"Ducker":{"Master":"IN2"}}})", R"({"Mixer":{"Ducker":{"Master":"IN2"}},"Processed":true})"},
		{R"({"Mixer":{"Ducker":{"Master":"IN5"}}})", R"({"Mixer":{"Ducker":{"Master":null}},"Processed":true})"},
		{R"({"Mixer":{"Router":{"CG23":-10}}})", R"({"Mixer":{"Router":{"CG23":-10}},"Processed":true})"},
		{R"({"Mixer":{"In5":{"Phantom":true,"Mute":null},"In6":{"Mute":null},"Out6":{}}})",
		 R"({"Mixer":{"In5":{"Mute":false}},"Processed":true})"},
		{R"({"Mixer":{"In1":{"EQP":{"S0":null,"S8":null,"S12":null}}}})",
		 R"({"Mixer":{"In1":{"EQP":{}}},"Processed":true})"},
		{R"({"Mixer":{"In1":{"EQG":{"GEQ2500HZ":{"Enable":null},"GEQ2000HZ":null,"GEQ25hz":null}}}})",
		 R"({"Mixer":{"In1":{"EQG":{"GEQ2500HZ":{"Enable":true}}}},"Processed":true})"},
		{R"({"Mixer":{"In1":{"HP":{"Enable":null},"LP":null,"HPF":null}}})",
		 R"({"Mixer":{"In1":{"HP":{"Enable":false},"LP":null}},"Processed":true})"},
		// Above 2^31-1 the number would wrap to -10 dB: answered null instead.
		{R"({"Mixer":{"In1":{"Volume":4294967286,"Mute":9007199254740993}}})",
		 R"({"Mixer":{"In1":{"Volume":null,"Mute":null}},"Processed":true})"},
		{R"({"Mixer":{"In1":{"Volume":null}}})", R"({"Mixer":{"In1":{"Volume":-10}},"Processed":true})"},
		{R"({"Mixer":{"In1":{"Volume":[1,{"a":[2]}],"Mute":null},"In2":{"Mute":null}}})",
		 R"({"Mixer":{"In1":{"Mute":true},"In2":{"Mute":false}},"Processed":true})"},
		{R"({"Mixer":{"In1":{"Mute":{"x":1}}}})", R"({"Mixer":{"In1":{"Mute":{}}},"Processed":true})"},
		{R"({"Interval":49,"Interval":"async","Interval":"x"})",
		 R"({"Interval":49,"Interval":"async","Interval":"x","Processed":true})"},
		{R"({})", R"({"Processed":true})"},
		{R"([1])", R"({"Processed":false})"},
		{R"({"Mixer":{}} x)", R"({"Processed":false})"},
		{"{\"Mixer\":{\"In1\":{\"Name\":\"\xff\"}}}", R"({"Processed":false})"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(ask(c.request), c.reply) << c.request;

	// The replies alone could echo the request, so two values are also checked in the mixer
	// object: CG23 must land in the cross gain from 2 to 3, and In1 must still hold -10 after the
	// oversized number and the array.
	Mixer* mixer = MixerConfig::Instance(nullptr).GetAPI();
	EXPECT_EQ(mixer->mRouter()->mGetCrossGain(2, 3), -10);
	EXPECT_EQ(mixer->mIN1()->mVolume()->mGetVolume(), -10);
}

TEST(MixerTree, PlotAnswersItsPoints)
{
	const std::string reply = ask(R"({"Mixer":{"In2":{"EQP":{"PlotSamples":100}}}})");
	rapidjson::Document d;
	d.Parse(reply.c_str());
	// Must be fatal: rapidjson asserts when a member is looked up in something that is not an
	// object.
	ASSERT_TRUE(d.IsObject()) << reply;
	const auto& plot = d["Mixer"]["In2"]["EQP"]["PlotSamples"];
	ASSERT_TRUE(plot.IsArray());
	EXPECT_EQ(plot.Size(), 100u);
	EXPECT_TRUE(plot[0].IsArray() && plot[0].Size() == 2u);
}

TEST(MixerTree, NestingBoundedAt64Levels)
{
	// Builds exactly the given number of nested objects: the outer one, levels - 2 with the key
	// "k", and the innermost empty one. For 64 that is 1 + 62 + 1, so 64 and 65 sit on either side
	// of the bound.
	auto nested = [](int levels) {
		// The outer object and "Mixer", then empty-named unknown keys.
		std::string s = R"({"Mixer":)";
		for (int i = 2; i < levels; i++)
			s += R"({"k":)";
		s += "{}";
		for (int i = 2; i < levels; i++)
			s += "}";
		return s + "}";
	};
	EXPECT_THAT(ask(nested(64)), HasSubstr(R"("Processed":true)"));
	EXPECT_EQ(ask(nested(65)), R"({"Processed":false})");
	// Unclosed arrays far past the bound must end in an ordinary refusal, not in recursion that
	// uses up the stack.
	EXPECT_EQ(ask(std::string(100000, '[')), R"({"Processed":false})");
}

TEST(MixerTree, OnlyChangingWritesRewriteTheSettingsFile)
{
	ask(R"({"Mixer":{"Out3":{"Volume":-7}}})");
	// The write above may have set the mark; clearing it makes the later check speak for the next
	// request alone.
	MixerConfig::Instance(nullptr).Updated(false);
	const ino_t before = settingsInode();
	// Three things that must not count as a change: the value already held, a null, and a fraction
	// where an integer is required.
	ask(R"({"Mixer":{"Out3":{"Volume":-7,"Level":null},"In4":{"Volume":-10.5}}})");
	EXPECT_EQ(settingsInode(), before);
	EXPECT_FALSE(MixerConfig::Instance(nullptr).IsUpdated());

	ask(R"({"Mixer":{"Out3":{"Volume":-8}}})");
	const ino_t afterVolume = settingsInode();
	EXPECT_NE(afterVolume, before);
	EXPECT_TRUE(MixerConfig::Instance(nullptr).IsUpdated());
	EXPECT_THAT(Board::board().file("/etc/korvane/mixer.json"), HasSubstr("-8"));

	// A label write of the same text and an undo of an undone duck count too.
	const std::string name = ask(R"({"Mixer":{"Out3":{"Name":null}}})");
	rapidjson::Document d;
	d.Parse(name.c_str());
	// The label is read back first, so the write below repeats the current text whatever earlier
	// tests left there.
	const std::string same = d["Mixer"]["Out3"]["Name"].GetString();
	ask(R"({"Mixer":{"Out3":{"Name":")" + same + R"("}}})");
	const ino_t afterName = settingsInode();
	EXPECT_NE(afterName, afterVolume);
	ask(R"({"Mixer":{"Ducker":{"DuckedIn3":false}}})");
	EXPECT_NE(settingsInode(), afterName);
}

// Counts matches that do not overlap, as each search resumes behind the last match. The text
// sought must not be empty, or the search would never advance.
size_t occurrences(const std::string& text, const std::string& what)
{
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
		n++;
	return n;
}

// A label longer than a strip shows is refused, and nothing is written:
// the settings file must stay far below the size its loader takes.
TEST(MixerTree, LabelsBeyondTheBoundAreRefusedAndNothingIsWritten)
{
	// Exactly at the bound, so this must still be taken; the loop below starts one byte above it.
	const std::string longest(DSPnodeRef::kMaxLabelBytes, 'n');
	EXPECT_EQ(ask(R"({"Mixer":{"In5":{"Name":")" + longest + R"(","Color":")" + longest + R"("}}})"),
		  R"({"Mixer":{"In5":{"Name":")" + longest + R"(","Color":")" + longest + R"("}},"Processed":true})");
	MixerConfig::Instance(nullptr).Updated(false);
	const ino_t before = settingsInode();
	for (const std::string strip : {"In5", "Out5"}) {
		for (const std::string key : {"Name", "Color"}) {
			// Both elements need the same type for the list to be deduced, hence the explicit
			// size_t.
			for (size_t length : {DSPnodeRef::kMaxLabelBytes + 1, size_t{5 * 1024 * 1024}}) {
				EXPECT_EQ(ask(R"({"Mixer":{")" + strip + R"(":{")" + key + R"(":")" + std::string(length, 'x') + R"("}}})"),
					  R"({"Mixer":{")" + strip + R"(":{")" + key + R"(":null}},"Processed":true})")
					<< strip << " " << key << " " << length;
			}
		}
	}
	EXPECT_EQ(settingsInode(), before);
	EXPECT_FALSE(MixerConfig::Instance(nullptr).IsUpdated());
	// The refused writes must also leave the label in the model as it was.
	EXPECT_EQ(ask(R"({"Mixer":{"In5":{"Name":null}}})"), R"({"Mixer":{"In5":{"Name":")" + longest + R"("}},"Processed":true})");
}

// The plots of one request share one budget, however often the key comes;
// whatever the request changes, the settings file is rewritten once.
TEST(MixerTree, PlotsShareTheRequestsBudgetAndTheFileIsRewrittenOnce)
{
	RenameCounter renames(Board::board().r.root.path("/etc/korvane"), "mixer.json");
	std::string request = R"({"Mixer":{"In1":{"EQP":{)";
	for (int i = 0; i < 20; i++)
		request += (i ? "," : "") + std::string(R"("PlotSamples":4096)");
	request += R"(}},"In2":{)";
	// The volumes alternate between -10 and -11, so each write differs from the one before it and
	// would cause a rewrite of its own if writes were saved singly.
	for (int i = 0; i < 20; i++)
		request += (i ? "," : "") + std::string(R"("Volume":)") + std::to_string(-10 - i % 2);
	request += "}}}";
	const std::string reply = ask(request);
	// Whole curves the budget pays for; the remaining requests are answered null. A budget of
	// eight curves would give 8 plots and 12 nulls.
	const uint32_t curves = RequestScope::kPlotPointBudget / DSPnodeRef::kMaxPlotPoints;
	// A plot is an array of pairs, so "[[" appears once per curve, at its start.
	EXPECT_EQ(occurrences(reply, "[["), curves);
	EXPECT_EQ(occurrences(reply, R"("PlotSamples":null)"), 20u - curves);
	// The prefix -1 matches both -10 and -11, so all twenty answers are counted.
	EXPECT_EQ(occurrences(reply, R"("Volume":-1)"), 20u);
	EXPECT_EQ(renames.count(), 1u);
	// The next request has a budget of its own.
	EXPECT_EQ(occurrences(ask(R"({"Mixer":{"In1":{"EQP":{"PlotSamples":4096}}}})"), "[["), 1u);
	// A plot request with a number counts as a write, so it rewrites the file even on its own.
	EXPECT_EQ(renames.count(), 2u);
}

// A request that repeats a read by the hundred thousand is stopped once its
// reply passes the bound; what it did before stays done.
TEST(MixerTree, AReplyPastTheBoundStopsTheRequest)
{
	// The longest label makes the reply grow fastest. At 128 bytes each read adds 138 bytes, so
	// the 4194304 byte bound is passed after roughly 30,400 of the 100,000 reads.
	const std::string name(DSPnodeRef::kMaxLabelBytes, 'm');
	ask(R"({"Mixer":{"Out4":{"Name":")" + name + R"("}}})");
	// The volume comes first, so it is applied before the reply reaches the bound.
	std::string request = R"({"Mixer":{"Out4":{"Volume":-6)";
	for (int i = 0; i < 100000; i++)
		request += R"(,"Name":null)";
	request += "}}}";
	testing::internal::CaptureStderr();
	EXPECT_EQ(ask(request), R"({"Processed":false})");
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_THAT(err, HasSubstr("Request stopped: its reply passed 4194304 bytes\n"));
	// This is rapidjson's own message for a handler that returned false, which is how the walk
	// ends the parse early.
	EXPECT_THAT(err, HasSubstr("Terminate parsing due to Handler error."));
	EXPECT_EQ(ask(R"({"Mixer":{"Out4":{"Volume":null}}})"), R"({"Mixer":{"Out4":{"Volume":-6}},"Processed":true})");
	// The stopped request must still have saved its change, not only kept it in memory.
	EXPECT_THAT(Board::board().file("/etc/korvane/mixer.json"), HasSubstr("-6"));
}

}  // namespace
