// The station port against a recording bus manager, on the fake clock.
#include "KorvanePort.h"
#include "RecordingPortHost.h"

#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Appears as the third byte of the identifiers below: 02010500 is message 01 to port 05.
constexpr uint8_t kPort = 5;
// Call response from the appliance to port 5.
const std::string kCallId = "02010500#";
const std::string kModeId = "02020500#";

// Built in parsed form, as the port receives it, so no CAN identifier is needed. Level 3 also
// fits, which the tests use for a refused request.
KorvaneMsgFrame callRequest(int level)
{
	KorvaneMsgFrame f;
	f.m_msgHeader.amode = KorvaneMsgFrame::KRV_MMODE_NON_EXCLUSIVE;
	f.m_msgHeader.req = 1;
	f.m_msgHeader.msg_id = eCanMsg_CallRequest;
	f.m_msgHeader.src = kPort;
	f.m_msgData.msg_call.req.level = static_cast<uint8_t>(level);
	return f;
}

KorvaneMsgFrame modeRequest(bool pm, bool pe)
{
	KorvaneMsgFrame f = callRequest(0);
	f.m_msgHeader.msg_id = eCanMsg_ModeRequest;
	// Clears the payload that callRequest filled in, so that only the two mode bits set below
	// remain.
	f.m_msgData.can_data = 0;
	f.m_msgData.msg_mode.req.pm = pm;
	f.m_msgData.msg_mode.req.pe = pe;
	return f;
}

class PortTest : public testing::Test {
protected:
	std::string lastWire() const { return host.wire().empty() ? "" : host.wire().back(); }
	int state() const { return port.GetCallInfo().iCallState; }

	// Order matters: the port is declared last and so destroyed first, while the clock and the
	// host it uses still exist.
	platform::FakeClock fake;
	platform::ScopedClock scoped{fake};
	RecordingPortHost host;
	KorvanePort port{kPort, host};
};

// A call request's reply and whether it starts (or escalates) a call, from
// each state the port can be in.
TEST_F(PortTest, CallRequestsAreAnsweredByStateAndLevel)
{
	// The steps run on one port, each starting from the state the one before left. The low two
	// bits of a reply are the level: 34 is ringing at level 0, 35 at level 1, and 3D is connected
	// at level 1.
	struct Step {
		const char* what;
		bool registered;
		int level;  // request level, or -1: CallConnected, -2: CallDisconnected
		std::string reply;  // "" when none is sent
		bool started;
		int stateAfter;
		bool escalatedAfter;
	};
	const Step steps[] = {
		{"unregistered: NACK Config", false, 0, kCallId + "00", false, 0, false},
		{"level 3: NACK Other", true, 3, kCallId + "13", false, 0, false},
		{"idle: ACK Ringing, call", true, 0, kCallId + "34", true, 1, false},
		{"same level again: ACK only", true, 0, kCallId + "34", false, 1, false},
		{"higher level: escalates", true, 1, kCallId + "35", true, 1, true},
		{"first disconnect keeps the call", true, -2, "", false, 1, false},
		{"connected: status Connected", true, -1, kCallId + "3D", false, 3, false},
		{"request while connected: ACK Connected", true, 1, kCallId + "3D", false, 3, false},
		{"disconnect: idle", true, -2, "", false, 0, false},
	};
	for (const Step& s : steps) {
		SCOPED_TRACE(s.what);
		port.SetRegistered(s.registered);
		// Counted before the step, so that a step without a reply can be shown to send nothing.
		const size_t before = host.sent.size();
		bool started = false;
		if (s.level >= 0) {
			auto f = callRequest(s.level);
			started = port.ProcessNonExclusiveMessage(f);
		} else if (s.level == -1) {
			// CALL_END_LVL_T passes the level check without becoming the call's level: the reply
			// is 3D, still level 1.
			port.CallConnected(KorvanePort::CALL_END_LVL_T, KorvanePort::CALL_STATE_CONNECTED);
		} else {
			// While a call is escalated, the first disconnect only clears the flag and a second
			// one ends the call. That is why the table has two such steps.
			port.CallDisconnected();
		}
		EXPECT_EQ(started, s.started);
		if (s.reply.empty())
			EXPECT_EQ(host.sent.size(), before);
		else
			EXPECT_EQ(lastWire(), s.reply);
		EXPECT_EQ(state(), s.stateAfter);
		EXPECT_EQ(port.GetCallInfo().bEscallated, s.escalatedAfter);
	}
}

