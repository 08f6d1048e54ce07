// The mute list of the server's MUTE and UNMUTE commands, as every unit
// keeps it.
#include "PageMuteList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../lib/CAN/ports/CapturingLogger.h"

namespace {

// `ports` less the muted ones.
std::vector<unsigned> playing(const PageMuteList& list, std::vector<unsigned> ports)
{
	list.RemoveMuted(ports);
	return ports;
}

TEST(PageMuteList, MutedPortsAreLeftOutAndAllMutedNeedsEveryPagePort)
{
	PageMuteList list;
	list.SetPagePorts({2, 1});
	list.Mute(2);
	list.Mute(2);
	EXPECT_EQ(playing(list, {2, 1, 3}), (std::vector<unsigned>{1, 3}));
	EXPECT_FALSE(list.AllMuted());
	list.Mute(1);
	EXPECT_TRUE(list.AllMuted());
	list.Unmute(2);
	EXPECT_FALSE(list.AllMuted());
	EXPECT_EQ(playing(list, {1, 2}), std::vector<unsigned>{2});
	// No page ports: never all muted.
	list.SetPagePorts({});
	EXPECT_FALSE(list.AllMuted());
}

// A one-output speaker lists each command; one unmute takes them all.
TEST(PageMuteList, EachCommandCountsWhenAskedAndUnmuteTakesEveryEntry)
{
	PageMuteList list;
	list.SetPagePorts({1});
	list.Mute(1, false);
	list.Mute(1, false);
	EXPECT_TRUE(list.AllMuted());
	list.Unmute(1);
	EXPECT_EQ(playing(list, {1}), std::vector<unsigned>{1});
	EXPECT_FALSE(list.AllMuted());
}

// A mute lapses a whole timeout after the last command, whatever the
// count was before it; with nothing muted nothing lapses.
TEST(PageMuteList, MutesLapseAfterTheTimeoutWithoutACommand)
{
	const std::string lapse = " SIP Notify Timeout....clearing muted stations";
	ScopedLogCapture logs;
	PageMuteList list;
	list.SetPagePorts({1, 2});
	list.Mute(1);
	list.Mute(2);
	for (unsigned i = 1; i < 5; ++i)
		EXPECT_FALSE(list.CountPass(5));
	EXPECT_TRUE(list.CountPass(5));
	EXPECT_EQ(playing(list, {1, 2}), (std::vector<unsigned>{1, 2}));
	EXPECT_FALSE(list.AllMuted());
	EXPECT_EQ(std::count(logs.lines().begin(), logs.lines().end(), lapse), 1);

	// The count runs on past the timeout with nothing to lapse.
	for (unsigned i = 0; i < 7; ++i)
		EXPECT_FALSE(list.CountPass(5));
	// Each command, a mute or an unmute, starts it again.
	list.Mute(1);
	list.Mute(2);
	for (unsigned i = 0; i < 3; ++i)
		EXPECT_FALSE(list.CountPass(5));
	list.Unmute(2);
	for (unsigned i = 1; i < 5; ++i)
		EXPECT_FALSE(list.CountPass(5));
	EXPECT_TRUE(list.CountPass(5));
	EXPECT_EQ(playing(list, {1, 2}), (std::vector<unsigned>{1, 2}));
	EXPECT_EQ(std::count(logs.lines().begin(), logs.lines().end(), lapse), 2);
}

}  // namespace
