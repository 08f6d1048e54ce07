// Calls the one-output units place, beside a real registrar and proxy
// (kamailio) and a real phone (baresip) that answers at once, as an
// intercom station does, in a private network. Each unit runs on its
// type's demo board (scripts/make-demo-root: lines, chip file, the type's
// simulated CAN peripherals) with status reporting on, so that placing a
// call takes as long as on a unit in the field. Its microphone says one
// tone and the phone another: a call is proven by the far end hearing the
// unit, the unit's sink playing the far end, and the status reports of the
// call in their order. The units run the test build of the program, whose
// environment may force the order of two threads' events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FakeSystem.h"
#include "KorvaneMsgFrame.h"
#include "PagePeers.h"
#include "StatusListener.h"
#include "support/PrivateNetwork.h"
#include "support/SipPeers.h"
#include "support/TempRoot.h"
#include "support/Tone.h"
#include "support/Waits.h"

using namespace std::chrono_literals;
using testsupport::Baresip;
using testsupport::ChildProcess;
using testsupport::headed;
using testsupport::Kamailio;
using testsupport::waitFor;

namespace {

constexpr int kUnitTone = 900;    // what the unit's microphone picks up
constexpr int kPhoneTone = 440;   // what the phone says
constexpr int kCallerTone = 650;  // what the server's user calling the unit says
constexpr int kPageTone = 1300;   // what a zone page plays
constexpr int kAllCallTone = 1700;  // what an emergency all-call plays
constexpr int kRate = 16000;     // the unit's clock
// The demo board's account.
constexpr const char* kUser = "401";
constexpr const char* kPassword = "demo";
// Who the unit's calls reach: a press calls the server's desk ("0"), a
// call command the number it names.
constexpr const char* kDesk = "0";
constexpr const char* kDialled = "2000";
// The server's desk for an urgent press, and a user of the server who
// calls units.
constexpr const char* kUrgentDesk = "*00";
constexpr const char* kCaller = "100";
// The demo board's zone page and emergency all-call.
constexpr const char* kZoneGroup = "239.0.0.3";
constexpr int kZonePort = 20004;
constexpr const char* kAllCallGroup = "239.0.0.1";
constexpr int kAllCallPort = 20000;
// The sound devices of the boards: each plays into sound-<name>.raw (the
// default device into sound.raw), as on the demo, and records the unit's
// microphone.
const char* const kDevices[] = {"korvane0", "korvane1",  "korvane2",   "korvane3",  "korvane4",
				"korvane5", "korvane6",  "korvane7",   "play_ch1",  "play_ch2",
				"play_mono", "record_ch1", "asymed_ch1", "asymed_ch2"};

// An entry of a table of scripts/demo/boards.sh ("" when the type has none).
std::string boardEntry(const std::string& table, const std::string& type)
{
	ChildProcess c({"bash", "-c", ". \"$0\"; declare -n t=\"$1\"; printf %s \"${t[$2]:-}\"",
			SCRIPTS_DIR "/demo/boards.sh", table, type});
	c.wait(10s);
	return c.out();
}

// The tone of the last fifth of a second of a raw 16-bit mono file played
// at `rate`; 0 for silence or nothing.
int lastToneOf(const std::string& path, int rate)
{
	std::ifstream f(path, std::ios::binary | std::ios::ate);
	const std::streamoff want = rate / 5 * 2;
	if (!f.is_open() || f.tellg() < want)
		return 0;
	f.seekg(-want, std::ios::end);
	std::vector<int16_t> s(static_cast<size_t>(want / 2));
	f.read(reinterpret_cast<char*>(s.data()), want);
	return testsupport::toneOf(s.data(), s.size(), rate);
}

// A one-output unit of `type` on its demo board, as a unit of `registrar`
// (account 401, auth name u401); `extraConfig` are more SIP.config lines.
// Every capture device reads a tone file; every playback device plays
// into its own file.
class BoardUnit {
public:
	BoardUnit(const std::string& type, const Kamailio& registrar, const std::string& extraConfig)
	    : type_(type), root_(tmp_.dir() + "/demo")
	{
		ChildProcess make({SCRIPTS_DIR "/make-demo-root", root_, type},
				  {"KORVANE_DEMO_STATUS_PORT=" + std::to_string(status_.port())});
		EXPECT_EQ(make.wait(30s), 0) << make.err();
		std::string cfg = testsupport::readFile(root_ + "/etc/korvane/SIP.config");
		const std::string demoServer = "sip:127.0.0.1:5070";
		const size_t at = cfg.find(demoServer);
		EXPECT_NE(at, std::string::npos) << cfg;
		if (at != std::string::npos)
			cfg.replace(at, demoServer.size(), "sip:" + registrar.uri());
		std::ofstream(root_ + "/etc/korvane/SIP.config") << cfg << extraConfig;
		std::ofstream(root_ + "/etc/korvane/log.cfg") << "LOG_LEVEL = INFO\nLOG_ALL = 1\n";

		const std::string mic = root_ + "/mic.raw";
		testsupport::writeRawTone(mic, kUnitTone, kRate, 120);
		const auto device = [&](const std::string& name, const std::string& sink) {
			return "pcm." + name + " { type asym playback.pcm { type file slave.pcm \"null\" file \"" + root_ + "/" +
			       sink + "\" format \"raw\" } capture.pcm { type file slave.pcm \"null\" file \"/dev/null\" infile \"" +
			       mic + "\" format \"raw\" } }\n";
		};
		std::ofstream alsa(root_ + "/etc/asound.conf");
		alsa << "pcm.null { type null }\n" << device("!default", "sound.raw");
		for (const char* d : kDevices)
			alsa << device(d, std::string("sound-") + d + ".raw");
	}
	~BoardUnit()
	{
		app_.stop();
		peripherals_.stop();
	}
	BoardUnit(const BoardUnit&) = delete;
	BoardUnit& operator=(const BoardUnit&) = delete;

