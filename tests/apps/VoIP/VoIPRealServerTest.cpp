// The appliance beside a real SIP server, in a private network: kamailio as
// registrar and proxy (digest users in db_text) and baresip as the phone of
// a paging server's user. What a sipp script cannot show is checked here:
// what a real registrar's location table holds, what a real phone sees of
// our hang-ups, answers to a real keepalive and to a real audio+video offer.
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "FakeSystem.h"
#include "SoundSink.h"
#include "StatusListener.h"
#include "support/FakeTool.h"
#include "support/PrivateNetwork.h"
#include "support/SipPeers.h"
#include "support/Waits.h"

using namespace std::chrono_literals;
using testsupport::Baresip;
using testsupport::ChildProcess;
using testsupport::FakeTool;
using testsupport::Kamailio;
using testsupport::waitFor;
using testsupport::WireMessage;

namespace {

constexpr const char* kZoneGroup = "239.30.1.1";
constexpr int kZonePort = 5200;

// GPIO lines of the I/O controller's contacts and outputs.
constexpr unsigned kIoGpio[] = {10, 81, 9, 80, 8, 79, 78, 75, 89, 88, 86, 11, 87, 77, 76, 47};

// One appliance of `type` with account `user` (auth name u<user>) at the
// kamailio on `serverPort`.
class Unit {
public:
	Unit(const std::string& type, int serverPort, const std::string& user, const std::string& password,
	     const std::string& backoff = "")
	    : type_(type)
	{
		FakeTool::install(root_, "/usr/local/bin/krv_md5", "00112233445566778899aabbccddeeff\n");
		FakeTool::install(root_, "/usr/local/bin/write_sip_state");
		FakeTool::install(root_, "/usr/local/bin/ntp_config");
		FakeTool::install(root_, "/usr/local/bin/change-hostname");
		root_.write("/sys/class/net/eth0/address", "02:00:5e:10:20:" + user.substr(user.size() - 2) + "\n");
		root_.write("/dev/dsp", "");
		root_.write("/sys/class/gpio/gpio49/value", "0\n");
		for (unsigned gpio : kIoGpio) {
			root_.write("/sys/class/gpio/gpio" + std::to_string(gpio) + "/value", "1");
			root_.write("/sys/class/gpio/gpio" + std::to_string(gpio) + "/edge", "none");
		}
		root_.write("/etc/korvane/log.cfg", "LOG_LEVEL = INFO\nLOG_ALL = 1\n");
		root_.write("/etc/korvane/backoff.config", "MIN_DEVICE_BACKOFF = 1\nMAX_DEVICE_BACKOFF = 2\n"
							    "MIN_STATION_BACKOFF = 10\nMAX_STATION_BACKOFF = 20\n" +
								    backoff);
		root_.write("/etc/korvane/network_reporting.config",
			    "NETWORK_STATUS_REPORTING=ON\nNETWORK_STATUS_IP_ADDR=127.0.0.1\nNETWORK_STATUS_PORT=" +
				    std::to_string(status_.port()) +
				    "\nNETWORK_STATUS_PAGING=ON\nNETWORK_STATUS_INTERCOM=ON\n");
		root_.write("/etc/korvane/SIP.config",
			    "ENABLE_LLDP = 0\nNTP_SERVER_CONFIG = dhcp\n"
			    "ACCOUNT_REG_URI = sip:127.0.0.1:" + std::to_string(serverPort) + "\n"
			    "ACCOUNT_ID = sip:" + user + "@127.0.0.1\nACCOUNT_USERNAME = u" + user +
				    "\nACCOUNT_PASSWORD = " + password + "\n"
				    "DAY_START = 00:00:00\nNIGHT_START = 23:59:59\n"
				    "MULTICAST_LIST = " + kZoneGroup + ":" + std::to_string(kZonePort) + "[-10]\n");
	}
	~Unit() { stop(); }