TEST_F(PortTest, CallConnectedBelowTheCallLevelIsIgnored)
{
	port.SetRegistered(true);
	// The call is at level 2, so a connect at the normal level leaves it ringing. The one at its
	// own level is answered with 3E, connected at level 2.
	auto f = callRequest(KorvanePort::CALL_LVL_EMERGENCY);
	port.ProcessNonExclusiveMessage(f);
	port.CallConnected(KorvanePort::CALL_LVL_NORMAL, KorvanePort::CALL_STATE_CONNECTED);
	EXPECT_EQ(state(), KorvanePort::CALL_STATE_INITIATED);
	port.CallConnected(KorvanePort::CALL_LVL_EMERGENCY, KorvanePort::CALL_STATE_CONNECTED);
	EXPECT_EQ(state(), KorvanePort::CALL_STATE_CONNECTED);
	EXPECT_EQ(lastWire(), kCallId + "3E");
}

// Up to three presses ask for the lowest level the day flags allow: normal 0, else urgent 1, else
// 2. Four presses ask for level 2 whatever the flags say.
TEST_F(PortTest, AnalogPressesAskForTheLevelTheDayClassOfServiceAllows)
{
	struct Case {
		bool normal, urgent;
		int presses;
		int level;
	};
	const Case cases[] = {
		{true, true, 1, 0}, {false, true, 1, 1}, {false, false, 1, 2},
		{true, true, 3, 0}, {true, true, 4, 2}, {false, true, 4, 2},
	};
	port.SetRegistered(true);
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << "normal=" << c.normal << " urgent=" << c.urgent << " presses=" << c.presses);
		port_cos_t cos;
		cos.day = {c.normal, c.urgent, true};
		// The inverse of the day flags, so reading the wrong set would give another level: for the
		// first row, 2 instead of 0.
		cos.night = {!c.normal, !c.urgent, true};  // never consulted
		port.SetCoS(cos);
		EXPECT_TRUE(port.AnalogCallRequest(c.presses));
		EXPECT_EQ(port.GetCallInfo().iCallLevel, c.level);
		EXPECT_EQ(host.sent.back().m_msgData.msg_call.res.level, c.level);
		// Unregistering ends the call. Otherwise the next row would meet a ringing port and be
		// handled as a repeat or an escalation.
		port.SetRegistered(false);  // back to idle
		port.SetRegistered(true);
	}
}

TEST_F(PortTest, ModeRequestsChangeThePortOnlyThroughPrivacy)
{
	// Turns the call request indicator on beforehand; it shows as 0x10 in a reply. No switch is
	// attached, so nothing is sent here.
	port.SetModes({false, false, true});
	struct Step {
		bool pm, pe;
		bool changed;
		std::string reply;
		bool privacy, pageExcl;
	};
	// Reply bits are 0x01 for privacy, 0x02 for page exclusion and 0x04 in all three rows. Turning
	// privacy on adds the port's indicator: 0x10 + 0x04 + 0x02 + 0x01 = 17. The last row finds
	// privacy already on, so it echoes the request and leaves page exclusion set.
	const Step steps[] = {
		{false, true, false, kModeId + "06", false, false},  // page exclusion alone: echoed
		{true, true, true, kModeId + "17", true, true},      // privacy on, CRI from the port
		{true, false, false, kModeId + "05", true, true},
	};
	for (const Step& s : steps) {
		auto f = modeRequest(s.pm, s.pe);
		EXPECT_EQ(port.ProcessNonExclusiveMessage(f), s.changed);
		EXPECT_EQ(lastWire(), s.reply);
		EXPECT_EQ(port.GetModeInfo().bModePrivacy, s.privacy);
		EXPECT_EQ(port.GetModeInfo().bModePageExcl, s.pageExcl);
		EXPECT_EQ(port.m_Privacy.value(), s.privacy);
	}
}