	// Starts the board's peripherals (`peripherals`, as canperipherals
	// takes them), then the unit, with `extraEnv` (a forced order).
	void start(const std::string& peripherals, const std::vector<std::string>& extraEnv = {})
	{
		if (!peripherals.empty()) {
			std::vector<std::string> argv = {CANPERIPHERALS_BINARY, "can0"};
			std::istringstream words(peripherals);
			for (std::string w; words >> w;)
				argv.push_back(w);
			peripherals_ = ChildProcess(argv, env());
			switches_ = peripherals.find("switch:") != std::string::npos;
		}
		serviceManager_ = std::make_unique<ServiceManager>(tmp_.dir() + "/notify");
		std::vector<std::string> e = env();
		e.insert(e.end(), extraEnv.begin(), extraEnv.end());
		app_ = ChildProcess({APPLIANCE_BINARY, "device_id=" + type_}, e, ChildProcess::Streams::OneStream);
	}
	// It runs, is registered, and takes its call switch's requests (it has
	// answered the switch and listens to the bus for its requests).
	bool ready(const Kamailio& registrar) const
	{
		return serviceManager_ && serviceManager_->ready() && !registrar.contacts(kUser).empty() &&
		       !sipTransportAddress(out()).empty() &&
		       (!switches_ || (peripherals_.out().find("peripheral switch:") != std::string::npos &&
				       out().find("CAN: Entered RX NON-EXCLUSIVE") != std::string::npos));
	}

	// The press of the call switch, button or contact of station 1 at
	// `level` (a CAN call switch's), as the demo makes it; on a board whose
	// demo has none, the call request frame of a CAN call switch on
	// station 1.
	void press(int level = 0) const
	{
		if (!boardEntry("PRESS", type_).empty()) {
			ChildProcess p({SCRIPTS_DIR "/demo-press", "1", std::to_string(level)},
				       {"KORVANE_DEMO_ROOT=" + root_, "KORVANE_BUILD=" KORVANE_BUILD_DIR});
			EXPECT_EQ(p.wait(30s), 0) << p.out() << p.err();
			return;
		}
		ChildProcess p({CANTOOL_BINARY, "send", "can0", "03010001#0" + std::to_string(level)}, env());
		EXPECT_EQ(p.wait(30s), 0) << p.err();
	}
	// A NOTIFY of the server (the demo's scenario) from the server's host;
	// sipp's exit status.
	int notify(const std::string& event)
	{
		ChildProcess sipp({"sipp", "-sf", SCRIPTS_DIR "/demo/notify.xml", "-i", "127.0.0.1", "-p",
				   std::to_string(testsupport::freePort(true)), "-m", "1", "-set", "event", event, "-set",
				   "user", kUser, "-set", "cseq", std::to_string(++cseq_), "-timeout", "20s", "-nostdin",
				   sipTransportAddress(out())});
		const int status = sipp.wait(30s);
		EXPECT_EQ(status, 0) << sipp.out() << sipp.err();
		return status;
	}

	// `cantool dump` of the unit's bus, once it listens.
	ChildProcess sniffBus() const
	{
		ChildProcess dump({CANTOOL_BINARY, "dump", "can0"}, env());
		EXPECT_TRUE(waitFor("cantool's \"ready\"", [&] { return dump.out().find("ready\n") != std::string::npos; },
				    10s))
			<< dump.err();
		return dump;
	}

	std::string out() const { return app_.out(); }
	std::string report() const
	{
		std::string sinks;
		for (const std::string& name : sinkNames())
			sinks += name + ": " + std::to_string(lastToneOf(root_ + "/" + name, kRate)) + " Hz\n";
		return headed("the unit's output (" + type_ + ")", out()) + headed("its sinks", sinks) +
		       headed("its status reports", status_.all());
	}
	// `freq` plays last in `sink`, at the unit's rate or at 8 kHz.
	bool plays(const std::string& sink, int freq) const
	{
		return testsupport::isTone(lastToneOf(root_ + "/" + sink, kRate), freq) ||
		       testsupport::isTone(lastToneOf(root_ + "/" + sink, 8000), freq);
	}
	// `freq` plays last in one of its sinks.
	bool playsSomewhere(int freq) const
	{
		const std::vector<std::string> names = sinkNames();
		return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return plays(n, freq); });
	}
	// Its SIP port, from its log.
	int sipPort() const
	{
		const std::string a = sipTransportAddress(out());
		return std::atoi(a.c_str() + a.rfind(':') + 1);
	}

	StatusListener status_;