	// `program`: the shipped appliance, or its test build for the test
	// switches in `extraEnv`.
	void start(const std::vector<std::string>& extraEnv = {}, const char* program = APPLIANCE_BINARY)
	{
		// A restart binds the service manager's socket anew.
		unlink((root_.dir() + "/notify").c_str());
		serviceManager_ = std::make_unique<ServiceManager>(root_.dir() + "/notify");
		ASSERT_TRUE(serviceManager_->bound());
		std::vector<std::string> env = {"ALSA_CONFIG_PATH=" + sink_.configPath(), "KORVANE_CAN=host"};
		env.insert(env.end(), extraEnv.begin(), extraEnv.end());
		app_ = std::make_unique<ChildProcess>(std::vector<std::string>{program, "device_id=" + type_},
						      env, ChildProcess::Streams::OneStream);
	}
	void stop()
	{
		if (app_) {
			before_ += report();
			app_->stop();
			app_.reset();
		}
		serviceManager_.reset();
	}

	bool ready() const { return serviceManager_ && serviceManager_->ready(); }
	std::string out() const { return app_ ? app_->out() : ""; }
	// Its output of this run, headed, for a failure message.
	std::string report() const { return testsupport::headed("the unit's output (" + type_ + ")", out()); }
	// The port of its SIP transport, from its log; 0 before it has one.
	int sipPort() const
	{
		std::string a = sipTransportAddress(out());
		size_t colon = a.rfind(':');
		return colon == std::string::npos ? 0 : std::atoi(a.c_str() + colon + 1);
	}

	FakeSystemRoot root_;
	StatusListener status_;
	std::string type_;
	SoundSink sink_{root_.dir(), "pcm.korvane0 { type asym playback.pcm \"sink\" capture.pcm \"null\" }\n"};
	std::unique_ptr<ServiceManager> serviceManager_;
	std::unique_ptr<ChildProcess> app_;
	std::string before_;  // the output of its earlier runs
};

std::string phoneReport(const Baresip& phone)
{
	return testsupport::headed("the phone's output", phone.out());
}

// The requests of `method` that kamailio received from `port`.
std::vector<WireMessage> requestsFrom(const std::vector<WireMessage>& wire, const std::string& method, int port)
{
	std::vector<WireMessage> out;
	for (const WireMessage& m : wire)
		if (!m.sent && m.srcPort == port && m.isRequest(method))
			out.push_back(m);
	return out;
}

// Whether a REGISTER takes its contact away ("Expires: 0" or ";expires=0").
bool unregisters(const WireMessage& m)
{
	return m.header("Expires") == "0" || m.header("Contact").find("expires=0") != std::string::npos;
}

class RealServer : public ::testing::Test {
protected:
	void SetUp() override
	{
		const std::string missing = testsupport::sipPeersMissing();
		if (!missing.empty())
			GTEST_SKIP() << missing;
		dir_ = std::make_unique<testsupport::TempRoot>();
		kamailio_ = std::make_unique<Kamailio>(dir_->dir() + "/kamailio");
		for (const char* u : {"401", "402", "403"})
			kamailio_->addUser(std::string("u") + u, std::string("pw") + u + "secret");
		kamailio_->addUser("501", "pw501");
		ASSERT_TRUE(kamailio_->start()) << kamailio_->log();
	}

	std::unique_ptr<Baresip> phone(const std::string& name, Baresip::Options o)
	{
		auto p = std::make_unique<Baresip>(dir_->dir() + "/" + name, o);
		EXPECT_TRUE(p->start()) << p->out() << kamailio_->log();
		return p;
	}
	// The paging server's user 501, registered at kamailio.
	std::unique_ptr<Baresip> user501(bool video = false)
	{
		Baresip::Options o;
		o.user = "501";
		o.password = "pw501";
		o.registrar = kamailio_->uri();
		o.video = video;
		return phone("baresip501", o);
	}

	bool registered(const std::string& user) const { return !kamailio_->contacts(user).empty(); }

