// The appliance program as a link speaker on a test root and the host CAN
// bus: a large display and a call switch are cantool processes, a cantool
// sniffer records what the speaker sends to the displays, and in server mode
// sipp is the registrar and paging server and ffmpeg the page source.
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "FakeSystem.h"
#include "PagePeers.h"
#include "KorvaneMsgFrame.h"
#include "PeripheralFrames.h"
#include "SoundSink.h"
#include "support/PrivateNetwork.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::FakeTool;
using testsupport::waitUntil;
using pagepeers::ffmpegPage;

namespace {

// Limit for a single wait on a condition or a child process. Start-up and registration get 60 s of
// their own.
constexpr auto kBound = 30s;
// SetUp writes this address and port again as literals in standalone.config, while startRegistered
// builds its setting from the constants. Change both places together, or the tests that call
// start() directly send pages to a group the speaker was never given.
constexpr const char* kAllCallGroup = "239.30.0.1";
constexpr int kAllCallPort = 5100;
constexpr const char* kZoneGroup = "239.30.1.1";
constexpr int kZonePort = 5200;

// Identifier of a frame to the displays' port.
constexpr uint32_t toDisplay(uint8_t msgId)
{
	// The message id fills bits 16 to 23 and port 25 the byte below: id 0x05 gives 0x02000000 |
	// 0x00050000 | 0x1900 = 0x02051900.
	return 0x02000000u | uint32_t(msgId) << 16 | 25u << 8;
}

// Payloads of the sniffed frames with identifier `id`, in order.
std::vector<std::vector<unsigned>> framesWithId(const std::string& dump, uint32_t id)
{
	// Each line is read as interface, identifier, length, then data bytes in hex, so "can0
	// 02051900 [1] 09" yields {9} for identifier 0x02051900.
	std::vector<std::vector<unsigned>> out;
	std::istringstream in(dump);
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream l(line);
		std::string iface, idText, len;
		// A line of fewer than three words, such as the sniffer's "ready", is dropped before stoul
		// runs. Longer lines need a hex number as their second word, since stoul throws on
		// anything else.
		if (!(l >> iface >> idText >> len) || std::stoul(idText, nullptr, 16) != id)
			continue;
		std::vector<unsigned> data;
		unsigned byte;
		// Reading stops at the end of the line or at the first word that is not hex. A matching
		// frame without data still adds an empty vector, so the result's size is the number of
		// frames.
		while (l >> std::hex >> byte)
			data.push_back(byte);
		out.push_back(data);
	}
	return out;
}

ChildProcess sipp(const std::string& scenario, int port, const std::string& log, std::vector<std::string> extra)
{
	// The caller's extra arguments come last, which lets them carry the target address as well as
	// options. The 60 s timeout ends a scenario whose peer never answers.
	std::vector<std::string> argv = {"/usr/bin/sipp", "-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(port),
					 "-timeout", "60s", "-trace_logs", "-log_file", log, "-nostdin"};
	argv.insert(argv.end(), extra.begin(), extra.end());
	return ChildProcess(argv);
}

// Where `first` is found before `second` in `text`.
bool inOrder(const std::string& text, const std::string& first, const std::string& second)
{
	// Only the first occurrence of `first` counts, and the search for `second` starts behind it,
	// so overlapping text does not match: in "abc", "ab" before "bc" is false.
	const size_t a = text.find(first);
	return a != std::string::npos && text.find(second, a + first.size()) != std::string::npos;
}

