// The bus manager against simulated peripherals: cantool processes on the
// host bus send discovery and call requests and listen for the manager's
// answers and beacons.
#include "CanFactory.h"
#include "ManagerTestBus.h"
#include "support/PrivateNetwork.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::waitUntil;

namespace {

constexpr auto kBound = 30s;

class BusManager : public testing::Test {
protected:
	// What the appliance sends that matches `filter` (id:mask).
	ChildProcess sniffer(int count, const std::string& filter)
	{
		ChildProcess p({CANTOOL_BINARY, "dump", "can0", "-n", std::to_string(count), filter});
		EXPECT_TRUE(waitUntil([&] { return p.out().find("ready\n") != std::string::npos; }, kBound)) << p.err();
		return p;
	}
	void peripheral(const std::vector<std::string>& frames)
	{
		std::vector<std::string> argv = {CANTOOL_BINARY, "send", "can0"};
		argv.insert(argv.end(), frames.begin(), frames.end());
		ChildProcess sender(argv);
		EXPECT_EQ(sender.wait(kBound), 0) << sender.err();
	}
	// Batches until `done` holds for the events seen so far.
	template <class Done>
	CanFactory::EventList pump(CanFactory& m, Done done)
	{
		CanFactory::EventList all;
		const auto end = std::chrono::steady_clock::now() + kBound;
		while (!done(all) && std::chrono::steady_clock::now() < end)
			for (EventInfo& e : m.Process(1000))
				all.push_back(e);
		return all;
	}
	static void acceptsCalls(KorvanePort& port)
	{
		port_cos_t cos;
		cos.day = {true, true, true};
		port.SetCoS(cos);
	}

	managertest::HostBus bus;
	managertest::LogCapture log;
};

TEST_F(BusManager, DiscoveredSwitchOnARegisteredPortRaisesOneCallAndIsAnswered)
{
	CanFactory m;
	peripheral({"01034C7E#14074D524CD20402"});
	CanFactory::EventList found = pump(m, [](const auto& all) { return !all.empty(); });
	ASSERT_EQ(found.size(), 1u);
	ASSERT_EQ(found[0].tEvent, EventInfo::EVENT_DCS_DISCOVERED);
	ASSERT_NE(found[0].dcs(), nullptr);

	KorvanePort& port = m[5];
	acceptsCalls(port);
	port.AddSwitch(*found[0].dcs(), false);
	port.SetRegistered(true);
	m.RegistrationChange(6, true);  // in the mask, but no such port
	m.kickOffNonExclusive();

	ChildProcess ears = sniffer(1, "02010500:1FFFFFFF");
	// Our own looped-back reply (req 0), an unknown port, then the request.
	peripheral({"02010005#00", "03010006#00", "03010005#00"});
	CanFactory::EventList calls = pump(m, [](const auto& all) { return !all.empty(); });
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].tEvent, EventInfo::EVENT_PORT_CALL);
	EXPECT_EQ(calls[0].port(), &port);
	EXPECT_TRUE(log.has("CAN: Invalid KORVANE port 6 dropping frame"));
	EXPECT_EQ(ears.wait(kBound), 0);
	EXPECT_NE(ears.out().find("can0  02010500   [1]"), std::string::npos) << ears.out();
}

TEST_F(BusManager, BeaconCarriesTheRegisteredPortsEveryFiveSeconds)
{
	CanFactory m;
	m.RegistrationChange(1, true);
	m.RegistrationChange(64, true);
	ChildProcess ears = sniffer(2, "0001FFFF:1FFFFFFF");
	const auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(ears.wait(kBound), 0) << ears.err();
	const std::string beacon = "can0  0001FFFF   [8]  01 00 00 00 00 00 00 80\n";
	EXPECT_EQ(ears.out(), "ready\n" + beacon + beacon);
	// The second one came a period after the first.
	EXPECT_GE(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(BusManager, NonExclusiveSocketListensToRegisteredPortsOnly)
{
	CanFactory m;
	for (uint8_t n : {3, 5, 7}) {
		acceptsCalls(m[n]);
		m[n].SetRegistered(true);
	}
	m.RegistrationChange(5, false);  // port 5 takes calls but is not listened to
	m.kickOffNonExclusive();
	m.kickOffNonExclusive();

	peripheral({"03010005#00", "03010003#00", "03010007#00"});
	CanFactory::EventList calls = pump(m, [](const auto& all) { return all.size() >= 2; });
	std::vector<int> ports;
	for (const EventInfo& e : calls)
		ports.push_back(e.port()->GetPortNumber());
	EXPECT_EQ(ports, (std::vector<int>{3, 7}));
	EXPECT_TRUE(log.has("CAN: Registering port number: 3"));
	EXPECT_FALSE(log.has("CAN: Registering port number: 5"));
}

}  // namespace