TEST_F(PortTest, SetModesSendsOnChangeOrWhenGivenItsOwnRecord)
{
	// Stored even though nothing is sent, which is why the same values count as unchanged once a
	// switch is attached.
	port.SetModes({true, false, false});
	EXPECT_TRUE(host.sent.empty()) << "no switch attached, no update";
	KorvaneDigitalSwitch ds("2007MRL01234", "2");
	port.AddSwitch(ds, false);
	port.SetModes({true, false, false});
	EXPECT_TRUE(host.sent.empty()) << "unchanged";
	// The port's own record forces a send although no value differs; equal values in a separate
	// record, as above, do not.
	port.SetModes(port.GetModeInfo());
	EXPECT_EQ(lastWire(), kModeId + "05");
	port.SetModes({true, true, true});
	EXPECT_EQ(lastWire(), kModeId + "17");
	EXPECT_EQ(host.sent.size(), 2u);
	port.RemoveSwitch(ds, false);
}

// The return value tells whether the indicator changed, and a frame goes out in just those cases.
TEST_F(PortTest, CallRequestIndicatorReportsAndSendsOnlyAChange)
{
	KorvaneDigitalSwitch ds("2007MRL01234", "2");
	port.AddSwitch(ds, false);
	EXPECT_FALSE(port.SetCallRequestIndicator(false));
	EXPECT_TRUE(host.sent.empty());
	EXPECT_TRUE(port.SetCallRequestIndicator(true));
	EXPECT_TRUE(port.GetModeInfo().bModeCRI);
	EXPECT_EQ(host.sent.size(), 1u);
	EXPECT_FALSE(port.SetCallRequestIndicator(true));
	EXPECT_EQ(host.sent.size(), 1u);
	EXPECT_TRUE(port.SetCallRequestIndicator(false));
	EXPECT_FALSE(port.GetModeInfo().bModeCRI);
	EXPECT_EQ(host.sent.size(), 2u);
	port.RemoveSwitch(ds, false);
}

TEST_F(PortTest, StatusRefreshEvery700msWhileACallIsActive)
{
	// 0x7FFFFFFF means that no port has a call to refresh. The list is shared by all ports, so
	// this also shows that it starts empty.
	EXPECT_EQ(KorvanePort::GetNextExpiryMsec(), 0x7FFFFFFF);
	port.SetRegistered(true);
	auto f = callRequest(1);
	port.ProcessNonExclusiveMessage(f);
	host.sent.clear();
	EXPECT_EQ(KorvanePort::GetNextExpiryMsec(), 700);
	// One millisecond short of the interval nothing may go out; the next millisecond sends the
	// status and starts a new 700 ms.
	fake.advance(699ms);
	EXPECT_EQ(KorvanePort::GetNextExpiryMsec(), 1);
	KorvanePort::ProcessPortUpdates();
	EXPECT_TRUE(host.sent.empty());
	fake.advance(1ms);
	KorvanePort::ProcessPortUpdates();
	EXPECT_EQ(host.wire(), std::vector<std::string>{kCallId + "35"});
	EXPECT_EQ(KorvanePort::GetNextExpiryMsec(), 700);

	port.CallConnected(KorvanePort::CALL_END_LVL_T, KorvanePort::CALL_STATE_CONNECTED);
	fake.advance(700ms);
	KorvanePort::ProcessPortUpdates();
	EXPECT_EQ(lastWire(), kCallId + "3D");

	port.CallDisconnected();
	host.sent.clear();
	EXPECT_EQ(KorvanePort::GetNextExpiryMsec(), 0x7FFFFFFF);
	// Far past the interval: the ended call has left the list, so nothing falls due.
	fake.advance(5s);
	KorvanePort::ProcessPortUpdates();
	EXPECT_TRUE(host.sent.empty());
}

TEST_F(PortTest, RefreshServesTheEarliestPortOnePerCall)
{
	KorvanePort other{7, host};
	port.SetRegistered(true);
	other.SetRegistered(true);
	auto f = callRequest(0);
	port.ProcessNonExclusiveMessage(f);
	fake.advance(100ms);
	auto g = callRequest(2);
	other.ProcessNonExclusiveMessage(g);
	host.sent.clear();
	// Now at 900 ms. Port 5 was due at 700 and port 7 at 800, yet one call serves port 5 alone and
	// sets its next refresh to 1600.
	fake.advance(800ms);  // both overdue
	KorvanePort::ProcessPortUpdates();
	EXPECT_EQ(host.wire(), std::vector<std::string>{kCallId + "34"});
	fake.advance(100ms);
	KorvanePort::ProcessPortUpdates();
	EXPECT_EQ(host.wire(), (std::vector<std::string>{kCallId + "34", "02010700#36"}));
	// At 1000 ms port 7 has just been served and is due at 1700, so port 5 comes first, 600 ms
	// away.
	EXPECT_EQ(KorvanePort::GetNextExpiryMsec(), 600);
	// A port whose call ends leaves the list.
	port.SetRegistered(false);
	// With port 5 gone, port 7's 1700 is the next expiry.
	EXPECT_EQ(KorvanePort::GetNextExpiryMsec(), 700);
}

