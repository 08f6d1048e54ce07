// The appliance program as the two-port network amplifier on a test root:
// relay GPIO files, load-sensor IIO files and the simulated chip as files,
// sipp as registrar of its two accounts, a fake input_play.
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "ZR450PRoot.h"
#include "FakeSystem.h"
#include "PagePeers.h"
#include "SoundSink.h"
#include "StatusListener.h"
#include "zeltadsp/SimulatedDspImage.h"
#include "support/FakeTool.h"
#include "support/PrivateNetwork.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::FakeTool;
using testsupport::waitUntil;

namespace {

constexpr auto kBound = 60s;

size_t count(const std::string& text, const std::string& what)
{
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		++n;
	return n;
}

class ZR450PTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		layOutZR450PRoot(root_, status_.port(), "02:00:5e:10:20:34");
	}
	void TearDown() override
	{
		app_.stop();
		serviceManager_.reset();
	}

	// The value a relay line holds ('0' or '1').
	std::string gpio(int line) const
	{
		return testsupport::readFile(root_.path("/sys/class/gpio/gpio" + std::to_string(line) + "/value"))
			.substr(0, 1);
	}

	void serverConfig(const std::string& extra)
	{
		std::string text = "ENABLE_LLDP = 0\nNTP_SERVER_CONFIG = dhcp\nACCOUNT_REG_URI = sip:127.0.0.1:" +
				   std::to_string(sipPort_) + "\n";
		for (unsigned n = 1; n <= 2; ++n) {
			const std::string s = std::to_string(n), ext = std::to_string(400 + n);
			text += "ACCOUNT_ID_" + s + " = sip:" + ext + "@127.0.0.1\nACCOUNT_USERNAME_" + s + " = u" + ext +
				"\nACCOUNT_PASSWORD_" + s + " = ampsecret\n";
		}
		root_.write(configFile_, text + extra +
								"MULTICAST_E_ALL_CALL = 239.32.0.1:5400[0]{1,2}\n"
								"MULTICAST_LIST_1 = 239.32.1.1:5410[-10]{1}\n"
								"MULTICAST_LIST_2 = 239.32.1.2:5412[-10]{1,2}\n");
	}

	void start()
	{
		serviceManager_ = std::make_unique<ServiceManager>(root_.dir() + "/notify");
		ASSERT_TRUE(serviceManager_->bound());
		app_ = ChildProcess({APPLIANCE_BINARY, "device_id=kr-zr450p"}, {"ALSA_CONFIG_PATH=" + sink_.configPath()},
				    ChildProcess::Streams::OneStream);
	}

	// Registers both accounts with sipp and waits for RUNNING.
	void runRegistered(const std::string& extra)
	{
		if (access("/usr/bin/sipp", X_OK) != 0)
			GTEST_SKIP() << "sipp is not installed";
		sipPort_ = testsupport::freePort(true);
		serverConfig(extra);
		const std::string regLog = root_.dir() + "/registrar.log";
		ChildProcess registrar({"/usr/bin/sipp", "-sf", std::string(SCENARIO_DIR) + "/registrar_auth.xml", "-i",
					"127.0.0.1", "-p", std::to_string(sipPort_), "-m", "2", "-key", "secret",
					"ampsecret", "-timeout", "60s", "-trace_logs", "-log_file", regLog, "-nostdin"});
		ASSERT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(sipPort_); }, 10s)) << "sipp did not start";
		start();
		ASSERT_TRUE(waitUntil([&] { return serviceManager_->ready(); }, kBound)) << out();
		ASSERT_EQ(registrar.wait(kBound), 0) << testsupport::readFile(regLog);
		// The transport takes a free port; the log names it.
		const std::string mark = "SIP UDP transport on 127.0.0.1:";
		const size_t at = out().find(mark);
		ASSERT_NE(at, std::string::npos) << out();
		localPort_ = std::atoi(out().c_str() + at + mark.size());
		const std::string seen = testsupport::readFile(regLog);
		for (unsigned n = 1; n <= 2; ++n)
			EXPECT_NE(seen.find("REG u" + std::to_string(400 + n) + " auth=true"), std::string::npos) << seen;
	}

	std::string out() const { return app_.out(); }

	// One call from the server by sipp's `scenario`; its exit status.
	int callIn(const std::string& scenario)
	{
		ChildProcess caller({"sipp", "-sf", scenario, "-i", "127.0.0.1", "-p",
				     std::to_string(testsupport::freePort(true)), "-m", "1", "-timeout", "30s", "-nostdin",
				     "-nd", "127.0.0.1:" + std::to_string(localPort_)});
		const int status = caller.wait(kBound);
		if (status != 0)
			ADD_FAILURE() << caller.out() << caller.err() << out();
		return status;
	}

	// Standalone unicast receive with `codec` ("UNICAST_RECEIVE_CODEC") on
	// a free port (`port`), until the stream is made; the unit's lines from
	// then on.
	std::string receiveWith(const char* codec, int& port)
	{
		port = testsupport::freePort(true);
		root_.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\n");
		root_.write("/etc/korvane/standalone.config",
			    std::string("SIP_ENABLED = 0\nMULTICAST_E_ALL_CALL = 239.32.0.1:5400[0]\n"
					"UNICAST_RECEIVE_ENABLE = yes\nUNICAST_RECEIVE_CODEC = ") +
				    codec + "\nUNICAST_RECEIVE_PORT = " + std::to_string(port) + "\n");
		start();
		const std::string mark = "Receive unicast stream ";
		EXPECT_TRUE(waitUntil([&] { return out().find(mark) != std::string::npos; }, kBound)) << out();
		const std::string text = out();
		const size_t at = text.find(mark);
		return at == std::string::npos ? text : text.substr(at);
	}

	FakeSystemRoot root_;
	StatusListener status_;
	// Port 1's path is the sink; port 2's and the mono path play to nothing.
	SoundSink sink_{root_.dir(), "pcm.play_ch1 { type asym playback.pcm \"sink\" capture.pcm \"null\" }\n"
				     "pcm.play_ch2 { type asym playback.pcm \"null\" capture.pcm \"null\" }\n"
				     "pcm.play_mono { type asym playback.pcm \"null\" capture.pcm \"null\" }\n"};
	std::unique_ptr<ServiceManager> serviceManager_;
	ChildProcess app_;
	int sipPort_ = 0, localPort_ = 0;
	// Where runRegistered writes the accounts: a standalone.config makes
	// the unit standalone.
	std::string configFile_ = "/etc/korvane/SIP.config";
};

