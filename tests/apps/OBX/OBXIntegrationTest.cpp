// The appliance program as a call box on a test root, against real peers in
// a private network: sipp as registrar and paging server, ffmpeg as page
// sources, an ALSA file sink as the sound card, a UDP listener for status
// datagrams and the button's GPIO value file under the root.
#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "FakeSystem.h"
#include "PagePeers.h"
#include "SoundSink.h"
#include "StatusListener.h"
#include "support/FileReads.h"
#include "support/PrivateNetwork.h"
#include "support/UnitClock.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::FakeTool;
using testsupport::waitUntil;
using pagepeers::ffmpegPage;

namespace {

constexpr const char* kButton = "/sys/class/gpio/gpio49/value";
constexpr const char* kZoneGroup = "239.30.1.1";
constexpr int kZonePort = 5200;
constexpr const char* kAllCallGroup = "239.30.0.1";
constexpr int kAllCallPort = 5100;

size_t count(const std::string& text, const std::string& what)
{
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		++n;
	return n;
}

ChildProcess sipp(const std::string& scenario, int port, const std::string& log, std::vector<std::string> extra)
{
	std::vector<std::string> argv = {"/usr/bin/sipp", "-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(port),
					 "-m", "1", "-timeout", "60s", "-trace_logs", "-log_file", log, "-nostdin"};
	argv.insert(argv.end(), extra.begin(), extra.end());
	return ChildProcess(argv);
}

// A call box on its own test root.
class CallBox {
public:
	// `wallClock`: the local time the box's clock starts at.
	explicit CallBox(std::string wallClock = testsupport::kUnitNoon) : wallClock_(std::move(wallClock))
	{
		FakeTool::install(root_, "/usr/local/bin/krv_md5", "00112233445566778899aabbccddeeff\n");
		FakeTool::install(root_, "/usr/local/bin/write_sip_state");
		FakeTool::install(root_, "/usr/local/bin/ntp_config");
		root_.write("/sys/class/net/eth0/address", "02:00:5e:10:20:32\n");
		root_.write("/dev/dsp", "");
		root_.write(kButton, "0\n");
		reads_ = std::make_unique<testsupport::FileReads>(root_.path(kButton));
		root_.write("/etc/korvane/log.cfg", "LOG_LEVEL = INFO\nLOG_ALL = 1\n");
		root_.write("/etc/korvane/backoff.config", "MIN_DEVICE_BACKOFF = 1\nMAX_DEVICE_BACKOFF = 2\n"
							    "MIN_STATION_BACKOFF = 1\nMAX_STATION_BACKOFF = 2\n");
		root_.write("/etc/korvane/network_reporting.config",
			    "NETWORK_STATUS_REPORTING=ON\nNETWORK_STATUS_IP_ADDR=127.0.0.1\nNETWORK_STATUS_PORT=" +
				    std::to_string(status_.port()) + "\nNETWORK_STATUS_PAGING=ON\nNETWORK_STATUS_INTERCOM=ON\n");
	}

	// Server mode.
	void serverConfig(int sipPort, const std::string& extra)
	{
		root_.write("/etc/korvane/SIP.config",
			    "ENABLE_LLDP = 0\nNTP_SERVER_CONFIG = dhcp\n"
			    "ACCOUNT_REG_URI = sip:127.0.0.1:" + std::to_string(sipPort) + "\n"
			    "ACCOUNT_ID = sip:401@127.0.0.1\nACCOUNT_USERNAME = u401\nACCOUNT_PASSWORD = pw401secret\n"
			    "INTERCOM_VOLUME = -6\n"
			    "MULTICAST_E_ALL_CALL = " + std::string(kAllCallGroup) + ":" + std::to_string(kAllCallPort) +
				    "[0]\nMULTICAST_LIST = " + kZoneGroup + ":" + std::to_string(kZonePort) + "[-10]\n" +
				    extra);
	}

	// Standalone mode: no server, pages from the standalone list.
	void standaloneConfig(const std::string& extra)
	{
		root_.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\n");
		root_.write("/etc/korvane/standalone.config",
			    "MULTICAST_E_ALL_CALL = " + std::string(kAllCallGroup) + ":" + std::to_string(kAllCallPort) +
				    "[0]\nMULTICAST_LIST_1 = " + kZoneGroup + ":" + std::to_string(kZonePort) +
				    "[G722]<-10>\n" + extra);
	}

