// The two-port amplifier's unicast receive across a new start of the unit
// in process (the lost transport's rebuild of the SIP side), in the test's
// private network on a test root with the simulated chip.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ZR450PRoot.h"
#include "KorvaneExit.h"
#include "LogSink.h"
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
	void receiveOn(int port) { receiveOn(std::to_string(port)); }
	void receiveOn(const std::string& port)
	{
		root_.write("/etc/korvane/standalone.config",
			    "SIP_ENABLED = 0\nMULTICAST_E_ALL_CALL = 239.32.0.1:5400[0]\nUNICAST_RECEIVE_ENABLE = yes\n"
			    "UNICAST_RECEIVE_PORT = " + port + "\n");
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

	unit->TearDownSipSide();
	delete unit;
}

// Lines of `text` that hold `what`.
std::vector<std::string> linesWith(const std::string& text, const std::string& what)
{
	std::vector<std::string> found;
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos)
			end = text.size();
		const std::string line = text.substr(start, end - start);
		if (line.find(what) != std::string::npos)
			found.push_back(line);
		start = end + 1;
	}
	return found;
}

// A receive port that is no UDP port is refused with one ERROR line that
// names the setting, and nothing is bound in its place (70000 would wrap to
// 4464, -1 to 65535, 0 and 65536 to a port of the system's choosing); the
// unit runs on without the receive.
TEST_F(ZR450PUnicast, AReceivePortOutsideTheUdpRangeIsRefused)
{
	const int good = testsupport::freePort(true);
	struct Case {
		std::string value;
		int wrapped;  // the port a wrap would bind; 0: none to look at
	} const cases[] = {
		{"0", 0}, {"65536", 0}, {"70000", 70000 - 65536}, {"-1", 65535}, {"abc", 0}, {std::to_string(good), 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE("UNICAST_RECEIVE_PORT = " + c.value);
		const bool valid = c.value == std::to_string(good);
		std::mutex mutex;
		std::string text;
		{
			ScopedLogCapture capture([&](const LogRecord& r) {
				std::lock_guard<std::mutex> lock(mutex);
				text.append(r.text);
			});
			receiveOn(c.value);
			ZR450P* unit = ZR450P::Instance();
			runOnePass(*unit);
			if (valid) {
				EXPECT_TRUE(testsupport::udpPortTaken(good)) << "no stream on a good port";
			}
			if (c.wrapped) {
				EXPECT_FALSE(testsupport::udpPortTaken(c.wrapped)) << "bound the wrapped port";
			}
			unit->TearDownSipSide();
			delete unit;
		}
		std::lock_guard<std::mutex> lock(mutex);
		const std::vector<std::string> errors = linesWith(text, "[ERROR]");
		if (valid) {
			EXPECT_TRUE(errors.empty()) << text;
			continue;
		}
		EXPECT_EQ(errors.size(), 1u) << text;
		if (errors.empty())
			continue;
		EXPECT_NE(errors[0].find("UNICAST_RECEIVE_PORT"), std::string::npos) << errors[0];
		EXPECT_NE(errors[0].find(c.value), std::string::npos) << errors[0];
		EXPECT_TRUE(linesWith(text, "Receive unicast stream").empty()) << "a stream was made\n" << text;
	}
}

}  // namespace
