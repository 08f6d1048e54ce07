// A masking amplifier and the paging server's broker: the server's masking
// commands over MQTT reach the running unit, which answers on its topic.
#include "MaskingTestSupport.h"
#include "MQTTManagerCore.h"
#include "TwinAmpFixture.h"
#include "support/MosquittoBroker.h"

using namespace twinamptest;
using testsupport::waitUntil;

namespace {

// A start-ramp for port 1 from the server writes the ramp file, starts the
// ramp script and tells the server what is left; an upper-case MAC, shell
// text after the port and a port the unit lacks change nothing.
TEST_F(TwinAmp, MaskingStartRampFromTheServerOverMqtt)
{
	testsupport::MosquittoBroker broker{root_.dir() + "/broker", MQTTManagerCore::kPort};
	ASSERT_TRUE(broker.prepareAppliance(root_, "amp-broker-pw", "02:00:5e:10:20:33"));
	maskingtest::MaskingRoot tools{root_};
	ASSERT_TRUE(broker.start()) << broker.log();
	auto server = broker.subscriber("sm_server", {"-C", "1", "-W", "90"});
	gpio(45, "1");
	runRegistered("KR-TW100-G2", 2, "PORT_TYPE_1 = Sound-Masking\n");
	ASSERT_TRUE(waitUntil([&] { return broker.log().find(" sm_amp\n") != std::string::npos; }, kBound))
		<< out() << broker.log();

	ASSERT_TRUE(broker.publish("sm_amp", "02:00:5E:10:20:33 1 start-ramp 3 7"));
	ASSERT_TRUE(broker.publish("sm_amp", "02005e102033 1;id start-ramp 3 7"));
	ASSERT_TRUE(broker.publish("sm_amp", "02005e102033 5 start-ramp 3 7"));
	ASSERT_TRUE(broker.publish("sm_amp", "02:00:5e:10:20:33 1 start-ramp 3 7"));

	ASSERT_TRUE(waitUntil([&] { return !tools.php.calls().empty(); }, kBound)) << out();
	EXPECT_EQ(root_.read("/etc/korvane/sm_ramp_1"), "7 7 3 1 127.0.0.1");
	EXPECT_EQ(tools.php.calls(), (std::vector<std::vector<std::string>>{
					     {root_.path("/usr/local/bin/sm_ramp"), "1", "start-ramp"}}));
	EXPECT_EQ(server->wait(kBound), 0);
	EXPECT_EQ(server->out(), "127.0.0.1 ramp-left 3 7\n");
	// The run loop carried the accepted command out on the port.
	ASSERT_TRUE(waitUntil([&] { return out().find("Turn on sound masking, port 1") != std::string::npos; }, kBound))
		<< out();
	EXPECT_EQ(root_.read("/etc/korvane/sm_ramp_5"), "");
	EXPECT_TRUE(app_.running());
}

}  // namespace