// SetUp only prepares files, so a test can still change them before it calls start() or
// startRegistered() to launch the program. After that the tests follow the program through its
// output, the ready notification, the sniffed frames and the tone at the sink.
class LinkSpeaker : public ::testing::Test {
protected:
	void SetUp() override
	{
		installApplianceTools(root_);
		root_.write("/sys/class/net/eth0/address", "02:00:5e:10:20:32\n");
		std::string board = type_;
		// The board name is the device type in capitals: "kr-lnk25p2" becomes "KR-LNK25P2". The
		// cast is needed because toupper is undefined for negative char values.
		for (char& c : board)
			c = char(std::toupper(static_cast<unsigned char>(c)));
		root_.write("/sys/devices/platform/bone_capemgr/slot-0/board-name", board + "\n");
		root_.write("/dev/dsp", "");
		for (int gpio : {64, 86, 114})
			for (const char* f : {"value", "direction", "edge"})
				root_.write("/sys/class/gpio/gpio" + std::to_string(gpio) + "/" + f, "1");
		root_.write("/etc/korvane/log.cfg", "LOG_LEVEL = INFO\nLOG_ALL = 1\n");
		// The display test expects these values on the bus: green as 9, low as 2, and the 24 hour
		// format without seconds as 3.
		root_.write("/etc/korvane/SIP.config",
			    "ENABLE_LLDP = 0\nDISPLAY_CLOCK_COLOR = green\nDISPLAY_MESSAGE_LED_BRIGHTNESS = low\n"
			    "DISPLAY_TIME_FORMAT = 24\nDISPLAY_SHOW_SECONDS = 0\n");
		// With SIP_ENABLED = 0 a test that calls start() directly needs no registrar;
		// startRegistered removes this file again.
		root_.write("/etc/korvane/standalone.config",
			    "MULTICAST_E_ALL_CALL = 239.30.0.1:5100[0]\nSIP_ENABLED = 0\n"
			    "MULTICAST_LIST_1 = 239.30.1.1:5200[G722]<-10>\n");
		// The cantool processes are started without environment settings of their own, so the
		// variable is set here in the test process; start() also passes it to the appliance
		// explicitly.
		setenv("KORVANE_CAN", "host", 1);
	}
	void TearDown() override
	{
		// The program stops first, while its notify socket still exists. The variable is cleared
		// so that it does not leak into later tests of this process.
		app_.stop();
		serviceManager_.reset();
		unsetenv("KORVANE_CAN");
	}

	void start()
	{
		// The notify socket must be bound before the program starts, or its ready message could be
		// lost.
		serviceManager_ = std::make_unique<ServiceManager>(root_.dir() + "/notify");
		ASSERT_TRUE(serviceManager_->bound());
		app_ = ChildProcess({APPLIANCE_BINARY, "device_id=" + type_},
				    {"ALSA_CONFIG_PATH=" + sink_.configPath(), "KORVANE_CAN=host"},
				    ChildProcess::Streams::OneStream);
	}

	// A large display announces itself.
	void discoverLargeDisplay()
	{
		// Exit status 0 means that cantool finished its send, not that the speaker has handled the
		// frame. Callers wait for the effect in the log or on the bus.
		ChildProcess peer({CANTOOL_BINARY, "send", "can0",
				   discoveryFrameText(peripheralSerial(22, 9, "WDX", 11), eDevTypeDisplayXL)});
		EXPECT_EQ(peer.wait(kBound), 0) << peer.err();
	}

	// A peripheral on the bus sends these frames.
	void peripheral(const std::vector<std::string>& frames)
	{
		std::vector<std::string> argv = {CANTOOL_BINARY, "send", "can0"};
		argv.insert(argv.end(), frames.begin(), frames.end());
		ChildProcess sender(argv);
		EXPECT_EQ(sender.wait(kBound), 0) << sender.err();
	}

	std::string out() const { return app_.out(); }

	// The address the speaker's SIP transport took.
	std::string sipAddress() const { return sipTransportAddress(out()); }

