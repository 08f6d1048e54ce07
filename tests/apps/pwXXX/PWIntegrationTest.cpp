// The appliance program as a power amplifier on a test root: the simulated
// chip as /dev/dsp, sipp as registrar of its two accounts (port 1 line
// output, port 2 speaker output), ffmpeg pages, channel 2's playback
// device as the ALSA file sink.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "AmplifierRoot.h"
#include "FakeSystem.h"
#include "MediaTestSupport.h"
#include "PagePeers.h"
#include "SoundSink.h"
#include "StatusListener.h"
#include "support/PrivateNetwork.h"
#include "zeltadsp/FixedPoint.h"
#include "zeltadsp/SimulatedDspImage.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::waitUntil;

namespace {

constexpr auto kBound = 60s;
constexpr uint32_t kOne = 0x01000000;  // 0 dB, or a switch's chosen position
constexpr uint16_t kLineSwitch = 2206, kSpeakerSwitch = 2199;
// Gain blocks of port 1 (line output) and port 2 (speaker output).
constexpr uint16_t kLineGain = 1080, kSpeakerGain = 1077;

uint32_t dbWord(int dB)
{
	return zeltadsp::toFixed824(zeltadsp::dBToLinear(static_cast<float>(dB)));
}

int position(const zeltadsp::SimulatedDspImage& chip, uint16_t base)
{
	for (int p = 0; p <= 2; ++p)
		if (chip.word(static_cast<uint16_t>(base + p)) == kOne)
			return p;
	return -1;
}

// Channel `c` feeds port `p` (cross points from address 38).
bool routed(const zeltadsp::SimulatedDspImage& chip, unsigned c, unsigned p)
{
	return chip.word(static_cast<uint16_t>(38 + 2 * (p - 1) + (c - 1))) == kOne;
}

// Some tenth of a second of the sink is a `freq` Hz tone.
bool heard(const std::string& file, int freq)
{
	std::ifstream f(file, std::ios::binary);
	std::vector<int16_t> s;
	int16_t v;
	while (f.read(reinterpret_cast<char*>(&v), sizeof v))
		s.push_back(v);
	constexpr size_t kWindow = 1600;
	for (size_t at = 0; at + kWindow <= s.size(); at += kWindow / 2) {
		unsigned crossings = 0, zeros = 0;
		for (size_t i = at + 1; i < at + kWindow; ++i) {
			crossings += (s[i - 1] < 0) != (s[i] < 0);
			zeros += s[i] == 0;
		}
		if (zeros < 20 && std::abs(int(crossings) * 5 - freq) <= freq / 20)
			return true;
	}
	return false;
}

class PowerAmp : public ::testing::Test {
protected:
	void SetUp() override
	{
		layOutAmplifierRoot(root_, status_.port(), "02:00:5e:10:20:44");
		root_.write("/sys/devices/platform/bone_capemgr/slot-0/board-name", "KR-PW200\n");
		// The push-to-talk button, released.
		root_.write("/sys/class/gpio/gpio115/direction", "in\n");
		root_.write("/sys/class/gpio/gpio115/edge", "none\n");
		root_.write("/sys/class/gpio/gpio115/value", "1\n");
	}
	void TearDown() override
	{
		app_.stop();
		serviceManager_.reset();
	}