TEST_F(ZR450PTest, RegistersBothAccountsAndRunsOnItsThreePaths)
{
	root_.write("/sys/devices/platform/bone_capemgr/slot-0/board-name", "KR-ZR450P\n");
	runRegistered("EXTERNAL_RELAY_TRIGGER_1 = ENABLED\n");
	const std::string o = out();
	// The exact model is the board's.
	EXPECT_NE(o.find("Startup - Starting KR-ZR450P Appliance"), std::string::npos) << o;
	EXPECT_NE(o.find("kr-zr450p RUNNING"), std::string::npos) << o;
	EXPECT_NE(o.find("Playback device[0] = 8"), std::string::npos) << o;
	EXPECT_NE(o.find("Playback device[2] = 10"), std::string::npos) << o;
	EXPECT_NE(o.find("EXTERNAL_RELAY_TRIGGER_2 key not found, using DISABLED as default"), std::string::npos) << o;
	EXPECT_NE(o.find("LINE_STREAM_ENABLE_1 not found, using NO as default"), std::string::npos) << o;
	EXPECT_EQ(gpio(69), "0");
}

// A board without one of its files: one ERROR line naming it, status 1.
TEST_F(ZR450PTest, MissingBoardFileEndsTheUnitWithOneErrorLine)
{
	for (const char* missing : {"/sys/class/gpio/gpio69/value", "/sys/class/gpio/gpio45/value", "/dev/dsp"}) {
		SetUp();
		root_.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\n");
		ASSERT_EQ(std::remove(root_.path(missing).c_str()), 0) << missing;
		ChildProcess app({APPLIANCE_BINARY, "device_id=kr-zr450p"}, {}, ChildProcess::Streams::OneStream);
		EXPECT_EQ(app.wait(kBound), 1) << app.out();
		const std::string all = app.out();
		EXPECT_EQ(count(all, "ERROR"), 1u) << all;
		EXPECT_NE(all.find(std::string(missing) + " No such file or directory"), std::string::npos) << all;
		EXPECT_EQ(all.find("terminate called"), std::string::npos) << all;
	}
}

// Standalone: a line stream setting with shell text is refused and runs
// nothing, while the other input's good one streams (the simulated chip
// reads a signal on both inputs).
TEST_F(ZR450PTest, StandaloneLineStreamWithShellTextIsRefusedAndNothingRuns)
{
	const FakeTool player = FakeTool::install(root_, "/usr/local/bin/input_play");
	root_.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\n");
	root_.write("/etc/korvane/standalone.config",
		    "SIP_ENABLED = 0\nMULTICAST_E_ALL_CALL = 239.32.0.1:5400[0]\n"
		    "LINE_STREAM_ENABLE_1 = yes\nLINE_STREAM_1 = 239.32.2.1:5004;rm -rf /[OPUS]\n"
		    "LINE_STREAM_ENABLE_2 = yes\nLINE_STREAM_2 = 239.32.2.2:5006[G722]\n");
	start();
	ASSERT_TRUE(waitUntil([&] { return !player.calls().empty(); }, kBound)) << out();
	const std::vector<std::vector<std::string>> want = {{"stream-g722;2;239.32.2.2:5006"}};
	EXPECT_EQ(player.calls(), want);
	EXPECT_NE(out().find("Refused line stream destination for input 1"), std::string::npos) << out();
	EXPECT_NE(out().find("SIP is disabled.....skipping registration"), std::string::npos) << out();
}

}  // namespace

