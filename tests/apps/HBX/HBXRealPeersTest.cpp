// The station bridge beside a real registrar and proxy (kamailio with digest
// users) and real phones (baresip, recording what they hear), in a private
// network: what the station and the far end hear of the bridge's calls.
// Each channel's intercom device is an ALSA PCM whose playback goes to a
// file (what the station hears) and whose capture is a tone file (the
// station's microphone), a different tone per channel. The bridge reports
// its calls' states, as it does in the field (the report of a placed call
// is sent while the far end may already answer).
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "FakeSystem.h"
#include "StatusListener.h"
#include "support/PrivateNetwork.h"
#include "support/SipPeers.h"
#include "support/Tone.h"

using namespace std::chrono_literals;
using testsupport::Baresip;
using testsupport::ChildProcess;
using testsupport::Kamailio;
using testsupport::waitUntil;

namespace {

// The stations' analog call-switch lines, station 1 first.
constexpr unsigned kSwitchGpio[24] = {511, 510, 509, 508, 507, 506, 505, 504, 496, 497, 498, 499,
				      500, 501, 502, 503, 480, 481, 482, 483, 484, 485, 486, 487};
// What each channel's stations say into their microphones.
constexpr int kStationTone[2] = {1000, 1300};
// What the phones say.
constexpr int kPhoneTone = 440;
constexpr int kRate = 16000;  // the bridge's clock

std::string stationRelay(unsigned s)
{
	return "/sys/relays/stations/st" + std::to_string(s) + "/mode";
}

// A bridge with accounts for `stations` (station n is extension 30n, auth
// name u30n) at the kamailio on `serverPort`.
class Bridge {
public:
	Bridge(int serverPort, const std::vector<unsigned>& stations)
	{
		installApplianceTools(root_);
		root_.write("/sys/class/net/eth0/address", "02:00:5e:10:20:41\n");
		for (unsigned s = 1; s <= 24; ++s)
			root_.write(stationRelay(s), "0");
		for (unsigned c = 1; c <= 2; ++c)
			root_.write("/sys/relays/channels/ch" + std::to_string(c) + "/mode", "0");
		for (unsigned gpio : kSwitchGpio) {
			const std::string line = "/sys/class/gpio/gpio" + std::to_string(gpio);
			root_.write(line + "/value", "1");
			root_.write(line + "/edge", "none");
			root_.write(line + "/direction", "in");
		}
		for (const char* tool : {"/usr/local/bin/alsa/hbx", "/usr/local/bin/init_bridge"})
			root_.write(tool, "#!/bin/sh\nexit 0\n", 0755);
		root_.write("/usr/local/bin/Duplex", "#!/bin/sh\nwhile :; do sleep 1; done\n", 0755);
		// An earlier start's voice switch is told by its name in /proc.
		symlink("/proc", root_.path("/proc").c_str());
		std::ostringstream cfg;
		cfg << "ENABLE_LLDP = 0\nNTP_SERVER_CONFIG = dhcp\n"
		    << "ACCOUNT_REG_URI = sip:127.0.0.1:" << serverPort << "\n"
		    << "MULTICAST_LIST_1 = 239.10.2.1:7200[-20]{1,2,3}\n";
		for (unsigned s : stations)
			cfg << "ACCOUNT_ID_" << s << " = sip:" << 300 + s << "@127.0.0.1\n"
			    << "ACCOUNT_USERNAME_" << s << " = u" << 300 + s << "\n"
			    << "ACCOUNT_PASSWORD_" << s << " = pw\n";
		root_.write("/etc/korvane/SIP.config", cfg.str());
		root_.write("/etc/korvane/log.cfg", "LOG_LEVEL = INFO\nLOG_ALL = 1\n");
		root_.write("/etc/korvane/network_reporting.config",
			    "NETWORK_STATUS_REPORTING=ON\nNETWORK_STATUS_IP_ADDR=127.0.0.1\nNETWORK_STATUS_PORT=" +
				    std::to_string(status_.port()) + "\nNETWORK_STATUS_INTERCOM=ON\n");
		root_.write("/etc/korvane/backoff.config", "MIN_DEVICE_BACKOFF = 0\nMAX_DEVICE_BACKOFF = 0\n"
							    "MIN_STATION_BACKOFF = 10\nMAX_STATION_BACKOFF = 20\n");
		std::ostringstream alsa;
		alsa << "pcm.null { type null }\npcm.!default { type null }\n";
		for (int i = 0; i < 8; ++i)
			alsa << "pcm.korvane" << i << " { type null }\n";
		for (unsigned c = 1; c <= 2; ++c) {
			const std::string mic = root_.path("/mic" + std::to_string(c) + ".raw");
			testsupport::writeRawTone(mic, kStationTone[c - 1], kRate, 120);
			alsa << "pcm.asymed_ch" << c << " { type asym"
			     << " playback.pcm { type file slave.pcm \"null\" file \"" << heardFile(c)
			     << "\" format \"raw\" }"
			     << " capture.pcm { type file slave.pcm \"null\" file \"/dev/null\" infile \"" << mic
			     << "\" format \"raw\" } }\n";
		}
		root_.write("/asound.conf", alsa.str());
	}
	~Bridge()
	{
		if (!app_)
			return;
		// Its way out stops the voice switches.
		if (app_->running()) {
			::kill(app_->pid(), SIGTERM);
			app_->wait(30s);
		}
		app_->stop(SIGKILL);
		// Listeners a bridge that did not leave in order left running.
		for (unsigned c = 1; c <= 2; ++c) {
			long pid = 0;
			std::istringstream(root_.read("/run/korvane-duplex-ch" + std::to_string(c) + ".pid")) >> pid;
			if (pid > 1)
				::kill(static_cast<pid_t>(pid), SIGKILL);
		}
	}

