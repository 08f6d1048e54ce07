// An emergency all-call while the paging server's intercom call plays, on
// every device type's demo root (scripts/run-demo): the all-call is heard
// at once, not after the call side has been waited for; the call is hung
// up (the server sees the unit's BYE) or held and given back; and the unit
// plays the next page as before. One test per type of DeviceScripts.table
// that takes calls and pages: allcall.<type>.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <map>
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

}  // namespace

INSTANTIATE_TEST_SUITE_P(Types, AllCallOverCall, testing::ValuesIn(CallAndPageTypes()),
			 [](const auto& info) { return TestNameOf(info.param); });