namespace {

bool haveFfmpeg()
{
	return access("/usr/bin/ffmpeg", X_OK) == 0;
}

// A zone page for port 1 plays on port 1's own path with port 1's relay
// closed; its end opens the relay again.
TEST_F(ZR450PTest, PortOneZonePagePlaysOnPortOnesPathWithItsRelayOn)
{
	if (!haveFfmpeg())
		GTEST_SKIP() << "ffmpeg is not installed";
	runRegistered("EXTERNAL_RELAY_TRIGGER_1 = ENABLED\nEXTERNAL_RELAY_TRIGGER_2 = ENABLED\n");
	ChildProcess page = pagepeers::ffmpegPage("239.32.1.1", 5410, 1000, 4.0);
	ASSERT_TRUE(waitUntil([&] { return status_.seen("\"PAGE\"", "\"IN_PROGRESS\""); }, 20s)) << out();
	EXPECT_TRUE(waitUntil([&] { return sink_.tone() == 1000; }, 20s)) << sink_.tone() << out();
	EXPECT_EQ(gpio(69), "1");
	EXPECT_EQ(gpio(45), "0");
	EXPECT_NE(out().find("  Play Device: 0"), std::string::npos) << out();
	EXPECT_EQ(page.wait(kBound), 0);
	ASSERT_TRUE(waitUntil([&] { return status_.seen("\"PAGE\"", "\"TERMINATED\""); }, kBound)) << out();
	EXPECT_TRUE(waitUntil([&] { return gpio(69) == "0"; }, kBound)) << out();
}

// A page for both ports while the other channel holds a more urgent page
// on port 1 plays on port 2's path only.
TEST_F(ZR450PTest, BothPortPageUnderAMoreUrgentPortOnePagePlaysOnPortTwoOnly)
{
	if (!haveFfmpeg())
		GTEST_SKIP() << "ffmpeg is not installed";
	runRegistered("EXTERNAL_RELAY_TRIGGER_1 = ENABLED\nEXTERNAL_RELAY_TRIGGER_2 = ENABLED\n");
	ChildProcess zone = pagepeers::ffmpegPage("239.32.1.1", 5410, 1000, 8.0);
	ASSERT_TRUE(waitUntil([&] { return out().find("  Play Device: 0") != std::string::npos; }, 20s)) << out();
	ASSERT_TRUE(waitUntil([&] { return sink_.tone() == 1000; }, 20s)) << sink_.tone() << out();
	ChildProcess both = pagepeers::ffmpegPage("239.32.1.2", 5412, 600, 3.0);
	ASSERT_TRUE(waitUntil([&] { return out().find("Modified port vector: 2 \n") != std::string::npos; }, 20s))
		<< out();
	ASSERT_TRUE(waitUntil([&] { return out().find("  Play Device: 1") != std::string::npos; }, 20s)) << out();
	EXPECT_EQ(out().find("  Play Device: 2"), std::string::npos) << out();
	EXPECT_TRUE(waitUntil([&] { return gpio(45) == "1"; }, 20s));
	// Port 1 goes on with the zone page.
	EXPECT_EQ(gpio(69), "1");
	EXPECT_TRUE(waitUntil([&] { return sink_.tone() == 1000; }, 20s)) << sink_.tone() << out();
	both.wait(kBound);
	zone.wait(kBound);
}

// An INVITE for an extension that no account has is answered 404.
TEST_F(ZR450PTest, InviteToAnUnknownExtensionGets404)
{
	runRegistered("");
	EXPECT_EQ(callIn(std::string(ZR450P_SCENARIO_DIR) + "/unknown_extension_uac.xml"), 0);
	EXPECT_NE(out().find("No port matches extension 999"), std::string::npos) << out();
}

}  // namespace

