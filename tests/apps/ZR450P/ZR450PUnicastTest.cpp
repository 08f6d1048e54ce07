// The two-port amplifier's unicast receive across a new start of the unit
// in process (the lost transport's rebuild of the SIP side), in the test's
// private network on a test root with the simulated chip.
#include <gtest/gtest.h>

#include <string>

#include "ZR450PRoot.h"
#include "KorvaneExit.h"
#include "StatusListener.h"
#include "ZR450P.h"
#include "support/PrivateNetwork.h"

namespace {

class ZR450PUnicast : public ::testing::Test {
protected:
	void SetUp() override
	{
		layOutZR450PRoot(root_, status_.port(), "02:00:5e:10:20:36");
		root_.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\n");
		g_device_type = "kr-zr450p";
	}
	// Standalone, SIP off, receiving unicast on `port`.
	void receiveOn(int port)
	{
		root_.write("/etc/korvane/standalone.config",
			    "SIP_ENABLED = 0\nMULTICAST_E_ALL_CALL = 239.32.0.1:5400[0]\nUNICAST_RECEIVE_ENABLE = yes\n"
			    "UNICAST_RECEIVE_PORT = " + std::to_string(port) + "\n");
	}
	// Steps the unit until it has served a RUNNING pass.
	void runOnePass(ZR450P& unit)
	{
		bool running = false;
		for (int step = 0; step < 40; ++step) {
			const bool wasRunning = unit.GetRunState() == APPLICATION_RUN_STATE_RUNNING;
			ASSERT_TRUE(unit.RunStep());
			if (wasRunning && unit.GetRunState() == APPLICATION_RUN_STATE_RUNNING) {
				running = true;
				break;
			}
		}
		ASSERT_TRUE(running) << "state " << unit.GetRunState();
	}

	FakeSystemRoot root_;
	StatusListener status_;
	ScopedExitHook exitHook_{[](int status) { FAIL() << "unexpected exit " << status; }};
};

// A new start of the unit forgets the receive of the run before: the
// stream on the old port is ended and the new settings' port receives.
TEST_F(ZR450PUnicast, NewStartReceivesOnTheNewSettings)
{
	const int before = testsupport::freePort(true);
	const int after = testsupport::freePort(true);
	ASSERT_NE(before, after);
	receiveOn(before);
	ZR450P* unit = ZR450P::Instance();
	runOnePass(*unit);
	EXPECT_TRUE(testsupport::udpPortTaken(before));

	receiveOn(after);
	KorvaneAppliance::OnTransportState(nullptr, SUA_TP_STATE_DISCONNECTED, nullptr);
	runOnePass(*unit);
	EXPECT_TRUE(testsupport::udpPortTaken(after)) << "no stream on the new settings";
	EXPECT_FALSE(testsupport::udpPortTaken(before)) << "the old stream still runs";

	unit->Restart();
	delete unit;
}

}  // namespace