	void start()
	{
		serviceManager_ = std::make_unique<ServiceManager>(root_.dir() + "/notify");
		ASSERT_TRUE(serviceManager_->bound());
		app_ = ChildProcess({APPLIANCE_BINARY, "device_id=kr-obx07"},
				    {"ALSA_CONFIG_PATH=" + sink_.configPath(), "KORVANE_CAN=host",
				     testsupport::unitWallClock(wallClock_)},
				    ChildProcess::Streams::OneStream);
	}

	~CallBox()
	{
		app_.stop();
		serviceManager_.reset();
	}

	// Line changes, each read by the box (on its own edge) before the next.
	void buttons(std::initializer_list<const char*> values)
	{
		for (const char* v : values) {
			reads_->clear();
			root_.write(kButton, v);
			ASSERT_TRUE(reads_->waitRead(20s)) << "the box did not read " << v << out();
		}
	}
	// The box takes presses: a reading of the released line has been taken.
	// The first reading after start, or after a restart check, only arms
	// the button, and a press in it would not count.
	void arm() { buttons({"0\n"}); }
	// One press and release.
	void press() { buttons({"1\n", "0\n"}); }

	bool playing(int freq) const { return sink_.playing(freq); }

	std::string out() const { return app_.out(); }

	// The address the box's SIP transport took, and its port.
	std::string sipAddress() const { return sipTransportAddress(out()); }
	int sipPort() const { return std::atoi(sipAddress().substr(sipAddress().find(':') + 1).c_str()); }

	FakeSystemRoot root_;
	StatusListener status_;
	std::unique_ptr<testsupport::FileReads> reads_;
	// The box plays pages on its first card.
	SoundSink sink_{root_.dir(), "pcm.korvane0 { type asym playback.pcm \"sink\" capture.pcm \"null\" }\n"};
	std::unique_ptr<ServiceManager> serviceManager_;
	ChildProcess app_;

private:
	std::string wallClock_;
};

class CallBoxTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (access("/usr/bin/ffmpeg", X_OK) != 0 || access("/usr/bin/sipp", X_OK) != 0)
			GTEST_SKIP() << "ffmpeg or sipp is not installed";
	}

	// Starts the box in server mode and lets sipp take its registration.
	void startRegistered(CallBox& box, const std::string& extra)
	{
		sipPort_ = testsupport::freePort(true);
		box.serverConfig(sipPort_, extra);
		std::string regLog = box.root_.dir() + "/registrar.log";
		ChildProcess registrar = sipp(std::string(SCENARIO_DIR) + "/registrar_auth.xml", sipPort_, regLog,
					      {"-key", "secret", "pw401secret"});
		ASSERT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(sipPort_); }, 10s)) << "sipp did not start";
		box.start();
		ASSERT_TRUE(waitUntil([&] { return box.serviceManager_->ready(); }, 60s)) << box.out();
		ASSERT_EQ(registrar.wait(60s), 0) << testsupport::readFile(regLog);
		ASSERT_NE(testsupport::readFile(regLog).find("auth=true"), std::string::npos);
	}

	int sipPort_ = 0;
};

TEST_F(CallBoxTest, ButtonCallsThePageAndTheServerCall)
{
	CallBox box;
	startRegistered(box, "DAY_CALLIN_LEVEL = 2\nNIGHT_CALLIN_LEVEL = 3\n");
	EXPECT_EQ(box.out().find("pw401secret"), std::string::npos) << "the account password was printed";

	// The paging server takes the call the button places.
	std::string uasLog = box.root_.dir() + "/uas.log";
	ChildProcess uas = sipp(std::string(OBX_SCENARIOS) + "/admin_uas.xml", sipPort_, uasLog, {});
	ASSERT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(sipPort_); }, 10s));

	box.arm();
	box.press();
	const std::string want = "ruri=sip:*00@127.0.0.1:" + std::to_string(sipPort_);
	ASSERT_TRUE(waitUntil([&] { return testsupport::readFile(uasLog).find(want) != std::string::npos; }, 30s))
		<< testsupport::readFile(uasLog) << box.out();
	EXPECT_EQ(uas.wait(30s), 0) << testsupport::readFile(uasLog);
	EXPECT_TRUE(waitUntil([&] { return box.status_.seen("\"INTERCOM\"", "\"TERMINATED\""); }, 20s));
	EXPECT_EQ(count(testsupport::readFile(uasLog), "INVITE ruri="), 1u);
	EXPECT_EQ(count(box.out(), "Make Intercom Call to ADMIN"), 1u) << box.out();
	EXPECT_NE(box.out().find("Using DAY COS"), std::string::npos);

	// Once the call has ended a zone page plays.
	ChildProcess zone = ffmpegPage(kZoneGroup, kZonePort, 500, 5);
	EXPECT_TRUE(waitUntil([&] { return box.playing(500); }, 20s)) << box.out();
	EXPECT_TRUE(waitUntil([&] { return box.status_.seen("\"PAGE\"", "\"IN_PROGRESS\""); }, 20s));
	EXPECT_EQ(zone.wait(30s), 0);
	EXPECT_TRUE(waitUntil([&] { return box.status_.seen("\"PAGE\"", "\"TERMINATED\""); }, 20s)) << box.out();

	// An intercom call from the server is answered at once.
	std::string uacLog = box.root_.dir() + "/uac.log";
	ChildProcess uac = sipp(std::string(OBX_SCENARIOS) + "/intercom_uac.xml", testsupport::freePort(true), uacLog,
				{"-d", "1000", box.sipAddress()});
	EXPECT_EQ(uac.wait(40s), 0) << testsupport::readFile(uacLog) << box.out();
	EXPECT_TRUE(box.app_.running());
}

