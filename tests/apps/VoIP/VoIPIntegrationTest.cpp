// The appliance program as a network speaker on a test root, against real
// peers in a private network: sipp as registrar, ffmpeg as page sources, an
// ALSA file sink as the sound card, a UDP listener for status datagrams and
// a test service-manager socket.
#include <arpa/inet.h>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <atomic>
#include <unistd.h>

#include "NotifyPeer.h"
#include "FakeSystem.h"
#include "PagePeers.h"
#include "PeripheralFrames.h"
#include "SoundSink.h"
#include "StatusListener.h"
#include "support/FakeTool.h"
#include "support/PrivateNetwork.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::FakeTool;
using testsupport::waitUntil;
using pagepeers::ServerCall;
using pagepeers::ffmpegPage;

namespace {

constexpr const char* kZoneGroup = "239.30.1.1";
constexpr int kZonePort = 5200;
constexpr const char* kAllCallGroup = "239.30.0.1";
constexpr int kAllCallPort = 5100;

// A network speaker on its own test root.
class Speaker {
public:
	explicit Speaker(const std::string& deviceType = "kr-voip") : type_(deviceType)
	{
		FakeTool::install(root_, "/usr/local/bin/krv_md5", "00112233445566778899aabbccddeeff\n");
		writeSipState_ = FakeTool::install(root_, "/usr/local/bin/write_sip_state");
		ntp_ = FakeTool::install(root_, "/usr/local/bin/ntp_config");
		changeHostname_ = FakeTool::install(root_, "/usr/local/bin/change-hostname");
		root_.write("/sys/class/net/eth0/address", "02:00:5e:10:20:31\n");
		root_.write("/dev/dsp", "");
		root_.write("/etc/korvane/log.cfg", "LOG_LEVEL = INFO\nLOG_ALL = 1\n");
		root_.write("/etc/korvane/backoff.config", "MIN_DEVICE_BACKOFF = 1\nMAX_DEVICE_BACKOFF = 2\n"
							    "MIN_STATION_BACKOFF = 10\nMAX_STATION_BACKOFF = 20\n");
		root_.write("/etc/korvane/network_reporting.config",
			    "NETWORK_STATUS_REPORTING=ON\nNETWORK_STATUS_IP_ADDR=127.0.0.1\nNETWORK_STATUS_PORT=" +
				    std::to_string(status_.port()) + "\nNETWORK_STATUS_PAGING=ON\n");
	}

	// Server mode with the pages on two groups: zone (priority 4, -10 dB)
	// and emergency all-call (priority 2).
	void serverConfig(int sipPort, const std::string& extra = "")
	{
		root_.write("/etc/korvane/SIP.config",
			    "ENABLE_LLDP = 0\nNTP_SERVER_CONFIG = dhcp\n"
			    "ACCOUNT_REG_URI = sip:127.0.0.1:" + std::to_string(sipPort) + "\n"
			    "ACCOUNT_ID = sip:401@127.0.0.1\nACCOUNT_USERNAME = u401\nACCOUNT_PASSWORD = pw401secret\n"
			    "MULTICAST_E_ALL_CALL = " + std::string(kAllCallGroup) + ":" + std::to_string(kAllCallPort) +
				    "[0]\nMULTICAST_LIST = " + kZoneGroup + ":" + std::to_string(kZonePort) + "[-10]\n" +
				    extra);
	}

	// Standalone mode, no registration.
	void standaloneConfig(const std::string& extra = "SIP_ENABLED = 0\n")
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
		std::vector<std::string> env = {"ALSA_CONFIG_PATH=" + sink_.configPath(), "KORVANE_CAN=host"};
		// The sound fault is a switch of the program's test build.
		const char* program = APPLIANCE_BINARY;
		if (!soundFault_.empty()) {
			env.push_back("KORVANE_SOUND_FAULT=" + soundFault_);
			program = FORCED_ORDERS_APPLIANCE;
		}
		app_ = ChildProcess({program, "device_id=" + type_}, env, ChildProcess::Streams::OneStream);
	}

	~Speaker()
	{
		app_.stop();
		serviceManager_.reset();
	}

	bool ready() const { return serviceManager_ && serviceManager_->ready(); }

	int tone(int rate = 16000) const { return sink_.tone(rate); }
	bool playing(int freq, int rate = 16000) const { return sink_.playing(freq, rate); }

	// Standard output and the log lines on standard error.
	std::string out() const { return app_.out(); }

	FakeSystemRoot root_;
	StatusListener status_;
	std::string type_;
	SoundSink sink_{root_.dir()};
	// While this file exists the sound card fails (empty: never).
	std::string soundFault_;
	FakeTool writeSipState_, ntp_, changeHostname_;
	std::unique_ptr<ServiceManager> serviceManager_;
	ChildProcess app_;
};

class NetworkSpeaker : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (access("/usr/bin/ffmpeg", X_OK) != 0)
			GTEST_SKIP() << "ffmpeg is not installed";
	}
};

