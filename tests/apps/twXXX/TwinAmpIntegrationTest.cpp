// The appliance program as a two- or four-channel amplifier on a test root:
// mode switches and the simulated chip as files, sipp as registrar of its
// two or four accounts.
#include <fcntl.h>

#include "TwinAmpFixture.h"
#include "zeltadsp/AmpAddressTables.h"

using namespace twinamptest;
using testsupport::ChildProcess;
using testsupport::waitUntil;

namespace {

TEST_F(TwinAmp, TwoChannelUnitRegistersBothAccountsAndRunsWithOutputsDefaultAndMuted)
{
	gpio(45, "1");
	runRegistered("KR-TW100", 2, "PORT_TYPE_1 = Paging-Audio Amp\nPORT_TYPE_2 = Paging-Audio Amp\n");
	const std::string o = out();
	EXPECT_NE(o.find("Opening amplifier mode file descriptor:  /sys/class/gpio/gpio45/value"), std::string::npos);
	EXPECT_NE(o.find("Number of Channels:    2"), std::string::npos) << o;
	EXPECT_NE(o.find("Setting Router Output 1 to Default"), std::string::npos) << o;
	EXPECT_NE(o.find("Setting Router Output 2 to Default"), std::string::npos) << o;
	EXPECT_NE(o.find("Routing from channel 2 to output port 2"), std::string::npos) << o;
	EXPECT_NE(o.find("KR-TW100 RUNNING"), std::string::npos) << o;
	expectDefaultRoutes(2);
}

TEST_F(TwinAmp, BridgedTwoChannelUnitRunsOneChannel)
{
	gpio(45, "0");
	runRegistered("KR-TW250-G2", 2, "PORT_TYPE_1 = Paging-Audio Amp\n");
	EXPECT_NE(out().find("Number of Channels:    1"), std::string::npos) << out();
}

TEST_F(TwinAmp, FourChannelUnitRegistersFourAccountsAndLogsItsMode)
{
	gpio(45, "0");
	gpio(23, "1");
	runRegistered("KR-QD250", 4, "PORT_TYPE_1 = Paging-Audio Amp\nPORT_TYPE_3 = Paging-Audio Amp\n");
	const std::string o = out();
	EXPECT_NE(o.find("Amplifier mode is set to ACD"), std::string::npos) << o;
	EXPECT_NE(o.find("Number of channels: 3"), std::string::npos) << o;
	EXPECT_NE(o.find("Setting Router Output 4 to Default"), std::string::npos) << o;
	EXPECT_NE(o.find("KR-QD250 RUNNING"), std::string::npos) << o;
	expectDefaultRoutes(4);
}

// Each mode of the four-channel unit's two switches.
TEST_F(TwinAmp, FourChannelModesFollowBothSwitches)
{
	struct Case {
		const char* ab;
		const char* cd;
		const char* text;
		const char* channels;
	};
	for (const Case& c : {Case{"1", "1", "Amplifier mode is set to ABCD", "4"},
			      Case{"1", "0", "Amplifier mode is set to ABC", "3"},
			      Case{"0", "1", "Amplifier mode is set to ACD", "3"},
			      Case{"x", "0", "Amplifier mode is set to AC", "2"}}) {
		gpio(45, c.ab);
		gpio(23, c.cd);
		// No configuration: the unit stays in its configuration step.
		root_.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\n");
		ChildProcess app({APPLIANCE_BINARY, "device_id=KR-QD100-G2"}, {}, ChildProcess::Streams::OneStream);
		const std::string want = std::string(c.text) + "\n";
		EXPECT_TRUE(waitUntil([&] { return app.out().find(want) != std::string::npos; }, kBound))
			<< app.out();
		EXPECT_NE(app.out().find("Number of Channels:    " + std::string(c.channels)), std::string::npos)
			<< app.out();
		app.stop();
	}
}

// Without any port type the unit keeps trying its configuration and never
// registers.
TEST_F(TwinAmp, NoPortTypeKeepsTheUnitInItsConfigurationStep)
{
	gpio(45, "1");
	sipPort_ = testsupport::freePort(true);
	serverConfig(2, "");
	start("KR-TW050");
	EXPECT_TRUE(waitUntil([&] { return occurrences(out(), "Checking for Sound Masking port 2") >= 2; }, kBound)) << out();
	EXPECT_EQ(out().find("RUNNING"), std::string::npos);
	EXPECT_NE(out().find("Key PORT_TYPE_1 not found, using PORT_TYPE_SPEAKER_ONLY as default"), std::string::npos);
}

// A missing mode switch ends the unit with one ERROR line naming it.
TEST_F(TwinAmp, MissingModeSwitchEndsTheUnitWithOneErrorLine)
{
	struct Case {
		const char* type;
		int present;  // the other line, which is there
		const char* missing;
	};
	for (const Case& c : {Case{"KR-TW100", 0, "/sys/class/gpio/gpio45/value"},
			      Case{"KR-QD050", 0, "/sys/class/gpio/gpio45/value"},
			      Case{"KR-QD050-G2", 45, "/sys/class/gpio/gpio23/value"}}) {
		std::remove(root_.path("/sys/class/gpio/gpio45/value").c_str());
		std::remove(root_.path("/sys/class/gpio/gpio23/value").c_str());
		if (c.present)
			gpio(c.present, "1");
		ChildProcess app({APPLIANCE_BINARY, std::string("device_id=") + c.type}, {}, ChildProcess::Streams::OneStream);
		EXPECT_EQ(app.wait(kBound), 1) << app.out();
		const std::string all = app.out();
		EXPECT_EQ(occurrences(all, "ERROR"), 1u) << all;
		EXPECT_NE(all.find(std::string("Error accessing amplifier mode switch via ") + c.missing +
					   " No such file or directory"),
			  std::string::npos)
			<< all;
	}
}

// Masking commands arrive through the port's FIFO, one per line: enable
// puts the strip on the masking noise; an emergency page pauses it and its
// end resumes it with the fast ramp; pause and adjust in one write are two
// commands; disable returns the strip to the amplifier.
TEST_F(TwinAmp, MaskingPortFollowsItsFifoAndGivesWayToAnEmergencyPage)
{
	if (access("/usr/bin/ffmpeg", X_OK) != 0)
		GTEST_SKIP() << "ffmpeg is not installed";
	gpio(45, "1");
	runRegistered("KR-TW100-G2", 2,
		      "PORT_TYPE_1 = Sound-Masking\nSOUND_MASKING_OUTPUT_GAIN_1 = -20\n"
		      "SOUND_MASKING_SPECTRUM_TEMPLATE_1 = none\n");
	ASSERT_TRUE(app_.running()) << out();
	EXPECT_EQ(stripMode(1), 1);
	const auto command = [&](const std::string& text) {
		const int fd = open(root_.path("/usr/local/bin/extSMChannel_1").c_str(), O_WRONLY | O_NONBLOCK);
		ASSERT_GE(fd, 0) << out();
		ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
		close(fd);
	};
	const auto logged = [&](const std::string& line) {
		return waitUntil([&] { return out().find(line) != std::string::npos; }, kBound);
	};

	command("enable-sm\n");
	ASSERT_TRUE(logged(" Setting pink noise route with cut -20")) << out();
	EXPECT_TRUE(waitUntil([] { return stripMode(1) == 3; }, kBound));

	ChildProcess allCall = pagepeers::ffmpegPage("239.31.0.1", 5300, 600, 2.0);
	ASSERT_TRUE(logged("Pause sound masking, port 1")) << out();
	EXPECT_TRUE(waitUntil([] { return stripMode(1) == 1; }, kBound));
	EXPECT_EQ(allCall.wait(kBound), 0);
	ASSERT_TRUE(logged("Port 1: Resuming sound masking with cut -20")) << out();
	EXPECT_TRUE(waitUntil([] { return stripMode(1) == 3; }, kBound));

	// Counted, not searched from a mark: the output and error streams of
	// the unit grow apart.
	const auto seen = [&](const std::string& line, size_t times) {
		return waitUntil([&] { return occurrences(out(), line) >= times; }, kBound);
	};
	command("adjust-volume -30\npause\n");
	ASSERT_TRUE(seen("Pause sound masking, port 1", 2)) << out();
	EXPECT_EQ(occurrences(out(), "Adjust volume to -30"), 1u) << out();
	EXPECT_TRUE(waitUntil([] { return stripMode(1) == 1; }, kBound));

	command("resume\n");
	EXPECT_TRUE(waitUntil([] { return stripMode(1) == 3; }, kBound)) << out();
	command("disable-sm\n");
	EXPECT_TRUE(waitUntil([] { return stripMode(1) == 1; }, kBound)) << out();

	// A write into the configuration FIFO reads the masking settings again
	// a few seconds later, once; the unit runs on with them.
	std::string config = testsupport::readFile(root_.path("/etc/korvane/SIP.config"));
	config.replace(config.find("GAIN_1 = -20"), 12, "GAIN_1 = -25");
	root_.write("/etc/korvane/SIP.config", config);
	const int fd = open(root_.path("/usr/local/bin/extSMChannel_uc").c_str(), O_WRONLY | O_NONBLOCK);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, "reload\n", 7), 7);
	close(fd);
	ASSERT_TRUE(logged("SOUND_MASKING_OUTPUT_GAIN: -25")) << out();
	command("enable-sm\n");
	EXPECT_TRUE(logged(" Setting pink noise route with cut -25")) << out();
	EXPECT_EQ(occurrences(out(), "Cur FW Ver:"), 1u) << out();
	EXPECT_TRUE(app_.running());
}

}  // namespace

