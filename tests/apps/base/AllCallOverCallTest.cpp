// An emergency all-call while the paging server's intercom call plays, on
// every device type's demo root (scripts/run-demo): the all-call is heard
// at once, not after the call side has been waited for; the call is hung
// up (the server sees the unit's BYE) or held and given back; and the unit
// plays the next page as before. One test per type of DeviceScripts.table
// that takes calls and pages: allcall.<type>.
//
// On the one-output types also: the server's call delivered at each step
// of an all-call's connect (the test build's KORVANE_CALL_IN_ALLCALL holds
// the all-call there until the unit has handled the INVITE): the all-call
// keeps the output at its own level and the call is refused busy, hung up
// or held and given back, never left connected to nothing
// (callrace.<type>.<step>);
// and a zone page that a call interrupted: the next page of that group is
// heard after the call, and an unmute during the call lets through only
// the emergency all-call (pageaftercall.<type>).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <tuple>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "CallPartner.h"
#include "DeviceScripts.h"
#include "DemoRun.h"
#include "PagePeers.h"
#include "support/PrivateNetwork.h"
#include "support/Tone.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::ChildProcess;

namespace {

constexpr int kCallHz = 1000;
constexpr int kAllCallHz = 1600;
constexpr int kZoneHz = 800;
constexpr double kAllCallSeconds = 4;
// Far above a frame, far below the call side's old waits (2 s and more).
constexpr auto kHeardBound = 1000ms;

// What the unit plays into the demo root's file sinks (sound*.raw, raw
// 16-bit mono at 16 kHz, started afresh when the output opens), read
// 20 ms at a time as it grows.
class SinkTail {
public:
	explicit SinkTail(std::string root) : root_(std::move(root)) {}

	// Reads what was added; true when some 20 ms of it is a `hz` tone.
	bool heard(int hz)
	{
		bool found = false;
		for (const std::string& name : sinks()) {
			Tail& t = tails_[name];
			FILE* f = std::fopen((root_ + "/" + name).c_str(), "rb");
			if (!f)
				continue;
			std::fseek(f, 0, SEEK_END);
			const long size = std::ftell(f);
			if (size < t.offset) {
				// Opened again: read from its start.
				t.offset = 0;
				t.pending.clear();
			}
			std::fseek(f, t.offset, SEEK_SET);
			std::vector<int16_t> add(size_t(size - t.offset) / 2);
			const size_t got = std::fread(add.data(), 2, add.size(), f);
			std::fclose(f);
			t.offset += long(got) * 2;
			t.pending.insert(t.pending.end(), add.begin(), add.begin() + long(got));
			size_t at = 0;
			for (; at + kWindow <= t.pending.size(); at += kWindow) {
				const int tone = testsupport::toneOf(t.pending.data() + at, kWindow, 16000);
				// A sink at 8 kHz reads as the tone doubled.
				found |= testsupport::isTone(tone, hz) || testsupport::isTone(tone, 2 * hz);
			}
			t.pending.erase(t.pending.begin(), t.pending.begin() + long(at));
		}
		return found;
	}

private:
	static constexpr size_t kWindow = 320;
	struct Tail {
		long offset = 0;
		std::vector<int16_t> pending;
	};

	std::vector<std::string> sinks() const
	{
		std::vector<std::string> names;
		if (DIR* d = opendir(root_.c_str())) {
			while (dirent* e = readdir(d)) {
				const std::string n = e->d_name;
				if (n.rfind("sound", 0) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".raw") == 0)
					names.push_back(n);
			}
			closedir(d);
		}
		return names;
	}

	std::string root_;
	std::map<std::string, Tail> tails_;
};

// The test's own member of a page group: when the first packet of a page
// reached the group (and so the unit).
class GroupListener {
public:
	GroupListener(const char* group, int port)
	{
		fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		const int on = 1;
		setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_port = htons(uint16_t(port));
		inet_pton(AF_INET, group, &a.sin_addr);
		bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
		ip_mreq m{};
		m.imr_multiaddr = a.sin_addr;
		m.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
		bound_ = bound_ && setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
	}
	~GroupListener() { close(fd_); }
	GroupListener(const GroupListener&) = delete;
	GroupListener& operator=(const GroupListener&) = delete;