TEST_F(NetworkSpeaker, RegistersAndPlaysPagesByPriority)
{
	Speaker sp;
	int sipPort = testsupport::freePort(true);
	sp.serverConfig(sipPort);
	std::string sippLog = sp.root_.dir() + "/sipp.log";
	ChildProcess sipp({"sipp", "-sf", std::string(SCENARIO_DIR) + "/registrar_auth.xml", "-i", "127.0.0.1", "-p",
			   std::to_string(sipPort), "-m", "1", "-key", "secret", "pw401secret", "-timeout", "60s",
			   "-trace_logs", "-log_file", sippLog, "-nostdin"});
	ASSERT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(sipPort); }, 10s)) << "sipp did not start";

	sp.start();
	ASSERT_TRUE(waitUntil([&] { return sp.ready(); }, 60s)) << sp.out();
	ASSERT_TRUE(waitUntil([&] { return testsupport::readFile(sippLog).find("auth=true") != std::string::npos; },
			      30s))
		<< testsupport::readFile(sippLog);
	std::string out = sp.out();
	EXPECT_EQ(out.find("pw401secret"), std::string::npos) << "the account password was printed";
	EXPECT_NE(out.find("  Account Password:  ********"), std::string::npos);
	EXPECT_FALSE(sp.ntp_.calls().empty()) << "server mode sets up NTP";

	// A zone page plays; an emergency all-call takes over; the zone page
	// comes back when the all-call ends.
	ChildProcess zone = ffmpegPage(kZoneGroup, kZonePort, 500, 18);
	ASSERT_TRUE(waitUntil([&] { return sp.playing(500); }, 20s)) << "tone " << sp.tone() << "\n" << sp.out();
	EXPECT_TRUE(waitUntil([&] { return sp.status_.seen("\"PAGE\"", "\"IN_PROGRESS\""); }, 10s));
	ChildProcess allCall = ffmpegPage(kAllCallGroup, kAllCallPort, 1500, 4);
	EXPECT_TRUE(waitUntil([&] { return sp.playing(1500); }, 20s)) << "tone " << sp.tone();
	EXPECT_EQ(allCall.wait(30s), 0);
	EXPECT_TRUE(waitUntil([&] { return sp.playing(500); }, 20s)) << "tone " << sp.tone() << "\n" << sp.out();
	EXPECT_EQ(zone.wait(30s), 0);
	EXPECT_TRUE(waitUntil([&] { return sp.status_.seen("\"PAGE\"", "\"TERMINATED\""); }, 20s));
	EXPECT_TRUE(sp.app_.running());
}

// SIGHUP asks the configuration check tool: "0" means a restart by the
// service manager (exit 1); any other answer is applied in place.
TEST_F(NetworkSpeaker, SighupRestartDecision)
{
	{
		Speaker sp;
		sp.standaloneConfig();
		FakeTool::install(sp.root_, "/usr/local/bin/check_config", "0\n");
		sp.start();
		ASSERT_TRUE(waitUntil([&] { return sp.ready(); }, 60s)) << sp.out();
		kill(sp.app_.pid(), SIGHUP);
		EXPECT_EQ(sp.app_.wait(30s), 1) << sp.out();
	}
	{
		Speaker sp;
		sp.standaloneConfig();
		FakeTool check = FakeTool::install(sp.root_, "/usr/local/bin/check_config", "UNCHANGED\n");
		sp.start();
		ASSERT_TRUE(waitUntil([&] { return sp.ready(); }, 60s)) << sp.out();
		kill(sp.app_.pid(), SIGHUP);
		ASSERT_TRUE(waitUntil([&] { return sp.out().find("-- No restart needed") != std::string::npos; }, 30s))
			<< sp.out();
		EXPECT_FALSE(check.calls().empty());
		// Still running: a page plays after the soft reset.
		ChildProcess zone = ffmpegPage(kZoneGroup, kZonePort, 500, 6);
		EXPECT_TRUE(waitUntil([&] { return sp.playing(500); }, 20s)) << sp.out();
		EXPECT_TRUE(sp.app_.running());
	}
}

// Configuration changes during start-up (ten SIGHUPs in a second, each
// applied in place) do not skip the set-up of the streams: the unit still
// reaches RUNNING, says READY=1, and a page plays and is reported.
TEST_F(NetworkSpeaker, SighupsDuringStartUpStillSetUpThePages)
{
	Speaker sp;
	sp.standaloneConfig();
	FakeTool check = FakeTool::install(sp.root_, "/usr/local/bin/check_config", "UNCHANGED\n");
	sp.start();
	ASSERT_TRUE(waitUntil([&] { return sp.out().find("has been created") != std::string::npos; }, 30s)) << sp.out();
	for (int i = 0; i < 10; ++i) {
		kill(sp.app_.pid(), SIGHUP);
		std::this_thread::sleep_for(100ms);
	}
	ASSERT_TRUE(waitUntil([&] { return sp.ready(); }, 60s)) << sp.out();
	EXPECT_FALSE(check.calls().empty()) << sp.out();
	ChildProcess zone = ffmpegPage(kZoneGroup, kZonePort, 500, 6);
	EXPECT_TRUE(waitUntil([&] { return sp.playing(500); }, 20s)) << sp.out();
	EXPECT_TRUE(waitUntil([&] { return sp.status_.seen("\"PAGE\"", "\"IN_PROGRESS\""); }, 20s)) << sp.out();
	EXPECT_TRUE(sp.app_.running());
}

// Leaving in order, for a stop (SIGTERM) and for a configuration restart:
// the call's far end gets a BYE and the registrar an un-REGISTER, so that
// neither keeps a dead call or contact.
TEST_F(NetworkSpeaker, OrderlyExitHangsUpAndUnregisters)
{
	for (const testsupport::OrderlyExit& c : testsupport::kOrderlyExits) {
		SCOPED_TRACE(c.name);
		Speaker sp;
		int sipPort = testsupport::freePort(true);
		sp.serverConfig(sipPort);
		sp.root_.write("/etc/korvane/network_reporting.config",
			       "NETWORK_STATUS_REPORTING=ON\nNETWORK_STATUS_IP_ADDR=127.0.0.1\nNETWORK_STATUS_PORT=" +
				       std::to_string(sp.status_.port()) + "\nNETWORK_STATUS_INTERCOM=ON\n");
		FakeTool::install(sp.root_, "/usr/local/bin/check_config", c.check);
		std::string registrarLog = sp.root_.dir() + "/registrar.log";
		ChildProcess registrar({"sipp", "-sf", std::string(SCENARIO_DIR) + "/registrar_unregister.xml", "-i",
					"127.0.0.1", "-p", std::to_string(sipPort), "-m", "1", "-key", "secret",
					"pw401secret", "-timeout", "90s", "-trace_logs", "-log_file", registrarLog,
					"-nostdin"});
		ASSERT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(sipPort); }, 10s)) << "sipp did not start";
		sp.start();
		ASSERT_TRUE(waitUntil([&] { return sp.ready(); }, 60s)) << sp.out();
		ASSERT_TRUE(waitUntil([&] {
			return testsupport::readFile(registrarLog).find("auth=true") != std::string::npos;
		}, 30s));
		const std::string mark = "SIP UDP transport on 127.0.0.1:";
		size_t at = sp.out().find(mark);
		ASSERT_NE(at, std::string::npos) << sp.out();
		const int localPort = std::atoi(sp.out().c_str() + at + mark.size());

		ChildProcess call({"sipp", "-sf", std::string(VOIP_SCENARIO_DIR) + "/intercom_hangup_uac.xml", "-i",
				   "127.0.0.1", "-p", std::to_string(testsupport::freePort(true)), "-m", "1", "-timeout",
				   "60s", "-nostdin", "-nd", "-set", "alert", "Alert-Info: intercom",
				   "127.0.0.1:" + std::to_string(localPort)});
		ASSERT_TRUE(waitUntil([&] { return sp.status_.seen("\"INTERCOM\"", "\"IN_PROGRESS\""); }, 20s))
			<< sp.out();
		kill(sp.app_.pid(), c.signal);
		EXPECT_EQ(sp.app_.wait(30s), c.status) << sp.out();
		EXPECT_EQ(call.wait(30s), 0) << "no BYE for the call\n" << call.out() << call.err();
		EXPECT_EQ(registrar.wait(30s), 0) << registrar.out();
		EXPECT_NE(testsupport::readFile(registrarLog).find("UNREG expires=0"), std::string::npos)
			<< testsupport::readFile(registrarLog);
	}
}

