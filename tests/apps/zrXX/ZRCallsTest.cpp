// Push-to-talk pages and intercom calls of a registered network amplifier:
// sipp as registrar, then as the server that takes the page or places the
// call; the button is the GPIO value file.
#include "ZRFixture.h"

#include <sstream>

namespace {

using namespace zrtest;

class ZRCalls : public ZRUnit {
protected:
	void button(bool pressed) { root_.write("/sys/class/gpio/gpio47/value", pressed ? "0\n" : "1\n"); }

	// A unit with call switches on station port 1, listened to; sipp on
	// the registrar's port as the server its calls reach (each held
	// `holdMs`, `calls` in all; `scenario` of the speaker's), logging to
	// stationLog().
	ChildProcess stationServer(int holdMs, int calls, const std::string& scenario = "station_uas.xml")
	{
		runRegistered("kr-zr12p", "PORT_TYPE = Digital-Call-Switch-With-Speaker\n");
		EXPECT_TRUE(waitUntil([&] { return out().find("CAN: Registering port number: 1") != std::string::npos; },
				      30s))
			<< out();
		ChildProcess server({"sipp", "-sf", std::string(VOIP_SCENARIO_DIR) + "/" + scenario, "-i",
				     "127.0.0.1", "-p", std::to_string(sipPort_), "-m", std::to_string(calls), "-set",
				     "hold", std::to_string(holdMs), "-timeout", "120s", "-trace_logs", "-log_file",
				     stationLog(), "-nostdin", "-nd"});
		EXPECT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(sipPort_); }, 10s));
		return server;
	}
	std::string stationLog() const { return root_.dir() + "/station.log"; }
	// The call switch asks for a call at `level` (0 Normal, 1 Urgent, 2
	// Emergency).
	void press(size_t level)
	{
		ChildProcess p({CANTOOL_BINARY, "send", "can0", "03010001#0" + std::to_string(level)}, {"KORVANE_CAN=host"});
		EXPECT_EQ(p.wait(30s), 0) << p.err();
	}
};

// A press pages the configured zones through the server; the release
// hangs up and places nothing more.
TEST_F(ZRCalls, PushToTalkPressPagesTheZonesAndTheReleaseHangsUp)
{
	runRegistered("kr-zr12p", "PORT_TYPE = Push-To-Talk-Microphone\nPTT_TYPE = Zone-Page\nPTT_ZONES = 12\n");
	const std::string log = root_.dir() + "/page.log";
	ChildProcess server({"sipp", "-sf", std::string(ZR_SCENARIO_DIR) + "/ptt_page_uas.xml", "-i", "127.0.0.1",
			     "-p", std::to_string(sipPort_), "-m", "1", "-timeout", "60s", "-trace_logs", "-log_file",
			     log, "-nostdin", "-nd"});
	ASSERT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(sipPort_); }, 10s));
	const std::string uri = "sip:#12@127.0.0.1:" + std::to_string(sipPort_);

	button(true);
	ASSERT_TRUE(waitUntil([&] { return testsupport::readFile(log).find("INVITE ruri=" + uri) != std::string::npos; },
			      30s))
		<< testsupport::readFile(log) << out();
	ASSERT_TRUE(waitUntil([&] { return out().find("Initiating 12 Zone-Page") != std::string::npos; }, 10s)) << out();
	button(false);
	EXPECT_EQ(server.wait(kBound), 0) << testsupport::readFile(log) << out();
	EXPECT_NE(testsupport::readFile(log).find("BYE " + uri), std::string::npos) << testsupport::readFile(log);
	ASSERT_TRUE(waitUntil([&] { return out().find("GPIO:Disconnecting call") != std::string::npos; }, 10s))
		<< out();
	EXPECT_EQ(count(out(), "  Dial string: "), 1u) << out();
	EXPECT_NE(out().find("the button is DN"), std::string::npos) << out();
	EXPECT_NE(out().find("the button is UP"), std::string::npos) << out();
}