	// Server mode: accounts 421 (port 1) and 422 (port 2) on sipp's port,
	// an all-call for both ports and a zone page for each.
	void runRegistered(const std::string& extra)
	{
		if (access("/usr/bin/sipp", X_OK) != 0)
			GTEST_SKIP() << "sipp is not installed";
		writeServerConfig(extra);
		const std::string regLog = root_.dir() + "/registrar.log";
		ChildProcess registrar({"/usr/bin/sipp", "-sf", std::string(SCENARIO_DIR) + "/registrar_auth.xml", "-i",
					"127.0.0.1", "-p", std::to_string(sipPort_), "-m", "2", "-key", "secret",
					"pwsecret", "-timeout", "60s", "-trace_logs", "-log_file", regLog, "-nostdin"});
		ASSERT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(sipPort_); }, 10s)) << "sipp did not start";
		start("KR-PW200");
		ASSERT_TRUE(waitUntil([&] { return serviceManager_->ready(); }, kBound)) << out();
		ASSERT_EQ(registrar.wait(kBound), 0) << testsupport::readFile(regLog);
	}

	// The settings of runRegistered, for a registrar on a free port.
	void writeServerConfig(const std::string& extra)
	{
		sipPort_ = testsupport::freePort(true);
		std::string text = "ENABLE_LLDP = 0\nNTP_SERVER_CONFIG = dhcp\nACCOUNT_REG_URI = sip:127.0.0.1:" +
				   std::to_string(sipPort_) + "\n";
		for (unsigned n = 1; n <= 2; ++n) {
			const std::string s = std::to_string(n), ext = std::to_string(420 + n);
			text += "ACCOUNT_ID_" + s + " = sip:" + ext + "@127.0.0.1\nACCOUNT_USERNAME_" + s + " = u" + ext +
				"\nACCOUNT_PASSWORD_" + s + " = pwsecret\n";
		}
		root_.write("/etc/korvane/SIP.config", text + extra +
								"MULTICAST_E_ALL_CALL = 239.32.0.1:5400[0]{1,2}\n"
								"MULTICAST_LIST_1 = 239.32.1.1:5410[-10]{1}\n"
								"MULTICAST_LIST_2 = 239.32.1.2:5420[-12]{2}\n");
	}

	// `alsaConfig`: the sound card; sink_'s when empty.
	void start(const std::string& type, const std::string& alsaConfig = "")
	{
		serviceManager_ = std::make_unique<ServiceManager>(root_.dir() + "/notify");
		ASSERT_TRUE(serviceManager_->bound());
		app_ = ChildProcess({APPLIANCE_BINARY, "device_id=" + type},
				    {"ALSA_CONFIG_PATH=" + (alsaConfig.empty() ? sink_.configPath() : alsaConfig)},
				    ChildProcess::Streams::OneStream);
	}

	std::string out() const { return app_.out(); }

	// Frames (20 ms) of silence in the next second the sink plays.
	unsigned silentFramesInTheNextSecond()
	{
		const long from = sink_.size();
		if (!waitUntil([&] { return sink_.size() >= from + 32000; }, 20s))
			return ~0u;
		return sink_.silentFrames(from, 32000);
	}

	FakeSystemRoot root_;
	StatusListener status_;
	// Channel 2's playback device is the sink; channel 1's plays to nothing.
	SoundSink sink_{root_.dir(), "pcm.korvane0 { type asym playback.pcm \"null\" capture.pcm \"null\" }\n"
				     "pcm.korvane1 { type asym playback.pcm \"sink\" capture.pcm \"null\" }\n"
				     // The microphone of calls and push-to-talk, silent.
				     "pcm.korvane5 { type asym playback.pcm \"null\" capture.pcm \"null\" }\n"};
	std::unique_ptr<ServiceManager> serviceManager_;
	ChildProcess app_;
	int sipPort_ = 0;
};

// Both ports play their local input, nothing is routed, and port 2 takes
// the configured output power.
TEST_F(PowerAmp, ServerUnitRunsWithBothPortsOnTheirInputAndNothingRouted)
{
	runRegistered("OUTPUT_POWER_2 = -3\nLOAD_IMPEDANCE_2 = HIGH\nOUTPUT_POWER_1 = 6\n");
	const std::string o = out();
	EXPECT_NE(o.find("Getting PWXXX Configuration"), std::string::npos) << o;
	EXPECT_NE(o.find(" Line-Out Extension: 421"), std::string::npos) << o;
	EXPECT_NE(o.find(" Speaker Extension: 422"), std::string::npos) << o;
	EXPECT_NE(o.find("Setting output power to -3 dB for channel 2"), std::string::npos) << o;
	EXPECT_EQ(o.find("output power to 6 dB"), std::string::npos) << "port 1 takes no output power: " << o;
	EXPECT_NE(o.find("Reading NTP Configuration Items"), std::string::npos) << o;
	EXPECT_NE(o.find("KR-PW200 RUNNING"), std::string::npos) << o;
	// A fresh chip holds zeros: these words are the unit's.
	zeltadsp::SimulatedDspImage chip;
	EXPECT_EQ(position(chip, kLineSwitch), 0);
	EXPECT_EQ(position(chip, kSpeakerSwitch), 0);
	EXPECT_EQ(chip.word(36), kOne);
	EXPECT_EQ(chip.word(37), kOne);
	for (unsigned c : {1u, 2u})
		for (unsigned p : {1u, 2u})
			EXPECT_FALSE(routed(chip, c, p)) << "channel " << c << " port " << p;
	EXPECT_EQ(chip.word(kSpeakerGain), zeltadsp::toFixed(1.0f, false)) << "the local input at 0 dB";
}