TEST_F(NetworkSpeaker, M730HostnameCorrectedWithoutWallDisplay)
{
	Speaker sp("kr-m730v2");
	sp.standaloneConfig();
	FakeTool::installOnPath(sp.root_, "hostname", "M730V2-1234\n");
	sp.start();
	ASSERT_TRUE(waitUntil([&] { return !sp.changeHostname_.calls().empty(); }, 20s)) << sp.out();
	EXPECT_EQ(sp.changeHostname_.calls()[0], std::vector<std::string>{"M1730V2-1234"});
	EXPECT_NE(sp.out().find("CAN: Didnt detect plx"), std::string::npos);
}

// A wall display that answers while the speaker waits for it: the unit is
// named as one with a display, and the display is given its settings.
TEST_F(NetworkSpeaker, M730WithAWallDisplayIsNamedAsOne)
{
	Speaker sp("kr-m730v2");
	sp.standaloneConfig();
	FakeTool::installOnPath(sp.root_, "hostname", "M730V2-1234\n");
	const std::string frame = discoveryFrameText(peripheralSerial(23, 4, "WDP", 5), eDevTypeDisplay);
	sp.start();
	// The display announces itself until the speaker has decided.
	std::atomic<bool> decided{false};
	std::thread display([&] {
		while (!decided) {
			ChildProcess p({CANTOOL_BINARY, "send", "can0", frame}, {"KORVANE_CAN=host"});
			p.wait(10s);
			std::this_thread::sleep_for(100ms);
		}
	});
	const bool named = waitUntil([&] { return !sp.changeHostname_.calls().empty(); }, 30s);
	decided = true;
	display.join();
	ASSERT_TRUE(named) << sp.out();
	EXPECT_EQ(sp.changeHostname_.calls()[0], std::vector<std::string>{"M1730PLX-1234"});
	EXPECT_NE(sp.out().find("CAN: Detected plx"), std::string::npos) << sp.out();
}

