// The bridge's station bus over the real bus manager and call-request
// queue: presses become queued requests served by call level, check-ins are
// taken before the queue, and the station side of a call reaches the port.
#include "GpioTestRoot.h"
#include "HBXCanStationBus.h"
#include "AnalogSwitchBus.h"
#include "KorvaneLogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kNormal = 0, kUrgent = 1, kEmergency = 2;

// Must be constructed before the switch bus, so that the environment variable and the GPIO lines
// are in place by then. The fixture's member order ensures this.
struct HostBus {
	explicit HostBus(gpiotest::GpioRoot& g)
	{
		setenv("KORVANE_CAN", "host", 1);
		g.lines(HBXanalogSwitchHandler::kGpio, 24);
		// The bus manager's receive threads log too: a logger made for
		// several threads, not the root's recording one.
		LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(KorvaneLogLevel::WARNING));
	}
	// The environment belongs to the whole process, so the setting would otherwise carry over into
	// tests that run later.
	~HostBus() { unsetenv("KORVANE_CAN"); }
};

class CanStationBus : public testing::Test {
protected:
	HBXCanStationBus::Hooks hooks()
	{
		HBXCanStationBus::Hooks k;
		// Notes the port before deciding, so offered also shows requests that were turned down and
		// went on to the queue.
		k.checkin = [this](unsigned port, int level, int) {
			offered.push_back(port);
			return level != kEmergency && std::find(checkins.begin(), checkins.end(), port) != checkins.end();
		};
		k.writeConfig = [this](const std::string& xml) { written.push_back(xml); };
		k.print = [this](const std::string& line) { printed += line; };
		return k;
	}

	// The station's call switch asks for a call at `level`.
	void press(unsigned port, int level)
	{
		// Urgency comes from the station's configured call-in level, not from the request itself.
		// An urgent press sets level 2 and then sends the same request value 3 as a normal one,
		// while an emergency sends 4.
		bus.ApplyCallInLevels(port, level == kUrgent ? 2 : 1, 1);
		bus.SetRegistered(port, true);
		// Looked up after registration, since a station that was never set up has no port to find.
		std::shared_ptr<KorvanePort> p = h.FindPort(static_cast<uint8_t>(port));
		ASSERT_NE(p, nullptr);
		p->AnalogCallRequest(level == kEmergency ? 4 : 3);
		bus.Offer({EventInfo(EventInfo::EVENT_PORT_CALL, p)});
	}

	// Heads in service order, each connected and then ended as the
	// bridge ends a call.
	std::vector<int> serve()
	{
		std::vector<int> order;
		StationCall head;
		// The limit of 30 ends the loop if a head is not removed by Dequeue, so such a failure
		// shows as a wrong order instead of a hang.
		while (bus.QueueHead(head) && order.size() < 30) {
			unsigned port = static_cast<unsigned>(head.port);
			order.push_back(head.port);
			// Connecting has to come before Dequeue, which keeps an emergency that is still
			// waiting.
			bus.CallConnected(port);
			// A call escalated while it waited takes one more disconnect than an ordinary one. The
			// question must be asked while the call is still connected.
			if (bus.EscalatedAndConnected(port))
				bus.CallDisconnected(port);
			bus.CallDisconnected(port);
			bus.Dequeue(port);
		}
		return order;
	}

	gpiotest::GpioRoot g;
	HostBus hostBus{g};
	HBXSwitchBus h;
	std::vector<unsigned> checkins;
	std::vector<unsigned> offered;
	std::vector<std::string> written;
	std::string printed;
	// Declared last because its hooks write to the members above and it works on h. It is
	// therefore built after them and destroyed before them.
	HBXCanStationBus bus{hooks(), &h};
};

TEST_F(CanStationBus, RequestsAreServedByLevelThenInArrivalOrder)
{
	press(3, kNormal);
	press(7, kNormal);
	press(5, kUrgent);
	StationCall head;
	ASSERT_TRUE(bus.QueueHead(head));
	EXPECT_EQ(head.port, 5);
	EXPECT_EQ(head.level, kUrgent);
	EXPECT_EQ(head.state, KorvanePort::CALL_STATE_INITIATED);
	EXPECT_EQ(serve(), (std::vector<int>{5, 3, 7}));
	EXPECT_FALSE(bus.QueueHead(head));
}

TEST_F(CanStationBus, ARepeatedPressIsDroppedAndAnEscalationMovesAhead)
{
	press(3, kNormal);
	press(7, kNormal);
	// Station 3 is already waiting, so this adds no second entry. Four requests in all end up as
	// two served calls, 7 and then 3.
	press(3, kNormal);
	// Station 7 presses again, now as an emergency.
	h.FindPort(7)->AnalogCallRequest(4);
	bus.Offer({EventInfo(EventInfo::EVENT_PORT_CALL, h.FindPort(7))});
	StationCall head;
	ASSERT_TRUE(bus.QueueHead(head));
	EXPECT_EQ(head.port, 7);
	EXPECT_EQ(head.level, kEmergency);
	EXPECT_EQ(serve(), (std::vector<int>{7, 3}));
}