// A zone page for port 2 while channel 1 plays port 1's page takes
// channel 2; port 1 keeps channel 1.
TEST_F(PowerAmp, APortTwoPageDuringAPortOnePageTakesChannelTwo)
{
	if (access("/usr/bin/ffmpeg", X_OK) != 0)
		GTEST_SKIP() << "ffmpeg is not installed";
	runRegistered("");
	ChildProcess first = pagepeers::ffmpegPage("239.32.1.1", 5410, 600, 20.0);
	ASSERT_TRUE(waitUntil([&] { return out().find("Routing from channel 1 to output port 1",
						       out().find("RUNNING")) != std::string::npos; },
			      20s))
		<< out();
	ChildProcess second = pagepeers::ffmpegPage("239.32.1.2", 5420, 1000, 10.0);
	ASSERT_TRUE(waitUntil([&] { return out().find("  2: strm") != std::string::npos; }, 20s)) << out();
	{
		// The ports are switched on the run loop, after the connect.
		zeltadsp::SimulatedDspImage chip;
		EXPECT_TRUE(waitUntil([&] { return routed(chip, 1, 1) && routed(chip, 2, 2); }, 20s)) << out();
		EXPECT_FALSE(routed(chip, 1, 2));
		EXPECT_EQ(position(chip, kLineSwitch), 2);
		EXPECT_EQ(position(chip, kSpeakerSwitch), 2);
	}
	ASSERT_TRUE(waitUntil([&] { return heard(sink_.file(), 1000); }, 20s)) << out();
	// Each sound device plays its page on its own beat, with no silent
	// frame put in between (a packet of the other page must not serve a
	// channel's frame ahead of its audio).
	EXPECT_LT(silentFramesInTheNextSecond(), 10u) << "a busy machine may miss a beat; the fault silenced one in two";
	EXPECT_EQ(second.wait(kBound), 0);
	ASSERT_TRUE(waitUntil([&] { return out().find("MulticastFinished: channel = 2") != std::string::npos; }, kBound))
		<< out();
	// The end is logged before the channel's route goes.
	zeltadsp::SimulatedDspImage chip;
	EXPECT_TRUE(waitUntil([&] { return !routed(chip, 2, 2); }, kBound)) << "channel 2 kept at its page's end";
	EXPECT_TRUE(routed(chip, 1, 1)) << "port 1's page plays on";
	first.wait(kBound);
}

// The server mutes port 2's extension: an all-call then plays on port 1
// only; a repeat of the request is answered and not acted on again.
TEST_F(PowerAmp, AMuteOfPortTwosExtensionLeavesPortOnePlaying)
{
	if (access("/usr/bin/ffmpeg", X_OK) != 0)
		GTEST_SKIP() << "ffmpeg is not installed";
	runRegistered("");
	for (int round = 0; round < 2; ++round) {
		const std::string log = root_.dir() + "/notify" + std::to_string(round) + ".log";
		ChildProcess notify({"/usr/bin/sipp", "-sf", std::string(SCENARIO_DIR) + "/../../HBX/scenarios/notify_uac.xml",
				     "-i", "127.0.0.1", "-p", std::to_string(testsupport::freePort(true)), "-timeout", "30s",
				     "-trace_msg", "-message_file", log, "-nostdin", "-m", "1", "-set", "event", "mute",
				     "-set", "cseq", "70", "-set", "marker", "71", "-set", "user", "422",
				     sipTransportAddress(out())});
		ASSERT_EQ(notify.wait(kBound), 0) << testsupport::readFile(log);
		EXPECT_EQ(occurrences(testsupport::readFile(log), "SIP/2.0 200"), 1u) << "one answer";
	}
	EXPECT_EQ(occurrences(out(), "Muting pages for extension 422 (port 2)"), 1u) << out();

	ChildProcess allCall = pagepeers::ffmpegPage("239.32.0.1", 5400, 800, 4.0);
	ASSERT_TRUE(waitUntil([&] { return out().find("Emergency All-Call") != std::string::npos &&
					   out().find("  1: strm") != std::string::npos; },
			      20s))
		<< out();
	zeltadsp::SimulatedDspImage chip;
	EXPECT_TRUE(waitUntil([&] { return routed(chip, 1, 1) && position(chip, kLineSwitch) == 2; }, 20s)) << out();
	EXPECT_FALSE(routed(chip, 1, 2));
	EXPECT_EQ(position(chip, kSpeakerSwitch), 0) << "port 2 keeps its local input";
	allCall.wait(kBound);
}

// sipp as the server placing an intercom call to `user`; `scenario` of
// this folder's scenarios.
ChildProcess serverCall(const std::string& scenario, const std::string& user, const std::string& log,
			const std::string& target)
{
	return ChildProcess({"/usr/bin/sipp", "-sf", std::string(PW_SCENARIOS) + "/" + scenario, "-i", "127.0.0.1", "-p",
			     std::to_string(testsupport::freePort(true)), "-timeout", "30s", "-trace_msg",
			     "-message_file", log, "-nostdin", "-m", "1", "-set", "alert", "Subject: intercom", "-set",
			     "user", user, target});
}