// Bad configuration values, no board-name file (test roots have none) and
// no sound card: clear messages, the defaults, and the speaker still runs.
TEST_F(NetworkSpeaker, BadInputStillRuns)
{
	struct Case {
		const char* name;
		const char* extra;
		bool soundCard;
		const char* expected;
	} cases[] = {
		{"garbage values", "SIP_ENABLED = maybe\nOUTPUT_POWER = lots\nDIAL_EXTENSION =\n", true, "SIP is disabled"},
		{"missing keys", "", true, "DIAL_EXTENSION key not found, button press will not make a call"},
		{"no sound card", "SIP_ENABLED = 0\n", false, "Unable to create sound port"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Speaker sp;
		sp.standaloneConfig(c.extra);
		if (!c.soundCard)
			sp.root_.write("/asound.conf", "pcm.null { type null }\n");
		sp.start();
		EXPECT_TRUE(waitUntil([&] { return sp.ready(); }, 60s)) << sp.out();
		if (!c.soundCard) {
			// The page counts as playing, silently, and ends as usual.
			ChildProcess zone = ffmpegPage(kZoneGroup, kZonePort, 500, 2);
			EXPECT_TRUE(waitUntil([&] { return sp.status_.seen("\"PAGE\"", "\"TERMINATED\""); }, 20s));
		}
		EXPECT_TRUE(waitUntil([&] { return sp.out().find(c.expected) != std::string::npos; }, 10s)) << sp.out();
		EXPECT_TRUE(sp.app_.running());
	}
}

// Server mode without a usable SIP.config: one ERROR line names the file
// and the reason; the speaker waits for the file to change, then ends with
// status 1 for a fresh start, instead of running on an empty channel table
// or being restarted every two seconds.
TEST_F(NetworkSpeaker, UnusableSipConfigurationEndsOnceItChanges)
{
	struct Case {
		const char* name;
		bool create;
		std::string content;
		const char* reason;
	} cases[] = {
		{"missing", false, "", "Configuration /etc/korvane/SIP.config cannot be read: No such file or directory"},
		{"binary", true, std::string("\x00\x01\x02\xff\xfe\n\x7f\x80\x00", 9),
		 "Configuration /etc/korvane/SIP.config holds no setting"},
		{"no multicast or account keys", true, "DEVICE_NAME = x\nENABLE_LLDP = 0\nNTP_SERVER_CONFIG = dhcp\n",
		 "Configuration /etc/korvane/SIP.config defines no multicast group"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Speaker sp;
		if (c.create)
			sp.root_.write("/etc/korvane/SIP.config", c.content);
		sp.start();
		ASSERT_TRUE(waitUntil([&] { return sp.out().find(c.reason) != std::string::npos; }, 60s)) << sp.out();
		EXPECT_TRUE(sp.app_.running()) << "it waits for a new configuration";
		sp.root_.write("/etc/korvane/SIP.config", "DEVICE_NAME = y\n");
		EXPECT_EQ(sp.app_.wait(30s), 1) << sp.out();
		const std::string out = sp.out();
		EXPECT_EQ(out.find(" [ERROR] Configuration"), out.rfind(" [ERROR] Configuration")) << out;
		EXPECT_FALSE(sp.ready());
	}
}

// The sound card fails for 3 s in the middle of a page: the rest of the
// page is heard once the card is back.
TEST_F(NetworkSpeaker, PageComesBackAfterASoundCardFailure)
{
	Speaker sp;
	sp.standaloneConfig();
	sp.soundFault_ = sp.root_.dir() + "/sound.fault";
	sp.start();
	ASSERT_TRUE(waitUntil([&] { return sp.ready(); }, 60s)) << sp.out();
	ChildProcess zone = ffmpegPage(kZoneGroup, kZonePort, 500, 30);
	ASSERT_TRUE(waitUntil([&] { return sp.playing(500); }, 20s)) << "tone " << sp.tone() << "\n" << sp.out();

	sp.root_.write("/sound.fault", "");
	ASSERT_TRUE(waitUntil([&] { return sp.out().find("SoundReset") != std::string::npos; }, 20s)) << sp.out();
	std::this_thread::sleep_for(3s);
	// Meanwhile the page tries a new sound port, about once a second.
	const std::string during = sp.out();
	size_t tries = 0;
	for (size_t at = during.find("Creating playback sound port", during.find("SoundReset")); at != std::string::npos;
	     at = during.find("Creating playback sound port", at + 1))
		++tries;
	EXPECT_GE(tries, 1u) << during;
	EXPECT_LE(tries, 5u) << during;
	// What the card played before is put aside: only a new sink file, made
	// by a new sound port, can hold the tone now.
	ASSERT_EQ(std::remove(sp.sink_.file().c_str()), 0);
	ASSERT_EQ(std::remove(sp.soundFault_.c_str()), 0);
	const auto back = std::chrono::steady_clock::now();
	EXPECT_TRUE(waitUntil([&] { return sp.playing(500); }, 20s)) << "tone " << sp.tone() << "\n" << sp.out();
	std::printf("tone back %lld ms after the card\n",
		    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
						   std::chrono::steady_clock::now() - back)
						   .count()));
	EXPECT_TRUE(waitUntil([&] { return sp.status_.seen("\"PAGE\"", "\"IN_PROGRESS\""); }, 10s));
	zone.stop();
	EXPECT_TRUE(sp.app_.running());
}

// Zone pages of each codec of the standalone list reach the sound card.
TEST_F(NetworkSpeaker, StandaloneZoneCodecs)
{
	Speaker sp;
	sp.standaloneConfig("SIP_ENABLED = 0\nMULTICAST_LIST_2 = 239.30.1.2:5210[G711]<-12>\n");
	sp.start();
	ASSERT_TRUE(waitUntil([&] { return sp.ready(); }, 60s)) << sp.out();
	struct Case {
		const char* group;
		int port;
		bool g711;
		int freq;
	} cases[] = {{kZoneGroup, kZonePort, false, 500}, {"239.30.1.2", 5210, true, 700}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.group);
		ChildProcess page = ffmpegPage(c.group, c.port, c.freq, 6, c.g711);
		EXPECT_TRUE(waitUntil([&] { return sp.playing(c.freq, c.g711 ? 8000 : 16000); }, 20s))
			<< "tone " << sp.tone(c.g711 ? 8000 : 16000);
		EXPECT_EQ(page.wait(30s), 0);
	}
}

// Intercom calls and NOTIFY commands against the registered speaker:
// sipp as the server (127.0.0.1, the registrar's address) and as a
// stranger (127.0.0.2).
class SpeakerCalls : public NetworkSpeaker {
protected:
	void SetUp() override
	{
		NetworkSpeaker::SetUp();
		if (IsSkipped())
			return;
		sipPort_ = testsupport::freePort(true);
		sp_.serverConfig(sipPort_, extraConfig());
		sp_.root_.write("/etc/korvane/network_reporting.config",
				"NETWORK_STATUS_REPORTING=ON\nNETWORK_STATUS_IP_ADDR=127.0.0.1\nNETWORK_STATUS_PORT=" +
					std::to_string(sp_.status_.port()) + "\nNETWORK_STATUS_INTERCOM=ON\n");
		reboot_ = FakeTool::install(sp_.root_, "/usr/local/bin/reboot_now");
		std::string log = sp_.root_.dir() + "/registrar.log";
		registrar_ = ChildProcess({"sipp", "-sf", std::string(SCENARIO_DIR) + "/registrar_auth.xml", "-i",
					   "127.0.0.1", "-p", std::to_string(sipPort_), "-m", "1", "-key", "secret",
					   "pw401secret", "-timeout", "60s", "-trace_logs", "-log_file", log, "-nostdin"});
		ASSERT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(sipPort_); }, 10s));
		sp_.start();
		ASSERT_TRUE(waitUntil([&] { return sp_.ready(); }, 60s)) << sp_.out();
		ASSERT_TRUE(waitUntil([&] { return testsupport::readFile(log).find("auth=true") != std::string::npos; },
				      30s));
		EXPECT_EQ(registrar_.wait(30s), 0);
		// The transport takes a free port; the log names it.
		const std::string mark = "SIP UDP transport on 127.0.0.1:";
		size_t at = sp_.out().find(mark);
		ASSERT_NE(at, std::string::npos) << sp_.out();
		localPort_ = std::atoi(sp_.out().c_str() + at + mark.size());
	}

	// More SIP.config lines for the speaker.
	virtual std::string extraConfig() const { return ""; }

	// A sipp client from `from`; its exit status.
	int sipp(const std::string& dir, const std::string& scenario, const std::string& from,
		 std::vector<std::string> extra, const std::string& trace = "")
	{
		std::vector<std::string> argv = {"sipp", "-sf", dir + "/" + scenario, "-i", from, "-p",
						 std::to_string(testsupport::freePort(true)), "-m", "1", "-timeout",
						 "30s", "-nostdin", "-nd"};
		if (!trace.empty())
			argv.insert(argv.end(), {"-trace_msg", "-message_file", trace});
		argv.insert(argv.end(), extra.begin(), extra.end());
		argv.push_back("127.0.0.1:" + std::to_string(localPort_));
		ChildProcess p(argv);
		int rc = p.wait(40s);
		if (rc != 0)
			ADD_FAILURE() << scenario << " from " << from << ": " << p.out() << p.err();
		return rc;
	}

	std::vector<int> notify(const std::string& event, unsigned cseq, const std::string& from = "127.0.0.1")
	{
		std::string trace = sp_.root_.dir() + "/notify_" + std::to_string(cseq) + "_" + from + ".log";
		sipp(NOTIFY_SCENARIO_DIR, "notify_marker_uac.xml", from,
		     {"-set", "event", event, "-set", "cseq", std::to_string(cseq), "-set", "marker",
		      std::to_string(cseq + 1), "-set", "user", "401"},
		     trace);
		return notifypeer::answersTo(trace, cseq);
	}

	Speaker sp_;
	int sipPort_ = 0, localPort_ = 0;
	FakeTool reboot_;
	ChildProcess registrar_;
};