TEST_F(CanStationBus, AnEmergencyBumpsTheConnectedNormalCall)
{
	press(3, kNormal);
	bus.CallConnected(3);
	EXPECT_EQ(h.FindPort(3)->GetCallInfo().iCallState, KorvanePort::CALL_STATE_CONNECTED);
	press(9, kEmergency);
	StationCall head;
	// The waiting emergency comes ahead of station 3 even though that call is already connected.
	ASSERT_TRUE(bus.QueueHead(head));
	EXPECT_EQ(head.port, 9);
	bus.BumpActiveCallForEmergency();
	// An emergency request that is still waiting survives its station's
	// earlier call ending.
	bus.Dequeue(9);
	ASSERT_TRUE(bus.QueueHead(head));
	EXPECT_EQ(head.port, 9);
	EXPECT_EQ(serve(), std::vector<int>{9}) << "the bumped call left the queue";
}

TEST_F(CanStationBus, CheckInsAreTakenBeforeTheQueueButNeverAnEmergency)
{
	checkins = {3, 4};
	press(3, kNormal);
	press(4, kEmergency);
	press(6, kNormal);
	// Station 4 is missing although it is listed in checkins: the bus does not even ask the hook
	// about an emergency. Station 3 was taken as a check-in, so it is absent from the served order
	// below.
	EXPECT_EQ(offered, (std::vector<unsigned>{3, 6}));
	EXPECT_EQ(serve(), (std::vector<int>{4, 6}));
}

TEST_F(CanStationBus, ModeRequestsQueueAndOtherEventsDoNot)
{
	bus.SetRegistered(8, true);
	bus.Offer({EventInfo(EventInfo::EVENT_VOLUME_CHANGED, h.FindPort(8))});
	StationCall head;
	EXPECT_FALSE(bus.QueueHead(head));
	bus.Offer({EventInfo(EventInfo::EVENT_PORT_MODE, h.FindPort(8))});
	ASSERT_TRUE(bus.QueueHead(head));
	EXPECT_EQ(head.port, 8);
	// The idle state is what tells a queued mode request from a call, whose head is in the
	// initiated state.
	EXPECT_EQ(head.state, KorvanePort::CALL_STATE_IDLE);
	EXPECT_TRUE(written.empty());
}

TEST_F(CanStationBus, ADiscoveredSwitchRewritesTheConfiguration)
{
	auto sw = std::make_shared<KorvaneDigitalSwitch>("22W09DCS0011");
	// The same switch is reported twice in one batch, yet the configuration may be written just
	// once.
	bus.Offer({EventInfo(EventInfo::EVENT_DCS_DISCOVERED, sw), EventInfo(EventInfo::EVENT_DCS_DISCOVERED, sw)});
	EXPECT_NE(printed.find("CAN: New DCS discovered: "), std::string::npos) << printed;
	ASSERT_EQ(written.size(), 1u) << "one write for the batch";
	EXPECT_EQ(written[0], h.toXML());
}

TEST_F(CanStationBus, TheStationSideOfACall)
{
	press(2, kNormal);
	bus.CallConnected(2);
	EXPECT_FALSE(bus.EscalatedAndConnected(2));
	// Escalated while waiting, then connected.
	press(6, kNormal);
	h.FindPort(6)->AnalogCallRequest(4);
	// Escalation alone is not enough. The answer turns true only after the waiting call has been
	// connected as well.
	EXPECT_FALSE(bus.EscalatedAndConnected(6));
	bus.CallConnected(6);
	EXPECT_TRUE(bus.EscalatedAndConnected(6));
	EXPECT_EQ(h.FindPort(6)->GetCallInfo().iCallLevel, kEmergency) << "connecting keeps the level";

	EXPECT_FALSE(bus.Privacy(2));
	// The first of the three modes is privacy, and it stays set so that the indicator checks below
	// can show that it survives.
	h.FindPort(2)->SetModes({true, false, false});
	EXPECT_TRUE(bus.Privacy(2));

	bus.SetCallRequestIndicator(2, true);
	EXPECT_TRUE(h.FindPort(2)->GetModeInfo().bModeCRI);
	bus.ClearCallRequestIndicator(2);
	EXPECT_FALSE(h.FindPort(2)->GetModeInfo().bModeCRI);
	EXPECT_TRUE(h.FindPort(2)->GetModeInfo().bModePrivacy) << "other modes are kept";

	// Stations without a port are left alone.
	for (unsigned none : {0u, 11u, 65u}) {
		// Neither call may fail or create a port as a side effect, which the final lookup
		// confirms.
		bus.CallConnected(none);
		bus.ClearCallRequestIndicator(none);
		EXPECT_FALSE(bus.Privacy(none));
		EXPECT_EQ(h.FindPort(static_cast<uint8_t>(none)), nullptr);
	}
}

TEST_F(CanStationBus, StationSwitchesFollowThePortType)
{
	bool modified = false;
	bus.AddAnalogSwitch(5, true, modified);
	EXPECT_NE(h.FindPort(5), nullptr);
	bus.SetRegistered(4, true);
	// Cleared so that the next check sees what SpeakerOnly reports, not what adding the switch
	// left behind.
	modified = false;
	bus.SpeakerOnly(4, modified);
	EXPECT_TRUE(modified);
	EXPECT_EQ(h.FindPort(4), nullptr);
}

}  // namespace