// Incoming calls: answered at once when the server asks for it, ringing
// otherwise.
TEST_F(ZRCalls, IncomingCallsAnswerOrRing)
{
	runRegistered("kr-zr12p", "PORT_TYPE = Speaker-Only\n");
	EXPECT_EQ(call("intercom_answered_uac.xml", "Alert-Info: intercom"), 0) << out();
	EXPECT_TRUE(waitUntil([&] { return status_.seen("\"INTERCOM\"", "\"TERMINATED\""); }, 20s)) << out();
	EXPECT_EQ(call("intercom_ringing_uac.xml", "Subject: page"), 0) << out();
	EXPECT_TRUE(app_.running());
}

// The server's intercom command dials its number from the unit's account;
// two passes after the call ends the unit lets the interrupted page back.
TEST_F(ZRCalls, IntercomCommandDialsAndThePageComesBackAfterTheCall)
{
	runRegistered("kr-zr12p", "PORT_TYPE = Speaker-Only\n");
	const std::string log = root_.dir() + "/call.log";
	ChildProcess server({"sipp", "-sf", std::string(VOIP_SCENARIO_DIR) + "/station_uas.xml", "-i", "127.0.0.1",
			     "-p", std::to_string(sipPort_), "-m", "1", "-timeout", "60s", "-set", "hold", "1000",
			     "-trace_logs", "-log_file", log, "-nostdin", "-nd"});
	ASSERT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(sipPort_); }, 10s));
	EXPECT_EQ(notify(textScenario(), "call;dial=100", 40), std::vector<int>{200});
	const std::string uri = "sip:100@127.0.0.1:" + std::to_string(sipPort_);
	EXPECT_TRUE(waitUntil([&] { return testsupport::readFile(log).find("INVITE ruri=" + uri) != std::string::npos; },
			      30s))
		<< testsupport::readFile(log) << out();
	EXPECT_EQ(server.wait(kBound), 0) << testsupport::readFile(log);
	EXPECT_TRUE(waitUntil([&] { return out().find("Deferred resume after hangup") != std::string::npos; }, 30s))
		<< out();
	EXPECT_TRUE(status_.seen("\"INTERCOM\"", "\"IN_PROGRESS\"")) << status_.all();
}

// Each level of the call switch on station port 1 dials its number; an
// Emergency request is said so in the log.
TEST_F(ZRCalls, CallSwitchLevelsDialTheirNumbers)
{
	ChildProcess server = stationServer(1000, 3);
	const std::string log = stationLog();
	// Normal, Urgent, Emergency: the call request frame's level byte.
	const std::vector<std::string> numbers = {"0", "*00", "*0"};
	for (size_t level = 0; level < numbers.size(); ++level) {
		SCOPED_TRACE(numbers[level]);
		press(level);
		const std::string uri = "sip:" + numbers[level] + "@127.0.0.1:" + std::to_string(sipPort_);
		EXPECT_TRUE(waitUntil([&] { return testsupport::readFile(log).find("ended " + uri) != std::string::npos; },
				      30s))
			<< testsupport::readFile(log) << out();
		EXPECT_TRUE(waitUntil([&] { return count(out(), "Finishing call with priority") > level; }, 30s)) << out();
	}
	EXPECT_EQ(server.wait(30s), 0) << testsupport::readFile(log);
	EXPECT_NE(out().find("**EMERGENCY CALL Detected"), std::string::npos) << out();
}

// While the station's emergency call runs, an intercom call from the
// server is refused busy.
TEST_F(ZRCalls, IntercomIsBusyDuringAnEmergencyStationCall)
{
	ChildProcess server = stationServer(20000, 1);
	press(2);
	ASSERT_TRUE(waitUntil([&] { return out().find("Call State: CONFIRMED") != std::string::npos; }, 30s))
		<< testsupport::readFile(stationLog()) << out();
	EXPECT_EQ(call("intercom_busy_uac.xml", ""), 0) << out();
	EXPECT_NE(out().find("Emergency Intecom in progress - ignoring this call"), std::string::npos);
	server.stop();
}