	void start()
	{
		serviceManager_ = std::make_unique<ServiceManager>(root_.path("/notify"));
		app_ = std::make_unique<ChildProcess>(std::vector<std::string>{APPLIANCE_BINARY, "device_id=kr-hbx"},
						      std::vector<std::string>{"ALSA_CONFIG_PATH=" + root_.path("/asound.conf"),
									       "KORVANE_CAN=host"},
						      ChildProcess::Streams::OneStream);
	}
	std::string out() const { return app_ ? app_->out() : ""; }
	bool running() const { return serviceManager_ && serviceManager_->ready(); }

	// What the stations on channel `c` heard of the calls so far.
	std::string heardFile(unsigned c) const { return root_.path("/heard" + std::to_string(c) + ".raw"); }
	int stationHears(unsigned c) const
	{
		return testsupport::lastTone(testsupport::readRawSamples(heardFile(c)), kRate);
	}
	// The channel the station's relay puts it on; 0 for none.
	unsigned channelOf(unsigned station) const
	{
		const std::string r = root_.read(stationRelay(station)).substr(0, 1);
		return r == "1" ? 1 : r == "2" ? 2 : 0;
	}
	// A call switch of `station` on the host bus asks for a Normal call.
	void press(unsigned station) const
	{
		char frame[32];
		std::snprintf(frame, sizeof frame, "%08X#00", 0x03010000u | station);
		ChildProcess tool({CANTOOL_BINARY, "send", "can0", frame}, {"KORVANE_CAN=host"});
		EXPECT_EQ(tool.wait(30s), 0) << tool.err();
	}

	FakeSystemRoot root_;
	StatusListener status_;
	std::unique_ptr<ServiceManager> serviceManager_;
	std::unique_ptr<ChildProcess> app_;
};

class HBXRealPeers : public testing::Test {
protected:
	void SetUp() override
	{
		const std::string missing = testsupport::sipPeersMissing();
		if (!missing.empty())
			GTEST_SKIP() << missing;
		dir_ = std::make_unique<testsupport::TempRoot>();
		std::string why;
		// The stations, a caller, and the paging server's desk, which the
		// stations' call buttons call.
		kamailio_ = testsupport::startKamailio(
			dir_->dir() + "/kamailio", {{"u301", "pw"}, {"u302", "pw"}, {"u303", "pw"}, {"501", "pw501"}, {"0", "pw0"}},
			&why);
		ASSERT_TRUE(kamailio_) << why;
		bridge_ = std::make_unique<Bridge>(kamailio_->port(), std::vector<unsigned>{1, 2, 3});
	}

	std::unique_ptr<Baresip> phone(const std::string& user, const std::string& password)
	{
		std::string why;
		auto p = testsupport::startPhone(*kamailio_, dir_->dir() + "/phone" + user, user, password, kPhoneTone, &why);
		EXPECT_TRUE(p) << why;
		return p;
	}

	// The bridge runs with every station registered.
	void startBridge()
	{
		bridge_->start();
		ASSERT_TRUE(waitUntil([&] {
			for (unsigned s = 1; s <= 3; ++s)
				if (kamailio_->contacts(std::to_string(300 + s)).empty())
					return false;
			return bridge_->running();
		}, 60s)) << bridge_->out() << kamailio_->log();
	}

