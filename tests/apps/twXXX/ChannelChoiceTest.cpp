// Which channel a page takes on the two- and four-channel amplifiers, and
// which port it takes over.
#include <gtest/gtest.h>

#include "ChannelChoice.h"
#include "QD.h"

using namespace channelchoice;

namespace {

constexpr unsigned I = LOWEST_PRIORITY;

TEST(ChannelChoice, TwoChannelUnitTakesTheIdleOrTheLessUrgentChannel)
{
	struct Case {
		std::vector<unsigned> channels;
		unsigned priority;
		unsigned want;
	} cases[] = {
		{{I, I}, 5, 1},  {{4, I}, 5, 2},  {{5, 7}, 4, 2},  {{7, 5}, 4, 1}, {{5, 5}, 4, 0},
		{{5, 7}, 7, 0},  {{5, 7}, 6, 2},  {{2, 3}, 1, 2},
		// Bridged: channel 1 when what it plays is no more urgent.
		{{I}, 9, 1},     {{5}, 5, 1},     {{5}, 4, 1},     {{5}, 6, 0},
	};
	for (const Case& c : cases)
		EXPECT_EQ(TwoChannelFree(c.channels, c.priority), c.want)
			<< testing::PrintToString(c.channels) << " for " << c.priority;
}

TEST(ChannelChoice, FourChannelUnitTakesTheLeastUrgentChannelItOutranks)
{
	struct Case {
		std::vector<unsigned> channels;
		unsigned priority;
		unsigned want;
	} cases[] = {
		{{4, 6, 6, 5}, 4, 2}, {{4, 6, 6, 5}, 6, 0}, {{4, 6, 6, 5}, 5, 2}, {{4, 4, 4, 4}, 4, 0},
		{{4, I, 6, 5}, 9, 2}, {{1, 2, 3, 7}, 2, 4}, {{8, 6, 9, 5}, 1, 3},
	};
	for (const Case& c : cases)
		EXPECT_EQ(FourChannelFree(c.channels, c.priority), c.want)
			<< testing::PrintToString(c.channels) << " for " << c.priority;
}

TEST(ChannelChoice, BusyMeansEveryChannelOfTheMode)
{
	// Mode AC uses channels 1 and 3: idle 2 and 4 do not count.
	EXPECT_TRUE(AllBusy({4, I, 5, I}, {1, 3}));
	EXPECT_FALSE(AllBusy({4, 5, I, 6}, {1, 3}));
	EXPECT_FALSE(AllBusy({4, 5, 6, I}, {1, 2, 3, 4}));
	EXPECT_TRUE(AllBusy({4, 5, 6, 7}, {1, 2, 3, 4}));
}

// The channels each four-channel mode's busy test takes.
TEST(ChannelChoice, FourChannelBusyTableByMode)
{
	EXPECT_EQ(QD::BusyChannelsOfMode(0), (std::vector<unsigned>{1, 3}));
	EXPECT_EQ(QD::BusyChannelsOfMode(1), (std::vector<unsigned>{1, 3, 4}));
	EXPECT_EQ(QD::BusyChannelsOfMode(2), (std::vector<unsigned>{1, 2, 3}));
	EXPECT_EQ(QD::BusyChannelsOfMode(3), (std::vector<unsigned>{1, 2, 3, 4}));
}

TEST(ChannelChoice, TwoChannelPageTakesOverTheChannelFeedingOnlyItsPort)
{
	// Port 2 plays 7 on channel 2, port 1 plays 5.
	auto t = TwoChannelTakeover({5, 7}, {{1}, {2}}, {2}, 4);
	ASSERT_TRUE(t);
	EXPECT_EQ(t->channel, 2u);
	EXPECT_EQ(t->paused, 7u);
	// Not more urgent, both ports alike, several ports, a port out of range.
	EXPECT_FALSE(TwoChannelTakeover({5, 7}, {{1}, {2}}, {2}, 7));
	EXPECT_FALSE(TwoChannelTakeover({7, 7}, {{1}, {2}}, {2}, 4));
	EXPECT_FALSE(TwoChannelTakeover({5, 7}, {{1}, {2}}, {1, 2}, 4));
	EXPECT_FALSE(TwoChannelTakeover({5, 7}, {{1}, {2}}, {3}, 4));
	// No channel feeds only that port.
	EXPECT_FALSE(TwoChannelTakeover({5, 7}, {{1, 2}, {}}, {2}, 4));
}

TEST(ChannelChoice, FourChannelPageTakesTheLastChannelFeedingOnlyItsPort)
{
	auto t = FourChannelTakeover({4, 6, 6, 5}, {{1}, {3}, {3}, {4}}, {3}, 6);
	ASSERT_TRUE(t);
	EXPECT_EQ(t->channel, 3u);
	EXPECT_EQ(t->paused, 6u);
	EXPECT_FALSE(FourChannelTakeover({4, 6, 6, 5}, {{1}, {2}, {3}, {4}}, {1}, 5));
	EXPECT_FALSE(FourChannelTakeover({4, 6, 6, 5}, {{1}, {2}, {3}, {4}}, {9}, 1));
	EXPECT_FALSE(FourChannelTakeover({0, 6, 6, 5}, {{1}, {2}, {3}, {4}}, {1}, 0));
}

}  // namespace
