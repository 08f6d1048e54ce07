// Message lines, the store's file reading and ranking, and the flasher record.
#include "DisplayMessage.h"
#include "DisplayMessageFactory.h"
#include "KorvaneShared.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "support/TempRoot.h"

#include <chrono>
#include <gtest/gtest.h>

namespace {

DisplayMessage parse(const std::string& line)
{
	std::stringstream ss(line);
	return DisplayMessage(ss);
}

std::string line(const std::string& id, const std::string& prio, const std::string& text,
		 const std::string& pattern = "off", const std::string& expires = "0000-00-00 00:00:00")
{
	return R"({"id":")" + id + R"(","priority":")" + prio + R"(","expires":")" + expires + R"(","text":")" + text +
	       R"(","flasher_pattern":")" + pattern + R"(","flasher_color":"red","flasher_num_pattern_cycles":"3"})";
}

TEST(DisplayMessage, ReadsAndConvertsEveryField)
{
	auto m = parse(R"({"id":"7","priority":"5","expires":"0000-00-00 00:00:00","text":"Fire","flasher_pattern":"double",)"
		       R"("flasher_num_pattern_cycles":"300","flasher_color":"violet","font":"x","zones":"1"})");
	EXPECT_EQ(m.mGetId(), "7");
	EXPECT_EQ(m.mGettext(), "Fire");
	EXPECT_EQ(m.Getpriority(), eExclusive);
	EXPECT_EQ(m.mGetFlasherStrobe().mGetflasher_pattern(), eFP_DOUBLE);
	EXPECT_EQ(m.mGetFlasherStrobe().mGetcolor(), eColorViolet);
	EXPECT_EQ(m.mGetFlasherStrobe().mGetcycles(), 300);
	EXPECT_EQ(m.flasherBrightness, eFlashBriMed);
	EXPECT_EQ(m._font, "x");
	EXPECT_FALSE(m.HasExpired(std::numeric_limits<time_t>::max() - 1));
}

TEST(DisplayMessage, ConversionsFallBackOnTextsOutsideTheTable)
{
	struct Case {
		std::string in;
		int priority, pattern, color, cycles;
	} cases[] = {
		{"", 0, 7, 8, 0},
		{"7", 0, 7, 8, 0},
		{"6", 6, 7, 8, 0},
	};
	for (const auto& c : cases)
		EXPECT_EQ(DisplayMessage::stringToPriority(c.in), c.priority) << c.in;
	EXPECT_EQ(DisplayMessage::stringToeFlashPatter("on"), eFP_MAX);
	EXPECT_EQ(DisplayMessage::stringToeFlashPatter("no-change"), eFP_MAX);
	EXPECT_EQ(DisplayMessage::stringToeFlashPatter("triple"), eFP_TRIPPLE);
	EXPECT_EQ(DisplayMessage::stringToeColor("Red"), eColorMAX);
	EXPECT_EQ(DisplayMessage::stringToeColor("amber"), eColorAmber);
	for (const char* bad : {"-1", "65536", "abc", "12x", "", "99999999999999999999"})
		EXPECT_EQ(DisplayMessage::stringToFlasherCycles(bad), 0) << bad;
	EXPECT_EQ(DisplayMessage::stringToFlasherCycles("65535"), 65535);
}

TEST(DisplayMessage, BadLinesCountAsExpired)
{
	const std::string huge = R"({"text":")" + std::string(DisplayMessage::kMaxLineBytes, 'a') + R"(","expires":"0000-00-00 00:00:00"})";
	for (const std::string& bad : {std::string("{\"text\":"), std::string("not json"),
				       std::string("{\"text\":\"\xff\xfe\",\"expires\":\"0000-00-00 00:00:00\"}"),
				       std::string("{\"text\":\"\xf0"), std::string(20, '{') + std::string(20, '}'),
				       std::string(100000, '['), huge, std::string(R"({"text":"x"})"),
				       std::string(R"({"text":"x","expires":"tomorrow"})")}) {
		auto m = parse(bad);
		EXPECT_TRUE(m.HasExpired(1)) << bad.substr(0, 40);
	}
	auto number = parse(R"({"text":5,"expires":"0000-00-00 00:00:00"})");
	EXPECT_EQ(number.mGettext(), "");
	EXPECT_FALSE(number.HasExpired(1)) << "absent cycles are no cycles";
	auto outOfRange = parse(R"({"expires":"0000-00-00 00:00:00","flasher_num_pattern_cycles":"-4"})");
	EXPECT_FALSE(outOfRange.HasExpired(1));
	EXPECT_EQ(outOfRange.mGetFlasherStrobe().mGetcycles(), 0);
}

// A flasher count that is no number is shown with no cycles, and the field
// is logged.
TEST(DisplayMessage, ANonNumericCycleCountIsShownWithNoCycles)
{
	testing::internal::CaptureStdout();
	auto m = parse(R"({"text":"x","expires":"0000-00-00 00:00:00","flasher_pattern":"slow","flasher_num_pattern_cycles":"3x"})");
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_FALSE(m.HasExpired(1));
	EXPECT_EQ(m.mGettext(), "x");
	EXPECT_EQ(m.mGetFlasherStrobe().mGetcycles(), 0);
	EXPECT_NE(out.find("Display: JSON Error flasher_num_pattern_cycles is not a number: 3x"), std::string::npos) << out;
}