private:
	std::vector<std::string> env() const
	{
		return {"KORVANE_ROOT=" + root_, "KORVANE_CAN=host", "ALSA_CONFIG_PATH=" + root_ + "/etc/asound.conf",
			"PATH=" + root_ + "/fakebin:" + std::getenv("PATH")};
	}
	static std::vector<std::string> sinkNames()
	{
		std::vector<std::string> names = {"sound.raw"};
		for (const char* d : kDevices)
			names.push_back(std::string("sound-") + d + ".raw");
		return names;
	}

	std::string type_;
	testsupport::TempRoot tmp_;
	std::string root_;
	std::unique_ptr<ServiceManager> serviceManager_;
	ChildProcess peripherals_;
	ChildProcess app_;
	bool switches_ = false;
	unsigned cseq_ = 100;
};

// The call request indicator the unit last set on its station's switch,
// from a `cantool dump` of the bus: "1", "0", or "" when it set none.
std::string indicatorOnSwitch(const std::string& dump)
{
	std::string last;
	std::istringstream lines(dump);
	for (std::string line; std::getline(lines, line);) {
		// "can0  <id>   [<len>]  <bytes>"
		std::istringstream words(line);
		std::string iface, id, len;
		if (!(words >> iface >> id >> len) || len.size() < 3)
			continue;
		can_frame f{};
		f.can_id = static_cast<canid_t>(std::strtoul(id.c_str(), nullptr, 16)) | (id.size() == 8 ? CAN_EFF_FLAG : 0);
		for (std::string byte; words >> byte && f.len < 8;)
			f.data[f.len++] = static_cast<uint8_t>(std::strtoul(byte.c_str(), nullptr, 16));
		KorvaneMsgFrame frame;
		if (!frame.Parse(f))
			continue;
		std::ostringstream text;
		text << frame;
		// The unit's mode updates; a switch's own requests are marked R.
		const std::string t = text.str();
		const size_t cri = t.find("|CRI:");
		if (t.find("FIELDS[mode=") != std::string::npos && t.find(" R]") == std::string::npos && cri != std::string::npos)
			last = t.substr(cri + 5, 1);
	}
	return last;
}

int phoneHears(const Baresip& phone)
{
	const Baresip::Audio a = phone.heard();
	return testsupport::lastTone(a.samples, a.rate);
}

// How a case asks its unit for the call.
enum class Way { Notify, Press };

struct Case {
	const char* type;
	Way way;
	// The sink of the device the call plays on.
	const char* sink;
	// For a board whose demo has no call switch: the one added, and the
	// configuration lines that serve it.
	const char* addedPeripherals = "";
	const char* extraConfig = "";
};

void PrintTo(const Case& c, std::ostream* os)
{
	*os << c.type << (c.way == Way::Notify ? " by NOTIFY" : " by press");
}

// The network amplifier's board has a CAN station port; its demo shows none.
constexpr const char* kZrSwitch = "switch:2304DCS00001";
constexpr const char* kZrSwitchPort = "PORT_TYPE = Digital-Call-Switch-With-Speaker\n";

const Case kCases[] = {
	{"kr-voip", Way::Notify, "sound-play_ch1.raw"},
	{"kr-voip", Way::Press, "sound-play_ch1.raw"},
	{"kr-m730v2", Way::Notify, "sound-play_ch1.raw"},
	{"kr-m730v2", Way::Press, "sound-play_ch1.raw"},
	{"kr-m730v3", Way::Notify, "sound-play_ch1.raw"},
	{"kr-m730v3", Way::Press, "sound-play_ch1.raw"},
	{"kr-obx07", Way::Notify, "sound.raw"},
	{"kr-obx07", Way::Press, "sound.raw"},
	{"kr-lnk25p2", Way::Press, "sound-play_ch1.raw"},
	{"kr-rkt07", Way::Press, "sound-play_ch1.raw"},
	{"kr-zr12p", Way::Notify, "sound-asymed_ch1.raw"},
	{"kr-zr12p", Way::Press, "sound-asymed_ch1.raw", kZrSwitch, kZrSwitchPort},
	{"kr-zr12pv", Way::Notify, "sound-asymed_ch1.raw"},
	{"kr-zr12pv", Way::Press, "sound-asymed_ch1.raw", kZrSwitch, kZrSwitchPort},
};

class PlacedCallPeers : public testing::Test {
protected:
	void SetUp() override
	{
		const std::string missing = testsupport::sipPeersMissing();
		if (!missing.empty())
			GTEST_SKIP() << missing;
		if (system("command -v sipp >/dev/null 2>&1") != 0)
			GTEST_SKIP() << "sipp is not installed";
		dir_ = std::make_unique<testsupport::TempRoot>();
		std::string why;
		std::vector<std::pair<std::string, std::string>> users = {{std::string("u") + kUser, kPassword}};
		for (const char* u : {kDesk, kDialled, kUrgentDesk, kCaller})
			users.emplace_back(u, passwordOf(u));
		kamailio_ = testsupport::startKamailio(dir_->dir() + "/kamailio", users, &why);
		ASSERT_TRUE(kamailio_) << why;
	}

