// Masking amplifiers: the server's commands over MQTT and the unit's own
// announcement on the broker, commands through the port FIFOs of every
// output, the start-up restore and a configuration signal during start-up;
// each seen where it shows: the chip, the broker, the unit's run.
#include <fcntl.h>
#include <sstream>

#include "MaskingTestSupport.h"
#include "MQTTManagerCore.h"
#include "TwinAmpFixture.h"
#include "support/MosquittoBroker.h"

using namespace twinamptest;
using testsupport::waitUntil;

namespace {

void fifoWrite(const testsupport::TempRoot& root, unsigned port, const std::string& text)
{
	const int fd = open(root.path("/usr/local/bin/extSMChannel_" + std::to_string(port)).c_str(),
			    O_WRONLY | O_NONBLOCK | O_CLOEXEC);
	ASSERT_GE(fd, 0) << "FIFO of port " << port;
	ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
	close(fd);
}

// The unit announces its address to the server once its broker connection
// is up, and again after the connection was lost. A start-ramp for port 1
// from the server writes the ramp file, starts the ramp script and tells
// the server what is left; an upper-case MAC, shell text after the port and
// a port the unit lacks change nothing.
TEST_F(TwinAmp, MaskingUnitMeetsTheServerOverMqtt)
{
	testsupport::MosquittoBroker broker{root_.dir() + "/broker", MQTTManagerCore::kPort};
	ASSERT_TRUE(broker.prepareAppliance(root_, "amp-broker-pw", "02:00:5e:10:20:33"));
	maskingtest::MaskingRoot tools{root_};
	ASSERT_TRUE(broker.start()) << broker.log();
	auto server = broker.subscriber("sm_server", {"-C", "1", "-W", "90"});
	auto addresses = broker.subscriber("ip-address", {"-C", "2", "-W", "120"});
	ASSERT_TRUE(waitUntil([&] { return broker.log().find(" 1 ip-address") != std::string::npos; }, kBound));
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

	ASSERT_TRUE(broker.cutClientOf("korvane")) << broker.log();
	EXPECT_EQ(addresses->wait(kBound), 0) << out() << broker.log();
	std::istringstream lines(addresses->out());
	std::string line;
	unsigned seen = 0;
	for (; std::getline(lines, line); ++seen)
		EXPECT_EQ(line.rfind("02:00:5e:10:20:33 ip-address ", 0), 0u) << line;
	EXPECT_EQ(seen, 2u) << addresses->out();
	EXPECT_EQ(out().find("Failed to publish topic='ip-address'"), std::string::npos) << out();
	EXPECT_TRUE(app_.running());
}

// A four-channel unit serves the masking of all four outputs in every
// amplifier mode: a command for an output beyond the mode's channels takes
// effect like any other.
struct ModeCase {
	const char* name;
	const char* switchAB;
	const char* switchCD;
	std::vector<unsigned> ports;  // outputs beyond the mode's channels
};

void PrintTo(const ModeCase& c, std::ostream* os)
{
	*os << c.name;
}

class MaskingModes : public TwinAmp, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(MaskingModes, OutputsBeyondTheModesChannelsTakeMaskingCommands)
{
	const ModeCase& c = GetParam();
	gpio(45, c.switchAB);
	gpio(23, c.switchCD);
	std::string settings;
	for (unsigned p : c.ports)
		settings += "PORT_TYPE_" + std::to_string(p) + " = Sound-Masking\nSOUND_MASKING_OUTPUT_GAIN_" +
			    std::to_string(p) + " = -" + std::to_string(20 + p) + "\n";
	runStandalone("KR-QD050-G2", settings);
	for (unsigned p : c.ports) {
		EXPECT_EQ(stripMode(p), 1) << "output " << p;
		fifoWrite(root_, p, "enable-sm\n");
	}
	for (unsigned p : c.ports) {
		const int gain = -static_cast<int>(20 + p);
		EXPECT_TRUE(waitUntil([&] { return stripMode(p) == 3 && levelIs(p, gain); }, kBound))
			<< "output " << p << "\n"
			<< out();
	}
	EXPECT_EQ(out().find("Invalid port"), std::string::npos) << out();
}

INSTANTIATE_TEST_SUITE_P(TwinAmp, MaskingModes,
			 ::testing::Values(ModeCase{"AC", "0", "0", {3, 4}}, ModeCase{"ACD", "0", "1", {4}},
					   ModeCase{"ABC", "1", "0", {4}}),
			 [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// At start-up a slow ramp or enabled masking comes back only on a masking
// port: a ramp file or an enabled key left on another port (it was a
// masking port once) would play noise that no command stops. Port 1 is the
// masking port and resumes its ramp file: 4 days left of 10 are 5 dB below
// -20 dB.
struct RestoreCase {
	const char* name;
	bool rampFile2;    // port 2 has a ramp file
	const char* sip;   // SIP.config, where start-up reads the enabled keys
};

void PrintTo(const RestoreCase& c, std::ostream* os)
{
	*os << c.name;
}

class MaskingRestore : public TwinAmp, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(MaskingRestore, StartUpRestoresMaskingOnlyOnMaskingPorts)
{
	const RestoreCase& c = GetParam();
	const char* rampFile = "4 10 3 1 127.0.0.1";
	root_.write("/etc/korvane/sm_ramp_1", rampFile);
	if (c.rampFile2)
		root_.write("/etc/korvane/sm_ramp_2", rampFile);
	gpio(45, "1");
	standaloneConfig("PORT_TYPE_1 = Sound-Masking\nSOUND_MASKING_SLOW_RAMP_DAYS_1 = 10\n"
			 "SOUND_MASKING_OUTPUT_GAIN_1 = -20\nSOUND_MASKING_SLOW_RAMP_DAYS_2 = 10\n"
			 "SOUND_MASKING_OUTPUT_GAIN_2 = -20\n");
	root_.write("/etc/korvane/SIP.config", c.sip);
	start("KR-TW100-G2");
	ASSERT_TRUE(waitUntil([&] { return serviceManager_->ready(); }, kBound)) << out();
	EXPECT_TRUE(waitUntil([] { return stripMode(1) == 3 && levelIs(1, -25); }, kBound)) << out();
	EXPECT_EQ(stripMode(2), 1) << out();
	EXPECT_TRUE(levelIs(2, -144)) << out();
}

INSTANTIATE_TEST_SUITE_P(TwinAmp, MaskingRestore,
			 ::testing::Values(RestoreCase{"RampFileOfPort2", true, "ENABLE_LLDP = 0\n"},
					   RestoreCase{"MaskingEnabledOnPort2", false,
						       "ENABLE_LLDP = 0\nSOUND_MASKING_ZONE_ENABLED_2 = 1\n"}),
			 [](const ::testing::TestParamInfo<RestoreCase>& info) { return std::string(info.param.name); });

// A masking unit never restarts for a configuration change, also when the
// signal comes during start-up (here while the four ports are set up), so
// that start-up finds it when it sets up the page streams: the check tool
// that would call for a restart is not run, and start-up goes on to RUNNING.
TEST_F(TwinAmp, MaskingUnitSighupDuringStartUpKeepsStartingUp)
{
	testsupport::FakeTool check = testsupport::FakeTool::install(root_, "/usr/local/bin/check_config", "0\n");
	gpio(45, "1");
	gpio(23, "1");
	standaloneConfig("PORT_TYPE_2 = Sound-Masking\n");
	start("KR-QD050-G2");
	ASSERT_TRUE(waitUntil([&] { return out().find("Initializing sound masking") != std::string::npos; }, kBound))
		<< out();
	kill(app_.pid(), SIGHUP);
	EXPECT_TRUE(waitUntil([&] { return serviceManager_->ready(); }, kBound)) << out();
	EXPECT_NE(out().find("Configuration change in masking mode: no restart"), std::string::npos) << out();
	EXPECT_TRUE(check.calls().empty());
}

}  // namespace