TEST_F(SpeakerCalls, IntercomInviteIsAnsweredOnlyFromTheServer)
{
	struct Case {
		const char* from;
		const char* alert;
		const char* scenario;
	} cases[] = {
		{"127.0.0.1", "Alert-Info: intercom", "intercom_answered_uac.xml"},
		// Not the server's host: refused before the speaker sees it.
		{"127.0.0.2", "Alert-Info: intercom", "intercom_forbidden_uac.xml"},
		{"127.0.0.1", "Subject: page", "intercom_ringing_uac.xml"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::string(c.from) + " " + c.alert);
		EXPECT_EQ(sipp(VOIP_SCENARIO_DIR, c.scenario, c.from, {"-set", "alert", c.alert}), 0) << sp_.out();
	}
	EXPECT_TRUE(waitUntil([&] { return sp_.status_.seen("\"INTERCOM\"", "\"IN_PROGRESS\""); }, 20s));
	EXPECT_TRUE(waitUntil([&] { return sp_.status_.seen("\"INTERCOM\"", "\"TERMINATED\""); }, 20s));
	EXPECT_TRUE(sp_.app_.running());
}

TEST_F(SpeakerCalls, NotifyCommandsAnswerOnceAndOnlyTheServer)
{
	EXPECT_EQ(notify("check-sync;reboot=true", 20), std::vector<int>{200});
	EXPECT_TRUE(waitUntil([&] { return reboot_.calls().size() == 1; }, 20s));
	// The same CSeq again is acknowledged without a second reboot.
	EXPECT_EQ(notify("check-sync;reboot=true", 20), std::vector<int>{200});
	EXPECT_EQ(notify("mute", 30, "127.0.0.2"), std::vector<int>{403});
	EXPECT_EQ(notify("stream", 40), std::vector<int>{400});
	EXPECT_EQ(notify("mute", 50), std::vector<int>{200});
	EXPECT_TRUE(waitUntil([&] { return sp_.out().find("Muting pages for extension 401") != std::string::npos; },
			      20s))
		<< sp_.out();
	EXPECT_EQ(sp_.out().find("Muting pages for extension 401"), sp_.out().rfind("Muting pages for extension 401"));
	EXPECT_EQ(reboot_.calls().size(), 1u);
}

// The server's intercom command makes the speaker dial the number at the
// server.
TEST_F(SpeakerCalls, NotifyIntercomCommandDials)
{
	std::string log = sp_.root_.dir() + "/uas.log";
	ChildProcess uas({"sipp", "-sf", std::string(PAGING_SCENARIO_DIR) + "/dial_uas.xml", "-i", "127.0.0.1", "-p",
			  std::to_string(sipPort_), "-m", "1", "-timeout", "60s", "-nostdin", "-nd", "-trace_logs",
			  "-log_file", log});
	ASSERT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(sipPort_); }, 10s));
	EXPECT_EQ(notify("call;dial=*22", 60), std::vector<int>{200});
	EXPECT_TRUE(waitUntil(
		[&] {
			return testsupport::readFile(log).find("INVITE ruri=sip:*22@127.0.0.1:" + std::to_string(sipPort_)) !=
			       std::string::npos;
		},
		30s))
		<< testsupport::readFile(log) << sp_.out();
	EXPECT_TRUE(waitUntil([&] { return sp_.status_.seen("\"INTERCOM\"", "\"IN_PROGRESS\""); }, 20s));
}