	static std::string passwordOf(const std::string& user) { return "pw" + user; }
	// A phone of `user` saying `toneHz`, answering at once unless `answers`
	// is false; null (and a failure) when it did not come up.
	std::unique_ptr<Baresip> phoneOf(const std::string& user, int toneHz, bool answers = true)
	{
		std::string why;
		std::string folder = user;
		std::replace(folder.begin(), folder.end(), '*', 's');
		auto phone = testsupport::startPhone(*kamailio_, dir_->dir() + "/phone" + folder, user, passwordOf(user),
						     toneHz, &why, answers);
		EXPECT_TRUE(phone) << why;
		return phone;
	}
	// The phone of `user` (the desk or the dialled number), answering at once.
	void startPhone(const std::string& user)
	{
		phone_ = phoneOf(user, kPhoneTone);
		ASSERT_TRUE(phone_);
	}
	void startUnit(const Case& c, const std::vector<std::string>& extraEnv = {})
	{
		unit_ = std::make_unique<BoardUnit>(c.type, *kamailio_, c.extraConfig);
		unit_->start(boardEntry("PERIPHERALS", c.type) + " " + c.addedPeripherals, extraEnv);
		ASSERT_TRUE(waitFor("READY=1, 401's contact and the call switch's answer",
				    [&] { return unit_->ready(*kamailio_); }, 60s))
			<< unit_->report() << kamailio_->log();
	}
	std::string report() const
	{
		return unit_->report() + headed("the phone's output", phone_ ? phone_->out() : "");
	}
	// The unit is asked for a call the way the case says.
	void request(const Case& c)
	{
		if (c.way == Way::Press)
			unit_->press();
		else
			unit_->notify(std::string("call;dial=") + kDialled);
	}
	// The phone's call is heard both ways: the phone hears the unit's
	// microphone, the unit's `sink` plays the phone.
	void heardBothWays(const Baresip& phone, int phoneTone, const std::string& sink)
	{
		EXPECT_TRUE(waitFor("the unit's microphone at the phone",
				    [&] { return testsupport::isTone(phoneHears(phone), kUnitTone); }, 20s))
			<< "the phone hears " << phoneHears(phone) << " Hz" << report();
		EXPECT_TRUE(waitFor("the phone's tone in " + sink, [&] { return unit_->plays(sink, phoneTone); }, 20s))
			<< report();
	}
	// The phone has taken a call since its output was `before` long.
	bool established(size_t before) const
	{
		return phone_->out().find("established", before) != std::string::npos;
	}
	// The distinct calls (Call-IDs of `method` requests, INVITEs by
	// default) the unit sent so far.
	std::set<std::string> unitCalls(const std::string& method = "INVITE") const
	{
		std::set<std::string> calls;
		for (const testsupport::WireMessage& m : kamailio_->wire())
			if (!m.sent && m.srcPort == unit_->sipPort() && m.isRequest(method))
				calls.insert(m.header("Call-ID"));
		return calls;
	}
	// `caller`, a user of the server, calls the unit as an intercom call
	// (the server has it answered at once).
	void callUnit(const Baresip& caller) const
	{
		caller.command(std::string("/dial sip:i") + kUser + "@" + kamailio_->uri());
	}
	// The unit has logged `text` since its output was `from` long.
	bool logged(const std::string& text, size_t from = 0) const
	{
		return unit_->out().find(text, from) != std::string::npos;
	}
	// The unit's intercom reports end with the end of a call after
	// `before` (the reports so far).
	bool callEndReported(const std::string& before) const
	{
		const std::string now = unit_->status_.states("INTERCOM");
		return now != before && now.size() >= 10 && now.compare(now.size() - 10, 10, "TERMINATED") == 0;
	}

	std::unique_ptr<testsupport::TempRoot> dir_;
	std::unique_ptr<Kamailio> kamailio_;
	std::unique_ptr<Baresip> phone_;
	std::unique_ptr<BoardUnit> unit_;
};

class PlacedCall : public PlacedCallPeers, public testing::WithParamInterface<Case> {};

// The call is answered at once: the phone hears the unit's microphone, the
// unit plays the phone, and the server reads the call pending, in
// progress and terminated, in that order.
TEST_P(PlacedCall, IsHeardBothWaysAndReportedInOrder)
{
	const Case& c = GetParam();
	startPhone(c.way == Way::Press ? kDesk : kDialled);
	ASSERT_FALSE(HasFatalFailure());
	startUnit(c);
	ASSERT_FALSE(HasFatalFailure());

	if (c.way == Way::Press)
		unit_->press();
	else
		unit_->notify(std::string("call;dial=") + kDialled);
	ASSERT_TRUE(waitFor("the phone's \"established\"", [&] { return established(0); }, 20s)) << report();

	EXPECT_TRUE(waitFor("the unit's microphone at the phone",
			    [&] { return testsupport::isTone(phoneHears(*phone_), kUnitTone); }, 20s))
		<< "the phone hears " << phoneHears(*phone_) << " Hz" << report();
	EXPECT_TRUE(waitFor("the phone's tone in " + std::string(c.sink), [&] { return unit_->plays(c.sink, kPhoneTone); },
			    20s))
		<< report();

	phone_->command("/hangup");
	EXPECT_TRUE(waitFor("the unit's INTERCOM TERMINATED report",
			    [&] { return unit_->status_.seen("\"INTERCOM\"", "\"TERMINATED\""); }, 20s))
		<< report();
	EXPECT_EQ(unit_->status_.states("INTERCOM"), "PENDING -> IN_PROGRESS -> TERMINATED") << report();
}

INSTANTIATE_TEST_SUITE_P(Types, PlacedCall, testing::ValuesIn(kCases), [](const auto& info) {
	std::string name = std::string(info.param.type) + (info.param.way == Way::Notify ? "_notify" : "_press");
	std::replace(name.begin(), name.end(), '-', '_');
	return name;
});

