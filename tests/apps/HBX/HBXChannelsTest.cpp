/*
 * Checks how two audio channels are shared out between pages and calls, and how the station relays
 * follow. The fixture gives a real port controller 24 relay files in a temporary root, then builds
 * the channels object on top with hooks that append text to hookCalls. Opening or closing stations
 * changes the relay files, so tests read the outcome back from disk: the first character is the
 * channel a station is on, or 0 when released. A smaller priority number is more important, and
 * channel 0 as a result means none is free.
 */
#include "HBXChannels.h"

#include <gtest/gtest.h>

#include <memory>

#include "HBXPortController.h"
#include "KorvaneShared.h"
#include "support/TempRoot.h"

namespace {

// Members are destroyed in reverse order, so the channels go before the controller they were built
// on, and the temporary root goes last.
struct HBXChannelsTest : ::testing::Test {
	testsupport::TempRoot root;
	std::unique_ptr<HBXPortController> relays;
	std::unique_ptr<HBXChannels> ch;
	std::vector<std::string> hookCalls;
	// The hook reads this through this at the moment it is called, so a test may change it after
	// SetUp.
	bool normalPending = false;

	void SetUp() override
	{
		// The files exist before the controller is built, so it finds 24 released relays whenever
		// it first reads them.
		for (unsigned s = 1; s <= 24; ++s)
			root.write(HBXPortController::ModePath(s), "0");
		relays = std::make_unique<HBXPortController>();
		HBXChannels::Hooks h;
		// The texts tell the two pause hooks apart: "pause 4" names one priority, "pause>= 6"
		// names 6 and everything less important.
		h.disableMulticastPriority = [this](unsigned p) { hookCalls.push_back("pause " + std::to_string(p)); };
		h.disableLowerPriorityMulticasts = [this](unsigned p) {
			hookCalls.push_back("pause>= " + std::to_string(p));
		};
		h.soundPortDisconnect = [this](unsigned c) { hookCalls.push_back("disconnect " + std::to_string(c)); };
		h.clearStreamPortName = [this](unsigned c) { hookCalls.push_back("clear " + std::to_string(c)); };
		h.normalCallPending = [this] { return normalPending; };
		ch = std::make_unique<HBXChannels>(*relays, h);
	}