	std::unique_ptr<testsupport::TempRoot> dir_;
	std::unique_ptr<Kamailio> kamailio_;
};

// A configuration restart and a stop during an intercom call: the phone
// sees a BYE, and the location table has lost the contact by the time the
// unit is gone, before it registers again.
TEST_F(RealServer, OrderlyExitDuringACallHangsUpAndUnregisters)
{
	std::unique_ptr<Baresip> user = user501();
	ASSERT_TRUE(user);
	for (const testsupport::OrderlyExit& c : testsupport::kOrderlyExits) {
		SCOPED_TRACE(c.name);
		Unit unit("kr-voip", kamailio_->port(), "401", "pw401secret");
		FakeTool::install(unit.root_, "/usr/local/bin/check_config", c.check);
		unit.start();
		ASSERT_TRUE(waitFor("READY=1 and 401's contact at the registrar",
				    [&] { return unit.ready() && registered("401"); }, 30s))
			<< unit.report() << kamailio_->log();
		const int unitPort = unit.sipPort();
		ASSERT_GT(unitPort, 0) << unit.report();

		const std::string before = user->out();
		user->command("/dial sip:i401@" + kamailio_->uri());
		ASSERT_TRUE(waitFor("the unit's INTERCOM IN_PROGRESS report",
				    [&] { return unit.status_.seen("\"INTERCOM\"", "\"IN_PROGRESS\""); }, 20s))
			<< unit.report() << phoneReport(*user);
		ASSERT_TRUE(waitFor("the phone's \"established\"",
				    [&] { return user->out().find("established", before.size()) != std::string::npos; }, 20s))
			<< phoneReport(*user);

		// Only what passes from here on counts: the case before left its
		// own BYE and un-REGISTER in the dump.
		const size_t sent = kamailio_->wire().size();
		auto since = [&] {
			std::vector<WireMessage> w = kamailio_->wire();
			w.erase(w.begin(), w.begin() + std::min(sent, w.size()));
			return w;
		};
		kill(unit.app_->pid(), c.signal);
		EXPECT_EQ(unit.app_->wait(30s), c.status) << unit.report();
		// Gone: the contact is no longer in the location table, and the
		// phone has seen the call end with the unit's BYE.
		EXPECT_TRUE(waitFor("401's contact to leave the location table",
				    [&] { return !registered("401"); }, 5s))
			<< kamailio_->log();
		// The dump is written a moment after the messages pass.
		EXPECT_TRUE(waitFor("the unit's BYE at the proxy",
				    [&] { return !requestsFrom(since(), "BYE", unitPort).empty(); }, 5s));
		EXPECT_TRUE(waitFor("the unit's un-REGISTER at the registrar", [&] {
			auto regs = requestsFrom(since(), "REGISTER", unitPort);
			return !regs.empty() && unregisters(regs.back());
		}, 5s));
		// The phone took the BYE: it answered it, and its call ended.
		// baresip words a BYE received "session closed: Connection reset
		// by peer", and says "terminated" only when its menu's thread gets
		// to it; its answer on the wire is the proof.
		EXPECT_TRUE(waitFor("the phone's 200 to the BYE", [&] {
			for (const WireMessage& m : since())
				if (!m.sent && m.srcPort == user->sipPort() && m.status() == 200 && m.cseqMethod() == "BYE")
					return true;
			return false;
		}, 5s)) << phoneReport(*user);
		EXPECT_TRUE(waitFor("the phone's \"session closed\"",
				    [&] { return user->out().find("session closed", before.size()) != std::string::npos; }, 10s))
			<< phoneReport(*user);

		// The service manager's restart registers anew.
		unit.stop();
		unit.start();
		EXPECT_TRUE(waitFor("401's contact after the restart", [&] { return registered("401"); }, 30s))
			<< unit.report();
	}
}

// The REGISTER attempts of `user` as kamailio received them: the times of
// the REGISTERs, grouped into attempts (a challenge and its answer come
// within a second or two of each other).
std::vector<std::vector<double>> registerAttempts(const std::vector<WireMessage>& wire, const std::string& user)
{
	std::vector<std::vector<double>> attempts;
	for (const WireMessage& m : wire) {
		if (m.sent || !m.isRequest("REGISTER") || m.header("To").find("sip:" + user + "@") == std::string::npos)
			continue;
		if (attempts.empty() || m.time - attempts.back().back() > 2.0)
			attempts.emplace_back();
		attempts.back().push_back(m.time);
	}
	return attempts;
}

// With a wrong password every personality that shares the registration
// code keeps the configured retry interval: one attempt (the REGISTER and
// its answer to the challenge) per interval, whatever the 5 s registration
// check does. The interval is 7 s instead of 60 s so that three attempts
// take 15 s, not two minutes; it is still longer than the 5 s check that
// used to renew (and so restart) the registration, which would show as
// attempts 5 s apart. Kamailio stamps what it receives, so a busy machine
// can only make the gaps longer. For REG_RETRY_INTERVAL 60 the same rule
// gives at most two attempts, four REGISTERs, in a minute.
TEST_F(RealServer, WrongPasswordKeepsTheRetryInterval)
{
	const double interval = 7;
	struct Case {
		const char* type;
		const char* user;
	} cases[] = {{"kr-voip", "401"}, {"kr-obx07", "402"}, {"kr-io", "403"}};
	std::vector<std::unique_ptr<Unit>> units;
	for (const Case& c : cases) {
		units.push_back(std::make_unique<Unit>(c.type, kamailio_->port(), c.user, "wrong-password",
						       "REG_RETRY_INTERVAL = 7\nREG_FIRST_RETRY_INTERVAL = 7\n"));
		units.back()->start();
	}
	for (size_t i = 0; i < units.size(); ++i) {
		const Case& c = cases[i];
		SCOPED_TRACE(c.type);
		EXPECT_TRUE(waitFor("three REGISTER attempts",
				    [&] { return registerAttempts(kamailio_->wire(), c.user).size() >= 3; }, 30s))
			<< units[i]->report() << kamailio_->log();
		auto attempts = registerAttempts(kamailio_->wire(), c.user);
		for (size_t a = 0; a < attempts.size(); ++a) {
			EXPECT_LE(attempts[a].size(), 2u) << "attempt " << a << " sent more than the REGISTER and its answer";
			if (a > 0) {
				EXPECT_GE(attempts[a].front() - attempts[a - 1].front(), interval - 0.5)
					<< "attempt " << a << " came early\n" << kamailio_->log();
			}
		}
		EXPECT_FALSE(registered(c.user));
		EXPECT_TRUE(units[i]->app_->running()) << units[i]->report();
	}
}

// Kamailio's keepalive (nathelper's OPTIONS each second, a contact that
// does not answer for 4 s is dropped): the unit answers every ping with 200,
// logs nothing per ping, and keeps its contact. Killed without a word, its
// contact goes, which shows that the pings are what kept it.
TEST_F(RealServer, KeepaliveOptionsAreAnsweredAndKeepTheContact)
{
	Unit unit("kr-voip", kamailio_->port(), "401", "pw401secret");
	unit.start();
	ASSERT_TRUE(waitFor("401's contact and the unit's SIP port",
			    [&] { return registered("401") && unit.sipPort() > 0; }, 30s))
		<< unit.report();
	const int port = unit.sipPort();
	auto answered = [&] {
		std::vector<WireMessage> out;
		for (const WireMessage& m : kamailio_->wire())
			if (!m.sent && m.srcPort == port && m.status() == 200 && m.cseqMethod() == "OPTIONS")
				out.push_back(m);
		return out;
	};
	// Eight pings answered: twice the time after which an unanswered
	// contact is dropped.
	ASSERT_TRUE(waitFor("eight answered OPTIONS pings",
			    [&] { return answered().size() >= 8; }, 20s))
		<< unit.report();
	EXPECT_TRUE(registered("401")) << kamailio_->log();
	const WireMessage ok = answered().front();
	EXPECT_NE(ok.header("Allow").find("INVITE"), std::string::npos) << ok.text;
	EXPECT_NE(ok.header("Allow").find("OPTIONS"), std::string::npos) << ok.text;
	EXPECT_NE(ok.header("Accept").find("application/sdp"), std::string::npos) << ok.text;
	EXPECT_NE(ok.text.find("\nSupported:"), std::string::npos) << ok.text;
	EXPECT_EQ(unit.out().find("OPTIONS"), std::string::npos) << "a log line per ping\n" << unit.report();

	kill(unit.app_->pid(), SIGKILL);
	EXPECT_TRUE(waitFor("401's contact to be dropped",
			    [&] { return !registered("401"); }, 15s))
		<< "the pings keep no contact alive";
}

// The m-lines of an SDP body, as "audio <port>" and so on.
std::vector<std::string> mediaLines(const std::string& text)
{
	std::vector<std::string> out;
	for (size_t at = text.find("\nm="); at != std::string::npos; at = text.find("\nm=", at + 1)) {
		std::string line = text.substr(at + 3, text.find_first_of("\r\n", at + 1) - at - 3);
		size_t sp = line.find(' ', line.find(' ') + 1);
		out.push_back(line.substr(0, sp));
	}
	return out;
}

// A phone that offers audio and video (baresip with VP8 from a fake
// camera; see the report on linphonec) calls the speaker as an intercom
// call: the answer has both m-lines in the offer's order, video refused
// with port 0, and the audio flows both ways.
TEST_F(RealServer, AudioAndVideoOfferIsAnsweredLineByLine)
{
	Unit unit("kr-voip", kamailio_->port(), "401", "pw401secret");
	unit.start();
	ASSERT_TRUE(waitFor("401's contact and the unit's SIP port",
			    [&] { return registered("401") && unit.sipPort() > 0; }, 30s))
		<< unit.report();
	std::unique_ptr<Baresip> user = user501(true);
	ASSERT_TRUE(user);
	user->command("/dial sip:i401@" + kamailio_->uri());
	ASSERT_TRUE(waitFor("the phone's \"established\"",
			    [&] { return user->said("established"); }, 20s))
		<< phoneReport(*user) << unit.report();

	const int port = unit.sipPort();
	std::vector<WireMessage> offers, answers;
	// The dump is written a moment after the messages pass.
	ASSERT_TRUE(waitFor("the offer and the unit's answer at the proxy", [&] {
		offers.clear();
		answers.clear();
		for (const WireMessage& m : kamailio_->wire()) {
			if (!m.sent && m.isRequest("INVITE") && m.srcPort == user->sipPort())
				offers.push_back(m);
			if (!m.sent && m.srcPort == port && m.status() == 200 && m.cseqMethod() == "INVITE")
				answers.push_back(m);
		}
		return !offers.empty() && !answers.empty();
	}, 10s));
	auto offered = mediaLines(offers.front().text);
	ASSERT_EQ(offered.size(), 2u) << offers.front().text;
	EXPECT_EQ(offered[1].substr(0, 6), "video ");
	auto answered = mediaLines(answers.front().text);
	ASSERT_EQ(answered.size(), 2u) << answers.front().text;
	EXPECT_EQ(answered[0].substr(0, 6), "audio ");
	EXPECT_NE(answered[0], "audio 0");
	EXPECT_EQ(answered[1], "video 0");

	// The phone's 440 Hz tone reaches the speaker's sound card, and the
	// speaker's packets reach the phone (a second of them decoded).
	EXPECT_TRUE(waitFor("the phone's 440 Hz in the unit's sound card",
			    [&] { return unit.sink_.playing(440) || unit.sink_.playing(440, 8000); }, 20s))
		<< "tone " << unit.sink_.tone() << "\n" << unit.report();
	EXPECT_TRUE(waitFor("a second of the unit's audio at the phone", [&] {
		auto a = user->heard();
		return a.rate > 0 && a.samples.size() >= size_t(a.rate);
	}, 20s)) << phoneReport(*user);
	user->command("/hangup");
	EXPECT_TRUE(waitFor("the unit's INTERCOM TERMINATED report",
			    [&] { return unit.status_.seen("\"INTERCOM\"", "\"TERMINATED\""); }, 20s))
		<< unit.report();
}

ChildProcess ffmpegPage(int freq, double seconds)
{
	std::string src = "sine=frequency=" + std::to_string(freq) + ":sample_rate=16000:samples_per_frame=320";
	return ChildProcess({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", src,
			     "-t", std::to_string(seconds), "-ac", "1", "-c:a", "g722", "-f", "rtp",
			     "rtp://" + std::string(kZoneGroup) + ":" + std::to_string(kZonePort) +
				     "?ttl=0&localaddr=127.0.0.1"});
}

// A call from the server that rings and is never cancelled ends with 480
// after the ring time-out (3 s here instead of about a minute), and the
// zone page held meanwhile is played afterwards. A call straight from
// another host is refused 403 at once.
TEST_F(RealServer, UnansweredCallEndsAndOnlyTheServerMayCall)
{
	if (access("/usr/bin/ffmpeg", X_OK) != 0)
		GTEST_SKIP() << "ffmpeg is not installed";
	Unit unit("kr-voip", kamailio_->port(), "401", "pw401secret");
	unit.start({"KORVANE_RING_TIMEOUT_MS=3000"}, FORCED_ORDERS_APPLIANCE);
	ASSERT_TRUE(waitFor("READY=1, 401's contact and the unit's SIP port",
			    [&] { return unit.ready() && registered("401") && unit.sipPort() > 0; }, 30s))
		<< unit.report();
	const int port = unit.sipPort();
	std::unique_ptr<Baresip> user = user501();
	ASSERT_TRUE(user);

	// No intercom mark: the speaker rings, and nobody answers or cancels.
	user->command("/dial sip:401@" + kamailio_->uri());
	ASSERT_TRUE(waitFor("the phone's \"180 Ringing\"",
			    [&] { return user->said("180 Ringing"); }, 20s))
		<< phoneReport(*user) << unit.report();
	ChildProcess page = ffmpegPage(500, 15);
	// The phone reads the refusal (it used to drop it as malformed).
	EXPECT_TRUE(waitFor("the phone's \"480 Temporarily Unavailable\"",
			    [&] { return user->said("480 Temporarily Unavailable"); }, 20s))
		<< phoneReport(*user) << unit.report();
	EXPECT_FALSE(user->said("decode err")) << phoneReport(*user);
	EXPECT_TRUE(waitFor("the unit's 480 at the proxy", [&] {
		for (const WireMessage& m : kamailio_->wire())
			if (!m.sent && m.srcPort == port && m.status() == 480 && m.cseqMethod() == "INVITE")
				return true;
		return false;
	}, 5s));
	EXPECT_TRUE(waitFor("the held page's 500 Hz in the unit's sound card",
			    [&] { return unit.sink_.playing(500); }, 20s))
		<< "tone " << unit.sink_.tone() << "\n" << unit.report();
	page.stop();

	// Another host, straight to the speaker.
	Baresip::Options o;
	o.user = "666";
	o.ip = "127.0.0.2";
	std::unique_ptr<Baresip> stranger = phone("stranger", o);
	ASSERT_TRUE(stranger);
	stranger->command("/dial sip:401@127.0.0.1:" + std::to_string(port));
	EXPECT_TRUE(waitFor("the stranger's \"403\"",
			    [&] { return stranger->said("403"); }, 10s))
		<< phoneReport(*stranger) << unit.report();
	EXPECT_FALSE(stranger->said("established"));
	EXPECT_TRUE(unit.app_->running());
}

}  // namespace