// A speaker and the call box, each asked for a call by the server.
const Case kOneCallCases[] = {
	{"kr-voip", Way::Notify, "sound-play_ch1.raw"},
	{"kr-obx07", Way::Notify, "sound.raw"},
};

class OneCallAtATime : public PlacedCallPeers, public testing::WithParamInterface<Case> {};

// A second call command while the first call is answered places no second
// call; once that call has ended, the next command places one. Commands
// are carried out in order, so the unit's INVITEs up to that next call
// show whether the second command placed one.
TEST_P(OneCallAtATime, ASecondCommandDuringTheCallPlacesNone)
{
	const Case& c = GetParam();
	startPhone(kDialled);
	ASSERT_FALSE(HasFatalFailure());
	startUnit(c);
	ASSERT_FALSE(HasFatalFailure());
	const std::string command = std::string("call;dial=") + kDialled;

	unit_->notify(command);
	ASSERT_TRUE(waitFor("the phone's \"established\"", [&] { return established(0); }, 20s)) << report();

	// The unit logs the request, then what it made of it, on its run loop.
	const std::string request = "Make Intercom Call " + std::string(kUser);
	const size_t first = unit_->out().find(request);
	ASSERT_NE(first, std::string::npos) << report();
	unit_->notify(command);
	ASSERT_TRUE(waitFor("the second request and an intercom line after it", [&] {
		const std::string out = unit_->out();
		const size_t second = out.find(request, first + 1);
		return second != std::string::npos && out.find("[INTERCOM]", out.find('\n', second)) != std::string::npos;
	}, 20s)) << report();

	phone_->command("/hangup");
	ASSERT_TRUE(waitFor("the unit's INTERCOM TERMINATED report",
			    [&] { return unit_->status_.seen("\"INTERCOM\"", "\"TERMINATED\""); }, 20s))
		<< "the unit placed " << unitCalls().size() << " calls\n" << report();
	const size_t before = phone_->out().size();
	unit_->notify(command);
	ASSERT_TRUE(waitFor("the next call at the phone", [&] { return established(before); }, 20s)) << report();
	EXPECT_TRUE(waitFor("the next call's INVITE at the proxy", [&] { return unitCalls().size() >= 2; }, 10s));
	EXPECT_EQ(unitCalls().size(), 2u) << "the unit placed a call for the command during the call\n"
					  << report() << kamailio_->log();
	phone_->command("/hangup");
}

INSTANTIATE_TEST_SUITE_P(Types, OneCallAtATime, testing::ValuesIn(kOneCallCases), [](const auto& info) {
	std::string name = info.param.type;
	std::replace(name.begin(), name.end(), '-', '_');
	return name;
});

// Types whose call switch shows the server's call request.
const Case kIndicatorCases[] = {
	{"kr-voip", Way::Press, "sound-play_ch1.raw"},
	{"kr-zr12p", Way::Press, "sound-asymed_ch1.raw", kZrSwitch, kZrSwitchPort},
};

class CallRequestIndicator : public PlacedCallPeers, public testing::WithParamInterface<Case> {};

// The server lights the station's call request indicator; the station
// calls, is answered at once, and once the call is over the switch is told
// to put the indicator out.
TEST_P(CallRequestIndicator, IsOffAfterTheStationsCall)
{
	const Case& c = GetParam();
	startPhone(kDesk);
	ASSERT_FALSE(HasFatalFailure());
	startUnit(c);
	ASSERT_FALSE(HasFatalFailure());
	const ChildProcess bus = unit_->sniffBus();

	unit_->notify("CRI-enable");
	ASSERT_TRUE(waitFor("the indicator lit on the switch", [&] { return indicatorOnSwitch(bus.out()) == "1"; }, 20s))
		<< bus.out() << report();
	unit_->press();
	ASSERT_TRUE(waitFor("the phone's \"established\"", [&] { return established(0); }, 20s)) << report();
	phone_->command("/hangup");
	EXPECT_TRUE(waitFor("the unit's INTERCOM TERMINATED report",
			    [&] { return unit_->status_.seen("\"INTERCOM\"", "\"TERMINATED\""); }, 20s))
		<< report();
	EXPECT_TRUE(waitFor("the indicator out on the switch after the call",
			    [&] { return indicatorOnSwitch(bus.out()) == "0"; }, 20s))
		<< bus.out() << report();
}

INSTANTIATE_TEST_SUITE_P(Types, CallRequestIndicator, testing::ValuesIn(kIndicatorCases), [](const auto& info) {
	std::string name = info.param.type;
	std::replace(name.begin(), name.end(), '-', '_');
	return name;
});

// The one-output types that place calls, each asked the way its users ask.
const Case kPlacingCases[] = {
	{"kr-voip", Way::Notify, "sound-play_ch1.raw"},
	{"kr-obx07", Way::Press, "sound.raw"},
	{"kr-lnk25p2", Way::Press, "sound-play_ch1.raw"},
	{"kr-zr12p", Way::Notify, "sound-asymed_ch1.raw"},
};

class CallIntoPlacement : public PlacedCallPeers, public testing::WithParamInterface<Case> {};