namespace {

// A masking unit: a SIGHUP with the configuration button's file present
// removes it and ends the unit for a restart; without the file it only
// clears the request, and the unit runs on.
TEST_F(TwinAmp, MaskingFourChannelUnitRestartsOnTheButtonsSighup)
{
	gpio(45, "1");
	gpio(23, "1");
	runRegistered("KR-QD050", 4, "PORT_TYPE_2 = Sound-Masking\n");
	ASSERT_TRUE(app_.running());

	kill(app_.pid(), SIGHUP);
	ASSERT_TRUE(waitUntil(
		[&] { return out().find("Configuration change in masking mode: no restart") != std::string::npos; },
		kBound))
		<< out();
	EXPECT_EQ(out().find("-- No restart needed"), std::string::npos) << out();
	EXPECT_TRUE(app_.running());

	root_.write("/etc/korvane/config_update_button_press", "");
	kill(app_.pid(), SIGHUP);
	EXPECT_EQ(app_.wait(kBound), 1) << out();
	EXPECT_NE(access(root_.path("/etc/korvane/config_update_button_press").c_str(), F_OK), 0);
}

}  // namespace

namespace {

// A configuration change that needs no restart is applied in place: the
// unit runs on without exiting.
TEST_F(TwinAmp, ChangeWithoutRestartKeepsThePagingUnitRunning)
{
	gpio(45, "1");
	runRegistered("KR-TW250", 2, "PORT_TYPE_1 = Paging-Audio Amp\n");
	kill(app_.pid(), SIGHUP);
	ASSERT_TRUE(waitUntil([&] { return out().find("-- No restart needed") != std::string::npos; }, kBound)) << out();
	EXPECT_TRUE(app_.running());
}

// Standalone without SIP: no registration, straight to RUNNING, with the
// line-input priority of its file.
TEST_F(TwinAmp, StandaloneUnitWithoutSipRunsAndReadsLineInputPriority)
{
	gpio(45, "1");
	gpio(23, "0");
	root_.write("/etc/korvane/standalone.config",
		    "SIP_ENABLED = 0\nLINE_IN_PRIORITY = 1\nPORT_TYPE_1 = Paging-Audio Amp\n"
		    "MULTICAST_E_ALL_CALL = 239.31.0.1:5300[0]\nMULTICAST_LIST_1 = 239.31.1.1:5310[G722]{1}<-10>\n");
	root_.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\n");
	start("KR-QD100");
	ASSERT_TRUE(waitUntil([&] { return serviceManager_->ready(); }, kBound)) << out();
	EXPECT_NE(out().find("Line-Input priority over network: 1"), std::string::npos) << out();
	EXPECT_NE(out().find("SIP is disabled.....skipping registration"), std::string::npos) << out();
	EXPECT_NE(out().find("Amplifier mode is set to ABC\n"), std::string::npos) << out();
}

}  // namespace