	// Server mode with sipp as registrar; returns once the speaker is
	// registered and listens to its station port.
	void startRegistered(const std::string& extraConfig = "")
	{
		// The skip, like a failed ASSERT below, leaves only this helper. Each caller therefore
		// checks IsSkipped() and HasFatalFailure() before it goes on.
		if (access("/usr/bin/sipp", X_OK) != 0 || access("/usr/bin/ffmpeg", X_OK) != 0)
			GTEST_SKIP() << "sipp or ffmpeg is not installed";
		// The speaker is configured with this port once, so the later sipp servers that take its
		// calls must listen on the same one.
		sipPort_ = testsupport::freePort(true);
		std::remove(root_.path("/etc/korvane/standalone.config").c_str());
		root_.write("/etc/korvane/backoff.config", "MIN_DEVICE_BACKOFF = 1\nMAX_DEVICE_BACKOFF = 2\n"
							    "MIN_STATION_BACKOFF = 1\nMAX_STATION_BACKOFF = 2\n");
		// These settings replace the ones from SetUp. ACCOUNT_PASSWORD must equal the "secret" key
		// given to the registrar below, and extraConfig goes last, so each line in it needs its
		// own newline.
		root_.write("/etc/korvane/SIP.config",
			    "ENABLE_LLDP = 0\nNTP_SERVER_CONFIG = dhcp\n"
			    "ACCOUNT_REG_URI = sip:127.0.0.1:" + std::to_string(sipPort_) + "\n"
			    "ACCOUNT_ID = sip:401@127.0.0.1\nACCOUNT_USERNAME = u401\nACCOUNT_PASSWORD = pw401secret\n"
			    "INTERCOM_VOLUME = -6\n"
			    "MULTICAST_E_ALL_CALL = " + std::string(kAllCallGroup) + ":" + std::to_string(kAllCallPort) +
				    "[0]\nMULTICAST_LIST = " + kZoneGroup + ":" + std::to_string(kZonePort) + "[-10]\n" +
				    extraConfig);
		const std::string regLog = root_.dir() + "/registrar.log";
		ChildProcess registrar = sipp(std::string(SCENARIO_DIR) + "/registrar_auth.xml", sipPort_, regLog,
					      {"-m", "1", "-key", "secret", "pw401secret"});
		// The registrar has to hold its port before the speaker starts, so that the first
		// registration attempt finds a server.
		ASSERT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(sipPort_); }, 10s)) << "sipp did not start";
		start();
		ASSERT_TRUE(waitUntil([&] { return serviceManager_->ready(); }, 60s)) << out();
		// The registrar quits after one call (-m 1). Waiting for its end proves the registration
		// and also frees sipPort_ for the sipp server a test starts next.
		ASSERT_EQ(registrar.wait(60s), 0) << testsupport::readFile(regLog);
		ASSERT_TRUE(waitUntil([&] { return out().find("CAN: Registering port number: 1") != std::string::npos; },
				      kBound))
			<< out();
	}

	// The model: its device type, and in capitals its board name.
	std::string type_ = "kr-lnk25p2";
	// Declared before sink_, whose initialiser calls root_.dir(). Members are destroyed in reverse
	// order, so the directory also outlasts the sink and the child process.
	FakeSystemRoot root_;
	SoundSink sink_{root_.dir()};
	std::unique_ptr<ServiceManager> serviceManager_;
	ChildProcess app_;
	int sipPort_ = 0;
};

// The audio paths of both models of the link speaker.
class LinkSpeakerAudio : public LinkSpeaker, public ::testing::WithParamInterface<const char*> {
protected:
	void SetUp() override
	{
		// The type must be set before the base SetUp, which derives the board name from it.
		type_ = GetParam();
		LinkSpeaker::SetUp();
	}
};

INSTANTIATE_TEST_SUITE_P(Models, LinkSpeakerAudio, ::testing::Values("kr-lnk25p2", "kr-rkt07"));