// A call into the unit (the server's user dialling it as an intercom) while
// it places one, in each order of the three steps that decide who holds
// the output: the placement's take, the arriving call's take, the placed
// call's naming. A call the unit places keeps the output from its take on,
// so the arriving call is refused busy; a call that arrived first keeps it,
// so no call is placed. The call that stays is heard both ways, and once it
// has ended the unit is idle: a page plays and the next request places a
// call.
TEST_P(CallIntoPlacement, OneCallStaysInEveryOrder)
{
	const Case& c = GetParam();
	startPhone(c.way == Way::Press ? kDesk : kDialled);
	ASSERT_FALSE(HasFatalFailure());
	const std::unique_ptr<Baresip> caller = phoneOf(kCaller, kCallerTone);
	ASSERT_TRUE(caller);
	startUnit(c, {"KORVANE_CALL_IN_PLACEMENT=1"});
	ASSERT_FALSE(HasFatalFailure());
	const std::string dialUnit = std::string("/dial sip:i") + kUser + "@" + kamailio_->uri();
	const auto callerSaid = [&](const std::string& text, size_t from) {
		return caller->out().find(text, from) != std::string::npos;
	};
	const auto full = [&] { return report() + headed("the caller's output", caller->out()); };
	const auto hangUp = [&](const Baresip& phone, const std::string& what) {
		const std::string before = unit_->status_.states("INTERCOM");
		phone.command("/hangup");
		ASSERT_TRUE(waitFor("the unit's TERMINATED report after " + what,
				    [&] {
					    const std::string now = unit_->status_.states("INTERCOM");
					    return now != before && now.size() >= 10 &&
						   now.compare(now.size() - 10, 10, "TERMINATED") == 0;
				    },
				    20s))
			<< full();
	};

	// The placement has taken the output and waits; the call arrives.
	SCOPED_TRACE("the placement's take, the arriving call's, the naming");
	request(c);
	ASSERT_TRUE(waitFor("the placement held after its take",
			    [&] { return unit_->out().find("Forced race: the placement waits for a call") != std::string::npos; },
			    30s))
		<< full();
	size_t callerMark = caller->out().size();
	caller->command(dialUnit);
	ASSERT_TRUE(waitFor("the arriving call refused busy", [&] { return callerSaid("486", callerMark); }, 20s))
		<< full();
	ASSERT_TRUE(waitFor("the placed call at the phone", [&] { return established(0); }, 20s)) << full();
	heardBothWays(*phone_, kPhoneTone, c.sink);
	hangUp(*phone_, "the placed call");

	// The placed call is named (its INVITE is out); the call arrives.
	SCOPED_TRACE("the placement's take, the naming, the arriving call's take");
	size_t phoneMark = phone_->out().size();
	request(c);
	ASSERT_TRUE(waitFor("the second placed call at the phone", [&] { return established(phoneMark); }, 20s))
		<< full();
	callerMark = caller->out().size();
	caller->command(dialUnit);
	ASSERT_TRUE(waitFor("the arriving call refused busy", [&] { return callerSaid("486", callerMark); }, 20s))
		<< full();
	heardBothWays(*phone_, kPhoneTone, c.sink);
	hangUp(*phone_, "the second placed call");

	// The call arrives first; then the request.
	SCOPED_TRACE("the arriving call's take, the placement's");
	callerMark = caller->out().size();
	caller->command(dialUnit);
	ASSERT_TRUE(waitFor("the arriving call answered", [&] { return callerSaid("established", callerMark); }, 20s))
		<< full();
	heardBothWays(*caller, kCallerTone, c.sink);
	const size_t logMark = unit_->out().size();
	const size_t calls = unitCalls().size();
	request(c);
	// Refused by the output, or, on a station in a call, by its port.
	EXPECT_TRUE(waitFor("the request dealt with",
			    [&] {
				    const std::string out = unit_->out();
				    return out.find("Call in progress - no call placed", logMark) != std::string::npos ||
					   out.find("handle_Call_Request", logMark) != std::string::npos;
			    },
			    20s))
		<< full();
	hangUp(*caller, "the arriving call");

	// Idle again: a page plays, and the next request places a call.
	SCOPED_TRACE("after the three orders");
	testsupport::ChildProcess page = pagepeers::ffmpegPage(kZoneGroup, kZonePort, kPageTone, 4);
	EXPECT_TRUE(waitFor("the zone page in a sink", [&] { return unit_->playsSomewhere(kPageTone); }, 20s))
		<< full();
	page.wait(20s);
	phoneMark = phone_->out().size();
	request(c);
	ASSERT_TRUE(waitFor("the next placed call at the phone", [&] { return established(phoneMark); }, 30s))
		<< full();
	heardBothWays(*phone_, kPhoneTone, c.sink);
	hangUp(*phone_, "the next placed call");
	EXPECT_EQ(unitCalls().size(), calls + 1) << "a call was placed for the request during the arriving call\n"
						 << full() << kamailio_->log();
}

INSTANTIATE_TEST_SUITE_P(Types, CallIntoPlacement, testing::ValuesIn(kPlacingCases), [](const auto& info) {
	std::string name = info.param.type;
	std::replace(name.begin(), name.end(), '-', '_');
	return name;
});

// Stations whose urgent press replaces their ringing normal call.
const Case kEscalationCases[] = {
	{"kr-voip", Way::Press, "sound-play_ch1.raw"},
	{"kr-lnk25p2", Way::Press, "sound-play_ch1.raw"},
};

class StationEscalation : public PlacedCallPeers, public testing::WithParamInterface<Case> {};