namespace {

// A G.722 page for port 1 takes output 1 through a free channel: the
// output switches to the network mix with the channel's cross point at
// 0 dB; its end hands the output back to its line input.
TEST_F(TwinAmp, PageForPortOneTakesOutputOneUntilItEnds)
{
	if (access("/usr/bin/ffmpeg", X_OK) != 0)
		GTEST_SKIP() << "ffmpeg is not installed";
	gpio(45, "1");
	runRegistered("KR-TW100", 2, "PORT_TYPE_1 = Paging-Audio Amp\nPORT_TYPE_2 = Paging-Audio Amp\n");
	ASSERT_TRUE(app_.running()) << out();

	ChildProcess page = pagepeers::ffmpegPage("239.31.1.1", 5310, 1000, 4.0);
	ASSERT_TRUE(waitUntil([&] { return status_.seen("\"PAGE\"", "\"IN_PROGRESS\""); }, 20s))
		<< out() << status_.all();
	{
		zeltadsp::SimulatedDspImage chip;
		EXPECT_EQ(position(chip, kG1Switch[0]), 1);
		EXPECT_TRUE(routed(chip, 1, 1));
		EXPECT_EQ(position(chip, kG1Switch[1]), 0);
	}
	EXPECT_TRUE(waitUntil([&] { return sink_.tone() == 1000; }, 20s)) << sink_.tone();
	EXPECT_TRUE(waitUntil([&] { return out().find("Setting Router Output 1 to Network") != std::string::npos; }, 20s))
		<< out();
	EXPECT_EQ(page.wait(kBound), 0);
	ASSERT_TRUE(waitUntil([&] { return status_.seen("\"PAGE\"", "\"TERMINATED\""); }, kBound)) << out();
	ASSERT_TRUE(waitUntil([&] { return out().find("Setting Router Output 1 to Default", out().find("to Network")) !=
					   std::string::npos; },
			      kBound))
		<< out();
	zeltadsp::SimulatedDspImage chip;
	EXPECT_EQ(position(chip, kG1Switch[0]), 0);
}

}  // namespace