	std::unique_ptr<testsupport::TempRoot> dir_;
	std::unique_ptr<Kamailio> kamailio_;
	std::unique_ptr<Bridge> bridge_;
};

int phoneHears(const Baresip& p)
{
	const Baresip::Audio a = p.heard();
	return testsupport::lastTone(a.samples, a.rate);
}

}  // namespace

// The server's intercom call to a station, retargeted by the proxy (dialled
// "i302": the To keeps that, the Request-URI names the station's contact):
// answered, the station hears the caller on its channel's intercom device,
// and the caller hears the station once it has sent a digit (before, the
// bridge sends silence).
TEST_F(HBXRealPeers, IntercomCallCarriesAudioBothWays)
{
	startBridge();
	std::unique_ptr<Baresip> caller = phone("501", "pw501");
	ASSERT_TRUE(caller);
	caller->command("/dial sip:i302@" + kamailio_->uri());
	ASSERT_TRUE(waitUntil([&] { return caller->said("established"); }, 20s))
		<< caller->out() << bridge_->out();
	ASSERT_TRUE(waitUntil([&] { return bridge_->channelOf(2) != 0; }, 10s)) << bridge_->out();
	const unsigned c = bridge_->channelOf(2);
	EXPECT_TRUE(waitUntil([&] { return testsupport::isTone(bridge_->stationHears(c), kPhoneTone); }, 20s))
		<< "the station heard " << bridge_->stationHears(c) << " Hz\n" << bridge_->out();
	// RTP flows before the digit: silence, a second of it.
	EXPECT_TRUE(waitUntil([&] { return caller->heard().samples.size() >= size_t(caller->heard().rate); }, 20s))
		<< caller->out();
	EXPECT_EQ(phoneHears(*caller), 0) << "the station's microphone is on before the caller's digit";

	caller->command("/sndcode 5");
	EXPECT_TRUE(waitUntil([&] { return testsupport::isTone(phoneHears(*caller), kStationTone[c - 1]); }, 20s))
		<< "the caller heard " << phoneHears(*caller) << " Hz\n" << bridge_->out();
	caller->command("/hangup");
	EXPECT_TRUE(waitUntil([&] { return bridge_->channelOf(2) == 0; }, 20s)) << bridge_->out();
	EXPECT_EQ(bridge_->out().find("Cannot open intercom sound device"), std::string::npos) << bridge_->out();
}

// A station's call button, and the server's call command for a station:
// the bridge calls the server's desk from the station's account (the desk
// answers at once); both hear each other from the start, and the server
// reads the call pending, in progress and terminated, in that order.
TEST_F(HBXRealPeers, CallsForAStationCarryAudioBothWays)
{
	startBridge();
	std::unique_ptr<Baresip> desk = phone("0", "pw0");
	ASSERT_TRUE(desk);
	size_t before = 0;
	const auto established = [&] { return desk->out().find("established", before) != std::string::npos; };
	const std::function<void()> button = [&] {
		// The station takes requests once its switch is known on the bus.
		ASSERT_TRUE(waitUntil([&] {
			bridge_->press(3);
			return waitUntil(established, 3s);
		}, 60s)) << desk->out() << bridge_->out();
	};
	const std::function<void()> command = [&] {
		const auto contacts = kamailio_->contacts("303");
		ASSERT_FALSE(contacts.empty());
		const std::string address = contacts.front().substr(contacts.front().find('@') + 1);
		ChildProcess sender({"sipp", "-sf", std::string(HBX_SCENARIO_DIR) + "/notify_uac.xml", "-i", "127.0.0.1",
				     "-p", std::to_string(testsupport::freePort(true)), "-m", "1", "-set", "event",
				     "call;dial=0", "-set", "cseq", "20", "-set", "marker", "21", "-set", "user", "303",
				     "-timeout", "20s", "-nostdin", address.substr(0, address.find_first_of(";>"))});
		EXPECT_EQ(sender.wait(30s), 0) << sender.out() << sender.err();
		ASSERT_TRUE(waitUntil(established, 20s)) << desk->out() << bridge_->out();
	};
	const struct {
		const char* name;
		const std::function<void()>& start;
	} cases[] = {{"call button", button}, {"call command", command}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		before = desk->out().size();
		const size_t reports = bridge_->status_.size();
		c.start();
		ASSERT_FALSE(HasFatalFailure());
		ASSERT_TRUE(waitUntil([&] { return bridge_->channelOf(3) != 0; }, 10s)) << bridge_->out();
		const unsigned ch = bridge_->channelOf(3);
		EXPECT_TRUE(waitUntil([&] { return testsupport::isTone(phoneHears(*desk), kStationTone[ch - 1]); }, 20s))
			<< "the desk heard " << phoneHears(*desk) << " Hz\n" << bridge_->out();
		EXPECT_TRUE(waitUntil([&] { return testsupport::isTone(bridge_->stationHears(ch), kPhoneTone); }, 20s))
			<< "the station heard " << bridge_->stationHears(ch) << " Hz\n" << bridge_->out();
		desk->command("/hangup");
		EXPECT_TRUE(waitUntil([&] { return bridge_->channelOf(3) == 0; }, 20s)) << bridge_->out();
		EXPECT_TRUE(waitUntil([&] { return bridge_->status_.states("INTERCOM", reports).ends_with("TERMINATED"); },
				      20s))
			<< bridge_->status_.all() << bridge_->out();
		EXPECT_EQ(bridge_->status_.states("INTERCOM", reports), "PENDING -> IN_PROGRESS -> TERMINATED")
			<< bridge_->status_.all() << bridge_->out();
	}
}