// A normal press calls the desk, which rings; an urgent press while it
// rings ends that call and calls the urgent desk, which answers. The server
// reads the calls in the order of their lives: the first call pending and
// terminated, then the urgent call pending, in progress and terminated.
TEST_P(StationEscalation, ReportsFollowTheCallsInOrder)
{
	const Case& c = GetParam();
	const std::unique_ptr<Baresip> desk = phoneOf(kDesk, kPhoneTone, false);
	ASSERT_TRUE(desk);
	startPhone(kUrgentDesk);
	ASSERT_FALSE(HasFatalFailure());
	startUnit(c);
	ASSERT_FALSE(HasFatalFailure());

	unit_->press(0);
	ASSERT_TRUE(waitFor("the desk ringing", [&] { return desk->said("Incoming call"); }, 20s))
		<< report() << headed("the desk's output", desk->out());
	unit_->press(1);
	ASSERT_TRUE(waitFor("the urgent call answered", [&] { return established(0); }, 20s))
		<< report() << headed("the desk's output", desk->out());
	heardBothWays(*phone_, kPhoneTone, c.sink);
	phone_->command("/hangup");
	ASSERT_TRUE(waitFor("the urgent call's end reported",
			    [&] {
				    const std::string s = unit_->status_.states("INTERCOM");
				    return s.size() >= 10 && s.compare(s.size() - 10, 10, "TERMINATED") == 0 &&
					   s.find("IN_PROGRESS") != std::string::npos;
			    },
			    20s))
		<< report();
	EXPECT_EQ(unit_->status_.states("INTERCOM"), "PENDING -> TERMINATED -> PENDING -> IN_PROGRESS -> TERMINATED")
		<< report();
}

INSTANTIATE_TEST_SUITE_P(Types, StationEscalation, testing::ValuesIn(kEscalationCases), [](const auto& info) {
	std::string name = info.param.type;
	std::replace(name.begin(), name.end(), '-', '_');
	return name;
});

// The one-output types that hold a call under an emergency all-call, each
// asked the way its users ask.
const Case kHoldingCases[] = {
	{"kr-voip", Way::Notify, "sound-play_ch1.raw"},
	{"kr-obx07", Way::Press, "sound.raw"},
};

class CallRingingThroughAllCall : public PlacedCallPeers, public testing::WithParamInterface<Case> {};

// The unit's call still rings when an emergency all-call takes the output,
// and is answered only once the all-call has ended. The call has the
// output back at the all-call's end, so it is heard both ways once
// answered, and while it is up the output is its own: a second request
// places no call.
TEST_P(CallRingingThroughAllCall, HasTheOutputBackAndIsHeardOnceAnswered)
{
	const Case& c = GetParam();
	phone_ = phoneOf(c.way == Way::Press ? kDesk : kDialled, kPhoneTone, false);
	ASSERT_TRUE(phone_);
	startUnit(c);
	ASSERT_FALSE(HasFatalFailure());

	request(c);
	ASSERT_TRUE(waitFor("the phone ringing", [&] { return phone_->said("Incoming call"); }, 20s)) << report();
	{
		testsupport::ChildProcess allCall = pagepeers::ffmpegPage(kAllCallGroup, kAllCallPort, kAllCallTone, 3);
		ASSERT_TRUE(waitFor("the all-call in a sink", [&] { return unit_->playsSomewhere(kAllCallTone); }, 20s))
			<< report();
		allCall.wait(20s);
	}
	ASSERT_TRUE(waitFor("the all-call's end at the unit",
			    [&] { return logged("MulticastFinished") || logged("Multicast finished"); }, 20s))
		<< report();
	phone_->command("/accept");
	ASSERT_TRUE(waitFor("the phone's \"established\"", [&] { return established(0); }, 20s)) << report();
	heardBothWays(*phone_, kPhoneTone, c.sink);

	const size_t logMark = unit_->out().size();
	request(c);
	EXPECT_TRUE(waitFor("the second request refused",
			    [&] { return logged("Call in progress - no call placed", logMark); }, 20s))
		<< report();
	const std::string before = unit_->status_.states("INTERCOM");
	phone_->command("/hangup");
	ASSERT_TRUE(waitFor("the call's end reported", [&] { return callEndReported(before); }, 20s)) << report();
	EXPECT_EQ(unit_->status_.states("INTERCOM"), "PENDING -> IN_PROGRESS -> TERMINATED") << report();
	EXPECT_EQ(unitCalls().size(), 1u) << "a call was placed for the request during the call\n"
					  << report() << kamailio_->log();
}

INSTANTIATE_TEST_SUITE_P(Types, CallRingingThroughAllCall, testing::ValuesIn(kHoldingCases), [](const auto& info) {
	std::string name = info.param.type;
	std::replace(name.begin(), name.end(), '-', '_');
	return name;
});

// The types whose users press a call switch or button.
const Case kPressCases[] = {
	{"kr-voip", Way::Press, "sound-play_ch1.raw"},
	{"kr-obx07", Way::Press, "sound.raw"},
	{"kr-lnk25p2", Way::Press, "sound-play_ch1.raw"},
	{"kr-zr12p", Way::Press, "sound-asymed_ch1.raw", kZrSwitch, kZrSwitchPort},
};

class PressDuringArrivingCall : public PlacedCallPeers, public testing::WithParamInterface<Case> {};