// The server's requests, each one datagram, sent in one go from a socket
// of the server's host, and the status codes of the answers by CSeq.
class ServerRequests {
public:
	ServerRequests()
	{
		fd_ = socket(AF_INET, SOCK_DGRAM, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t len = sizeof a;
		if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
		    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
			ADD_FAILURE() << "no UDP socket for the server's requests";
		port_ = ntohs(a.sin_port);
	}
	~ServerRequests() { close(fd_); }

	// A request of `method` to 401 at the speaker with CSeq `cseq`, and an
	// Event header when `event` is not empty.
	std::string request(const std::string& method, unsigned cseq, const std::string& event, int speakerPort) const
	{
		const std::string here = "127.0.0.1:" + std::to_string(port_);
		return method + " sip:401@127.0.0.1:" + std::to_string(speakerPort) + " SIP/2.0\r\n" +
		       "Via: SIP/2.0/UDP " + here + ";branch=z9hG4bK-two-" + std::to_string(cseq) + "\r\n" +
		       "From: <sip:server@" + here + ">;tag=two\r\n" +
		       "To: <sip:401@127.0.0.1:" + std::to_string(speakerPort) + ">\r\n" +
		       "Call-ID: two-" + std::to_string(port_) + "@127.0.0.1\r\n" +
		       "CSeq: " + std::to_string(cseq) + " " + method + "\r\n" +
		       (event.empty() ? "" : "Event: " + event + "\r\n") +
		       "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
	}

	// Sends every request before reading any answer; returns once an
	// answer to `last` is in (requests are answered in order), or after 30 s.
	std::map<unsigned, std::vector<int>> exchange(const std::vector<std::string>& requests, unsigned last,
						      int speakerPort)
	{
		sockaddr_in to{};
		to.sin_family = AF_INET;
		to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		to.sin_port = htons(uint16_t(speakerPort));
		for (const std::string& r : requests)
			EXPECT_EQ(sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
				  ssize_t(r.size()));
		std::map<unsigned, std::vector<int>> answers;
		const auto end = std::chrono::steady_clock::now() + 30s;
		while (answers[last].empty() && std::chrono::steady_clock::now() < end) {
			pollfd p{fd_, POLLIN, 0};
			if (poll(&p, 1, 200) <= 0)
				continue;
			char buf[4096];
			const ssize_t n = recv(fd_, buf, sizeof buf, 0);
			const std::string text(buf, n > 0 ? size_t(n) : 0);
			const size_t cseq = text.find("CSeq: ");
			if (text.rfind("SIP/2.0 ", 0) == 0 && cseq != std::string::npos)
				answers[unsigned(std::stoul(text.substr(cseq + 6)))].push_back(std::stoi(text.substr(8)));
		}
		return answers;
	}

private:
	int fd_ = -1;
	int port_ = 0;
};

// Two intercom commands sent at once, the second before the first is
// answered: each is carried out, in the order they came. The first dials;
// the second finds that call pending (ringing) and places no call of its
// own: one call at a time, or the first would be left without its record.
TEST_F(SpeakerCalls, TwoIntercomCommandsAtOnceAreEachCarriedOutInOrder)
{
	const std::string log = sp_.root_.dir() + "/ringing.log";
	ChildProcess uas({"sipp", "-sf", std::string(VOIP_SCENARIO_DIR) + "/ringing_uas.xml", "-i", "127.0.0.1", "-p",
			  std::to_string(sipPort_), "-m", "2", "-set", "hold", "60000", "-timeout", "90s", "-nostdin", "-nd",
			  "-trace_logs", "-log_file", log});
	ASSERT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(sipPort_); }, 10s));
	// A MESSAGE last, which no module takes (the stack answers 501): once
	// its answer is in, so are the commands'.
	ServerRequests server;
	const auto answers = server.exchange({server.request("NOTIFY", 80, "call;dial=1111", localPort_),
					      server.request("NOTIFY", 81, "call;dial=2222", localPort_),
					      server.request("MESSAGE", 82, "", localPort_)},
					     82, localPort_);
	EXPECT_EQ(answers, (std::map<unsigned, std::vector<int>>{{80, {200}}, {81, {200}}, {82, {501}}}));

	const auto invite = [&](const char* number) {
		return testsupport::readFile(log).find("INVITE ruri=sip:" + std::string(number) + "@127.0.0.1:" +
						       std::to_string(sipPort_));
	};
	const std::string refused = "Call in progress - no call placed";
	ASSERT_TRUE(waitUntil([&] { return invite("1111") != std::string::npos && sp_.out().find(refused) != std::string::npos; },
			      30s))
		<< testsupport::readFile(log) << sp_.out();
	const std::string out = sp_.out();
	const size_t first = out.find("Make Intercom Call 401   1111");
	const size_t second = out.find("Make Intercom Call 401   2222");
	ASSERT_NE(second, std::string::npos) << out;
	EXPECT_LT(first, second) << out;
	EXPECT_LT(second, out.find(refused)) << out;
	// The refusal is logged before anything would be dialled.
	EXPECT_EQ(invite("2222"), std::string::npos) << testsupport::readFile(log);
	EXPECT_TRUE(sp_.app_.running());
	uas.stop();
}

// Station requests from a simulated call switch on the host bus (cantool
// processes), with sipp as the server that the speaker dials.
class StationCalls : public SpeakerCalls {
protected:
	std::string extraConfig() const override { return "PORT_TYPE = Digital-Call-Switch-With-Speaker\n"; }

	// The server's side of the speaker's calls, on the registrar's port.
	ChildProcess server(const std::string& scenario, int holdMs, int calls)
	{
		ChildProcess p({"sipp", "-sf", std::string(VOIP_SCENARIO_DIR) + "/" + scenario, "-i", "127.0.0.1", "-p",
				std::to_string(sipPort_), "-m", std::to_string(calls), "-set", "hold", std::to_string(holdMs),
				"-timeout", "120s", "-nostdin", "-nd", "-trace_logs", "-log_file", serverLog()});
		EXPECT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(sipPort_); }, 10s));
		return p;
	}
	std::string serverLog() const { return sp_.root_.dir() + "/server.log"; }
	std::string logged() const { return testsupport::readFile(serverLog()); }
	bool serverSaw(const std::string& text, size_t times = 1) const
	{
		return count(logged(), text) >= times;
	}
	std::string uri(const std::string& number) const
	{
		return "sip:" + number + "@127.0.0.1:" + std::to_string(sipPort_);
	}
	static size_t count(const std::string& text, const std::string& what)
	{
		size_t n = 0;
		for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
			++n;
		return n;
	}

	// Station port 1 is registered once the account is, and listened to.
	bool stationListened() const
	{
		return sp_.out().find("CAN: Registering port number: 1") != std::string::npos;
	}
	// The call switch of port 1 asks for a call at `level` (0 Normal,
	// 1 Urgent, 2 Emergency).
	void press(int level)
	{
		ChildProcess p({CANTOOL_BINARY, "send", "can0", "03010001#0" + std::to_string(level)}, {"KORVANE_CAN=host"});
		EXPECT_EQ(p.wait(30s), 0) << p.err();
	}
	// The speaker has seen the end of `n` calls in all.
	bool callsEnded(size_t n) const { return count(sp_.out(), "Connection Duration:") >= n; }
};