// A call to port 2's extension takes a free channel to the speaker output
// only and lets it go when the server hangs up; one to an extension no
// account has is refused with 404.
TEST_F(PowerAmp, AnIntercomCallPlaysOnItsAccountsPortUntilItEnds)
{
	runRegistered("");
	const std::string log = root_.dir() + "/call.log";
	ChildProcess call = serverCall("intercom_uac.xml", "422", log, sipTransportAddress(out()));
	ASSERT_TRUE(waitUntil([&] { return out().find("Incoming call on channel 1   Port: 2") != std::string::npos &&
					   out().find("Routing from channel 1 to output port 2") != std::string::npos; },
			      20s))
		<< out();
	{
		zeltadsp::SimulatedDspImage chip;
		EXPECT_TRUE(routed(chip, 1, 2));
		EXPECT_FALSE(routed(chip, 1, 1));
		EXPECT_EQ(position(chip, kSpeakerSwitch), 2);
		EXPECT_EQ(position(chip, kLineSwitch), 0) << "port 1 keeps its local input";
	}
	ASSERT_EQ(call.wait(kBound), 0) << testsupport::readFile(log);
	ASSERT_TRUE(waitUntil([&] { return out().find("Resetting channel 1", out().find("Incoming call on channel")) !=
					   std::string::npos; },
			      20s))
		<< out();
	zeltadsp::SimulatedDspImage chip;
	EXPECT_FALSE(routed(chip, 1, 2));

	const std::string refusedLog = root_.dir() + "/refused.log";
	ChildProcess refused = serverCall("unknown_extension_uac.xml", "499", refusedLog, sipTransportAddress(out()));
	EXPECT_EQ(refused.wait(kBound), 0) << testsupport::readFile(refusedLog) << out();
	EXPECT_NE(out().find("No port matches extension 499"), std::string::npos) << out();
}

// A push-to-talk after an intercom call selects its sound device (the
// microphone and channel 2's playback device, the sink): the call's end
// leaves no incoming call behind that would hold the press off.
TEST_F(PowerAmp, PushToTalkAfterAnIntercomCallSelectsItsSoundDevice)
{
	runRegistered("PTT_TYPE = All-Call-Page\nPTT_OUTPUT = Line-Output\n");
	const std::string log = root_.dir() + "/call.log";
	ChildProcess call = serverCall("intercom_uac.xml", "421", log, sipTransportAddress(out()));
	ASSERT_EQ(call.wait(kBound), 0) << testsupport::readFile(log) << out();
	ASSERT_TRUE(waitUntil([&] { return out().find("Resetting channel 1", out().find("Incoming call on channel")) !=
					   std::string::npos; },
			      20s))
		<< out();
	sink_.clear();
	root_.write("/sys/class/gpio/gpio115/value", "0\n");
	ASSERT_TRUE(waitUntil([&] { return out().find("Initiating All-Call-Page") != std::string::npos; }, 20s)) << out();
	EXPECT_TRUE(waitUntil([&] { return std::ifstream(sink_.file()).is_open(); }, 20s))
		<< "no sound device for the press\n" << out();
	EXPECT_NE(out().find("Setting sound device for PTT"), std::string::npos) << out();
	EXPECT_EQ(out().find("There is already an incoming intercom call"), std::string::npos) << out();
}

// Standalone with line-input priority: a signal on line input 1 takes
// both ports from a page to their local input at 0 dB; when it stops the
// ports fall idle, go back to their input within the idle window, and the
// page is routed again at its next packet.
TEST_F(PowerAmp, StandaloneLineSignalTakesTheOutputsUntilItStops)
{
	if (access("/usr/bin/ffmpeg", X_OK) != 0)
		GTEST_SKIP() << "ffmpeg is not installed";
	ASSERT_TRUE(zeltadsp::SimulatedDspImage::createAtDevicePath());
	zeltadsp::SimulatedDspImage chip;
	// The flags read inverted: 1.0 is no signal.
	for (uint16_t flag : {64, 65, 66, 67})
		chip.setWord(flag, kOne);
	root_.write("/etc/korvane/standalone.config",
		    "SIP_ENABLED = 0\nLINE_IN_PRIORITY = 1\nPTT_OUTPUT = None\n"
		    "MULTICAST_E_ALL_CALL = 239.32.0.1:5400[0]\nMULTICAST_LIST_1 = 239.32.1.1:5410[G722]{1,2}<-10>\n");
	root_.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\n");
	start("KR-PW200");
	ASSERT_TRUE(waitUntil([&] { return serviceManager_->ready(); }, kBound)) << out();
	EXPECT_NE(out().find("Line-Input priority over network: 1"), std::string::npos) << out();

	ChildProcess page = pagepeers::ffmpegPage("239.32.1.1", 5410, 1000, 30.0);
	ASSERT_TRUE(waitUntil([&] { return routed(chip, 1, 1) && routed(chip, 1, 2); }, 20s)) << out();
	EXPECT_EQ(position(chip, kLineSwitch), 2);

	chip.setWord(64, 0);
	ASSERT_TRUE(waitUntil([&] { return out().find("Signal detected, setting to speaker and line out to DEFAULT") !=
					   std::string::npos; },
			      20s))
		<< out();
	EXPECT_EQ(position(chip, kLineSwitch), 0);
	EXPECT_EQ(position(chip, kSpeakerSwitch), 0);
	EXPECT_EQ(chip.word(kSpeakerGain), kOne) << "the local input at 0 dB";

	// Offsets into the standard output alone, which only grows.
	const size_t stopped = app_.out().size();
	chip.setWord(64, kOne);
	ASSERT_TRUE(waitUntil([&] { return app_.out().find("Signal finished, resume network input", stopped) !=
					   std::string::npos; },
			      20s))
		<< out();
	// Routed again by the next packet of the page, which still plays.
	EXPECT_TRUE(waitUntil([&] { return app_.out().find("Communication ended", stopped) != std::string::npos &&
					   position(chip, kLineSwitch) == 2 && position(chip, kSpeakerSwitch) == 2; },
			      20s))
		<< app_.out().substr(stopped);
	page.stop(SIGKILL);
	// Idle again: both ports back on their local input at 0 dB.
	EXPECT_TRUE(waitUntil([&] { return position(chip, kLineSwitch) == 0 && position(chip, kSpeakerSwitch) == 0; },
			      20s))
		<< app_.out().substr(stopped);
}