namespace {

// An emergency all-call during a zone page takes the idle channel and
// both outputs, output 1 included: output 1 is fed by the all-call's
// channel only.
TEST_F(TwinAmp, EmergencyAllCallTakesTheOutputOfALessUrgentPage)
{
	if (access("/usr/bin/ffmpeg", X_OK) != 0)
		GTEST_SKIP() << "ffmpeg is not installed";
	gpio(45, "1");
	runRegistered("KR-TW100", 2, "PORT_TYPE_1 = Paging-Audio Amp\nPORT_TYPE_2 = Paging-Audio Amp\n");
	ChildProcess zone = pagepeers::ffmpegPage("239.31.1.1", 5310, 1000, 8.0);
	ASSERT_TRUE(waitUntil([&] { return status_.seen("\"PAGE\"", "\"IN_PROGRESS\""); }, 20s)) << out();
	ChildProcess allCall = pagepeers::ffmpegPage("239.31.0.1", 5300, 600, 3.0);
	ASSERT_TRUE(waitUntil([&] { return out().find("Emergency All-Call") != std::string::npos; }, 20s)) << out();
	ASSERT_TRUE(waitUntil([&] { return out().find("Setting Router Output 2 to Network") != std::string::npos; }, 20s))
		<< out();
	zeltadsp::SimulatedDspImage chip;
	EXPECT_TRUE(routed(chip, 2, 1));
	EXPECT_FALSE(routed(chip, 1, 1));
	EXPECT_TRUE(routed(chip, 2, 2));
	EXPECT_EQ(position(chip, kG1Switch[0]), 1);
	EXPECT_EQ(position(chip, kG1Switch[1]), 1);
	allCall.wait(kBound);
	zone.wait(kBound);
}

}  // namespace

namespace {

// A sound card that refuses the page: the channel tries again about once a
// second, not at every packet, and the page is heard once the card is back.
TEST_F(TwinAmp, ASoundCardThatRefusesThePageIsRetriedEverySecondUntilItIsBack)
{
	if (access("/usr/bin/ffmpeg", X_OK) != 0)
		GTEST_SKIP() << "ffmpeg is not installed";
	gpio(45, "1");
	soundFault_ = root_.dir() + "/sound.fault";
	root_.write("/sound.fault", "");
	runRegistered("KR-TW100", 2, "PORT_TYPE_1 = Paging-Audio Amp\nPORT_TYPE_2 = Paging-Audio Amp\n");
	ChildProcess page = pagepeers::ffmpegPage("239.31.1.1", 5310, 1000, 12.0);
	const std::string failed = "Failed to create sound port";
	ASSERT_TRUE(waitUntil([&] { return occurrences(out(), failed) >= 1; }, 20s)) << out();
	const auto first = std::chrono::steady_clock::now();
	ASSERT_TRUE(waitUntil([&] { return occurrences(out(), failed) >= 3; }, 20s)) << out();
	// Packets come every 20 ms: three tries spaced by the retry take two
	// seconds, three at every packet well under one. The margin absorbs a
	// first try this poll saw late on a busy machine.
	EXPECT_GE(std::chrono::steady_clock::now() - first, 1500ms) << out();
	ASSERT_EQ(std::remove(soundFault_.c_str()), 0);
	EXPECT_TRUE(waitUntil([&] { return sink_.tone() == 1000; }, 20s)) << sink_.tone() << out();
	page.wait(kBound);
}

}  // namespace