TEST_F(StationCalls, EachLevelDialsItsNumber)
{
	ChildProcess uas = server("station_uas.xml", 1000, 3);
	ASSERT_TRUE(waitUntil([&] { return stationListened(); }, 30s)) << sp_.out();
	struct Case {
		int level;
		const char* number;
	} cases[] = {{0, "0"}, {1, "*00"}, {2, "*0"}};
	size_t ended = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.number);
		press(c.level);
		EXPECT_TRUE(waitUntil([&] { return serverSaw("INVITE ruri=" + uri(c.number)); }, 30s))
			<< logged() << sp_.out();
		EXPECT_TRUE(waitUntil([&] { return serverSaw("ended " + uri(c.number)); }, 30s)) << logged();
		// The port is idle again before the next press.
		++ended;
		EXPECT_TRUE(waitUntil([&] { return callsEnded(ended); }, 30s)) << sp_.out();
	}
	EXPECT_EQ(uas.wait(30s), 0) << logged();
	EXPECT_NE(sp_.out().find("**EMERGENCY CALL Detected"), std::string::npos);
	EXPECT_TRUE(sp_.app_.running());
}

// An Emergency press while the Normal call still rings: the speaker drops
// that call (a CANCEL, as it was not answered) and dials the emergency
// number; afterwards the station can call again.
TEST_F(StationCalls, EmergencyPressDuringANormalCallRedials)
{
	ChildProcess uas = server("escalation_uas.xml", 1000, 3);
	ASSERT_TRUE(waitUntil([&] { return stationListened(); }, 30s)) << sp_.out();
	press(0);
	ASSERT_TRUE(waitUntil([&] { return serverSaw("INVITE ruri=" + uri("0")); }, 30s)) << logged() << sp_.out();
	press(2);
	ASSERT_TRUE(waitUntil([&] { return serverSaw("INVITE ruri=" + uri("*0")); }, 30s)) << logged() << sp_.out();
	EXPECT_TRUE(waitUntil([&] { return serverSaw("CANCEL " + uri("0")); }, 30s)) << logged();
	const std::string log = logged();
	EXPECT_LT(log.find("CANCEL " + uri("0")), log.find("INVITE ruri=" + uri("*0"))) << log;
	EXPECT_NE(sp_.out().find("Call escalation detected....hanging up normal call"), std::string::npos);

	EXPECT_TRUE(waitUntil([&] { return serverSaw("ended " + uri("*0")); }, 30s)) << logged();
	EXPECT_TRUE(waitUntil([&] { return callsEnded(2); }, 30s)) << sp_.out();
	press(0);
	EXPECT_TRUE(waitUntil([&] { return serverSaw("INVITE ruri=" + uri("0"), 2); }, 30s))
		<< "the port stayed busy after the escalated call\n"
		<< logged() << sp_.out();
	uas.stop();
}

// While the station's emergency call runs (priority 1) an intercom call
// from the server is refused busy.
TEST_F(StationCalls, IntercomIsBusyDuringAnEmergencyStationCall)
{
	ChildProcess uas = server("station_uas.xml", 20000, 1);
	ASSERT_TRUE(waitUntil([&] { return stationListened(); }, 30s)) << sp_.out();
	press(2);
	ASSERT_TRUE(waitUntil([&] { return serverSaw("INVITE ruri=" + uri("*0")); }, 30s)) << logged() << sp_.out();
	EXPECT_EQ(sipp(VOIP_SCENARIO_DIR, "intercom_busy_uac.xml", "127.0.0.1", {}), 0) << sp_.out();
	EXPECT_NE(sp_.out().find("Emergency Intecom in progress - ignoring this call"), std::string::npos);
	uas.stop();
}

bool callTone(const Speaker& sp)
{
	return pagepeers::callTone(sp.sink_);
}

TEST_F(SpeakerCalls, IntercomFromTheServerCarriesAudioBothWays)
{
	ServerCall call(std::string(VOIP_SCENARIO_DIR) + "/intercom_media_uac.xml", localPort_, 10000);
	ASSERT_TRUE(call.talk()) << "no RTP from the speaker\n" << sp_.out();
	EXPECT_TRUE(waitUntil([&] { return callTone(sp_); }, 20s))
		<< "tone " << sp_.tone() << " / " << sp_.tone(8000) << "\n"
		<< sp_.out();
	EXPECT_EQ(call.end(), 0) << call.out();
}

// An emergency all-call holds the intercom call that plays and hands it
// back when it ends, for every call and not only the first one.
TEST_F(SpeakerCalls, EveryIntercomCallComesBackAfterAnAllCall)
{
	for (int n = 1; n <= 2; ++n) {
		SCOPED_TRACE("call " + std::to_string(n));
		ServerCall call(std::string(VOIP_SCENARIO_DIR) + "/intercom_media_uac.xml", localPort_, 16000);
		ASSERT_TRUE(call.talk()) << "no RTP from the speaker\n" << sp_.out();
		ASSERT_TRUE(waitUntil([&] { return callTone(sp_); }, 20s)) << sp_.out();
		ChildProcess allCall = ffmpegPage(kAllCallGroup, kAllCallPort, 1500, 3);
		EXPECT_TRUE(waitUntil([&] { return sp_.playing(1500); }, 20s)) << "tone " << sp_.tone();
		EXPECT_EQ(allCall.wait(30s), 0);
		// The all-call took the output once: its own close of the call's
		// sound device does not connect it a second time.
		size_t connects = 0;
		const std::string out = sp_.out();
		for (size_t at = out.find("Emergency All-Call"); at != std::string::npos;
		     at = out.find("Emergency All-Call", at + 1))
			++connects;
		EXPECT_EQ(connects, size_t(n)) << out;
		EXPECT_TRUE(waitUntil([&] { return callTone(sp_); }, 20s))
			<< "the call stayed silent after the all-call: tone " << sp_.tone() << " / " << sp_.tone(8000)
			<< "\n"
			<< sp_.out();
		EXPECT_EQ(call.end(), 0) << call.out();
		// The speaker has seen the call end before the next one comes.
		EXPECT_TRUE(waitUntil(
			[&] {
				const std::string out = sp_.out();
				int ended = 0;
				for (size_t at = out.find("Connection Duration:"); at != std::string::npos;
				     at = out.find("Connection Duration:", at + 1))
					++ended;
				return ended >= n;
			},
			20s))
			<< sp_.out();
	}
	EXPECT_TRUE(sp_.app_.running());
}

