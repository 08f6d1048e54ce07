// The per-family event handlers: analog press bursts merged with bus
// events, and each family's time budget. GPIO lines are files of the test
// root and time is fake for the press windows.
#include "AnalogSwitchBus.h"
#include "GpioTestRoot.h"
#include "ManagerTestBus.h"
#include "VoIPeventHandler.h"
#include "support/PrivateNetwork.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using gpiotest::GpioRoot;
using managertest::kBoundMs;
using HBXSwitchBus = AnalogSwitchBus<HBXanalogSwitchHandler>;
using ZRSwitchBus = AnalogSwitchBus<ZRanalogSwitchHandler>;

namespace {

// Checks which events the three bus managers return from Process, and when. Key presses are faked
// on GPIO lines and grouped into bursts as fake time moves on, while frames on the host bus come
// from a second socket and run on real time. A test sets up its GPIO lines before it builds an
// analog manager, and registers a port before it expects a call from it. Only one manager may
// exist at a time, so tests that need several build them in separate scopes.
class Handlers : public testing::Test {
protected:
	// Set here so that it is in place before a test body builds its manager. The managers are
	// locals of the test bodies and are gone before the destructor unsets it.
	Handlers() { setenv("KORVANE_CAN", "host", 1); }
	~Handlers() override { unsetenv("KORVANE_CAN"); }

	static void registered(KorvanePort& port, bool privacy = false)
	{
		// By day this class allows normal and emergency but not urgent, so bursts can end at level
		// 0 or 2.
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
		// Gathers the events of all passes in order, whether a call comes during the presses or
		// only after the settle time.
		CanFactory::EventList all;
		// Each round makes two passes, one for the press edge and one for the release. With count
		// 3 and settleMs 3000 that is 7 passes over 3300 ms of fake time.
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
		// Lets the burst window run out before the last pass. With settleMs 0 a test sees only
		// what the presses themselves bring.
		g.advance(settleMs);
		for (EventInfo& e : h.Process(1))
			all.push_back(e);
		return all;
	}

