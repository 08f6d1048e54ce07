// The mute list of the server's MUTE and UNMUTE commands, as every unit
// keeps it.
#include "PageMuteList.h"

#include <gtest/gtest.h>

#include "../lib/CAN/ports/CapturingLogger.h"

namespace {

TEST(PageMuteList, MutedPortsAreLeftOutAndAllMutedNeedsEveryPagePort)
{
	PageMuteList list;
	list.SetPagePorts({2, 1});
	list.Mute(2);
	list.Mute(2);
	EXPECT_EQ(list.Size(), 1u);
	std::vector<unsigned> ports = {2, 1, 3};
	list.RemoveMuted(ports);
	EXPECT_EQ(ports, (std::vector<unsigned>{1, 3}));
	EXPECT_FALSE(list.AllMuted());
	list.Mute(1);
	EXPECT_TRUE(list.AllMuted());
	list.Unmute(2);
	EXPECT_FALSE(list.AllMuted());
	// No page ports: never all muted.
	list.SetPagePorts({});
	EXPECT_FALSE(list.AllMuted());
}

// A one-output speaker counts each command; one unmute clears them all.
TEST(PageMuteList, EachCommandCountsWhenAskedAndUnmuteTakesEveryEntry)
{
	PageMuteList list;
	list.SetPagePorts({1});
	list.Mute(1, false);
	list.Mute(1, false);
	EXPECT_EQ(list.Size(), 2u);
	EXPECT_TRUE(list.AllMuted());
	list.Unmute(1);
	EXPECT_EQ(list.Size(), 0u);
	EXPECT_FALSE(list.AllMuted());
}

TEST(PageMuteList, MutesLapseAfterTheTimeoutWithoutACommand)
{
	ScopedLogCapture logs;
	PageMuteList list;
	list.SetPagePorts({1});
	list.Mute(1);
	for (unsigned i = 1; i < 5; ++i)
		EXPECT_FALSE(list.CountPass(5));
	EXPECT_TRUE(list.CountPass(5));
	EXPECT_EQ(list.Size(), 0u);
	EXPECT_FALSE(list.AllMuted());
	EXPECT_EQ(list.PassesSinceCommand(), 0u);
	EXPECT_TRUE(logs.has(" SIP Notify Timeout....clearing muted stations"));
	// With nothing muted the count runs on; a command starts it again.
	for (unsigned i = 0; i < 7; ++i)
		EXPECT_FALSE(list.CountPass(5));
	EXPECT_EQ(list.PassesSinceCommand(), 7u);
	list.Unmute(1);
	EXPECT_EQ(list.PassesSinceCommand(), 0u);
}

}  // namespace