// Push-to-talk onto the amplifier's own outputs: a press of the button
// (GPIO 115, pressed at 0) puts the microphone on both ports without a
// call; the release gives both back to their local input, placing nothing.
TEST_F(PowerAmp, AnalogPushToTalkTakesBothPortsUntilReleased)
{
	runRegistered("PTT_TYPE = Analog-Output\nPTT_OUTPUT = Both\n");
	const auto button = [&](const char* value) { root_.write("/sys/class/gpio/gpio115/value", value); };
	zeltadsp::SimulatedDspImage chip;

	button("0\n");
	ASSERT_TRUE(waitUntil([&] { return position(chip, kLineSwitch) == 1 && position(chip, kSpeakerSwitch) == 1; },
			      20s))
		<< out();
	EXPECT_NE(out().find("was activated and the button is DN"), std::string::npos) << out();
	button("1\n");
	ASSERT_TRUE(waitUntil([&] { return position(chip, kLineSwitch) == 0 && position(chip, kSpeakerSwitch) == 0; },
			      20s))
		<< out();
	EXPECT_NE(out().find("was activated and the button is UP"), std::string::npos) << out();
	EXPECT_EQ(out().find("Dial string"), std::string::npos) << "no page call: " << out();
	EXPECT_EQ(out().find("Disconnecting call"), std::string::npos) << out();
}

// A more urgent page for port 1 alone, while port 1 alone plays a less
// urgent page on channel 1: the new page takes channel 1 over (rather
// than the idle channel 2) and the old page's group is paused.
TEST_F(PowerAmp, AOnePortPageTakesOverTheChannelOfThatPortsLesserPage)
{
	if (access("/usr/bin/ffmpeg", X_OK) != 0)
		GTEST_SKIP() << "ffmpeg is not installed";
	runRegistered("MULTICAST_LIST_3 = 239.32.1.3:5430[-14]{1}\n");
	const std::string lesser = "239.32.1.3", urgent = "239.32.1.1";
	ChildProcess first = pagepeers::ffmpegPage(lesser, 5430, 600, 12.0);
	ASSERT_TRUE(waitUntil([&] { return out().find("  1: strm") != std::string::npos; }, 20s)) << out();
	const std::string firstStream = out().substr(out().find("  1: strm") + 4, 13);
	ChildProcess second = pagepeers::ffmpegPage(urgent, 5410, 1000, 4.0);
	ASSERT_TRUE(waitUntil([&] { return out().find(" Using channel 1 instead") != std::string::npos; }, 20s))
		<< out();
	EXPECT_NE(out().find("Port 1 is already playing a lower priority stream (not shared with port 2)"),
		  std::string::npos)
		<< out();
	ASSERT_TRUE(waitUntil([&] { return out().find("  1: strm", out().find(" Using channel 1 instead")) !=
					   std::string::npos; },
			      20s))
		<< out();
	const size_t at = out().find("  1: strm", out().find(" Using channel 1 instead"));
	EXPECT_NE(out().substr(at + 4, 13), firstStream) << out();
	EXPECT_NE(out().find("  2: NONE", at), std::string::npos) << "channel 2 stays idle: " << out();
	zeltadsp::SimulatedDspImage chip;
	EXPECT_TRUE(waitUntil([&] { return routed(chip, 1, 1) && position(chip, kLineSwitch) == 2; }, 20s)) << out();
	EXPECT_FALSE(routed(chip, 2, 1));
	second.wait(kBound);
	first.stop(SIGKILL);
}