// Two intercom calls at once, the second ended first: the first call's
// audio stays and the intercom report says TERMINATED only once the first
// call has ended too.
TEST_F(SpeakerCalls, SecondCallEndedFirstLeavesTheFirstCallUp)
{
	const std::string scenario = std::string(VOIP_SCENARIO_DIR) + "/intercom_media_uac.xml";
	const std::string terminated = "\"TERMINATED\"";
	ServerCall first(scenario, localPort_, 20000, 1000);
	ASSERT_TRUE(first.talk()) << "no RTP from the speaker\n" << sp_.out();
	ASSERT_TRUE(waitUntil([&] { return sp_.playing(1000); }, 20s)) << "tone " << sp_.tone() << "\n" << sp_.out();
	{
		ServerCall second(scenario, localPort_, 3000, 600);
		ASSERT_TRUE(second.talk()) << "no RTP from the speaker for the second call\n" << sp_.out();
		EXPECT_EQ(second.end(), 0) << second.out();
	}
	ASSERT_TRUE(waitUntil([&] { return sp_.out().find("Call State: DISCONNECTED") != std::string::npos; }, 20s))
		<< sp_.out();
	// Only the first call's tone is left in the sink.
	EXPECT_TRUE(waitUntil([&] { return sp_.playing(1000); }, 20s))
		<< "the first call went silent: tone " << sp_.tone() << "\n"
		<< sp_.out();
	EXPECT_FALSE(sp_.status_.seen("\"INTERCOM\"", terminated)) << "TERMINATED while a call is up";
	EXPECT_EQ(first.end(), 0) << first.out();
	EXPECT_TRUE(waitUntil([&] { return sp_.status_.seen("\"INTERCOM\"", terminated); }, 20s)) << sp_.out();
	EXPECT_TRUE(sp_.app_.running());
}

}  // namespace

namespace {

// A speaker with an audio-distribution row (its secondary twin on the
// next port but one).
class SpeakerAudioDist : public SpeakerCalls {
protected:
	std::string extraConfig() const override { return "MULTICAST_AUDIO_DIST = 239.30.3.1:5400[-10]\n"; }
};

}  // namespace

// "startAudioDist" lets the secondary audio-distribution stream through:
// its tone reaches the speaker's sound card.
TEST_F(SpeakerAudioDist, StartAudioDistPlaysTheSecondaryStream)
{
	std::string src = "sine=frequency=700:sample_rate=48000:samples_per_frame=960";
	ChildProcess secondary({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", src,
				"-t", "60", "-ac", "1", "-c:a", "libopus", "-b:a", "64k", "-frame_duration", "20", "-f",
				"rtp", "rtp://239.30.3.1:5402?ttl=0&localaddr=127.0.0.1"});
	EXPECT_EQ(notify("startAudioDist", 70), std::vector<int>{200});
	// Opus plays at 48 kHz.
	EXPECT_TRUE(waitUntil([&] { return sp_.sink_.playing(700, 48000); }, 30s))
		<< "tone " << sp_.sink_.tone(48000) << "\n" << sp_.out();
	secondary.stop(SIGKILL);
}

// Ten thousand NOTIFYs to the speaker, a third of them "msgupdate" and the
// rest commands and junk, as fast as sipp sends them with a bounded
// window: every one is answered, and the display tool runs far fewer times
// than it is asked.
TEST_F(SpeakerCalls, NotifyFloodWithDisplayUpdatesIsEachAnswered)
{
	FakeTool display = FakeTool::install(sp_.root_, "/usr/local/bin/get_display_update");
	const char* const events[] = {"msgupdate", "CRI-enable", "msgupdate", "presence",
				      "meeting room 3 at 1 pm", "msgupdate", "enable", "CRI-disable",
				      "msgupdate", "x-check-sync;reboot=true", "mute", "unmute"};
	std::string csv = "SEQUENTIAL\n";
	for (const char* e : events)
		csv += std::string(e) + ";401\n";
	sp_.root_.write("/flood.csv", csv);
	constexpr int kNotifies = 10000;
	const std::string screen = sp_.root_.dir() + "/flood.screen";
	ChildProcess flood({"sipp", "-sf", std::string(NOTIFY_SCENARIO_DIR) + "/notify_flood_uac.xml", "-i", "127.0.0.1",
			    "-p", std::to_string(testsupport::freePort(true)), "-m", std::to_string(kNotifies), "-inf",
			    sp_.root_.dir() + "/flood.csv", "-r", "10000", "-l", "200", "-recv_timeout", "30000",
			    "-max_recv_loops", "10000",
			    "-timeout", "120s", "-nostdin", "-trace_screen", "-screen_file", screen,
			    "127.0.0.1:" + std::to_string(localPort_)});
	EXPECT_EQ(flood.wait(150s), 0) << flood.out() << flood.err();
	const std::string text = testsupport::readFile(screen);
	const size_t ok = text.rfind("Successful call");
	ASSERT_NE(ok, std::string::npos) << text;
	// "| <periodic> | <cumulative>"
	std::istringstream okLine(text.substr(ok + 15));
	std::string bar, periodic;
	long long successful = -1;
	okLine >> bar >> periodic >> bar >> successful;
	EXPECT_EQ(successful, kNotifies) << text;
	EXPECT_TRUE(reboot_.calls().empty());
	EXPECT_TRUE(waitUntil([&] { return !display.calls().empty(); }, 20s));
	EXPECT_LT(display.calls().size(), size_t(kNotifies / 3));
	EXPECT_TRUE(sp_.app_.running());
}