// A board without the intercom devices: the call still goes through, and
// the fault is one ERROR line per call naming the device.
TEST_F(HBXRealPeers, MissingIntercomDeviceIsOneErrorLinePerCall)
{
	bridge_->root_.write("/asound.conf", "pcm.null { type null }\npcm.!default { type null }\n");
	startBridge();
	std::unique_ptr<Baresip> caller = phone("501", "pw501");
	ASSERT_TRUE(caller);
	caller->command("/dial sip:i301@" + kamailio_->uri());
	ASSERT_TRUE(waitUntil([&] { return caller->said("established"); }, 20s))
		<< caller->out() << bridge_->out();
	ASSERT_TRUE(waitUntil([&] { return bridge_->out().find("Starting intercom for call") != std::string::npos; },
			      20s))
		<< bridge_->out();
	const std::string mark = "Cannot open intercom sound device";
	ASSERT_TRUE(waitUntil([&] { return bridge_->out().find(mark) != std::string::npos; }, 20s)) << bridge_->out();
	caller->command("/hangup");
	ASSERT_TRUE(waitUntil([&] { return bridge_->channelOf(1) == 0; }, 20s)) << bridge_->out();
	const std::string out = bridge_->out();
	const size_t first = out.find(mark);
	EXPECT_EQ(out.find(mark, first + 1), std::string::npos) << out;
	EXPECT_NE(out.find("(PCM asymed_ch1)", first), std::string::npos) << out.substr(first, 200);
}

// A fault on the SIP thread (station 2's relay file reads back nothing as
// a call for it arrives, so the call's handling throws there) is handed to
// the run loop without the SIP thread waiting on itself: it goes on serving
// the way out, every station's account is unregistered, and the bridge
// ends with status 1 within seconds.
TEST_F(HBXRealPeers, FaultOnTheSipThreadLeavesInOrder)
{
	startBridge();
	std::unique_ptr<Baresip> caller = phone("501", "pw501");
	ASSERT_TRUE(caller);
	bridge_->root_.write(stationRelay(2), "");
	const auto faulted = std::chrono::steady_clock::now();
	caller->command("/dial sip:i302@" + kamailio_->uri());
	EXPECT_EQ(bridge_->app_->wait(60s), 1) << bridge_->out();
	EXPECT_LT(std::chrono::steady_clock::now() - faulted, 10s) << bridge_->out();
	const std::string out = bridge_->out();
	const size_t error = out.find(" [ERROR] read failed");
	ASSERT_NE(error, std::string::npos) << out;
	EXPECT_NE(out.find("...terminating\n", error), std::string::npos) << out;
	// The registrar's keepalive would drop the contacts in time anyway:
	// the un-REGISTERs themselves are what the server must see.
	for (unsigned s = 1; s <= 3; ++s) {
		const std::string to = "sip:" + std::to_string(300 + s) + "@";
		EXPECT_TRUE(waitUntil([&] {
			for (const testsupport::WireMessage& m : kamailio_->wire())
				if (!m.sent && m.isRequest("REGISTER") && m.header("To").find(to) != std::string::npos &&
				    m.header("Expires") == "0")
					return true;
			return false;
		}, 5s)) << "no un-REGISTER of station " << s << "\n" << out;
	}
}