// At night the button calls at the night's class of service: level 3, an
// emergency call ("*0").
TEST_F(CallBoxTest, ButtonCallsAtTheNightLevelAtNight)
{
	CallBox box(testsupport::kUnitNight);
	startRegistered(box, "DAY_CALLIN_LEVEL = 2\nNIGHT_CALLIN_LEVEL = 3\n");
	std::string uasLog = box.root_.dir() + "/uas.log";
	ChildProcess uas = sipp(std::string(OBX_SCENARIOS) + "/admin_uas.xml", sipPort_, uasLog, {});
	ASSERT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(sipPort_); }, 10s));

	box.arm();
	box.press();
	const std::string want = "ruri=sip:*0@127.0.0.1:" + std::to_string(sipPort_);
	ASSERT_TRUE(waitUntil([&] { return testsupport::readFile(uasLog).find(want) != std::string::npos; }, 30s))
		<< testsupport::readFile(uasLog) << box.out();
	EXPECT_EQ(uas.wait(30s), 0) << testsupport::readFile(uasLog);
	EXPECT_NE(box.out().find("Using NIGHT COS"), std::string::npos) << box.out();
}

// A restart request that needs no restart disarms the button: the next
// reading only arms it again. The check is held until the press is made,
// so that the press is that next reading.
TEST_F(CallBoxTest, SoftResetDisarmsTheButton)
{
	CallBox box;
	const std::string checking = box.root_.path("/check.started"), release = box.root_.path("/check.release");
	box.root_.write("/usr/local/bin/check_config",
			"#!/bin/sh\ntouch '" + checking + "'\ni=0\nwhile [ ! -e '" + release +
				"' ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\necho UNCHANGED\n",
			0755);
	startRegistered(box, "DAY_CALLIN_LEVEL = 2\n");
	std::string uasLog = box.root_.dir() + "/uas.log";
	ChildProcess uas = sipp(std::string(OBX_SCENARIOS) + "/admin_uas.xml", sipPort_, uasLog, {});
	ASSERT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(sipPort_); }, 10s));

	box.arm();
	kill(box.app_.pid(), SIGHUP);
	ASSERT_TRUE(waitUntil([&] { return box.root_.exists("/check.started"); }, 30s)) << box.out();
	box.reads_->clear();
	box.root_.write(kButton, "1\n");
	box.root_.write("/check.release", "");
	ASSERT_TRUE(box.reads_->waitRead(30s)) << box.out();
	ASSERT_TRUE(waitUntil([&] { return box.out().find("No restart needed") != std::string::npos; }, 30s))
		<< box.out();
	box.buttons({"0\n"});
	box.press();
	ASSERT_TRUE(waitUntil([&] { return testsupport::readFile(uasLog).find("ruri=sip:*00@") != std::string::npos; },
			      30s))
		<< testsupport::readFile(uasLog) << box.out();
	EXPECT_EQ(uas.wait(30s), 0) << testsupport::readFile(uasLog);
	EXPECT_EQ(count(box.out(), "Make Intercom Call to ADMIN"), 1u) << box.out();
	EXPECT_TRUE(box.app_.running());
}