// Noise above both ports' thresholds while port 2 alone plays a page at
// -12 dB: port 2 is raised by its adjustment but no higher than its
// maximum boost; the idle port 1 (base volume 0) is passed over with its
// report, so port 2 takes the next one. Once the noise stops, port 2 is
// back at the page's own level: the boost never became its base.
TEST_F(PowerAmp, TheAmbientBoostIsCappedAndReturnsToThePagesLevel)
{
	if (access("/usr/bin/ffmpeg", X_OK) != 0)
		GTEST_SKIP() << "ffmpeg is not installed";
	const char* const group = "239.50.0.3";
	const int ansPort = 47020;
	runRegistered("ANS_MULTICAST_IP = " + std::string(group) + "\nANS_MULTICAST_PORT = " + std::to_string(ansPort) +
		      "\nANS_ADJUST_FROM_1 = 201\nANS_ADJUST_FROM_2 = 202\nANS_THRESHOLD_1 = -40\n"
		      "ANS_THRESHOLD_2 = -40\nANS_VOLUME_ADJUST_1 = 12\nANS_VOLUME_ADJUST_2 = 12\nANS_MAX_BOOST_1 = 6\n"
		      "ANS_MAX_BOOST_2 = -4\nANS_SAMPLE_LENGTH_1 = 1\nANS_SAMPLE_LENGTH_2 = 1\n");
	ChildProcess page = pagepeers::ffmpegPage("239.32.1.2", 5420, 1000, 40.0);
	zeltadsp::SimulatedDspImage chip;
	ASSERT_TRUE(waitUntil([&] { return position(chip, kSpeakerSwitch) == 2 && chip.word(kSpeakerGain) == dbWord(-12); },
			      20s))
		<< out();
	const uint32_t lineGain = chip.word(kLineGain);

	const std::string capped = "Adjustment volume 0 is greater than maximum boost, setting to maximum boost -4";
	// Reports come faster than the run loop's passes: a pass without one
	// reads the sensor as quiet.
	EXPECT_TRUE(waitUntil(
		[&] {
			testsupport::sendDatagram(group, ansPort, "201:-20;");
			testsupport::sendDatagram(group, ansPort, "202:-20;");
			std::this_thread::sleep_for(50ms);
			return out().find(capped) != std::string::npos && chip.word(kSpeakerGain) == dbWord(-4);
		},
		20s))
		<< out();
	EXPECT_EQ(out().find("maximum boost 6"), std::string::npos) << "port 1 is not boosted: " << out();
	EXPECT_EQ(chip.word(kLineGain), lineGain);

	EXPECT_TRUE(waitUntil([&] { return chip.word(kSpeakerGain) == dbWord(-12); }, 20s)) << out();
	page.stop(SIGKILL);
}

// While the registration is refused, a scheduled backup tone plays into
// the sink through channel 1 on the ports of its group alone: port 2 goes
// to the network with channel 1 routed to it; port 1 is never touched.
TEST_F(PowerAmp, AScheduledBackupTonePlaysOnItsGroupsPortsOnly)
{
	if (access("/usr/bin/sipp", X_OK) != 0)
		GTEST_SKIP() << "sipp is not installed";
	testsupport::FakeTool state = testsupport::FakeTool::install(root_, "/usr/local/bin/write_sip_state");
	testsupport::FakeTool::install(root_, "/usr/local/bin/cleanup_scheduled_tones");
	// 6 s at 1050 Hz: a sine of 1000 Hz would sample exact zeros too often
	// for heard().
	mediatest::writeWav(root_.path("/etc/korvane/backup_tone.wav"), mediatest::tone(1050, 16000, 96000), 16000);
	writeServerConfig("");
	// Due once the unit runs and has reported its refused registration.
	scheduleBackupTone(root_, "239.32.1.2:5420", 25);
	ChildProcess registrar = refusingRegistrar(SCENARIO_DIR, sipPort_);
	ASSERT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(sipPort_); }, 10s)) << "sipp did not start";
	// The tone plays on the default device, which alone writes the sink:
	// the channels' devices play to nothing.
	root_.write("/tone-card/.keep", "");
	const SoundSink card(root_.path("/tone-card"),
			     "pcm.korvane0 { type asym playback.pcm \"null\" capture.pcm \"null\" }\n"
			     "pcm.korvane1 { type asym playback.pcm \"null\" capture.pcm \"null\" }\n"
			     "pcm.korvane5 { type asym playback.pcm \"null\" capture.pcm \"null\" }\n");
	start("KR-PW200", card.configPath());
	ASSERT_TRUE(waitUntil(
		[&] {
			const auto calls = state.calls();
			return std::any_of(calls.begin(), calls.end(),
					   [](const auto& call) { return !call.empty() && call.back() == "1"; });
		},
		kBound))
		<< out();
	// Past the start, which routes each channel to its port once.
	zeltadsp::SimulatedDspImage chip;
	const uint64_t mark = chip.mark();
	ASSERT_TRUE(waitUntil([&] { return out().find("Playing /etc/korvane/backup_tone.wav") != std::string::npos; },
			      kBound))
		<< out();
	EXPECT_TRUE(waitUntil([&] { return heard(card.file(), 1050); }, 10s))
		<< testsupport::readFile(card.file()).size() << " bytes played\n"
		<< out();

	const auto writes = chip.writesSince(mark);
	const auto wrote = [&](uint16_t address) {
		return std::find(writes.begin(), writes.end(), zeltadsp::DspWordWrite{address, kOne}) != writes.end();
	};
	EXPECT_TRUE(wrote(kSpeakerSwitch + 2)) << "port 2 to the network";
	EXPECT_TRUE(wrote(40)) << "channel 1 to port 2";
	EXPECT_FALSE(wrote(kLineSwitch + 2)) << "port 1 stays on its input";
	EXPECT_FALSE(wrote(38)) << "channel 1 never reaches port 1";
	registrar.stop();
}