TEST(DisplayMessage, ExpiresExactlyNowIsStillShown)
{
	setenv("TZ", "UTC", 1);
	tzset();
	auto m = parse(line("1", "1", "a", "off", "2030-01-01 00:00:00"));
	EXPECT_FALSE(m.HasExpired(m.mGetExpires()));
	EXPECT_TRUE(m.HasExpired(m.mGetExpires() + 1));
}

TEST(DisplayMessage, CopyCommandsOfTheMessageFiles)
{
	// Built once before main with the root of the process start.
	EXPECT_EQ(cpInctoBackCommand,
		  "cp " + platform::path("/run/message") + " " + platform::path("/run/messageBackup"));
	EXPECT_EQ(cpBacktoIncCommand,
		  "cp " + platform::path("/run/messageBackup") + " " + platform::path("/run/message"));
	if (!platform::root().empty())
		GTEST_SKIP() << "plain paths only without KORVANE_ROOT";
	EXPECT_EQ(cpInctoBackCommand, "cp /run/message /run/messageBackup");
	EXPECT_EQ(cpBacktoIncCommand, "cp /run/messageBackup /run/message");
}

TEST(FlasherStrobe, EqualsComparesAllFourFields)
{
	FlasherStrobe a(eColorRed, eFlashBriLow, eFP_FAST, 3);
	EXPECT_TRUE(a._equals(FlasherStrobe(eColorRed, eFlashBriLow, eFP_FAST, 3)));
	EXPECT_FALSE(a._equals(FlasherStrobe(eColorRed, eFlashBriLow, eFP_FAST, 4)));
	EXPECT_FALSE(a._equals(FlasherStrobe(eColorRed, eFlashBriMed, eFP_FAST, 3)));
	EXPECT_EQ(FlasherStrobe().mGetcolor(), eColorMAX);
}

class Store : public testing::Test {
protected:
	Store()
	{
		setenv("TZ", "UTC", 1);
		tzset();
		// 2026-06-01 12:00:00 UTC
		clock.setWall(std::chrono::system_clock::from_time_t(1780315200));
	}
	void file(const std::string& text) { root.write(backupMessagePath, text); }

	testsupport::TempRoot root;
	platform::FakeClock clock;
	platform::ScopedClock scoped{clock};
	DisplayMessageFactory store;
};

TEST_F(Store, ReadsUntilTheFirstEmptyLineAndDropsExpired)
{
	file(line("1", "2", "first") + "\n" + line("2", "3", "past", "off", "2020-01-01 00:00:00") + "\n" +
	     line("3", "1", "third") + "\n\n" + line("4", "6", "after blank") + "\n");
	ASSERT_TRUE(store.buildMessageListfromJSON());
	ASSERT_EQ(store.messages().size(), 2u);
	EXPECT_EQ(store.messages()[0].mGettext(), "first");
	EXPECT_EQ(store.messages()[1].mGettext(), "third");
}

TEST_F(Store, MissingFileFails)
{
	EXPECT_FALSE(store.buildMessageListfromJSON());
}

TEST_F(Store, RanksTextsAndFlashers)
{
	struct Case {
		std::vector<std::string> lines;
		std::string best, second, flasherId;
	} cases[] = {
		{{line("a", "3", "A"), line("b", "5", "B"), line("c", "3", "C")}, "B", "A", "b"},
		{{line("a", "2", "A"), line("b", "1", "B")}, "A", "B", "a"},
		{{line("a", "2", "A", "fast"), line("b", "6", "B", "no-change"), line("c", "6", "C", "on")}, "B", "C", "a"},
		{{line("a", "4", ""), line("b", "1", "B", "no-change")}, "B", "", "a"},
		{{line("a", "2", "A"), line("b", "2", "B"), line("c", "2", "C")}, "A", "B", "a"},
	};
	for (const auto& c : cases) {
		std::string text;
		for (const auto& l : c.lines)
			text += l + "\n";
		file(text);
		ASSERT_TRUE(store.buildMessageListfromJSON());
		store.updateMessagePriorities();
		auto top = store.getTopTwoTextPtrs();
		EXPECT_EQ(top[0] ? top[0]->text : "", c.best) << text;
		EXPECT_EQ(top[1] ? top[1]->text : "", c.second) << text;
		auto* f = store.currentFlasherPattern();
		EXPECT_EQ(f ? f->messageId : "", c.flasherId) << text;
		if (store.currentText()) {
			EXPECT_EQ(store.currentText()->text, c.best);
		}
	}
}

TEST_F(Store, ExpiryPassRemovesMessagesThatExpiredWhileHeld)
{
	file(line("1", "2", "soon", "off", "2026-06-01 12:00:30") + "\n" + line("2", "1", "never") + "\n");
	ASSERT_TRUE(store.buildMessageListfromJSON());
	EXPECT_FALSE(store.removeExpiredMessages());
	clock.advance(std::chrono::seconds(31));
	EXPECT_TRUE(store.removeExpiredMessages());
	ASSERT_EQ(store.messages().size(), 1u);
	EXPECT_EQ(store.messages()[0].mGettext(), "never");
}

TEST_F(Store, ACopyPointsIntoItsOwnLists)
{
	file(line("1", "2", "kept") + "\n");
	ASSERT_TRUE(store.buildMessageListfromJSON());
	store.updateMessagePriorities();
	DisplayMessageFactory copy;
	copy = store;
	store = DisplayMessageFactory();
	ASSERT_NE(copy.currentText(), nullptr);
	EXPECT_EQ(copy.currentText()->text, "kept");
	EXPECT_EQ(store.currentText(), nullptr);
	EXPECT_TRUE(store.isListEmpty());
}

}  // namespace