// Standalone boxes with odd input keep running and play pages: no dial
// extension (a press calls nobody), no button line at all.
TEST_F(CallBoxTest, StandaloneOddInputStillPlaysPages)
{
	struct Case {
		const char* name;
		const char* extra;
		bool buttonFile;
		const char* expected;
	} cases[] = {
		{"no dial extension", "", true, "DIAL_EXTENSION key not found, button press will not make a call"},
		{"no button line", "DIAL_EXTENSION = 300\n", false, "  Dial Extension:    300"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		CallBox box;
		box.standaloneConfig(c.extra);
		if (!c.buttonFile)
			std::remove(box.root_.path(kButton).c_str());
		box.start();
		ASSERT_TRUE(waitUntil([&] { return box.serviceManager_->ready(); }, 60s)) << box.out();
		EXPECT_NE(box.out().find(c.expected), std::string::npos) << box.out();
		if (c.buttonFile)
			box.buttons({"1\n", "0\n", "1\n"});
		ChildProcess zone = ffmpegPage(kZoneGroup, kZonePort, 500, 4);
		EXPECT_TRUE(waitUntil([&] { return box.playing(500); }, 20s)) << box.out();
		EXPECT_EQ(zone.wait(30s), 0);
		EXPECT_EQ(box.out().find("Make Intercom Call "), std::string::npos) << box.out();
		EXPECT_TRUE(box.app_.running());
	}
}

// An emergency all-call during an intercom call holds the call's audio;
// when it ends the call gets the output back at the intercom volume, and
// once the call ends pages play again.
TEST_F(CallBoxTest, AllCallDuringIntercomCallHandsBack)
{
	CallBox box;
	startRegistered(box, "");
	std::string uacLog = box.root_.dir() + "/uac.log";
	ChildProcess uac = sipp(std::string(OBX_SCENARIOS) + "/intercom_uac.xml", testsupport::freePort(true), uacLog,
				{"-d", "12000", box.sipAddress()});
	ASSERT_TRUE(waitUntil([&] { return box.out().find("Microphone connected to call") != std::string::npos; }, 30s))
		<< testsupport::readFile(uacLog) << box.out();
	ChildProcess allCall = ffmpegPage(kAllCallGroup, kAllCallPort, 1500, 3);
	EXPECT_TRUE(waitUntil([&] { return box.playing(1500); }, 20s)) << box.out();
	EXPECT_EQ(allCall.wait(30s), 0);
	const std::string held = "Intercom call in progress, do not destroy sound port";
	ASSERT_TRUE(waitUntil([&] { return box.out().find(held) != std::string::npos; }, 20s)) << box.out();
	const std::string back = "Adjusting gain (async) to -6 for channel 1  (fade: 20 ms)";
	EXPECT_TRUE(waitUntil([&] { return box.out().find(back, box.out().find(held)) != std::string::npos; }, 20s))
		<< box.out();
	EXPECT_EQ(uac.wait(40s), 0) << testsupport::readFile(uacLog) << box.out();

	ChildProcess zone = ffmpegPage(kZoneGroup, kZonePort, 500, 4);
	EXPECT_TRUE(waitUntil([&] { return box.playing(500); }, 20s)) << box.out();
	EXPECT_EQ(zone.wait(30s), 0);
}

// While an emergency all-call plays an intercom call is refused busy.
TEST_F(CallBoxTest, AllCallRefusesIntercomCalls)
{
	CallBox box;
	startRegistered(box, "");
	ChildProcess allCall = ffmpegPage(kAllCallGroup, kAllCallPort, 1500, 20);
	ASSERT_TRUE(waitUntil([&] { return box.playing(1500); }, 20s)) << box.out();
	std::string uacLog = box.root_.dir() + "/busy.log";
	ChildProcess uac = sipp(std::string(PAGING_SCENARIOS) + "/intercom_uac.xml", testsupport::freePort(true), uacLog,
				{"-set", "alert", "Alert-Info: intercom", "-set", "monitor", "X-Test: 1", "-set", "note",
				 "busy", box.sipAddress()});
	EXPECT_EQ(uac.wait(40s), 0) << testsupport::readFile(uacLog) << box.out();
	EXPECT_NE(box.out().find("current stream priority 2 - ignoring this call"), std::string::npos) << box.out();
	// A starved machine leaves gaps in any audio; the all-call plays on.
	EXPECT_TRUE(waitUntil([&] { return box.playing(1500); }, 20s)) << "tone " << box.sink_.tone();
}

// An emergency all-call during an intercom call takes the output; when it
// ends the call's own audio is heard again.
TEST_F(CallBoxTest, AllCallTakesTheOutputAndTheCallsAudioComesBack)
{
	CallBox box;
	startRegistered(box, "");
	pagepeers::ServerCall call(std::string(VOIP_SCENARIOS) + "/intercom_media_uac.xml", box.sipPort(), 16000);
	ASSERT_TRUE(call.talk()) << "no RTP from the box\n" << box.out();
	ASSERT_TRUE(waitUntil([&] { return pagepeers::callTone(box.sink_); }, 20s)) << box.out();
	ChildProcess allCall = ffmpegPage(kAllCallGroup, kAllCallPort, 1500, 3);
	EXPECT_TRUE(waitUntil([&] { return box.playing(1500); }, 20s)) << "tone " << box.sink_.tone();
	EXPECT_EQ(allCall.wait(30s), 0);
	EXPECT_TRUE(waitUntil([&] { return pagepeers::callTone(box.sink_); }, 20s))
		<< "the call stayed silent after the all-call: tone " << box.sink_.tone() << " / "
		<< box.sink_.tone(8000) << "\n"
		<< box.out();
	EXPECT_EQ(call.end(), 0) << call.out();
	EXPECT_TRUE(box.app_.running());
}

// A zone page leaves the output to the box's Emergency call; once the call
// is over the same page plays.
TEST_F(CallBoxTest, ZonePageLeavesAnEmergencyCall)
{
	CallBox box;
	startRegistered(box, "DAY_CALLIN_LEVEL = 3\nNIGHT_CALLIN_LEVEL = 3\n");
	std::string uasLog = box.root_.dir() + "/uas.log";
	ChildProcess uas = sipp(std::string(VOIP_SCENARIOS) + "/station_uas.xml", sipPort_, uasLog,
				{"-set", "hold", "8000"});
	ASSERT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(sipPort_); }, 10s));
	box.arm();
	box.press();
	ASSERT_TRUE(waitUntil([&] { return box.out().find("Call State: CONFIRMED") != std::string::npos; }, 30s))
		<< testsupport::readFile(uasLog) << box.out();

	const char* taken = "Incoming G722 Multicast";
	ChildProcess during = ffmpegPage(kZoneGroup, kZonePort, 500, 3);
	EXPECT_EQ(during.wait(30s), 0);
	EXPECT_EQ(box.out().find(taken), std::string::npos) << box.out();
	EXPECT_FALSE(box.playing(500)) << "tone " << box.sink_.tone();

	EXPECT_EQ(uas.wait(40s), 0) << testsupport::readFile(uasLog) << box.out();
	ASSERT_TRUE(waitUntil([&] { return box.out().find("Connection Duration:") != std::string::npos; }, 20s))
		<< box.out();
	ChildProcess after = ffmpegPage(kZoneGroup, kZonePort, 500, 6);
	EXPECT_TRUE(waitUntil([&] { return box.playing(500); }, 20s)) << "tone " << box.sink_.tone() << "\n"
									 << box.out();
	EXPECT_NE(box.out().find(taken), std::string::npos);
	EXPECT_EQ(after.wait(30s), 0);
	EXPECT_TRUE(box.app_.running());
}

}  // namespace