TEST_F(LinkSpeaker, LargeDisplayGetsItsSettingsAtStartAndAfterASoftReset)
{
	// The mask 0200FFFF compares bit 25 and the low 16 bits and leaves the message id byte open,
	// so every identifier that toDisplay builds passes.
	ChildProcess sniffer({CANTOOL_BINARY, "dump", "can0", "02001900:0200FFFF"});
	// Frames sent before the sniffer listens would be missed, so the program starts only after
	// this wait.
	ASSERT_TRUE(waitUntil([&] { return sniffer.out().find("ready\n") != std::string::npos; }, kBound))
		<< sniffer.err();
	start();
	ASSERT_TRUE(waitUntil([&] { return serviceManager_->ready(); }, 60s)) << out();
	discoverLargeDisplay();

	const uint32_t colour = toDisplay(eCanMsgDis_MsgClockColor);
	const uint32_t brightness = toDisplay(eCanMsgDis_MsgSetBrightenss);
	const uint32_t date = toDisplay(eCanMsgDis_NTCRequest);
	// The soft reset of SIGHUP reads the keys again and sends them once more.
	kill(app_.pid(), SIGHUP);
	ASSERT_TRUE(waitUntil([&] { return out().find("-- No restart needed") != std::string::npos; }, kBound))
		<< out();
	ASSERT_TRUE(waitUntil([&] { return !framesWithId(sniffer.out(), colour).empty(); }, kBound))
		<< sniffer.out() << out();
	// Taken before the second SIGHUP; that reset must raise the number of colour frames above it.
	const size_t pushes = framesWithId(sniffer.out(), colour).size();
	EXPECT_EQ(framesWithId(sniffer.out(), colour).back(), (std::vector<unsigned>{9}));
	ASSERT_FALSE(framesWithId(sniffer.out(), brightness).empty());
	EXPECT_EQ(framesWithId(sniffer.out(), brightness).back().at(0), 2u);
	ASSERT_TRUE(waitUntil([&] { return !framesWithId(sniffer.out(), date).empty(); }, kBound));
	// The seventh data byte carries the time format; 3 is the value LargeDisplaySettings in
	// LNK25P2Test.cpp expects for eTIMEFORMAT_24HR_NOSEC.
	EXPECT_EQ(framesWithId(sniffer.out(), date).back().at(6), 3u) << "24 hour clock without seconds";

	kill(app_.pid(), SIGHUP);
	EXPECT_TRUE(waitUntil([&] { return framesWithId(sniffer.out(), colour).size() > pushes; }, kBound))
		<< sniffer.out() << out();
	EXPECT_TRUE(app_.running());
}

// Pages play on the sound card: a zone page and an emergency all-call each
// reach the sink.
TEST_P(LinkSpeakerAudio, PagesReachTheSoundCard)
{
	if (access("/usr/bin/ffmpeg", X_OK) != 0)
		GTEST_SKIP() << "ffmpeg is not installed";
	start();
	ASSERT_TRUE(waitUntil([&] { return serviceManager_->ready(); }, 60s)) << out();
	// The two tones differ, so what remains of the zone page at 500 Hz cannot pass for the
	// all-call at 1500 Hz.
	struct Case {
		const char* group;
		int port;
		int freq;
	} cases[] = {{kZoneGroup, kZonePort, 500}, {kAllCallGroup, kAllCallPort, 1500}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.group);
		ChildProcess page = ffmpegPage(c.group, c.port, c.freq, 6);
		EXPECT_TRUE(waitUntil([&] { return sink_.playing(c.freq); }, 20s)) << "tone " << sink_.tone() << "\n"
										   << out();
		// Each page is waited out before the next begins, so the two never compete for the output.
		EXPECT_EQ(page.wait(kBound), 0);
	}
	EXPECT_TRUE(app_.running());
}