// The end of a call the unit refused does not end the station's emergency
// call: later calls are refused as well, and no end is reported while the
// emergency call goes on.
TEST_F(ZRCalls, EmergencyStationCallOutlastsTheCallsItRefuses)
{
	ChildProcess server = stationServer(20000, 1);
	press(2);
	ASSERT_TRUE(waitUntil([&] { return out().find("Call State: CONFIRMED") != std::string::npos; }, 30s))
		<< testsupport::readFile(stationLog()) << out();
	for (int n = 1; n <= 2; ++n) {
		SCOPED_TRACE(n);
		EXPECT_EQ(call("intercom_busy_uac.xml", ""), 0) << out();
		ASSERT_TRUE(waitUntil([&] { return count(out(), "is not the current call - ignored") >= size_t(n); }, 30s))
			<< out();
	}
	EXPECT_EQ(count(out(), "Emergency Intecom in progress - ignoring this call"), 2u) << out();
	EXPECT_FALSE(status_.seen("\"INTERCOM\"", "\"TERMINATED\"")) << status_.all();
	EXPECT_EQ(count(out(), "Finishing call with priority"), 0u) << out();
	server.stop();
}

// A monitoring station's call is heard but not shown: station port 1's
// call switch is told when an ordinary call from the server connects,
// never when a station-monitor call does.
TEST_F(ZRCalls, StationMonitorCallIsNotShownOnTheCallSwitch)
{
	// The unit's call responses to station port 1.
	ChildProcess sniffer({CANTOOL_BINARY, "dump", "can0", "02010100:03FFFFFF"}, {"KORVANE_CAN=host"});
	ASSERT_TRUE(waitUntil([&] { return sniffer.out().find("ready\n") != std::string::npos; }, 30s)) << sniffer.err();
	runRegistered("kr-zr12p", "PORT_TYPE = Digital-Call-Switch-With-Speaker\n");
	ASSERT_TRUE(waitUntil([&] { return out().find("CAN: Registering port number: 1") != std::string::npos; }, 30s))
		<< out();
	// Call state 3 (connected) in bits 3-4 of the response's first byte.
	const auto connected = [&] {
		size_t n = 0;
		std::istringstream lines(sniffer.out());
		for (std::string line; std::getline(lines, line);) {
			const size_t data = line.find("]  ");
			if (data != std::string::npos && ((std::stoul(line.substr(data + 3, 2), nullptr, 16) >> 3) & 3) == 3)
				++n;
		}
		return n;
	};

	EXPECT_EQ(call(std::string(ZR_SCENARIO_DIR) + "/station_monitor_uac.xml", ""), 0) << out();
	ASSERT_TRUE(waitUntil([&] { return status_.seen("\"INTERCOM\"", "\"TERMINATED\""); }, 30s)) << out();
	EXPECT_EQ(connected(), 0u) << sniffer.out();

	EXPECT_EQ(call("intercom_answered_uac.xml", "Alert-Info: intercom"), 0) << out();
	EXPECT_TRUE(waitUntil([&] { return connected() > 0; }, 30s)) << sniffer.out() << out();
	sniffer.stop();
}

// An Emergency request while the Normal call still rings: that call is
// dropped first and the emergency number dialled.
TEST_F(ZRCalls, EmergencyRequestDuringANormalCallRedials)
{
	ChildProcess server = stationServer(1000, 2, "escalation_uas.xml");
	const auto saw = [&](const std::string& what) {
		return testsupport::readFile(stationLog()).find(what) != std::string::npos;
	};
	const std::string normal = "sip:0@127.0.0.1:" + std::to_string(sipPort_);
	const std::string emergency = "sip:*0@127.0.0.1:" + std::to_string(sipPort_);
	press(0);
	ASSERT_TRUE(waitUntil([&] { return saw("INVITE ruri=" + normal); }, 30s)) << out();
	press(2);
	ASSERT_TRUE(waitUntil([&] { return saw("INVITE ruri=" + emergency); }, 30s))
		<< testsupport::readFile(stationLog()) << out();
	EXPECT_TRUE(waitUntil([&] { return saw("CANCEL " + normal); }, 30s)) << testsupport::readFile(stationLog());
	EXPECT_NE(out().find("Call escalation detected....hanging up normal call"), std::string::npos) << out();
	server.stop();
}

}  // namespace
