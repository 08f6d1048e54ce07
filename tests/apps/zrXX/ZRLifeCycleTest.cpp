// The network amplifier's start: registration, its port type and input
// gain, the masked password, and the board and settings it refuses.
#include "ZRFixture.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

using namespace zrtest;

TEST_F(ZRUnit, SpeakerRegistersAndRunsWithTheMicrophoneAtItsSpeakerGain)
{
	runRegistered("kr-zr12p", "PORT_TYPE = Speaker-Only\n");
	const std::string o = out();
	EXPECT_NE(o.find("Startup - Starting kr-zr12p Appliance"), std::string::npos) << o;
	EXPECT_NE(o.find("kr-zr12p RUNNING"), std::string::npos) << o;
	EXPECT_NE(o.find("  Account Password:  ********\n"), std::string::npos) << o;
	EXPECT_NE(o.find("  Talkback Gain:     "), std::string::npos) << o;
	EXPECT_EQ(o.find(kPassword), std::string::npos) << o;
	EXPECT_EQ(testsupport::readFile(root_.path(kPotentiometer)), "5");
	ASSERT_FALSE(modprobe_.calls().empty());
	EXPECT_EQ(modprobe_.calls().front(), (std::vector<std::string>{"snd-aloop"}));
}

// A sensor listens at a higher gain and plays no pages: no multicast
// set-up at all.
TEST_F(ZRUnit, AmbientNoiseSensorSetsItsGainAndSkipsTheMulticastSetUp)
{
	runRegistered("kr-zr12pv", "PORT_TYPE = Ambient-Noise-Sensor\n");
	const std::string o = out();
	EXPECT_EQ(testsupport::readFile(root_.path(kPotentiometer)), "128");
	EXPECT_NE(o.find("kr-zr12pv RUNNING"), std::string::npos) << o;
	EXPECT_EQ(o.find("Multicast Group"), std::string::npos) << o;
	EXPECT_EQ(o.find("Starting multicast"), std::string::npos) << o;
	EXPECT_EQ(o.find(kPassword), std::string::npos) << o;
}

// The configuration step starts the talkback voice switch on the loopback
// capture with the configured threshold and hold time, its relay off; the
// next start of the unit ends the one the last run left behind.
TEST_F(ZRUnit, ConfigurationStepRestartsTheVoiceSwitch)
{
	root_.write("/usr/local/bin/Duplex",
		    "#!/bin/sh\necho \"$$ $@\" >> \"$(dirname \"$0\")/duplex.log\"\nwhile :; do sleep 1; done\n", 0755);
	symlink("/proc", root_.path("/proc").c_str());
	auto listeners = [&] {
		std::vector<std::pair<pid_t, std::string>> out;
		std::istringstream log(testsupport::readFile(root_.path("/usr/local/bin/duplex.log")));
		for (std::string line; std::getline(log, line);)
			out.emplace_back(std::atoi(line.c_str()), line.substr(line.find(' ') + 1));
		return out;
	};
	struct Reaper {
		std::function<std::vector<std::pair<pid_t, std::string>>()> list;
		~Reaper()
		{
			for (const auto& [pid, args] : list())
				if (testsupport::processAlive(pid))
					::kill(pid, SIGKILL);
		}
	} reaper{listeners};
	const std::string talkback = "PORT_TYPE = Speaker-Only\nTALKBACK_THRESHOLD = -33\nTALKBACK_HOLDTIME = 70\n";

	runRegistered("kr-zr12p", talkback);
	ASSERT_TRUE(waitUntil([&] { return listeners().size() == 1; }, kBound)) << out();
	const pid_t first = listeners()[0].first;
	EXPECT_EQ(listeners()[0].second, "-D loop_record_ch1 -G 46 -T -33 -H 70");
	EXPECT_EQ(testsupport::readFile(root_.path("/run/korvane-duplex.pid")), std::to_string(first) + "\n");
	// Written in place, as sysfs takes it.
	EXPECT_EQ(testsupport::readFile(root_.path("/sys/class/gpio/gpio46/value")).substr(0, 1), "1");
	EXPECT_NE(out().find("Starting loopback listener"), std::string::npos) << out();
	app_.stop();
	serviceManager_.reset();

	runRegistered("kr-zr12p", talkback);
	ASSERT_TRUE(waitUntil([&] { return listeners().size() == 2; }, kBound)) << out();
	EXPECT_TRUE(waitUntil([&] { return !testsupport::processAlive(first); }, kBound));
	EXPECT_TRUE(testsupport::processAlive(listeners()[1].first));
}