// A zone page leaves the output to an Emergency station call; once the
// call is over the same page plays.
TEST_P(LinkSpeakerAudio, ZonePageLeavesAnEmergencyStationCall)
{
	startRegistered();
	if (IsSkipped() || HasFatalFailure())
		return;
	const std::string uasLog = root_.dir() + "/uas.log";
	// The server takes over the port the registrar has left. The hold value must keep the call up
	// for longer than the page sent during it.
	ChildProcess uas = sipp(std::string(VOIP_SCENARIOS) + "/station_uas.xml", sipPort_, uasLog,
				{"-m", "1", "-set", "hold", "10000"});
	ASSERT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(sipPort_); }, 10s)) << "sipp did not start";
	peripheral({"01034C7E#14074D524CD20402"});
	// The request below counts only once the switch is known, so its discovery has to show in the
	// log first.
	ASSERT_TRUE(waitUntil([&] { return out().find("CAN: found New discovered switch events") != std::string::npos; },
			      kBound))
		<< out();
	peripheral({"03010001#02"});
	ASSERT_TRUE(waitUntil([&] { return out().find("OnCallState Call State: CONFIRMED") != std::string::npos; },
			      kBound))
		<< testsupport::readFile(uasLog) << out();

	// This log line marks the channel taking a zone page. Its absence during the call and its
	// presence afterwards are both checked.
	const char* taken = "G722 Channel - Setting volume to Zone Level";
	ChildProcess during = ffmpegPage(kZoneGroup, kZonePort, 500, 3);
	// The page runs to its end before the two negative checks; checked earlier, they could pass
	// merely because nothing had arrived yet.
	EXPECT_EQ(during.wait(kBound), 0);
	EXPECT_EQ(out().find(taken), std::string::npos) << out();
	EXPECT_FALSE(sink_.playing(500)) << "tone " << sink_.tone();

	EXPECT_EQ(uas.wait(40s), 0) << testsupport::readFile(uasLog) << out();
	ASSERT_TRUE(waitUntil([&] { return out().find("Call connected for") != std::string::npos; }, kBound)) << out();
	// Same group, port and tone as the refused page, so only the end of the call explains a
	// different result.
	ChildProcess after = ffmpegPage(kZoneGroup, kZonePort, 500, 6);
	EXPECT_TRUE(waitUntil([&] { return sink_.playing(500); }, 20s)) << "tone " << sink_.tone() << "\n" << out();
	EXPECT_TRUE(waitUntil([&] { return out().find(taken) != std::string::npos; }, 20s)) << out();
	EXPECT_EQ(after.wait(kBound), 0);
	EXPECT_TRUE(app_.running());
}

// An emergency all-call page outranks an intercom call: the speaker hangs
// the call up and the page takes the output.
TEST_P(LinkSpeakerAudio, EmergencyAllCallEndsACall)
{
	startRegistered();
	if (IsSkipped() || HasFatalFailure())
		return;
	const std::string uacLog = root_.dir() + "/uac.log";
	// Here sipp is the caller, on a free port of its own, and dials the address that the speaker's
	// log reports.
	ChildProcess uac = sipp(std::string(LNK25P2_SCENARIOS) + "/intercom_held_uac.xml", testsupport::freePort(true),
				uacLog, {"-m", "1", sipAddress()});
	ASSERT_TRUE(waitUntil([&] { return out().find("OnCallState Call State: CONFIRMED") != std::string::npos; },
			      kBound))
		<< testsupport::readFile(uacLog) << out();
	ChildProcess allCall = ffmpegPage(kAllCallGroup, kAllCallPort, 1500, 5);
	EXPECT_TRUE(waitUntil([&] { return sink_.playing(1500); }, 20s)) << "tone " << sink_.tone() << "\n" << out();
	EXPECT_EQ(uac.wait(40s), 0) << testsupport::readFile(uacLog) << out();
	// Exit status 0 alone does not tell who ended the call; this line in the scenario's log does.
	EXPECT_NE(testsupport::readFile(uacLog).find("BYE from the speaker"), std::string::npos)
		<< testsupport::readFile(uacLog);
	EXPECT_NE(out().find("Emergency All-Call"), std::string::npos) << out();
	EXPECT_EQ(allCall.wait(kBound), 0);
	EXPECT_TRUE(app_.running());
}