// The server's user calls the unit, which answers; the proxy holds the
// caller's ACK back, so the call is answered and not yet confirmed when
// the station presses, at the normal and then the emergency level (one
// press for the call box's button). A press replaces only the station's
// own call: these meet the take, which refuses them. The arriving call
// stays, the unit places no call, and once the ACK passes the call is
// heard both ways.
TEST_P(PressDuringArrivingCall, LeavesTheCallUpAndPlacesNone)
{
	const Case& c = GetParam();
	startPhone(kDesk);
	ASSERT_FALSE(HasFatalFailure());
	const std::unique_ptr<Baresip> caller = phoneOf(kCaller, kCallerTone);
	ASSERT_TRUE(caller);
	startUnit(c);
	ASSERT_FALSE(HasFatalFailure());
	const auto full = [&] { return report() + headed("the caller's output", caller->out()) + kamailio_->log(); };

	ASSERT_TRUE(kamailio_->holdAcks(true));
	callUnit(*caller);
	ASSERT_TRUE(waitFor("the caller's ACK held back",
			    [&] { return kamailio_->log().find("HELD ACK") != std::string::npos; }, 20s))
		<< full();
	for (int level : {0, 2}) {
		const size_t logMark = unit_->out().size();
		unit_->press(level);
		EXPECT_TRUE(waitFor("the press dealt with",
				    [&] {
					    return logged("Call in progress - no call placed", logMark) ||
						   logged("Call escalation detected", logMark) ||
						   logged("Calling ", logMark);
				    },
				    20s))
			<< "level " << level << "\n" << full();
		if (std::string(c.type) == "kr-obx07")
			break;
	}
	ASSERT_TRUE(kamailio_->holdAcks(false));
	ASSERT_TRUE(waitFor("the call confirmed", [&] { return logged("Call State: CONFIRMED"); }, 20s)) << full();
	heardBothWays(*caller, kCallerTone, c.sink);
	EXPECT_TRUE(unitCalls().empty()) << "the press placed a call\n" << full();

	const std::string before = unit_->status_.states("INTERCOM");
	caller->command("/hangup");
	ASSERT_TRUE(waitFor("the call's end reported", [&] { return callEndReported(before); }, 20s)) << full();
	EXPECT_EQ(unit_->status_.states("INTERCOM"), "IN_PROGRESS -> TERMINATED") << full();
	EXPECT_FALSE(established(0)) << "the desk was called\n" << full();
}

INSTANTIATE_TEST_SUITE_P(Types, PressDuringArrivingCall, testing::ValuesIn(kPressCases), [](const auto& info) {
	std::string name = info.param.type;
	std::replace(name.begin(), name.end(), '-', '_');
	return name;
});

class ArrivingCallOverRingingPlacement : public PlacedCallPeers, public testing::WithParamInterface<Case> {};

// The unit's own call rings at a phone that does not answer when the
// server's user calls the unit: the arriving call wins. The placed call is
// cancelled and reported ended before the arriving call is reported, and
// the arriving call is heard both ways.
TEST_P(ArrivingCallOverRingingPlacement, CancelsThePlacementAndIsHeardBothWays)
{
	const Case& c = GetParam();
	phone_ = phoneOf(c.way == Way::Press ? kDesk : kDialled, kPhoneTone, false);
	ASSERT_TRUE(phone_);
	const std::unique_ptr<Baresip> caller = phoneOf(kCaller, kCallerTone);
	ASSERT_TRUE(caller);
	startUnit(c);
	ASSERT_FALSE(HasFatalFailure());
	const auto full = [&] { return report() + headed("the caller's output", caller->out()) + kamailio_->log(); };

	request(c);
	ASSERT_TRUE(waitFor("the phone ringing", [&] { return phone_->said("Incoming call"); }, 20s)) << full();
	callUnit(*caller);
	ASSERT_TRUE(waitFor("the arriving call answered", [&] { return caller->said("established"); }, 20s)) << full();
	EXPECT_TRUE(waitFor("the placed call's CANCEL", [&] { return unitCalls("CANCEL").size() == 1; }, 20s))
		<< full();
	heardBothWays(*caller, kCallerTone, c.sink);

	const std::string before = unit_->status_.states("INTERCOM");
	caller->command("/hangup");
	ASSERT_TRUE(waitFor("the call's end reported", [&] { return callEndReported(before); }, 20s)) << full();
	// The placement's reports (some types report it in progress once
	// placed) end before the arriving call's begin.
	const std::string reports = unit_->status_.states("INTERCOM");
	const std::string arriving = " -> TERMINATED -> IN_PROGRESS -> TERMINATED";
	EXPECT_EQ(reports.rfind("PENDING", 0), 0u) << full();
	EXPECT_TRUE(reports.size() > arriving.size() &&
		    reports.compare(reports.size() - arriving.size(), arriving.size(), arriving) == 0 &&
		    reports.find("TERMINATED") == reports.size() - arriving.size() + 4)
		<< full();
	EXPECT_EQ(unitCalls().size(), 1u) << full();
}

INSTANTIATE_TEST_SUITE_P(Types, ArrivingCallOverRingingPlacement, testing::ValuesIn(kPlacingCases),
			 [](const auto& info) {
				 std::string name = info.param.type;
				 std::replace(name.begin(), name.end(), '-', '_');
				 return name;
			 });

}  // namespace