	std::string relay(unsigned s) const { return root.read(HBXPortController::ModePath(s)).substr(0, 1); }
	// Sets the channel's record without opening relays, which is enough for the tests that just
	// choose a channel.
	void play(unsigned c, unsigned prio, std::vector<unsigned> ports)
	{
		ch->channel(c).SetPortMap(std::move(ports));
		ch->channel(c).SetPriority(prio);
	}
};

TEST_F(HBXChannelsTest, ChannelForAPage)
{
	// A priority of 99 leaves that channel cleared. The port maps are compared as ordered lists.
	struct Case {
		const char* name;
		unsigned p1, p2;
		std::vector<unsigned> map1, map2;
		int priority;
		std::vector<unsigned> ports;
		unsigned want;
		bool overwrite;
	};
	// With 6 and 5 playing, a page of priority 4 for {4, 5} takes channel 2, which has the same
	// list, and sets overwrite. Asked for {5, 4} it matches nothing and takes channel 1, because 6
	// is the less important. With 5 and 5 there is no less important channel to pick, so the
	// result is 0 even for priority 4.
	const Case cases[] = {
		{"idle channel 1 first", 99, 99, {}, {}, 5, {1}, 1, false},
		{"idle channel 2", 4, 99, {1}, {}, 5, {1}, 2, false},
		{"equal priorities no match", 5, 5, {1}, {2}, 4, {3}, 0, false},
		{"exact match on 2 with better priority", 6, 5, {1}, {4, 5}, 4, {4, 5}, 2, true},
		{"match with worse priority", 6, 5, {1}, {4, 5}, 7, {4, 5}, 0, false},
		{"other order is no match", 6, 5, {1}, {4, 5}, 4, {5, 4}, 1, false},
		{"less important audio on 2", 3, 5, {1}, {2}, 2, {9}, 2, false},
		{"less important audio on 1", 5, 3, {1}, {2}, 2, {9}, 1, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		ch->ClearChannelParameters(1);
		ch->ClearChannelParameters(2);
		if (c.p1 != 99)
			play(1, c.p1, c.map1);
		if (c.p2 != 99)
			play(2, c.p2, c.map2);
		// Starts as the opposite of the expected value, so the check fails if the call leaves it
		// unwritten.
		bool overwrite = !c.overwrite;
		EXPECT_EQ(ch->GetAvailableChannel(c.priority, c.ports, &overwrite), c.want);
		EXPECT_EQ(overwrite, c.overwrite);
	}
}

TEST_F(HBXChannelsTest, ChannelForACall)
{
	EXPECT_EQ(ch->GetAvailableChannel(3), 1u);
	play(1, 5, {1});
	EXPECT_EQ(ch->GetAvailableChannel(3), 2u);
	play(2, 5, {2});
	EXPECT_EQ(ch->GetAvailableChannel(3), 0u);
	// Now 5 on channel 1 is less important than 4 on channel 2, which breaks the tie that gave 0
	// above.
	play(2, 4, {2});
	EXPECT_EQ(ch->GetAvailableChannel(3), 1u);
}

TEST_F(HBXChannelsTest, EmergencyStationKeepsItsRelayThroughAZonePage)
{
	ch->OpenAnalogPorts({5}, 1, 2);
	ch->OpenAnalogPorts({4, 5, 6}, 2, 5);
	EXPECT_EQ(relay(4), "2");
	EXPECT_EQ(relay(5), "1");
	EXPECT_EQ(relay(6), "2");
	// Both busy: everything less important than both pages is paused.
	EXPECT_EQ(hookCalls.back(), "pause>= 6");

	// Station 5 is in this page's list but its relay belongs to channel 1, so the close must
	// release 4 and 6 without cutting off 5.
	ch->CloseAnalogPorts(2);
	EXPECT_EQ(relay(4), "0");
	EXPECT_EQ(relay(5), "1");
	EXPECT_EQ(relay(6), "0");
	EXPECT_FALSE(ch->channel(2).IsChannelActive());
	EXPECT_EQ(ch->channel(2).GetStreamPortName(), "NONE");

	ch->CloseAnalogPorts(1);
	EXPECT_EQ(relay(5), "0");
}

// The emergency page of station 5 ends first: the zone page takes 5 on as
// it resumes, and its own end lets every one of its stations go.
TEST_F(HBXChannelsTest, AStationAZonePageTakesOnLaterIsReleasedAtItsEnd)
{
	ch->OpenAnalogPorts({5}, 1, 2);
	ch->OpenAnalogPorts({4, 6}, 2, 4);
	ch->CloseAnalogPorts(1);
	EXPECT_EQ(relay(5), "0");
	// Opening the same channel again with a longer list has to add 5 to the stations that the
	// close later walks through.
	ch->OpenAnalogPorts({4, 5, 6}, 2, 4);
	EXPECT_EQ(relay(5), "2");

	ch->CloseAnalogPorts(2);
	for (unsigned s : {4u, 5u, 6u})
		EXPECT_EQ(relay(s), "0") << s;
}

TEST_F(HBXChannelsTest, PendingNormalCallIsSwitchedDuringAllCall)
{
	ch->OpenAnalogPorts({5}, 1, 2);
	// Without a pending call, station 5 would stay on channel 1, since 2 is more important than 3.
	// The pending call reverses that and records 5 as the intercom port.
	normalPending = true;
	ch->OpenAnalogPorts({5}, 2, 3);
	EXPECT_EQ(relay(5), "2");
	EXPECT_EQ(ch->intercomPort(), 5u);
}

TEST_F(HBXChannelsTest, PortBusyForACall)
{
	struct Case {
		unsigned chPriority;
		unsigned callPriority;
		bool busy;
	};
	// Priority 2 does not make a station busy even for a call of 3, and neither does the less
	// important 5. An equal priority does (3 against 3), and so does 1.
	const Case cases[] = {{2, 3, false}, {2, 1, false}, {5, 3, false}, {3, 3, true}, {1, 3, true}};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::to_string(c.chPriority) + " vs " + std::to_string(c.callPriority));
		// Station 7 would otherwise still be listed, and reopening a listed station keeps the
		// channel's earlier priority.
		ch->ClearChannelParameters(1);
		ch->OpenAnalogPorts({7}, 1, static_cast<int>(c.chPriority));
		EXPECT_EQ(ch->IsPortOnHigherPriority(7, c.callPriority), c.busy);
	}
	EXPECT_FALSE(ch->IsPortOnHigherPriority(8, 3)) << "a station whose relay reads 0 is never busy";
}