namespace {

// The codes of the answers to NOTIFY `cseq` in a sipp message trace.
std::vector<int> answersTo(const std::string& trace, unsigned cseq)
{
	std::vector<int> out;
	const std::string mark = "CSeq: " + std::to_string(cseq) + " NOTIFY";
	for (size_t at = trace.find("SIP/2.0 "); at != std::string::npos; at = trace.find("SIP/2.0 ", at + 1)) {
		if (at > 0 && trace[at - 1] != '\n')
			continue;
		const size_t end = trace.find("\n\n", at);
		const std::string message = trace.substr(at, end == std::string::npos ? std::string::npos : end - at);
		if (message.find(mark) != std::string::npos)
			out.push_back(std::atoi(message.c_str() + 8));
	}
	return out;
}

class ZR450PNotify : public ZR450PTest {
protected:
	// Sends one NOTIFY; the codes of its answers.
	std::vector<int> notify(const std::string& event, unsigned cseq)
	{
		const std::string trace = root_.path("/notify" + std::to_string(cseq) + "-" + std::to_string(sent_++));
		ChildProcess sender({"sipp", "-sf", std::string(ZR450P_SCENARIO_DIR) + "/notify_uac.xml", "-i",
				     "127.0.0.1", "-p", std::to_string(testsupport::freePort(true)), "-m", "1", "-set",
				     "event", event, "-set", "cseq", std::to_string(cseq), "-set", "marker",
				     std::to_string(cseq + 1000), "-timeout", "20s", "-trace_msg", "-message_file", trace,
				     "-nostdin", "127.0.0.1:" + std::to_string(localPort_)});
		EXPECT_EQ(sender.wait(kBound), 0) << testsupport::readFile(trace) << out();
		return answersTo(testsupport::readFile(trace), cseq);
	}
	unsigned sent_ = 0;
};

// "stream" runs the input player once, with the server's text as one
// argument; its repeat acts no more; "call" and "event-text" are no
// commands of this unit. Each request gets one answer.
TEST_F(ZR450PNotify, StreamRunsTheInputPlayerOnceAndForeignCommandsGet400)
{
	const FakeTool player = FakeTool::install(root_, "/usr/local/bin/input_play");
	runRegistered("");
	EXPECT_EQ(notify("stream;1", 30), std::vector<int>{200});
	EXPECT_EQ(notify("stream;1", 30), std::vector<int>{200});
	EXPECT_EQ(notify("stop;1", 31), std::vector<int>{200});
	ASSERT_TRUE(waitUntil([&] { return player.calls().size() >= 2; }, kBound)) << out();
	const auto calls = player.calls();
	ASSERT_EQ(calls.size(), 2u);
	ASSERT_EQ(calls[0].size(), 1u);
	EXPECT_EQ(calls[0][0].rfind("stream;1;", 0), 0u) << calls[0][0];
	EXPECT_NE(calls[0][0].find("239.32.3.1:5020"), std::string::npos) << calls[0][0];
	EXPECT_EQ(calls[1], std::vector<std::string>{"stop;1"});
	EXPECT_NE(out().find("Starting OPUS stream from input 1"), std::string::npos) << out();
	EXPECT_EQ(notify("call;dial=100", 32), std::vector<int>{400});
	EXPECT_EQ(notify("event-text", 33), std::vector<int>{400});
	EXPECT_EQ(notify("stream;1\";reboot;\"", 34), std::vector<int>{200});
	ASSERT_TRUE(waitUntil([&] { return player.calls().size() >= 3; }, kBound)) << out();
	EXPECT_EQ(player.calls().back().size(), 1u);
}

}  // namespace