// The voice switch runs detached from the unit: at a stop as at a
// restarting configuration change, the way out stops it.
TEST_F(ZRUnit, NoVoiceSwitchOutlivesTheUnit)
{
	root_.write("/usr/local/bin/Duplex", "#!/bin/sh\nwhile :; do sleep 1; done\n", 0755);
	symlink("/proc", root_.path("/proc").c_str());
	const auto listener = [&] {
		return static_cast<pid_t>(std::atol(testsupport::readFile(root_.path("/run/korvane-duplex.pid")).c_str()));
	};
	for (const testsupport::OrderlyExit& c : testsupport::kOrderlyExits) {
		SCOPED_TRACE(c.name);
		FakeTool::install(root_, "/usr/local/bin/check_config", c.check);
		runRegistered("kr-zr12p", "PORT_TYPE = Speaker-Only\n");
		ASSERT_TRUE(waitUntil([&] { return listener() > 0 && testsupport::processAlive(listener()); }, kBound))
			<< out();
		const pid_t voiceSwitch = listener();
		::kill(app_.pid(), c.signal);
		const int status = app_.wait(30s);
		const bool ended = waitUntil([&] { return !testsupport::processAlive(voiceSwitch); }, 10s);
		if (!ended)
			::kill(voiceSwitch, SIGKILL);
		EXPECT_EQ(status, c.status) << out();
		EXPECT_TRUE(ended) << "the voice switch outlived the unit";
		serviceManager_.reset();
	}
}

// Garbage in the settings file: unknown types, volumes and power fall back
// to their defaults and the unit runs; a multicast line that names no group
// is one ERROR line naming the file, and the unit waits for a better one.
TEST_F(ZRUnit, GarbageStandaloneSettingsEndCleanly)
{
	const std::string garbage =
		"SIP_ENABLED = 0\nPORT_TYPE = \"; rm -rf /\nPTT_TYPE = \x01\x02zone\nPTT_ZONES = $(reboot)\n"
		"OUTPUT_POWER = 99999999999999999999\nINTERCOM_VOLUME = -x\nTALKBACK_THRESHOLD = ''\n"
		"DIAL_EXTENSION = 12;34\nMULTICAST_E_ALL_CALL = 239.32.0.1:5400[0]\n";
	root_.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\nPTT_TYPE = garbage\n");

	root_.write("/etc/korvane/standalone.config", garbage);
	start("kr-zr12p");
	ASSERT_TRUE(waitUntil([&] { return serviceManager_->ready(); }, kBound)) << out();
	EXPECT_NE(out().find("SIP is disabled.....skipping registration"), std::string::npos) << out();
	EXPECT_NE(out().find("  Port Type:         \"; rm -rf /"), std::string::npos) << out();
	EXPECT_EQ(testsupport::readFile(root_.path(kPotentiometer)), "5");
	EXPECT_EQ(count(out(), "[ERROR]"), 0u) << out();
	app_.stop();
	serviceManager_.reset();

	root_.write("/etc/korvane/standalone.config",
		    "SIP_ENABLED = 0\nMULTICAST_E_ALL_CALL = 239.32.0.1:notaport[zz]{\n");
	start("kr-zr12p");
	ASSERT_TRUE(waitUntil([&] { return count(out(), "[ERROR]") > 0; }, kBound)) << out();
	EXPECT_NE(out().find("[ERROR] Configuration /etc/korvane/standalone.config defines no multicast group"),
		  std::string::npos)
		<< out();
	EXPECT_TRUE(app_.running());
	EXPECT_EQ(count(out(), "[ERROR]"), 1u) << out();
}

// A missing board file ends the unit with one ERROR line naming it.
TEST_F(ZRUnit, MissingBoardFileEndsTheUnitWithOneErrorLine)
{
	struct Case {
		const char* file;
		const char* text;
	};
	for (const Case& c : {Case{"/sys/class/gpio/gpio26/value", "Error accessing noise relay via /sys/class/gpio/gpio26/value No such file or directory"},
			      Case{kPotentiometer, "Error accessing input gain potentiometer via "}}) {
		SCOPED_TRACE(c.file);
		root_.write("/sys/class/gpio/gpio26/value", "0\n");
		root_.write(kPotentiometer, "");
		std::remove(root_.path(c.file).c_str());
		root_.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\nPORT_TYPE = Speaker-Only\n");
		ChildProcess app({APPLIANCE_BINARY, "device_id=kr-zr12p"}, {}, ChildProcess::Streams::OneStream);
		EXPECT_EQ(app.wait(kBound), 1) << app.out();
		const std::string all = app.out();
		EXPECT_EQ(count(all, "[ERROR]"), 1u) << all;
		EXPECT_NE(all.find(c.text), std::string::npos) << all;
	}
}

}  // namespace