TEST_F(HBXChannelsTest, ReopeningAListedStationKeepsThePriority)
{
	ch->OpenAnalogPorts({3, 4}, 1, 5);
	ch->OpenAnalogPorts({3}, 1, 3);
	EXPECT_EQ(ch->channel(1).GetPriority(), 5u);
	EXPECT_EQ(ch->GetCurrentPortsOnChannel(1), (std::vector<unsigned>{3, 4}));
}

TEST_F(HBXChannelsTest, InterruptChannel)
{
	ch->OpenAnalogPorts({1}, 1, 4);
	ch->OpenAnalogPorts({2}, 2, 6);
	hookCalls.clear();
	// Channel 0 leaves the choice to the class, which ends channel 2 because 6 is less important
	// than 4. With false the pause comes after the disconnect; with true, below, it comes first
	// and names one priority.
	ch->InterruptChannel(0, false);
	EXPECT_EQ(hookCalls, (std::vector<std::string>{"disconnect 2", "clear 2", "pause>= 6"}));
	EXPECT_EQ(relay(2), "0");
	EXPECT_EQ(relay(1), "1");

	ch->OpenAnalogPorts({2}, 2, 6);
	hookCalls.clear();
	ch->InterruptChannel(1, true);
	EXPECT_EQ(hookCalls, (std::vector<std::string>{"pause 4", "disconnect 1", "clear 1"}));
	EXPECT_EQ(relay(1), "0");
	EXPECT_FALSE(ch->channel(1).IsChannelActive());
}

TEST_F(HBXChannelsTest, InvalidChannelsDoNothing)
{
	ch->OpenAnalogPorts({1}, 3, 4);
	ch->CloseAnalogPorts(0);
	EXPECT_EQ(relay(1), "0");
	EXPECT_EQ(ch->GetCurrentPriorityOnChannel(3), 0);
	EXPECT_TRUE(ch->GetCurrentPortsOnChannel(3).empty());
	// The id -1 stands for no call and must not match a channel.
	EXPECT_EQ(ch->GetChannelFromCallId(-1), 0u);
}

TEST_F(HBXChannelsTest, StationsOutsideTheBoardAreSkipped)
{
	// The board has stations 1 to 24. Numbers outside it stand on both sides of 3, so stopping at
	// the first bad one would fail here.
	ch->OpenAnalogPorts({0, 3, 25, 1000}, 2, 5);
	EXPECT_EQ(relay(3), "2");
	for (unsigned s : {1u, 2u, 24u})
		EXPECT_EQ(relay(s), "0") << s;
	ch->CloseAnalogPorts(2);
	EXPECT_EQ(relay(3), "0");
}

// Separators go between elements, so an empty list gives bare brackets and the last element has no
// comma after it.
TEST(VectorToString, Lists)
{
	EXPECT_EQ(vectorToString(std::vector<unsigned>{}), "[]");
	EXPECT_EQ(vectorToString(std::vector<unsigned>{4, 5, 6}), "[4, 5, 6]");
	EXPECT_EQ(vectorToString(std::vector<std::string>{"a", "b"}), "[a, b]");
}

}  // namespace