namespace {

// A mono 48 kHz Opus tone to 127.0.0.1:`port`, as a unicast sender.
ChildProcess opusUnicast(int port, int freq, double seconds)
{
	const std::string src = "sine=frequency=" + std::to_string(freq) + ":sample_rate=48000:samples_per_frame=960";
	return ChildProcess({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", src,
			     "-t", std::to_string(seconds), "-ac", "1", "-c:a", "libopus", "-b:a", "64k",
			     "-frame_duration", "20", "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(port)});
}

// Datagrams of odd sizes, none of them RTP, to 127.0.0.1:`port`.
void sendOddPackets(int port)
{
	const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_in to{};
	to.sin_family = AF_INET;
	to.sin_port = htons(static_cast<uint16_t>(port));
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	std::vector<uint8_t> junk(3000, 0x80);
	for (size_t size : {0, 1, 11, 12, 13, 1499, 3000})
		sendto(fd, junk.data(), size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
	close(fd);
}

// Standalone unicast receive on port 1's path: packets of odd sizes come
// to nothing; the stream plays with the relay closed, is let go of once
// its packets stop, and the next packet attaches it again.
TEST_F(ZR450PTest, UnicastOpusStreamPlaysDetachesWhenItStopsAndReattaches)
{
	if (!haveFfmpeg())
		GTEST_SKIP() << "ffmpeg is not installed";
	const int port = testsupport::freePort(true);
	root_.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\n");
	root_.write("/etc/korvane/standalone.config",
		    "SIP_ENABLED = 0\nMULTICAST_E_ALL_CALL = 239.32.0.1:5400[0]\nEXTERNAL_RELAY_TRIGGER_1 = ENABLED\n"
		    "UNICAST_RECEIVE_ENABLE = yes\nUNICAST_RECEIVE_LINE_OUTPUT = 1\nUNICAST_RECEIVE_PORT = " +
			    std::to_string(port) + "\n");
	start();
	ASSERT_TRUE(waitUntil([&] { return out().find("Receive unicast stream ") != std::string::npos; }, kBound))
		<< out();
	sendOddPackets(port);
	{
		ChildProcess sender = opusUnicast(port, 1000, 4.0);
		EXPECT_TRUE(waitUntil([&] { return sink_.playing(1000, 96000); }, 20s))
			<< "tone " << sink_.tone(96000) << "\n"
			<< out();
		EXPECT_TRUE(waitUntil([&] { return gpio(69) == "1"; }, 20s)) << out();
		EXPECT_EQ(sender.wait(kBound), 0);
	}
	ASSERT_TRUE(waitUntil(
		[&] { return out().find("Finishing unicast receive: RTP inactivity timeout") != std::string::npos; },
		kBound))
		<< out();
	EXPECT_TRUE(waitUntil([&] { return gpio(69) == "0"; }, kBound)) << out();
	ChildProcess again = opusUnicast(port, 1000, 4.0);
	EXPECT_TRUE(waitUntil([&] { return count(out(), "Unicast receive stream is active") >= 2; }, 20s)) << out();
	again.wait(kBound);
}

// Whether `lines` come in this order in `text`, each a whole INFO line.
::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& lines)
{
	size_t at = 0;
	for (const std::string& line : lines) {
		at = text.find(" [INFO] " + line + "\n", at);
		if (at == std::string::npos)
			return ::testing::AssertionFailure() << "no line \"" << line << "\" in order in\n" << text;
	}
	return ::testing::AssertionSuccess();
}

// Unicast receive sets its codec before the stream is made and says what
// it set: Opus at 48 kHz, one channel, 64 kbit/s.
TEST_F(ZR450PTest, UnicastOpusReceiveSaysItsCodecSettings)
{
	int port = 0;
	const std::string text = receiveWith("OPUS", port);
	EXPECT_TRUE(inOrder(text, {" Codec ID: opus/48000", " Codec Info:   ", "  Sample Rate:   48000",
				   "  Channel Count: 1", "  Bit Rate:      64000"}));
}

// G.722 receive, with voice activity detection and loss concealment on,
// says all its settings and plays.
TEST_F(ZR450PTest, UnicastG722ReceiveSaysItsCodecSettingsAndPlays)
{
	if (!haveFfmpeg())
		GTEST_SKIP() << "ffmpeg is not installed";
	int port = 0;
	const std::string text = receiveWith("G722", port);
	EXPECT_TRUE(inOrder(text, {" Codec ID: g722/16000", " Codec Info:   ", "  Sample (clock) Rate:         16000",
				   "  Channel Count:               1", "  Payload Type:                9",
				   " Codec Parameter Settings:   ", "  Voice Activity Detection:    1",
				   "  Packet Loss Concealment:     1"}));
	ChildProcess sender = pagepeers::ffmpegPage("127.0.0.1", port, 1000, 4.0);
	EXPECT_TRUE(waitUntil([&] { return out().find("Unicast receive stream is active") != std::string::npos; }, 20s))
		<< out();
	EXPECT_TRUE(waitUntil([&] { return sink_.playing(1000); }, 20s)) << sink_.tone() << "\n" << out();
	sender.wait(kBound);
}

}  // namespace

namespace {

// An emergency all-call during an intercom call on port 1 hangs the call
// up and plays on the mono path, which feeds both ports.
TEST_F(ZR450PTest, EmergencyAllCallHangsUpTheIntercomCallAndTakesTheMonoPath)
{
	if (!haveFfmpeg())
		GTEST_SKIP() << "ffmpeg is not installed";
	runRegistered("EXTERNAL_RELAY_TRIGGER_1 = ENABLED\nEXTERNAL_RELAY_TRIGGER_2 = ENABLED\n");
	ChildProcess caller({"sipp", "-sf", std::string(VOIP_SCENARIO_DIR) + "/intercom_hangup_uac.xml", "-i",
			     "127.0.0.1", "-p", std::to_string(testsupport::freePort(true)), "-set", "alert",
			     "Alert-Info: intercom", "-m", "1", "-timeout", "60s", "-nostdin", "-nd",
			     "127.0.0.1:" + std::to_string(localPort_)});
	ASSERT_TRUE(waitUntil([&] { return out().find("Setting SPEAKER ONLY for port 1") != std::string::npos; }, 20s))
		<< out();
	EXPECT_TRUE(waitUntil([&] { return gpio(69) == "1"; }, 20s)) << out();
	ChildProcess allCall = pagepeers::ffmpegPage("239.32.0.1", 5400, 600, 6.0);
	EXPECT_EQ(caller.wait(kBound), 0) << caller.out() << caller.err() << out();
	ASSERT_TRUE(waitUntil([&] { return out().find("  Play Device: 2") != std::string::npos; }, 20s)) << out();
	EXPECT_NE(out().find("Emergency All-Call"), std::string::npos) << out();
	EXPECT_TRUE(waitUntil([&] { return gpio(45) == "1"; }, 20s)) << out();
	allCall.wait(kBound);
}

}  // namespace

namespace {

// Standalone with unicast sending configured: every call is refused busy.
TEST_F(ZR450PTest, CallWhileUnicastSendingIsConfiguredGets486)
{
	FakeTool::install(root_, "/usr/local/bin/input_play");
	root_.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\n");
	configFile_ = "/etc/korvane/standalone.config";
	runRegistered("UNICAST_STREAM_ENABLE = yes\nUNICAST_STREAM_ADDRESS = 127.0.0.1\n");
	EXPECT_EQ(callIn(std::string(VOIP_SCENARIO_DIR) + "/intercom_busy_uac.xml"), 0);
	EXPECT_NE(out().find("Appliance is in STANDALONE MODE"), std::string::npos) << out();
	EXPECT_EQ(out().find("Setting SPEAKER ONLY"), std::string::npos) << out();
}

}  // namespace

namespace {

// The chip's signal read-back of line input 1 (present reads 0).
constexpr uint16_t kInput1SignalReadback = 866;
constexpr uint32_t kAbsent = 0x080101;

// Standalone line stream 1 follows the chip's signal read-back: it starts
// while the input has a signal, stops once the signal has gone, and
// starts again when it is back.
TEST_F(ZR450PTest, StandaloneLineStreamFollowsTheChipsSignalReadback)
{
	const FakeTool player = FakeTool::install(root_, "/usr/local/bin/input_play");
	root_.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\n");
	root_.write("/etc/korvane/standalone.config",
		    "SIP_ENABLED = 0\nMULTICAST_E_ALL_CALL = 239.32.0.1:5400[0]\n"
		    "LINE_STREAM_ENABLE_1 = yes\nLINE_STREAM_1 = 239.32.2.1:5004[OPUS]\n");
	start();
	const std::vector<std::string> started = {"stream;1;239.32.2.1:5004"}, stopped = {"stop;1"};
	ASSERT_TRUE(waitUntil([&] { return player.calls().size() >= 1; }, kBound)) << out();
	EXPECT_EQ(player.calls()[0], started);
	zeltadsp::SimulatedDspImage chip;
	chip.setCapture(kInput1SignalReadback, kAbsent);
	ASSERT_TRUE(waitUntil([&] { return player.calls().size() >= 2; }, kBound)) << out();
	EXPECT_EQ(player.calls()[1], stopped);
	EXPECT_NE(out().find("raw signal changed PRESENT -> ABSENT active=true"), std::string::npos) << out();
	chip.setCapture(kInput1SignalReadback, 0);
	ASSERT_TRUE(waitUntil([&] { return player.calls().size() >= 3; }, kBound)) << out();
	EXPECT_EQ(player.calls()[2], started);
}

}  // namespace

namespace {

// An Opus page to 239.32.1.1:5410 (port 1's row below).
ChildProcess opusPage(int freq, double seconds)
{
	const std::string src = "sine=frequency=" + std::to_string(freq) + ":sample_rate=48000:samples_per_frame=960";
	return ChildProcess({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", src,
			     "-t", std::to_string(seconds), "-ac", "1", "-c:a", "libopus", "-b:a", "64k",
			     "-frame_duration", "20", "-f", "rtp", "rtp://239.32.1.1:5410?ttl=0&localaddr=127.0.0.1"});
}

// With /run/mute at start the Opus channels are paused once the channel
// table exists: an Opus page is never heard, while a G.722 page is.
TEST_F(ZR450PTest, RunMuteAtStartPausesOpusPagesFromTheFirstOn)
{
	if (!haveFfmpeg())
		GTEST_SKIP() << "ffmpeg is not installed";
	root_.write("/run/mute", "");
	root_.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\n");
	root_.write("/etc/korvane/standalone.config",
		    "SIP_ENABLED = 0\nMULTICAST_E_ALL_CALL = 239.32.0.1:5400[0]\n"
		    "MULTICAST_LIST_1 = 239.32.1.1:5410[OPUS]{1}<-10>\n"
		    "MULTICAST_LIST_2 = 239.32.1.2:5412[G722]{2}<-10>\n");
	start();
	ASSERT_TRUE(waitUntil([&] { return serviceManager_->ready(); }, kBound)) << out();
	ChildProcess opus = opusPage(1000, 10.0);
	ChildProcess g722 = pagepeers::ffmpegPage("239.32.1.2", 5412, 600, 4.0);
	ASSERT_TRUE(waitUntil([&] { return out().find("  Play Device: 1") != std::string::npos; }, 20s)) << out();
	ASSERT_EQ(g722.wait(kBound), 0);
	EXPECT_EQ(out().find("  Play Device: 0"), std::string::npos) << out();
	EXPECT_NE(out().find(" Disabling Audio (this device will only receive emergency all-call pages)"),
		  std::string::npos)
		<< out();
	opus.stop();
}

}  // namespace

namespace {

// A configuration change that needs no restart sets the level again of a
// port that plays, and leaves an idle port as it is.
TEST_F(ZR450PTest, ChangeWithoutRestartRefreshesOnlyThePortThatPlays)
{
	if (!haveFfmpeg())
		GTEST_SKIP() << "ffmpeg is not installed";
	runRegistered("");
	ChildProcess page = pagepeers::ffmpegPage("239.32.1.1", 5410, 1000, 8.0);
	ASSERT_TRUE(waitUntil([&] { return out().find("  Play Device: 0") != std::string::npos; }, 20s)) << out();
	kill(app_.pid(), SIGHUP);
	ASSERT_TRUE(waitUntil([&] { return out().find("-- No restart needed") != std::string::npos; }, kBound)) << out();
	const auto after = [&] { return out().substr(out().find("-- No restart needed")); };
	EXPECT_TRUE(waitUntil([&] { return after().find("-10 is already set for channel 1") != std::string::npos ||
					    after().find("to -10 for channel 1") != std::string::npos; },
			      kBound))
		<< out();
	EXPECT_EQ(after().find("for channel 2"), std::string::npos) << after();
	EXPECT_TRUE(app_.running());
	page.wait(kBound);
}

}  // namespace

namespace {

// A zone page for port 2 alone (its path plays to nothing).
const char* const kPortTwoRow = "MULTICAST_LIST_3 = 239.32.1.3:5414[-10]{2}\n";

class ZR450PPages : public ZR450PTest {
protected:
	// Frames (20 ms at 16 kHz) of silence in the next second the sink plays;
	// ~0u when it plays no second.
	unsigned silentFramesInTheNextSecond() const
	{
		const long from = sink_.size();
		if (!waitUntil([&] { return sink_.size() >= from + 32000; }, 20s))
			return ~0u;
		return sink_.silentFrames(from, 32000);
	}
	// The next second the sink plays carries `freq`.
	bool playsOn(int freq) const
	{
		const long from = sink_.size();
		return waitUntil([&] { return sink_.size() >= from + 32000 && sink_.playing(freq); }, 20s);
	}
	// A NOTIFY from the server for `user`; the sipp status.
	int notifyFor(const std::string& event, const std::string& user, unsigned cseq)
	{
		const std::string log = root_.path("/notify-" + std::to_string(cseq));
		ChildProcess n({"/usr/bin/sipp", "-sf", std::string(SCENARIO_DIR) + "/../../HBX/scenarios/notify_uac.xml",
				"-i", "127.0.0.1", "-p", std::to_string(testsupport::freePort(true)), "-timeout", "30s",
				"-trace_msg", "-message_file", log, "-nostdin", "-m", "1", "-set", "event", event, "-set",
				"cseq", std::to_string(cseq), "-set", "marker", std::to_string(cseq + 1000), "-set", "user",
				user, "127.0.0.1:" + std::to_string(localPort_)});
		const int status = n.wait(kBound);
		if (status != 0)
			ADD_FAILURE() << testsupport::readFile(log) << out();
		return status;
	}
};

// A stop, or a configuration restart, while a page plays on port 2 and an
// intercom call on port 1: the unit leaves in order (its status, not a
// crash), the call's far end gets its BYE and the registrar sees both
// accounts leave.
TEST_F(ZR450PPages, OrderlyExitDuringAPageHangsUpAndUnregisters)
{
	if (!haveFfmpeg() || access("/usr/bin/sipp", X_OK) != 0)
		GTEST_SKIP() << "ffmpeg or sipp is not installed";
	for (const testsupport::OrderlyExit& c : testsupport::kOrderlyExits) {
		SCOPED_TRACE(c.name);
		SetUp();
		FakeTool::install(root_, "/usr/local/bin/check_config", c.check);
		sipPort_ = testsupport::freePort(true);
		serverConfig(kPortTwoRow);
		const std::string regLog = root_.dir() + "/registrar-" + std::to_string(c.signal) + ".log";
		ChildProcess registrar({"/usr/bin/sipp", "-sf", std::string(SCENARIO_DIR) + "/registrar_unregister.xml",
					"-i", "127.0.0.1", "-p", std::to_string(sipPort_), "-m", "2", "-key", "secret",
					"ampsecret", "-timeout", "90s", "-trace_logs", "-log_file", regLog, "-nostdin"});
		ASSERT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(sipPort_); }, 10s)) << "sipp did not start";
		start();
		ASSERT_TRUE(waitUntil([&] { return serviceManager_->ready(); }, kBound)) << out();
		ASSERT_TRUE(waitUntil([&] { return occurrences(testsupport::readFile(regLog), "auth=true") >= 2; }, 30s))
			<< testsupport::readFile(regLog);
		localPort_ = std::atoi(sipTransportAddress(out()).substr(10).c_str());

		ChildProcess page = pagepeers::ffmpegPage("239.32.1.3", 5414, 600, 60.0);
		ASSERT_TRUE(waitUntil([&] { return out().find("  Play Device: 1") != std::string::npos; }, 20s)) << out();
		ChildProcess call({"sipp", "-sf", std::string(VOIP_SCENARIO_DIR) + "/intercom_hangup_uac.xml", "-i",
				   "127.0.0.1", "-p", std::to_string(testsupport::freePort(true)), "-m", "1", "-timeout",
				   "60s", "-nostdin", "-nd", "-set", "alert", "Alert-Info: intercom",
				   "127.0.0.1:" + std::to_string(localPort_)});
		ASSERT_TRUE(waitUntil([&] { return out().find("Setting SPEAKER ONLY for port 1") != std::string::npos; },
				      20s))
			<< out();

		kill(app_.pid(), c.signal);
		EXPECT_EQ(app_.wait(30s), c.status) << out();
		EXPECT_EQ(call.wait(30s), 0) << "no BYE for the call\n" << call.out() << call.err();
		EXPECT_EQ(registrar.wait(30s), 0) << registrar.out();
		EXPECT_EQ(occurrences(testsupport::readFile(regLog), "UNREG expires=0"), 2u)
			<< testsupport::readFile(regLog);
		page.stop(SIGKILL);
		app_ = ChildProcess();
		serviceManager_.reset();
		std::remove((root_.dir() + "/notify").c_str());
	}
}