// A standalone file of garbage: the unit says what it does not take, falls
// back to the defaults and runs. Push-to-talk falls back to the line
// output: a chattering button that ends pressed puts the microphone on it
// (the speaker output untouched), and the release gives it back.
TEST_F(PowerAmp, GarbageStandaloneSettingsFallBackToDefaults)
{
	root_.write("/etc/korvane/standalone.config",
		    "SIP_ENABLED = 0\nLINE_IN_PRIORITY = yes; reboot\nPTT_TYPE = $(id)\nPTT_OUTPUT = ../../x\n"
		    "PTT_SRC_TO_OUT = `id`\nSPEAKER_OUTPUT_POWER = 11dB;rm\nSPEAKER_LOAD_IMPEDANCE = \x01\x02\n"
		    "ACCOUNT_ID_1 = sip:;;;@\nMULTICAST_E_ALL_CALL = 239.32.0.1:5400[0]\n");
	root_.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\n");
	start("KR-PW200");
	ASSERT_TRUE(waitUntil([&] { return serviceManager_->ready(); }, kBound)) << out();
	const std::string o = out();
	EXPECT_NE(o.find("SetOutputPower: cannot set power to 11dB;rm dB - setting to default power of 0dB"),
		  std::string::npos)
		<< o;
	EXPECT_NE(o.find("Line-Input priority over network: 0"), std::string::npos) << o;
	EXPECT_NE(o.find("Unknown PTT Type $(id)"), std::string::npos) << o;
	const auto button = [&](const char* level) { root_.write("/sys/class/gpio/gpio115/value", level); };
	for (int i = 0; i < 3; ++i) {
		button("0\n");
		button("1\n");
	}
	button("0\n");
	zeltadsp::SimulatedDspImage chip;
	EXPECT_TRUE(waitUntil([&] { return position(chip, kLineSwitch) == 1; }, kBound)) << out();
	EXPECT_EQ(position(chip, kSpeakerSwitch), 0);
	button("1\n");
	EXPECT_TRUE(waitUntil([&] { return position(chip, kLineSwitch) == 0; }, kBound)) << out();
	EXPECT_EQ(position(chip, kSpeakerSwitch), 0);
	EXPECT_TRUE(app_.running()) << out();
}

// Without the DSP chip or the push-to-talk button's line the unit ends at
// once with one ERROR line naming the file.
TEST_F(PowerAmp, MissingBoardFileEndsTheUnitWithOneErrorLine)
{
	root_.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\n");
	const struct {
		const char* removed;
		const char* line;
	} cases[] = {
		{"/sys/class/gpio/gpio115/value", "/sys/class/gpio/gpio115/value No such file or directory"},
		{"/dev/dsp", "Error accessing DSP device /dev/dsp No such file or directory"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.removed);
		std::remove(root_.path(c.removed).c_str());
		ChildProcess app({APPLIANCE_BINARY, "device_id=KR-PW100"}, {}, ChildProcess::Streams::OneStream);
		EXPECT_EQ(app.wait(kBound), 1) << app.out();
		const std::string all = app.out();
		EXPECT_EQ(occurrences(all, "ERROR"), 1u) << all;
		EXPECT_NE(all.find(c.line), std::string::npos) << all;
	}
}