// A call switch on the bus asks for an urgent call, then, while that call
// still rings, for an emergency call: the server sees "*00", its hang-up,
// then "*0".
TEST_F(LinkSpeaker, CallSwitchEscalatesFromUrgentToEmergency)
{
	startRegistered();
	if (IsSkipped() || HasFatalFailure())
		return;
	const std::string uasLog = root_.dir() + "/uas.log";
	// One server process takes both calls and quits after the second (-m 2), so its log holds the
	// whole sequence in order.
	ChildProcess uas =
		sipp(std::string(LNK25P2_SCENARIOS) + "/station_calls_uas.xml", sipPort_, uasLog, {"-m", "2"});
	ASSERT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(sipPort_); }, 10s)) << "sipp did not start";

	peripheral({"01034C7E#14074D524CD20402"});
	ASSERT_TRUE(waitUntil([&] { return out().find("CAN: found New discovered switch events") != std::string::npos; },
			      kBound))
		<< out();
	// The "@" right after the number keeps the searches apart: "sip:*0@" does not occur in
	// "sip:*00@".
	const std::string server = "@127.0.0.1:" + std::to_string(sipPort_);
	const std::string urgent = "INVITE ruri=sip:*00" + server;
	const std::string emergency = "INVITE ruri=sip:*0" + server;
	peripheral({"03010001#01"});
	// The urgent call must have reached the server before the switch asks again, or there would be
	// no call to escalate.
	ASSERT_TRUE(waitUntil([&] { return testsupport::readFile(uasLog).find(urgent) != std::string::npos; }, kBound))
		<< testsupport::readFile(uasLog) << out();
	peripheral({"03010001#02"});
	EXPECT_EQ(uas.wait(40s), 0) << testsupport::readFile(uasLog) << out();
	const std::string calls = testsupport::readFile(uasLog);
	// The two checks share the CANCEL and so chain into one order: urgent INVITE, its CANCEL,
	// emergency INVITE.
	EXPECT_TRUE(inOrder(calls, urgent, "CANCEL of sip:*00" + server)) << calls;
	EXPECT_TRUE(inOrder(calls, "CANCEL of sip:*00" + server, emergency)) << calls;
	EXPECT_NE(out().find("Call escalation detected....hanging up normal call"), std::string::npos) << out();
	EXPECT_NE(out().find("**EMERGENCY CALL Detected"), std::string::npos) << out();
	EXPECT_TRUE(app_.running());
}

}  // namespace

namespace {

// An Opus page, as the audio-distribution rows carry.
ChildProcess opusPage(const std::string& group, int port, int freq, double seconds)
{
	// 960 samples at 48000 Hz last 20 ms, the same as the Opus frame duration set below.
	std::string src = "sine=frequency=" + std::to_string(freq) + ":sample_rate=48000:samples_per_frame=960";
	// With -re ffmpeg sends at playing speed; without it the whole tone would leave in a burst. A
	// ttl of 0 keeps the packets on this host.
	return ChildProcess({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", src,
			     "-t", std::to_string(seconds), "-ac", "1", "-c:a", "libopus", "-b:a", "64k",
			     "-frame_duration", "20", "-f", "rtp",
			     "rtp://" + group + ":" + std::to_string(port) + "?ttl=0&localaddr=127.0.0.1"});
}

}  // namespace

// "startAudioDist" lets the secondary audio-distribution stream through:
// its tone reaches the speaker's sound card.
TEST_F(LinkSpeaker, StartAudioDistPlaysTheSecondaryStream)
{
	startRegistered("MULTICAST_AUDIO_DIST = 239.30.3.1:5400[-10]\n");
	if (IsSkipped() || HasFatalFailure())
		return;
	// The configured port is 5400 and the secondary stream goes to 5402, two above it. Its 60 s
	// cover the two waits of up to 30 s that follow.
	ChildProcess secondary = opusPage("239.30.3.1", 5402, 700, 60);
	const std::string log = root_.dir() + "/notify.log";
	ChildProcess notify = sipp(std::string(LNK25P2_SCENARIOS) + "/../../HBX/scenarios/notify_uac.xml", sipPort_, log,
				   {"-m", "1", "-set", "event", "startAudioDist", "-set", "cseq", "40", "-set", "marker",
				    "41", "-set", "user", "401", sipAddress()});
	EXPECT_EQ(notify.wait(30s), 0) << testsupport::readFile(log);
	// Opus plays at 48 kHz.
	EXPECT_TRUE(waitUntil([&] { return sink_.playing(700, 48000); }, 30s))
		<< "tone " << sink_.tone(48000) << "\n" << out();
	// Stopped by signal, as the test need not sit through the rest of the 60 s.
	secondary.stop(SIGKILL);
}