namespace {

// An Opus page, as the audio-distribution rows carry.
ChildProcess opusPage(const std::string& group, int port, int freq, double seconds)
{
	std::string src = "sine=frequency=" + std::to_string(freq) + ":sample_rate=48000:samples_per_frame=960";
	return ChildProcess({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", src,
			     "-t", std::to_string(seconds), "-ac", "1", "-c:a", "libopus", "-b:a", "64k",
			     "-frame_duration", "20", "-f", "rtp",
			     "rtp://" + group + ":" + std::to_string(port) + "?ttl=0&localaddr=127.0.0.1"});
}

}  // namespace

// "startAudioDist" lets the secondary audio-distribution stream through:
// its tone reaches the box's sound card.
TEST_F(CallBoxTest, StartAudioDistPlaysTheSecondaryStream)
{
	CallBox box;
	startRegistered(box, "MULTICAST_AUDIO_DIST = 239.30.3.1:5400[-10]\n");
	ChildProcess secondary = opusPage("239.30.3.1", 5402, 700, 60);
	const std::string log = box.root_.dir() + "/notify.log";
	ChildProcess notify({"/usr/bin/sipp", "-sf", std::string(OBX_SCENARIOS) + "/../../HBX/scenarios/notify_uac.xml",
			     "-i", "127.0.0.1", "-p", std::to_string(sipPort_), "-m", "1", "-set", "event",
			     "startAudioDist", "-set", "cseq", "40", "-set", "marker", "41", "-set", "user", "401",
			     "-timeout", "20s", "-trace_logs", "-log_file", log, "-nostdin", box.sipAddress()});
	EXPECT_EQ(notify.wait(30s), 0) << testsupport::readFile(log);
	// Opus plays at 48 kHz.
	EXPECT_TRUE(waitUntil([&] { return box.sink_.playing(700, 48000); }, 30s))
		<< "tone " << box.sink_.tone(48000) << "\n" << box.out();
	secondary.stop(SIGKILL);
}
