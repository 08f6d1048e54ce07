// The per-family event handlers: analog press bursts merged with bus
// events, and each family's time budget. GPIO lines are files of the test
// root and time is fake for the press windows.
#include "GpioTestRoot.h"
#include "HBXeventHandler.h"
#include "ManagerTestBus.h"
#include "VoIPeventHandler.h"
#include "ZReventHandler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using gpiotest::GpioRoot;
using managertest::kBoundMs;

namespace {

class Handlers : public testing::Test {
protected:
	Handlers() { setenv("KORVANE_CAN", "host", 1); }
	~Handlers() override { unsetenv("KORVANE_CAN"); }

	static void registered(KorvanePort& port, bool privacy = false)
	{
		port_cos_t cos;
		cos.day = {true, false, true};
		port.SetCoS(cos);
		port.SetRegistered(true);
		if (privacy)
			port.SetModes({true, false, false});
	}

	// Presses 100 ms apart, each offered to one short pass of the handler.
	template <class Handler>
	CanFactory::EventList press(Handler& h, unsigned gpio, int count, int settleMs)
	{
		CanFactory::EventList all;
		for (int i = 0; i < count; ++i) {
			g.press(gpio);
			for (EventInfo& e : h.Process(1))
				all.push_back(e);
			g.release(gpio);
			// The release is an edge too: taken before time moves on.
			for (EventInfo& e : h.Process(1))
				all.push_back(e);
			g.advance(100);
		}
		g.advance(settleMs);
		for (EventInfo& e : h.Process(1))
			all.push_back(e);
		return all;
	}

	GpioRoot g;
	managertest::LogCapture log;
};

struct BurstCase {
	const char* name;
	int presses;
	bool registered;
	bool privacy;
	std::vector<int> events;  // event types, in order
	int level;                // call level after the burst
};

class HBXBursts : public Handlers, public testing::WithParamInterface<BurstCase> {};

TEST_P(HBXBursts, AStationBurstBecomesPortEvents)
{
	const BurstCase& c = GetParam();
	g.lines(HBXanalogSwitchHandler::kGpio, 24);
	HBXeventHandler h;
	KorvanePort& port = h[5];
	if (c.registered)
		registered(port, c.privacy);
	CanFactory::EventList events = press(h, HBXanalogSwitchHandler::kGpio[4], c.presses, 3000);
	std::vector<int> types;
	for (const EventInfo& e : events) {
		types.push_back(e.tEvent);
		ASSERT_EQ(e.port(), &port);
	}
	EXPECT_EQ(types, c.events);
	EXPECT_EQ(port.GetCallInfo().iCallLevel, c.level);
	EXPECT_FALSE(port.GetModeInfo().bModePrivacy);
}

INSTANTIATE_TEST_SUITE_P(
    Presses, HBXBursts,
    testing::Values(BurstCase{"ThreeGiveNormal", 3, true, false, {EventInfo::EVENT_PORT_CALL}, 0},
                    BurstCase{"FourGiveEmergency", 4, true, false, {EventInfo::EVENT_PORT_CALL}, 2},
                    BurstCase{"UnregisteredGivesNothing", 3, false, false, {}, 0},
                    BurstCase{"PrivacyIsClearedFirst",
                              3,
                              true,
                              true,
                              {EventInfo::EVENT_PORT_MODE, EventInfo::EVENT_PORT_CALL},
                              0}),
    [](const testing::TestParamInfo<BurstCase>& info) { return info.param.name; });

TEST_F(Handlers, HBXSecondBurstAtTheSameLevelGivesNoNewCall)
{
	g.lines(HBXanalogSwitchHandler::kGpio, 24);
	HBXeventHandler h;
	registered(h[5]);
	EXPECT_EQ(press(h, HBXanalogSwitchHandler::kGpio[4], 2, 3000).size(), 1u);
	EXPECT_TRUE(press(h, HBXanalogSwitchHandler::kGpio[4], 2, 3000).empty());
}

TEST_F(Handlers, HBXTellsTheCallQueueAPortsCall)
{
	g.lines(HBXanalogSwitchHandler::kGpio, 24);
	HBXeventHandler h;
	registered(h[5]);
	ASSERT_EQ(press(h, HBXanalogSwitchHandler::kGpio[4], 4, 0).size(), 1u);
	StationCall call = h.PortCall(h[5]);
	EXPECT_EQ(call.port, 5);
	EXPECT_EQ(call.level, KorvanePort::CALL_LVL_EMERGENCY);
	EXPECT_EQ(call.state, KorvanePort::CALL_STATE_INITIATED);
	StationCall fresh = h.StationPortCall(9);
	EXPECT_EQ(fresh.port, 9);
	EXPECT_EQ(fresh.state, KorvanePort::CALL_STATE_IDLE);
	EXPECT_NE(h.FindPort(9), nullptr);
}

TEST_F(Handlers, BudgetsOfEachFamily)
{
	{
		g.lines(HBXanalogSwitchHandler::kGpio, 24);
		HBXeventHandler h;
		registered(h[5]);
		g.press(HBXanalogSwitchHandler::kGpio[4]);
		g.advance(3000);
		EXPECT_TRUE(h.Process(0).empty()) << "HBX made a pass without a budget";
	}
	{
		g.line(ZRanalogSwitchHandler::kGpio);
		ZReventHandler h;
		registered(h[1]);
		g.press(ZRanalogSwitchHandler::kGpio);
		CanFactory::EventList events = h.Process(0);
		EXPECT_TRUE(events.empty()) << "a burst before its window ended";
		g.advance(3000);
		events = h.Process(0);
		ASSERT_EQ(events.size(), 1u) << "ZR makes one pass also without a budget";
		EXPECT_EQ(events[0].tEvent, EventInfo::EVENT_PORT_CALL);
		EXPECT_EQ(events[0].port()->GetPortNumber(), 1);
	}
	{
		VoIPeventHandler h;
		registered(h[3]);
		std::thread peer([] {
			auto socket = platform::openCanSocket("can0");
			can_frame cf = managertest::rawFrame("03010003#00");
			socket->send(cf);
		});
		const auto start = std::chrono::steady_clock::now();
		CanFactory::EventList events;
		for (int i = 0; i < 3 && events.empty(); ++i) {
			h.kickOffNonExclusive();
			events = h.Process(kBoundMs);
		}
		peer.join();
		ASSERT_EQ(events.size(), 1u);
		EXPECT_EQ(events[0].tEvent, EventInfo::EVENT_PORT_CALL);
		EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kBoundMs));
	}
}

TEST_F(Handlers, EachFamilyRefusesASecondManager)
{
	g.lines(HBXanalogSwitchHandler::kGpio, 24);
	g.line(ZRanalogSwitchHandler::kGpio);
	HBXeventHandler& h = HBXeventHandler::Instance();
	EXPECT_EQ(&HBXeventHandler::Instance(), &h);
	EXPECT_EQ(CanFactory::Existing(), static_cast<CanFactory*>(&h));
	EXPECT_THROW(ZReventHandler z, std::runtime_error);
	EXPECT_THROW(VoIPeventHandler v, std::runtime_error);
	delete &h;
	EXPECT_EQ(CanFactory::Existing(), nullptr);
}

}  // namespace