// A page on port 1 that an intercom call to port 1 interrupts plays again
// once the call has ended, and so does a later page of its group.
TEST_F(ZR450PPages, APageInterruptedByACallPlaysAgainAfterIt)
{
	if (!haveFfmpeg())
		GTEST_SKIP() << "ffmpeg is not installed";
	runRegistered("");
	ChildProcess page = pagepeers::ffmpegPage("239.32.1.1", 5410, 600, 60.0);
	ASSERT_TRUE(playsOn(600)) << sink_.tone() << out();
	{
		pagepeers::ServerCall call(std::string(VOIP_SCENARIO_DIR) + "/intercom_media_uac.xml", localPort_, 6000,
					   1000);
		ASSERT_TRUE(call.talk()) << "no RTP from the unit\n" << out();
		EXPECT_TRUE(waitUntil([&] { return pagepeers::callTone(sink_); }, 20s)) << sink_.tone() << out();
		EXPECT_EQ(call.end(), 0) << call.out();
	}
	EXPECT_TRUE(playsOn(600)) << "the page did not come back: " << sink_.tone() << "\n" << out();
	page.stop(SIGKILL);
	ChildProcess later = pagepeers::ffmpegPage("239.32.1.1", 5410, 800, 30.0);
	EXPECT_TRUE(playsOn(800)) << "a later page of the group is ignored: " << sink_.tone() << "\n" << out();
	later.stop(SIGKILL);
}