	GpioRoot g;
	// Swaps in a logger that keeps its lines under a lock, since bus threads log too. Its
	// destructor puts a console logger back.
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

// Handlers is already a testing::Test, so only the parameter interface is added. TestWithParam
// would bring in a second Test base.
class HBXBursts : public Handlers, public testing::WithParamInterface<BurstCase> {};

TEST_P(HBXBursts, AStationBurstBecomesPortEvents)
{
	const BurstCase& c = GetParam();
	g.lines(HBXanalogSwitchHandler::kGpio, 24);
	HBXSwitchBus h;
	// Ports count from 1 and the GPIO table from 0, so the line kGpio[4] pressed below belongs to
	// port 5.
	KorvanePort& port = h[5];
	if (c.registered)
		registered(port, c.privacy);
	CanFactory::EventList events = press(h, HBXanalogSwitchHandler::kGpio[4], c.presses, 3000);
	std::vector<int> types;
	for (const EventInfo& e : events) {
		types.push_back(e.tEvent);
		// Compares addresses: the event must carry the very port object that the manager holds.
		ASSERT_EQ(e.port(), &port);
	}
	// Compares the whole list, so an extra event or a different order fails too.
	EXPECT_EQ(types, c.events);
	EXPECT_EQ(port.GetCallInfo().iCallLevel, c.level);
	EXPECT_FALSE(port.GetModeInfo().bModePrivacy);
}

// The last argument names each case after its name field, so these names must be unique and valid
// as gtest names, without spaces or dashes.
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
	HBXSwitchBus h;
	registered(h[5]);
	EXPECT_EQ(press(h, HBXanalogSwitchHandler::kGpio[4], 2, 3000).size(), 1u);
	// Nothing ends the first call between the bursts, so the second one finds the port already
	// calling at that level.
	EXPECT_TRUE(press(h, HBXanalogSwitchHandler::kGpio[4], 2, 3000).empty());
}

TEST_F(Handlers, HBXTellsTheCallQueueAPortsCall)
{
	g.lines(HBXanalogSwitchHandler::kGpio, 24);
	HBXSwitchBus h;
	registered(h[5]);
	// No settle time: four presses bring their call within 400 ms of fake time.
	ASSERT_EQ(press(h, HBXanalogSwitchHandler::kGpio[4], 4, 0).size(), 1u);
	StationCall call = h.PortCall(h[5]);
	EXPECT_EQ(call.port, 5);
	EXPECT_EQ(call.level, KorvanePort::CALL_LVL_EMERGENCY);
	EXPECT_EQ(call.state, KorvanePort::CALL_STATE_INITIATED);
	// Port 9 was not used before. Asking for its call gives an idle one, and FindPort finds the
	// port afterwards.
	StationCall fresh = h.StationPortCall(9);
	EXPECT_EQ(fresh.port, 9);
	EXPECT_EQ(fresh.state, KorvanePort::CALL_STATE_IDLE);
	EXPECT_NE(h.FindPort(9), nullptr);
}

TEST_F(Handlers, BudgetsOfEachFamily)
{
	{
		g.lines(HBXanalogSwitchHandler::kGpio, 24);
		HBXSwitchBus h;
		registered(h[5]);
		// A press is waiting and time has passed, so the empty list below shows that no pass was
		// made at all.
		g.press(HBXanalogSwitchHandler::kGpio[4]);
		g.advance(3000);
		EXPECT_TRUE(h.Process(0).empty()) << "HBX made a pass without a budget";
	}
	{
		g.line(ZRanalogSwitchHandler::kGpio);
		ZRSwitchBus h;
		registered(h[1]);
		g.press(ZRanalogSwitchHandler::kGpio);
		// This pass has to come before the clock moves: it sees the press while the window is
		// still open, and the pass after 3000 ms delivers the call.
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
		// The registered port's socket is bound before the station speaks,
		// so the request cannot go by unheard.
		h.kickOffNonExclusive();
		auto station = platform::openCanSocket("can0");
		ASSERT_TRUE(station);
		// The low digits of the identifier, 0003, match the port registered above.
		can_frame cf = managertest::rawFrame("03010003#00");
		ASSERT_EQ(station->send(cf), 0);
		const auto bound = testsupport::eventBound(std::chrono::milliseconds(kBoundMs));
		const auto start = std::chrono::steady_clock::now();
		// Returns with the first events, well before the bound.
		CanFactory::EventList events = h.Process(static_cast<int>(bound.count()));
		ASSERT_EQ(events.size(), 1u);
		EXPECT_EQ(events[0].tEvent, EventInfo::EVENT_PORT_CALL);
		// Real time, not the fake clock: a Process that used up its whole budget before returning
		// would fail here.
		EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
	}
}

// The receive thread calls the manager's virtual functions: each family's
// destructor stops it before its own part goes. ThreadSanitizer watches the
// destruction right after that thread answered a volume controller on its
// port, with nothing else in between to order the two.
TEST_F(Handlers, EachFamilyStopsTheBusThreadsBeforeItsOwnPartGoes)
{
	g.lines(HBXanalogSwitchHandler::kGpio, 24);
	g.line(ZRanalogSwitchHandler::kGpio);
	const std::string discovery = "01034C7E#14074D524CD20406";
	// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this lambda, and
	// the caller's scope still destroys its manager.
	const auto answered = [&](CanFactory& h, auto process) {
		auto peer = platform::openCanSocket("can0");
		ASSERT_TRUE(peer);
		can_frame cf = managertest::rawFrame(discovery);
		ASSERT_EQ(peer->send(cf), 0);
		const auto bound = testsupport::eventBound(std::chrono::milliseconds(kBoundMs));
		const auto end = std::chrono::steady_clock::now() + bound;
		CanFactory::EventList events;
		// A pass may end without events, so passes of up to 1000 ms repeat until the discovery
		// shows up or the bound is reached.
		while (events.empty() && std::chrono::steady_clock::now() < end)
			events = process(1000);
		ASSERT_EQ(events.size(), 1u);
		ASSERT_EQ(events[0].tEvent, EventInfo::EVENT_VLCTRL_DISCOVERED);
		KorvanePort& port = h[5];
		registered(port);
		port.AddSwitch(events[0].vlctrl()->get(), false);
		// The same discovery again, but now the controller sits on a registered port, which is
		// what gets it an answer.
		ASSERT_EQ(peer->send(cf), 0);
		can_frame got{};
		bool answer = false;
		// Other frames may reach the peer first and are skipped; a receive that times out ends the
		// loop. The answer repeats the 4C7E of the discovery's identifier 01034C7E.
		while (!answer && peer->receive(got, static_cast<int>(bound.count())) == 1)
			answer = managertest::text(got).rfind("00034C7E#", 0) == 0;
		EXPECT_TRUE(answer) << "the controller on port 5 was not answered";
	};
	{
		HBXSwitchBus h;
		answered(h, [&](int ms) { return h.Process(ms); });
	}
	{
		ZRSwitchBus h;
		answered(h, [&](int ms) { return h.Process(ms); });
	}
	{
		VoIPeventHandler h;
		answered(h, [&](int ms) { return h.Process(ms); });
	}
}

TEST_F(Handlers, EachFamilyRefusesASecondManager)
{
	g.lines(HBXanalogSwitchHandler::kGpio, 24);
	g.line(ZRanalogSwitchHandler::kGpio);
	HBXSwitchBus& h = HBXSwitchBus::Instance();
	EXPECT_EQ(&HBXSwitchBus::Instance(), &h);
	EXPECT_EQ(CanFactory::Existing(), static_cast<CanFactory*>(&h));
	EXPECT_THROW(ZRSwitchBus z, std::runtime_error);
	EXPECT_THROW(VoIPeventHandler v, std::runtime_error);
	// The manager from Instance is deleted by the test itself. After that Existing gives null, and
	// a later test can build its own manager.
	delete &h;
	EXPECT_EQ(CanFactory::Existing(), nullptr);
}

}  // namespace
