// "sm_amp" commands from a real mosquitto broker (TLS, password file)
// through the MQTT link into the masking intake, and the "sm_server"
// publication back to a subscriber of the server side.
#include "MQTTManager.h"
#include "MaskingTestSupport.h"
#include "SoundMasking.h"
#include "platform/RecordingCommandRunner.h"
#include "support/MosquittoBroker.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>

using namespace std::chrono_literals;
using testsupport::TempRoot;
using testsupport::waitUntil;
using Args = std::vector<std::string>;

namespace {

const char* kPassword = "broker-test-pw-2";

class MaskingOverMQTT : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(broker.prepareAppliance(root, kPassword, "00:1a:2b:3c:4d:5e"));
		sm.SetOutputs(&outputs);
	}
	void TearDown() override
	{
		link.reset();
		broker.stop();
		if (HasFailure())
			std::printf("--- broker ---\n%s\n", broker.log().c_str());
	}
	bool subscribed(const std::string& topic)
	{
		// The broker logs each subscription as "<client> <qos> <topic>".
		return waitUntil([&] { return broker.log().find(" " + topic + "\n") != std::string::npos; }, 10s);
	}

	TempRoot root;
	maskingtest::MaskingRoot tools{root};
	maskingtest::ForwardingRecorder runner;
	platform::ScopedCommandRunner scoped{runner};
	testsupport::MosquittoBroker broker{root.dir() + "/broker", MQTTManagerCore::kPort};
	maskingtest::RecordingOutputs outputs;
	SoundMasking sm{2};
	std::unique_ptr<MQTTManager> link;
};

}  // namespace

TEST_F(MaskingOverMQTT, StartRampFromTheServer)
{
	ASSERT_TRUE(broker.start());
	auto server = broker.subscriber("sm_server", {"-C", "1", "-W", "30"});
	ASSERT_TRUE(subscribed("sm_server"));
	link = std::make_unique<MQTTManager>("127.0.0.1", nullptr);
	link->with_soundmasking(&sm);
	ASSERT_TRUE(subscribed("sm_amp"));

	// Refused on the way: upper-case MAC (by the link), shell text after
	// the port, a port the unit does not have, shell text as the zone.
	ASSERT_TRUE(broker.publish("sm_amp", "00:1A:2B:3C:4D:5E 1 start-ramp 3 7"));
	ASSERT_TRUE(broker.publish("sm_amp", "001a2b3c4d5e 1;id start-ramp 3 7"));
	ASSERT_TRUE(broker.publish("sm_amp", "001a2b3c4d5e 5 start-ramp 3 7"));
	ASSERT_TRUE(broker.publish("sm_amp", "001a2b3c4d5e 1 start-ramp $(id) 7"));
	ASSERT_TRUE(broker.publish("sm_amp", "00:1a:2b:3c:4d:5e 1 start-ramp 3 7"));

	// The test is the run loop here. Messages arrive in order: once the
	// last one is carried out, the others were seen before it.
	ASSERT_TRUE(waitUntil([&] {
		sm.RunQueuedCommands();
		return !outputs.handed.empty();
	}, 20s));
	ASSERT_EQ(outputs.handed.size(), 1u);
	EXPECT_EQ(outputs.handed[0].command, "start-ramp");
	EXPECT_EQ(outputs.handed[0].port, 1u);

	EXPECT_EQ(root.read("/etc/korvane/sm_ramp_1"), "7 7 3 1 127.0.0.1");
	EXPECT_EQ(testsupport::readFile(tools.crontab.table), "0 0 * * * /usr/bin/php /usr/local/bin/sm_ramp 1\n");
	ASSERT_TRUE(waitUntil([&] { return !tools.php.calls().empty(); }, 10s));
	EXPECT_EQ(tools.php.calls(), (std::vector<Args>{{root.path("/usr/local/bin/sm_ramp"), "1", "start-ramp"}}));
	EXPECT_EQ(server->wait(20s), 0);
	EXPECT_EQ(server->out(), "127.0.0.1 ramp-left 3 7\n");
	// Exactly one table edit and one script start: the refused ones did nothing.
	EXPECT_EQ(runner.calls().size(), 3u);
}
