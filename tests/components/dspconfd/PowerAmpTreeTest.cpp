// The power amplifier's tree in process, on the simulated chip: the kinds
// only inputs 1 to 4 have, refused texts, the power stage's read-only
// nodes, and the router's cross gain reaching the chip.
#include <sys/stat.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TreeBoard.h"
#include "MixerConfig.h"
#include "zeltadsp/Router.h"
#include "zeltadsp/krpwxxx.h"

using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

using Board = TreeBoard<PWMXconfig>;
// Registered while statics are initialised, so the board is set up before the first test runs;
// googletest owns and deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Board);

std::string ask(const std::string& request)
{
	return Board::ask(request);
}

ino_t settingsInode()
{
	return Board::inode("/etc/korvane/pwmx.json");
}

TEST(PowerAmpTree, RefusedKindsAndTextsChangeNothing)
{
	// A save writes a new file and renames it over the old one, so an unchanged inode means
	// nothing was saved.
	const ino_t before = settingsInode();
	// Kinds an input lacks are left out of the reply, while a refused text, as in the next
	// request, comes back as null.
	EXPECT_EQ(ask(R"({"krpwxxx":{"In5":{"Phantom":true,"SignalGain":1,"Mode":"MIC"},"In6":{"Phantom":true}}})"),
		  R"({"krpwxxx":{"In5":{},"In6":{}},"Processed":true})");
	EXPECT_EQ(ask(R"({"krpwxxx":{"In1":{"Mode":"mic"},"Ducker":{"Master":"IN5"}}})"),
		  R"({"krpwxxx":{"In1":{"Mode":null},"Ducker":{"Master":null}},"Processed":true})");
	// The reply echoes these values, so only the inode and flag checks below can show that nothing
	// was kept.
	EXPECT_EQ(ask(R"({"krpwxxx":{"Temperature":99,"InProtection":true,"Out6":{"Clip":true},"Out1":{"Clip":true}}})"),
		  R"({"krpwxxx":{"Temperature":99,"InProtection":true,"Out6":{"Clip":true},"Out1":{"Clip":true}},"Processed":true})");
	EXPECT_EQ(ask(R"({"krpwxxx":{"Out7":null,"In7":null}})"), R"({"krpwxxx":{},"Processed":true})");
	EXPECT_EQ(settingsInode(), before);
	// The next test leaves this flag true on the same board, so this test has to run before it.
	EXPECT_FALSE(PWMXconfig::Instance(nullptr).IsUpdated());
}

TEST(PowerAmpTree, CrossGainRoutesInputTwoToOutputThree)
{
	// Taken before the request, so that writesSince() returns only the words this request caused.
	const uint64_t mark = Board::board().r.chip->mark();
	const ino_t before = settingsInode();
	EXPECT_EQ(ask(R"({"krpwxxx":{"Router":{"CG23":-10}}})"), R"({"krpwxxx":{"Router":{"CG23":-10}},"Processed":true})");
	krpwxxx* model = PWMXconfig::Instance(nullptr).GetAPI();
	EXPECT_EQ(model->mRouter()->mGetCrossGain(2, 3), -10);
	std::vector<uint32_t> words;
	for (const auto& w : Board::board().r.chip->writesSince(mark))
		words.push_back(w.value);
	EXPECT_THAT(words, Contains(gainWord(-10, false)));
	EXPECT_NE(settingsInode(), before);
	EXPECT_TRUE(PWMXconfig::Instance(nullptr).IsUpdated());
	// Null reads the value back without changing it.
	EXPECT_EQ(ask(R"({"krpwxxx":{"Router":{"CG23":null}}})"), R"({"krpwxxx":{"Router":{"CG23":-10}},"Processed":true})");
}

}  // namespace