	bool bound() const { return bound_; }
	// True once a packet has come (within `wait`).
	bool packet(std::chrono::milliseconds wait)
	{
		pollfd p{fd_, POLLIN, 0};
		if (poll(&p, 1, int(wait.count())) != 1)
			return false;
		uint8_t buf[2048];
		return recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0;
	}

private:
	int fd_ = -1;
	bool bound_ = false;
};

bool Has(const std::vector<std::string>& lines, const std::string& text)
{
	for (const std::string& l : lines)
		if (l.find(text) != std::string::npos)
			return true;
	return false;
}

class AllCallOverCall : public testing::TestWithParam<DeviceScript> {};

TEST_P(AllCallOverCall, IsHeardAtOnceAndTheUnitPlaysOn)
{
	if (access("/usr/bin/ffmpeg", X_OK) != 0 || system("command -v sipp >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "sipp or ffmpeg is not installed";
	DemoRun run(GetParam().type);
	ASSERT_TRUE(run.ready()) << "the demo did not come up:\n" << run.out();
	const std::string& root = run.root();
	ChildProcess& demo = run.demo();
	std::vector<std::string> users;
	std::string unit;
	testsupport::waitUntil(
		[&] {
			users = AccountUsers(root);
			unit = users.empty() ? "" : RegisteredAt(root, users.front());
			return !unit.empty() || !demo.running();
		},
		testsupport::eventBound(60s));
	ASSERT_FALSE(unit.empty()) << "not registered:\n" << run.out();
	const auto out = [&] { return run.out(); };

	SinkTail sinks(root);
	CallPartner call(TEST_SCENARIOS "/long_incoming_call_uac.xml", unit, users.front(), run.dir() + "/call.log");
	ASSERT_TRUE(testsupport::waitUntil([&] { return sinks.heard(kCallHz) || call.done(); },
					   testsupport::eventBound(30s)))
		<< "the call was not heard:\n" << out();
	ASSERT_FALSE(call.done()) << "the call ended before the all-call:\n" << out();

	GroupListener group(demogroups::kEmergency, demogroups::kEmergencyPort);
	ASSERT_TRUE(group.bound());
	ChildProcess allCall = pagepeers::ffmpegPage(demogroups::kEmergency, demogroups::kEmergencyPort, kAllCallHz, kAllCallSeconds);
	ASSERT_TRUE(group.packet(testsupport::eventBound(30s))) << "ffmpeg sent nothing";
	const auto firstPacket = Clock::now();
	bool heard = false;
	auto heardAt = firstPacket;
	while (!heard && Clock::now() - firstPacket < testsupport::eventBound(20s)) {
		heard = sinks.heard(kAllCallHz);
		heardAt = Clock::now();
		if (!heard)
			std::this_thread::sleep_for(5ms);
	}
	ASSERT_TRUE(heard) << "the all-call was never heard:\n" << out();
	EXPECT_LT(heardAt - firstPacket, kHeardBound)
		<< "the all-call was heard "
		<< std::chrono::duration_cast<std::chrono::milliseconds>(heardAt - firstPacket).count()
		<< " ms after its first packet:\n"
		<< out();
	EXPECT_EQ(allCall.wait(testsupport::eventBound(30s)), 0);

	// The call is hung up, or held and given back once the all-call ends.
	// What the sinks held of the all-call is no call's audio.
	sinks.heard(kAllCallHz);
	bool callBack = false;
	testsupport::waitUntil(
		[&] {
			callBack = sinks.heard(kCallHz);
			return callBack || call.done();
		},
		testsupport::eventBound(20s));
	const int callStatus = call.wait();
	const std::vector<std::string> outcome = call.outcome();
	std::string said;
	for (const std::string& l : outcome)
		said += l + "\n";
	EXPECT_TRUE(callBack || Has(outcome, "hung up by the unit"))
		<< "the call was neither hung up nor given back (sipp " << callStatus << "):\n"
		<< said << out();

	// Nothing of the call holds the output: the next page plays.
	ChildProcess zone = pagepeers::ffmpegPage(demogroups::kZone, demogroups::kZonePort, kZoneHz, 30);
	EXPECT_TRUE(testsupport::waitUntil([&] { return sinks.heard(kZoneHz); }, testsupport::eventBound(20s)))
		<< "the page after the call was not heard:\n" << out();
	zone.stop(SIGTERM);
	EXPECT_TRUE(demo.running()) << out();
	::kill(demo.pid(), SIGTERM);
	EXPECT_EQ(demo.wait(testsupport::eventBound(60s)), 0) << out();
}

// Whether the unit (or anything in the test's network) is a member of
// `group` on the loopback device: it receives that group's pages.
bool Joined(const char* group)
{
	in_addr a{};
	inet_pton(AF_INET, group, &a);
	char hex[9];
	std::snprintf(hex, sizeof hex, "%08X", a.s_addr);
	std::ifstream igmp("/proc/net/igmp");
	for (std::string line; std::getline(igmp, line);) {
		std::istringstream words(line);
		std::string first;
		unsigned users = 0;
		if (words >> first >> users && first == hex && users > 0)
			return true;
	}
	return false;
}

// The demo's NOTIFY `event` to the unit, answered.
int Notify(DemoRun& run, const std::string& event)
{
	ChildProcess n({SCRIPTS_DIR "/demo-notify", event}, run.env());
	return n.wait(testsupport::eventBound(30s));
}

// The levels the unit gave output 1 ("Adjusting gain ... to <dB> for
// channel 1") in `text`, in order.
std::vector<int> Levels(const std::string& text)
{
	static const std::regex gain(R"(Adjusting gain \((?:a?sync)\) to (-?[0-9]+) for channel 1)");
	std::vector<int> levels;
	for (std::sregex_iterator it(text.begin(), text.end(), gain), end; it != end; ++it)
		levels.push_back(std::stoi((*it)[1]));
	return levels;
}

// One demo unit, registered at the demo's server.
struct RegisteredUnit {
	std::string address;
	std::string user;
};
RegisteredUnit WaitRegistered(DemoRun& run)
{
	RegisteredUnit u;
	testsupport::waitUntil(
		[&] {
			const std::vector<std::string> users = AccountUsers(run.root());
			u.user = users.empty() ? "" : users.front();
			u.address = users.empty() ? "" : RegisteredAt(run.root(), u.user);
			return !u.address.empty() || !run.demo().running();
		},
		testsupport::eventBound(60s));
	return u;
}

constexpr double kRaceAllCallSeconds = 6;
// Tones no other sound here reads as (the sinks read a tone at twice its
// frequency too, within a fifth).
constexpr int kInterruptedHz = 400;
constexpr int kNextHz = 300;
// The all-call's level in the demo's channel table.
constexpr int kAllCallLevel = 0;

class CallInAllCall : public testing::TestWithParam<std::tuple<std::string, std::string>> {};

// The server's call reaches the unit while an emergency all-call connects,
// at the step the test holds it: the all-call is heard and ends at its own
// level, the caller is refused busy, hung up, or held and given back once
// the all-call is over; and the next page plays.
TEST_P(CallInAllCall, TheAllCallKeepsTheOutputAndTheCallIsNotLeftHanging)
{
	if (access("/usr/bin/ffmpeg", X_OK) != 0 || system("command -v sipp >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "sipp or ffmpeg is not installed";
	const auto& [type, step] = GetParam();
	DemoRun run(type, {"KORVANE_APPLIANCE=" FORCED_ORDERS_APPLIANCE, "KORVANE_CALL_IN_ALLCALL=" + step});
	ASSERT_TRUE(run.ready()) << "the demo did not come up:\n" << run.out();
	const RegisteredUnit unit = WaitRegistered(run);
	ASSERT_FALSE(unit.address.empty()) << "not registered:\n" << run.out();
	const auto out = [&] { return run.out(); };

	SinkTail sinks(run.root());
	// The unit's log lines, as they grow.
	const auto log = [&] { return run.demo().out(); };
	const size_t before = log().size();
	ChildProcess allCall = pagepeers::ffmpegPage(demogroups::kEmergency, demogroups::kEmergencyPort, kAllCallHz,
						     kRaceAllCallSeconds);
	const std::string held = "Forced race: the all-call waits for a call at " + step;
	ASSERT_TRUE(testsupport::waitUntil([&] { return out().find(held) != std::string::npos; },
					   testsupport::eventBound(30s)))
		<< "the all-call did not reach " << step << ":\n" << out();
	CallPartner call(TEST_SCENARIOS "/long_incoming_call_uac.xml", unit.address, unit.user,
			 run.dir() + "/call.log");
	EXPECT_TRUE(testsupport::waitUntil([&] { return sinks.heard(kAllCallHz); }, testsupport::eventBound(20s)))
		<< "the all-call was not heard:\n" << out();
	EXPECT_EQ(allCall.wait(testsupport::eventBound(30s)), 0);
	// The all-call's end, then the call back (a held call) or its end.
	const std::string ended = "Elapsed time greater than";
	testsupport::waitUntil([&] { return log().find(ended, before) != std::string::npos; },
			       testsupport::eventBound(20s));
	// What the sinks held of the all-call is no call's audio.
	sinks.heard(kAllCallHz);
	bool callBack = false;
	testsupport::waitUntil(
		[&] {
			callBack = callBack || sinks.heard(kCallHz);
			return callBack || call.done();
		},
		testsupport::eventBound(20s));
	const int callStatus = call.wait();
	std::string said;
	for (const std::string& l : call.outcome())
		said += l + "\n";
	const bool refused = said.find("refused 486") != std::string::npos;
	const bool hungUp = said.find("hung up by the unit") != std::string::npos;
	EXPECT_TRUE(refused || hungUp || callBack)
		<< "the call was left connected to nothing (sipp " << callStatus << "):\n" << said << out();

	// Every level the unit gave the output while the all-call played was
	// the all-call's, after it first set it: never the call's, never quiet.
	const std::string text = log();
	const size_t to = text.find(ended, before);
	ASSERT_NE(to, std::string::npos) << text;
	const std::vector<int> levels = Levels(text.substr(before, to - before));
	const auto first = std::find(levels.begin(), levels.end(), kAllCallLevel);
	ASSERT_NE(first, levels.end()) << "the all-call never had its level:\n" << text;
	for (auto it = first; it != levels.end(); ++it)
		EXPECT_EQ(*it, kAllCallLevel) << "a level under the all-call:\n" << text;

	sinks.heard(kNextHz);
	ChildProcess zone = pagepeers::ffmpegPage(demogroups::kZone, demogroups::kZonePort, kNextHz, 30);
	EXPECT_TRUE(testsupport::waitUntil([&] { return sinks.heard(kNextHz); }, testsupport::eventBound(20s)))
		<< "the page after the all-call was not heard:\n" << out();
	zone.stop(SIGTERM);
	::kill(run.demo().pid(), SIGTERM);
	EXPECT_EQ(run.demo().wait(testsupport::eventBound(60s)), 0) << out();
}

// A type, and whether its call is the one the server asks it to place by
// NOTIFY ("call;dial=100") rather than the server's own INVITE.
struct CallWay {
	DeviceScript script;
	bool notified;
};

class PageAfterCall : public testing::TestWithParam<CallWay> {};

// A zone page, a call two seconds into it (the page ends while the call
// plays), a MUTE and an UNMUTE during the call: while the call holds the
// output the unit listens only to the emergency all-call; once the call is
// over the next page of the zone's group is heard.
TEST_P(PageAfterCall, TheNextPageIsHeardAndAnUnmuteLeavesTheCallsPagesOff)
{
	if (access("/usr/bin/ffmpeg", X_OK) != 0 || system("command -v sipp >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "sipp or ffmpeg is not installed";
	const bool notified = GetParam().notified;
	DemoRun run(GetParam().script.type);
	ASSERT_TRUE(run.ready()) << "the demo did not come up:\n" << run.out();
	const RegisteredUnit unit = WaitRegistered(run);
	ASSERT_FALSE(unit.address.empty()) << "not registered:\n" << run.out();
	const auto out = [&] { return run.out(); };
	const auto log = [&] { return run.demo().out(); };
	const auto server = [&] { return testsupport::readFile(run.root() + "/server.log"); };

	SinkTail sinks(run.root());
	ChildProcess first = pagepeers::ffmpegPage(demogroups::kZone, demogroups::kZonePort, kInterruptedHz, 4);
	ASSERT_TRUE(testsupport::waitUntil([&] { return sinks.heard(kInterruptedHz); }, testsupport::eventBound(20s)))
		<< "the zone page was not heard:\n" << out();
	std::this_thread::sleep_for(1s);
	std::unique_ptr<CallPartner> call;
	const size_t before = log().size();
	if (notified) {
		// The demo's server answers it and hangs up ten seconds on.
		EXPECT_EQ(Notify(run, ""), 0);
		std::this_thread::sleep_for(1100ms);
	} else {
		call = std::make_unique<CallPartner>(TEST_SCENARIOS "/long_incoming_call_uac.xml", unit.address,
						     unit.user, run.dir() + "/call.log");
	}
	ASSERT_TRUE(testsupport::waitUntil(
		[&] { return log().find("CONFIRMED", before) != std::string::npos || (call && call->done()); },
		testsupport::eventBound(30s)))
		<< "the call was not set up:\n" << out();
	const auto callOver = [&] {
		return call ? call->done() : log().find("DISCONNECTED", before) != std::string::npos;
	};
	ASSERT_FALSE(callOver()) << "the call ended at once:\n" << out();

	EXPECT_EQ(Notify(run, "mute"), 0);
	// Two NOTIFYs of the demo in one second share a CSeq.
	std::this_thread::sleep_for(1100ms);
	EXPECT_EQ(Notify(run, "unmute"), 0);
	EXPECT_TRUE(Joined(demogroups::kEmergency)) << "the unmute did not let the all-call through:\n" << out();
	EXPECT_FALSE(Joined(demogroups::kZone)) << "the unmute let the zone pages through under the call:\n" << out();
	EXPECT_FALSE(Joined(demogroups::kAllCall)) << "the unmute let the all-call group through under the call:\n"
						   << out();
	EXPECT_EQ(first.wait(testsupport::eventBound(30s)), 0);
	EXPECT_FALSE(callOver()) << "the call ended before the page did:\n" << out();
	if (call) {
		EXPECT_EQ(call->wait(), 0) << out();
	}
	EXPECT_TRUE(testsupport::waitUntil(callOver, testsupport::eventBound(30s))) << server() << out();

	// What the sinks held of the call is no page's audio.
	sinks.heard(kNextHz);
	ChildProcess next = pagepeers::ffmpegPage(demogroups::kZone, demogroups::kZonePort, kNextHz, 30);
	EXPECT_TRUE(testsupport::waitUntil([&] { return sinks.heard(kNextHz); }, testsupport::eventBound(20s)))
		<< "the next page of the zone was not heard after the call:\n" << out();
	next.stop(SIGTERM);
	::kill(run.demo().pid(), SIGTERM);
	EXPECT_EQ(run.demo().wait(testsupport::eventBound(60s)), 0) << out();
}

// The types that take a call from the server and play an emergency
// all-call.
std::vector<DeviceScript> CallAndPageTypes()
{
	std::vector<DeviceScript> types;
	for (const DeviceScript& s : ReadDeviceScripts(DEVICE_SCRIPTS_TABLE))
		if (HasStep(s, Step::IncomingCall) && HasStep(s, Step::EmergencyAllCall))
			types.push_back(s);
	return types;
}

// The one-output types that take a call from the server and play pages;
// the speaker and the call box also with the call a NOTIFY asks for.
std::vector<CallWay> OneOutputCalls()
{
	static const std::vector<std::string> oneOutput = {"kr-voip",	"kr-m730v2", "kr-m730v3", "kr-obx07",
							   "kr-lnk25p2", "kr-rkt07",	 "kr-zr12p",	"kr-zr12pv",
							   "kr-zr25p2", "kr-zr45p3"};
	std::vector<CallWay> ways;
	for (const DeviceScript& s : CallAndPageTypes()) {
		if (std::find(oneOutput.begin(), oneOutput.end(), s.type) == oneOutput.end())
			continue;
		ways.push_back({s, false});
		if (s.type == "kr-voip" || s.type == "kr-obx07")
			ways.push_back({s, true});
	}
	return ways;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Types, AllCallOverCall, testing::ValuesIn(CallAndPageTypes()),
			 [](const auto& info) { return TestNameOf(info.param); });

// A speaker that holds the call under an all-call, the speaker amplifier,
// a link speaker and the mixer, which hang it up.
INSTANTIATE_TEST_SUITE_P(Races, CallInAllCall,
			 testing::Combine(testing::Values(std::string("kr-voip"), std::string("kr-zr25p2"),
							  std::string("kr-lnk25p2"), std::string("kr-mix")),
					  testing::Values(std::string("deciding"), std::string("decided"),
							  std::string("playing"))),
			 [](const auto& info) {
				 std::string name = std::get<0>(info.param) + "_" + std::get<1>(info.param);
				 std::replace(name.begin(), name.end(), '-', '_');
				 return name;
			 });

INSTANTIATE_TEST_SUITE_P(Types, PageAfterCall, testing::ValuesIn(OneOutputCalls()),
			 [](const auto& info) {
				 return TestNameOf(info.param.script) + (info.param.notified ? "_notified" : "");
			 });