// "disable" puts both ports on the network so that only pages are heard;
// the end of a page later leaves them there: an idle port does not go
// back to its local input while audio is disabled.
TEST_F(PowerAmp, DisabledAudioKeepsBothPortsOnTheNetworkAfterPages)
{
	if (access("/usr/bin/ffmpeg", X_OK) != 0)
		GTEST_SKIP() << "ffmpeg is not installed";
	runRegistered("");
	const size_t before = app_.out().size();
	const std::string log = root_.dir() + "/disable.log";
	ChildProcess notify({"/usr/bin/sipp", "-sf", std::string(SCENARIO_DIR) + "/../../HBX/scenarios/notify_uac.xml",
			     "-i", "127.0.0.1", "-p", std::to_string(testsupport::freePort(true)), "-timeout", "30s",
			     "-trace_msg", "-message_file", log, "-nostdin", "-m", "1", "-set", "event", "disable", "-set",
			     "cseq", "80", "-set", "marker", "81", "-set", "user", "421", sipTransportAddress(out())});
	ASSERT_EQ(notify.wait(kBound), 0) << testsupport::readFile(log);
	zeltadsp::SimulatedDspImage chip;
	ASSERT_TRUE(waitUntil([&] { return position(chip, kLineSwitch) == 2 && position(chip, kSpeakerSwitch) == 2; },
			      20s))
		<< out();
	// An all-call for both ports, then, once it has ended, a page for
	// port 2: by that page's end port 1 has long been idle.
	{
		ChildProcess allCall = pagepeers::ffmpegPage("239.32.0.1", 5400, 800, 3.0);
		EXPECT_EQ(allCall.wait(kBound), 0);
	}
	ASSERT_TRUE(waitUntil([&] { return occurrences(app_.out().substr(before), "MulticastFinished: channel = ") >= 1; },
			      kBound))
		<< app_.out().substr(before);
	{
		ChildProcess page = pagepeers::ffmpegPage("239.32.1.2", 5420, 1000, 3.0);
		EXPECT_EQ(page.wait(kBound), 0);
	}
	ASSERT_TRUE(waitUntil([&] { return occurrences(app_.out().substr(before), "MulticastFinished: channel = ") >= 2; },
			      kBound))
		<< app_.out().substr(before);
	EXPECT_EQ(position(chip, kLineSwitch), 2) << app_.out().substr(before);
	EXPECT_EQ(position(chip, kSpeakerSwitch), 2) << app_.out().substr(before);
	EXPECT_EQ(app_.out().find("Set volume to 0dB cut for", before), std::string::npos) << app_.out().substr(before);
}

// "enable" while a page plays on port 1: the idle port 2 goes back to its
// local input at once, port 1 plays the page to its end and only then
// returns.
TEST_F(PowerAmp, EnablingAudioDuringAPageReturnsOnlyTheIdlePort)
{
	if (access("/usr/bin/ffmpeg", X_OK) != 0)
		GTEST_SKIP() << "ffmpeg is not installed";
	runRegistered("");
	const auto command = [&](const std::string& event, int cseq) {
		const std::string log = root_.dir() + "/" + event + ".log";
		ChildProcess notify({"/usr/bin/sipp", "-sf", std::string(SCENARIO_DIR) + "/../../HBX/scenarios/notify_uac.xml",
				     "-i", "127.0.0.1", "-p", std::to_string(testsupport::freePort(true)), "-timeout",
				     "30s", "-trace_msg", "-message_file", log, "-nostdin", "-m", "1", "-set", "event", event,
				     "-set", "cseq", std::to_string(cseq), "-set", "marker", std::to_string(cseq + 1),
				     "-set", "user", "421", sipTransportAddress(out())});
		EXPECT_EQ(notify.wait(kBound), 0) << testsupport::readFile(log);
	};
	command("disable", 80);
	zeltadsp::SimulatedDspImage chip;
	ASSERT_TRUE(waitUntil([&] { return position(chip, kLineSwitch) == 2 && position(chip, kSpeakerSwitch) == 2; },
			      20s))
		<< out();
	ChildProcess page = pagepeers::ffmpegPage("239.32.1.1", 5410, 600, 60.0);
	ASSERT_TRUE(waitUntil([&] { return routed(chip, 1, 1); }, 20s)) << out();

	command("enable", 82);
	ASSERT_TRUE(waitUntil([&] { return position(chip, kSpeakerSwitch) == 0; }, 20s)) << out();
	EXPECT_EQ(position(chip, kLineSwitch), 2) << "the page's port left the network while it played\n" << out();

	page.stop(SIGTERM);
	EXPECT_TRUE(waitUntil([&] { return position(chip, kLineSwitch) == 0; }, kBound))
		<< "the page's port did not come back after the page\n" << out();
}

}  // namespace