TEST_F(PortTest, RegistrationIsReportedOnChangeAndWithTheDisplayPort)
{
	port.SetRegisteredWithDisplay(true);
	port.SetRegisteredWithDisplay(true);
	port.SetRegistered(false);
	// The display is reported as port 5 + 20 = 25. The repeated call adds nothing, and the plain
	// form reports port 5 alone.
	EXPECT_EQ(host.registrations, (std::vector<std::pair<int, bool>>{{5, true}, {25, true}, {5, false}}));
}

TEST_F(PortTest, UnregisteringDuringACallReturnsToIdle)
{
	port.SetRegistered(true);
	auto f = callRequest(0);
	port.ProcessNonExclusiveMessage(f);
	// Escalates the call, so a single disconnect would not end it. Unregistering must reach idle
	// in one step.
	auto g = callRequest(2);
	port.ProcessNonExclusiveMessage(g);
	ASSERT_TRUE(port.GetCallInfo().bEscallated);
	port.SetRegistered(false);
	EXPECT_EQ(state(), KorvanePort::CALL_STATE_IDLE);
	EXPECT_FALSE(port.GetCallInfo().bEscallated);
	EXPECT_EQ(KorvanePort::GetNextExpiryMsec(), 0x7FFFFFFF);
}

TEST_F(PortTest, VolumePositionIsKept)
{
	KorvaneMsgFrame f = callRequest(0);
	f.m_msgHeader.msg_id = kCanMsgVolumePosition;
	f.m_msgData.u8SN[0] = 42;
	// Taken in although the port was never registered, and without a reply.
	EXPECT_TRUE(port.ProcessNonExclusiveMessage(f));
	EXPECT_EQ(port.GetVolumeLevel(), 42);
	EXPECT_TRUE(host.sent.empty());
}

// The receive thread, the main loop and a SIP callback thread on the same
// ports; the refresh list must stay consistent (run it under a thread
// sanitizer to see the locking).
TEST_F(PortTest, ThreadsShareThePortsAndTheRefreshList)
{
	KorvanePort other{7, host};
	port.SetRegistered(true);
	other.SetRegistered(true);
	constexpr int kRounds = 2000;
	std::thread bus([&] {
		for (int i = 0; i < kRounds; ++i) {
			// Levels 0, 1 and 2 in turn mix new calls, repeats and escalations.
			auto f = callRequest(i % 3);
			(i % 2 ? port : other).ProcessNonExclusiveMessage(f);
		}
	});
	std::thread sip([&] {
		for (int i = 0; i < kRounds; ++i) {
			KorvanePort& p = i % 2 ? other : port;
			p.CallConnected(KorvanePort::CALL_END_LVL_T, KorvanePort::CALL_STATE_CONNECTED);
			p.CallDisconnected();
		}
	});
	for (int i = 0; i < kRounds; ++i) {
		// 2000 rounds move the clock by two seconds, enough for refreshes to fall due while the
		// other threads start and end calls.
		fake.advance(1ms);
		KorvanePort::GetNextExpiryMsec();
		KorvanePort::ProcessPortUpdates();
	}
	bus.join();
	sip.join();
	for (KorvanePort* p : {&port, &other}) {
		// A call may have been left escalated, and then the first disconnect only clears that; the
		// second ends it, so the refresh list must be empty.
		p->CallDisconnected();
		p->CallDisconnected();
	}
	EXPECT_EQ(KorvanePort::GetNextExpiryMsec(), 0x7FFFFFFF);
}

TEST(PortWithoutHost, SendsNothingAndStillTracksTheCall)
{
	KorvanePort port{3};
	port.SetRegistered(true);
	auto f = callRequest(0);
	EXPECT_TRUE(port.ProcessNonExclusiveMessage(f));
	// Without a host a send does nothing and reports 0, while the call state still advances and
	// returns to idle.
	EXPECT_EQ(port.SendCANmessage(f), 0);
	port.CallDisconnected();
	EXPECT_EQ(port.GetCallInfo().iCallState, KorvanePort::CALL_STATE_IDLE);
}

}  // namespace