// The end of port 2's page leaves port 1's page alone: no gap in its
// sound, no second start report.
TEST_F(ZR450PPages, TheEndOfOnePortsPageLeavesTheOtherPortsPagePlaying)
{
	if (!haveFfmpeg())
		GTEST_SKIP() << "ffmpeg is not installed";
	runRegistered(kPortTwoRow);
	ChildProcess first = pagepeers::ffmpegPage("239.32.1.1", 5410, 1000, 40.0);
	ASSERT_TRUE(playsOn(1000)) << sink_.tone() << out();
	{
		ChildProcess second = pagepeers::ffmpegPage("239.32.1.3", 5414, 600, 3.0);
		ASSERT_TRUE(waitUntil([&] { return out().find("  Play Device: 1") != std::string::npos; }, 20s)) << out();
		EXPECT_EQ(second.wait(kBound), 0);
	}
	ASSERT_TRUE(waitUntil([&] { return out().find("MulticastFinished: channel = 2") != std::string::npos; }, kBound))
		<< out();
	EXPECT_LT(silentFramesInTheNextSecond(), 5u) << out();
	EXPECT_LT(silentFramesInTheNextSecond(), 5u) << out();
	// Each report goes out the same number of times: port 1's page once.
	EXPECT_EQ(status_.count("\"ports\":[1]", "\"IN_PROGRESS\""), status_.count("\"ports\":[2]", "\"IN_PROGRESS\""))
		<< status_.all();
	EXPECT_EQ(occurrences(out(), "  Play Device: 0"), 1u) << "port 1's page connected again: " << out();
	first.stop(SIGKILL);
}

// A MUTE for an extension that no account has mutes nothing: after the
// real mute of port 2 an emergency all-call still plays on port 1.
TEST_F(ZR450PPages, AMuteForAnUnknownExtensionMutesNothing)
{
	if (!haveFfmpeg())
		GTEST_SKIP() << "ffmpeg is not installed";
	runRegistered("EXTERNAL_RELAY_TRIGGER_1 = ENABLED\n");
	ASSERT_EQ(notifyFor("mute", "999", 40), 0);
	ASSERT_EQ(notifyFor("mute", "402", 41), 0);
	EXPECT_NE(out().find("Muting pages for extension 402 (port 2)"), std::string::npos) << out();
	EXPECT_EQ(out().find("(port 0)"), std::string::npos) << out();
	ChildProcess allCall = pagepeers::ffmpegPage("239.32.0.1", 5400, 1000, 20.0);
	EXPECT_TRUE(playsOn(1000)) << "the all-call was dropped: " << sink_.tone() << "\n" << out();
	EXPECT_TRUE(waitUntil([&] { return gpio(69) == "1"; }, 20s)) << out();
	allCall.stop(SIGKILL);
}

}  // namespace
