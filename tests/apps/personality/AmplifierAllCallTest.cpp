// Pages and intercom calls that meet on the amplifiers with a channel per
// output, beside a real registrar and proxy (kamailio) and a real phone
// (baresip) in a private network. An emergency all-call over a call, on
// every such amplifier: the all-call is heard as soon as it comes, the
// unit hangs the call up (the proxy sees its BYE), a page on another
// output plays on without a gap, the call's end leaves the all-call its
// output, and the unit then takes the next call and page as before. A
// page for two ports while a call holds one: it plays on the free port, is
// reported there alone, and takes the call's port when the call ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "AmplifierUnit.h"
#include "PagePeers.h"
#include "support/PrivateNetwork.h"
#include "support/SipPeers.h"
#include "support/Tone.h"

using namespace std::chrono_literals;
using amplifierunit::extensionOf;
using testsupport::ChildProcess;
using testsupport::waitUntil;

namespace {

constexpr int kPhoneTone = 440;
constexpr int kAllCallTone = 1200;
constexpr int kZoneTone = 800;
constexpr int kNextPageTone = 600;
const char* const kAllCallGroup = "239.34.0.1";
constexpr int kAllCallPort = 5600;

struct Case {
	amplifierunit::Board board;
	// The port the phone calls, and the ports of the all-call.
	unsigned callPort;
	const char* allCallPorts;
	// Devices: the call's and the next page's ("call"), the all-call's
	// ("allcall") and port 1's zone page's ("zone", none on units whose
	// all-call would take its channel).
	std::map<std::string, std::string> sinks;
};

void PrintTo(const Case& c, std::ostream* os)
{
	*os << c.board.type;
}

const Case kCases[] = {
	{{"KR-QD250", 4, {"45=1", "23=1"}}, 2, "2", {{"korvane0", "zone"}, {"korvane1", "call"}, {"korvane2", "allcall"}}},
	{{"KR-TW100", 2, {"45=1"}}, 2, "2", {{"korvane0", "call"}, {"korvane1", "allcall"}}},
	{{"KR-PW200", 2, {"115=1"}}, 2, "2", {{"korvane0", "call"}, {"korvane1", "allcall"}}},
	{{"kr-zr450p", 2, {"69=0", "45=0"}}, 2, "1,2", {{"play_ch2", "call"}, {"play_mono", "allcall"}}},
};

// Of the `seconds` the sink plays from byte `from` on, those silent
// throughout; `seconds` when it does not play that long.
unsigned silentSeconds(const SoundSink& sink, long from, unsigned seconds)
{
	if (!waitUntil([&] { return sink.size() >= from + 32000L * seconds; }, 20s))
		return seconds;
	return sink.silentSeconds(from, seconds);
}

class AmplifierPeersTest : public testing::Test {
protected:
	void SetUp() override
	{
		const std::string missing = testsupport::sipPeersMissing();
		if (!missing.empty())
			GTEST_SKIP() << missing;
		if (access("/usr/bin/ffmpeg", X_OK) != 0)
			GTEST_SKIP() << "ffmpeg is not installed";
		const std::string why = peers_.start(kPhoneTone);
		ASSERT_EQ(why, "");
		kamailio_ = peers_.kamailio.get();
		phone_ = peers_.phone.get();
	}

	// The phone calls `port`; true once the call is up.
	bool dial(unsigned port)
	{
		const size_t before = phone_->out().size();
		phone_->command("/dial sip:i" + extensionOf(port) + "@" + kamailio_->uri());
		return waitUntil([&] { return phone_->out().find("established", before) != std::string::npos; }, 20s);
	}
	// SIP messages the unit at `address` ("ip:port") sent: requests of
	// `method`, or answers of `status`.
	size_t fromUnit(const std::string& address, const std::string& method, int status = 0) const
	{
		const int port = std::atoi(address.substr(address.find(':') + 1).c_str());
		size_t n = 0;
		for (const testsupport::WireMessage& m : kamailio_->wire())
			if (!m.sent && m.srcPort == port && (status ? m.status() == status : m.isRequest(method)))
				++n;
		return n;
	}

	amplifierunit::Peers peers_;
	testsupport::Kamailio* kamailio_ = nullptr;
	testsupport::Baresip* phone_ = nullptr;
};

class AmplifierAllCall : public AmplifierPeersTest, public testing::WithParamInterface<Case> {};

TEST_P(AmplifierAllCall, IsHeardAtOnceAndEndsTheCallWithoutTouchingOtherOutputs)
{
	const Case& c = GetParam();
	const bool zonePage = c.sinks.size() == 3;
	amplifierunit::Unit unit(c.board, kamailio_->port(),
				 "MULTICAST_E_ALL_CALL = " + std::string(kAllCallGroup) + ":" + std::to_string(kAllCallPort) +
					 "[0]{" + c.allCallPorts + "}\n"
					 "MULTICAST_LIST_1 = 239.34.1.1:5610[-10]{1}\n"
					 "MULTICAST_LIST_2 = 239.34.1.2:5620[-10]{" +
					 std::to_string(c.callPort) + "}\n",
				 c.sinks);
	unit.start();
	ASSERT_TRUE(waitUntil([&] { return unit.registeredAt(*kamailio_); }, 60s)) << unit.out() << kamailio_->log();
	const std::string address = sipTransportAddress(unit.out());

	ChildProcess zone;
	if (zonePage) {
		zone = pagepeers::ffmpegPage("239.34.1.1", 5610, kZoneTone, 120.0);
		ASSERT_TRUE(waitUntil([&] { return unit.hears("zone", kZoneTone); }, 20s)) << unit.out();
	}
	ASSERT_TRUE(dial(c.callPort)) << phone_->out() << unit.out();
	ASSERT_TRUE(waitUntil([&] { return unit.hears("call", kPhoneTone); }, 20s))
		<< "the call plays " << unit.sink("call").tone() << " Hz\n" << unit.out();

	// The all-call's first packet, as a member of its group sees it.
	const int member = testsupport::joinGroup(kAllCallGroup, kAllCallPort, 20s);
	ASSERT_GE(member, 0);
	ChildProcess allCall = pagepeers::ffmpegPage(kAllCallGroup, kAllCallPort, kAllCallTone, 8.0);
	char packet[1500];
	const bool sent = recv(member, packet, sizeof packet, 0) > 0;
	const auto first = std::chrono::steady_clock::now();
	close(member);
	ASSERT_TRUE(sent) << "no all-call packet";
	const long zoneFrom = zonePage ? unit.sink("zone").size() : 0;
	ASSERT_TRUE(testsupport::pollUntil([&] { return unit.sink("allcall").heard(); }, 10s)) << unit.out();
	const auto heard = std::chrono::steady_clock::now() - first;
	// A unit that waits for the call's hang-up freezes every output for
	// seconds; the all-call's sound comes with its first frames.
	EXPECT_LT(heard, 500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(heard).count() << " ms\n"
				<< unit.out();
	if (zonePage) {
		// A stall of the unit's audio is silence throughout; a busy machine
		// drops frames here and there.
		EXPECT_EQ(silentSeconds(unit.sink("zone"), zoneFrom, 2), 0u) << "the zone page stalled\n" << unit.out();
	}

	ASSERT_TRUE(waitUntil([&] { return fromUnit(address, "BYE") == 1; }, 20s)) << kamailio_->log() << unit.out();
	ASSERT_TRUE(waitUntil([&] { return unit.status_.seen("\"INTERCOM\"", "\"TERMINATED\""); }, 20s))
		<< unit.status_.all();
	// The call's end left the all-call its output: it plays on, and a call
	// to its port meanwhile is refused.
	EXPECT_TRUE(waitUntil([&] { return unit.hears("allcall", kAllCallTone); }, 20s))
		<< unit.sink("allcall").tone() << " Hz\n" << unit.out();
	phone_->command("/dial sip:i" + extensionOf(c.callPort) + "@" + kamailio_->uri());
	EXPECT_TRUE(waitUntil([&] { return fromUnit(address, "", 486) == 1; }, 20s)) << kamailio_->log() << unit.out();
	// Heard again soon: a busy machine may leave a gap in the sink, an
	// all-call that lost its output never plays there again.
	EXPECT_TRUE(waitUntil([&] { return unit.hears("allcall", kAllCallTone); }, 10s)) << unit.out();
	EXPECT_EQ(allCall.wait(60s), 0);
	ASSERT_TRUE(waitUntil([&] { return unit.status_.count("\"PAGE\"", "\"TERMINATED\"") >= 1; }, 20s))
		<< unit.status_.all();

	// Afterwards the next call and the next page play as ever.
	unit.sink("call").clear();
	ASSERT_TRUE(dial(c.callPort)) << phone_->out() << unit.out();
	EXPECT_TRUE(waitUntil([&] { return unit.hears("call", kPhoneTone); }, 20s))
		<< "the next call plays " << unit.sink("call").tone() << " Hz\n" << unit.out();
	phone_->command("/hangup");
	ASSERT_TRUE(waitUntil([&] { return unit.status_.count("\"INTERCOM\"", "\"TERMINATED\"") >= 2; }, 20s))
		<< unit.status_.all();
	ChildProcess next = pagepeers::ffmpegPage("239.34.1.2", 5620, kNextPageTone, 30.0);
	EXPECT_TRUE(waitUntil([&] { return unit.hears("call", kNextPageTone); }, 20s))
		<< "the next page plays " << unit.sink("call").tone() << " Hz\n" << unit.out();
	next.stop(SIGKILL);
	zone.stop(SIGKILL);
}

// A page for both ports while a call holds port 1: it plays on port 2 at
// once and its report names port 2 alone (the call's port is no page's);
// the call plays on. When the call ends, port 1 joins and the page is
// reported on both. The two-port amplifier then moves the page to the path
// that feeds both ports ("joined"); the others route the page's channel to
// port 1 inside the DSP, where no sink hears it.
struct TwoPortCase {
	amplifierunit::Board board;
	// Devices named "port1", "port2" and, on the two-port amplifier, "joined".
	std::map<std::string, std::string> sinks;
};

void PrintTo(const TwoPortCase& c, std::ostream* os)
{
	*os << c.board.type;
}

const TwoPortCase kTwoPortCases[] = {
	{{"kr-zr450p", 2, {"69=0", "45=0"}}, {{"play_ch1", "port1"}, {"play_ch2", "port2"}, {"play_mono", "joined"}}},
	{{"KR-QD250", 4, {"45=1", "23=1"}}, {{"korvane0", "port1"}, {"korvane1", "port2"}}},
	{{"KR-TW100", 2, {"45=1"}}, {{"korvane0", "port1"}, {"korvane1", "port2"}}},
	{{"KR-PW200", 2, {"115=1"}}, {{"korvane0", "port1"}, {"korvane1", "port2"}}},
};

class TwoPortPage : public AmplifierPeersTest, public testing::WithParamInterface<TwoPortCase> {};

TEST_P(TwoPortPage, DuringACallPlaysOnTheFreePortUntilTheCallEnds)
{
	const TwoPortCase& c = GetParam();
	amplifierunit::Unit unit(c.board, kamailio_->port(),
				 "MULTICAST_E_ALL_CALL = 239.34.0.1:5600[0]{1,2}\n"
				 "MULTICAST_LIST_1 = 239.34.1.1:5610[-10]{1,2}\n",
				 c.sinks);
	const bool sharedPath = c.sinks.size() == 3;
	unit.start();
	ASSERT_TRUE(waitUntil([&] { return unit.registeredAt(*kamailio_); }, 60s)) << unit.out() << kamailio_->log();

	ASSERT_TRUE(dial(1)) << phone_->out() << unit.out();
	ASSERT_TRUE(waitUntil([&] { return unit.hears("port1", kPhoneTone); }, 20s))
		<< "the call plays " << unit.sink("port1").tone() << " Hz\n" << unit.out();
	ChildProcess page = pagepeers::ffmpegPage("239.34.1.1", 5610, kZoneTone, 60.0);
	EXPECT_TRUE(waitUntil([&] { return unit.hears("port2", kZoneTone); }, 20s))
		<< "port 2 plays " << unit.sink("port2").tone() << " Hz\n" << unit.out();
	EXPECT_TRUE(waitUntil([&] { return unit.status_.seen("\"ports\":[2]", "\"IN_PROGRESS\""); }, 20s))
		<< unit.status_.all();
	EXPECT_EQ(unit.status_.count("\"ports\":[1,2]", "\"IN_PROGRESS\""), 0u) << unit.status_.all();
	if (sharedPath) {
		EXPECT_FALSE(unit.sink("joined").heard()) << "the page plays on the path that feeds the call's port\n"
							  << unit.out();
	}
	EXPECT_TRUE(waitUntil([&] { return unit.hears("port1", kPhoneTone); }, 10s))
		<< "the call lost its port: " << unit.sink("port1").tone() << " Hz\n" << unit.out();

	phone_->command("/hangup");
	ASSERT_TRUE(waitUntil([&] { return unit.status_.seen("\"INTERCOM\"", "\"TERMINATED\""); }, 20s))
		<< unit.status_.all();
	if (sharedPath) {
		EXPECT_TRUE(waitUntil([&] { return unit.hears("joined", kZoneTone); }, 20s))
			<< "port 1 did not join the page: " << unit.sink("joined").tone() << " Hz\n" << unit.out();
	}
	EXPECT_TRUE(waitUntil([&] { return unit.status_.seen("\"ports\":[1,2]", "\"IN_PROGRESS\""); }, 20s))
		<< unit.status_.all();
	page.stop(SIGKILL);
}

// An emergency all-call for the port of a call whose device is the
// all-call's own: a bridged KR-TW100 (one channel plays both outputs, on
// one device) and a kr-zr450p whose all-call is for the call's port
// alone. The all-call comes over the call once it has played a while, or
// as the call ends: at the first datagram of the unit's report of the
// call's end, which the run loop sends (three, 25 ms apart) before it
// gets to the call's device. The device's sink,
// started afresh at each open, holds the all-call alone: heard from its
// start, no frame of the call, and nothing beyond what the all-call has
// played (a call device still open writes on at its own place in the
// file).
struct SharedDeviceCase {
	amplifierunit::Board board;
	// The playback device of port 1.
	const char* device;
	bool asTheCallEnds;
};

void PrintTo(const SharedDeviceCase& c, std::ostream* os)
{
	*os << c.board.type << (c.asTheCallEnds ? " as the call ends" : " over the call");
}

const SharedDeviceCase kSharedDeviceCases[] = {
	{{"KR-TW100", 2, {"45=0"}}, "korvane0", false},
	{{"KR-TW100", 2, {"45=0"}}, "korvane0", true},
	{{"kr-zr450p", 2, {"69=0", "45=0"}}, "play_ch1", false},
	{{"kr-zr450p", 2, {"69=0", "45=0"}}, "play_ch1", true},
};

// The 20 ms frames among the first `frames` of `samples` (all: 0) that
// carry `freq`, played at 16 kHz or at 8 kHz.
std::vector<size_t> toneFrames(const std::vector<int16_t>& samples, int freq, size_t frames = 0)
{
	std::vector<size_t> found;
	for (size_t k = 0; (k + 1) * 320 <= samples.size() && (frames == 0 || k < frames); ++k) {
		const int16_t* frame = samples.data() + k * 320;
		if (testsupport::isTone(testsupport::toneOf(frame, 320, 16000), freq) ||
		    testsupport::isTone(testsupport::toneOf(frame, 320, 8000), freq))
			found.push_back(k);
	}
	return found;
}

class AllCallOnTheCallsDevice : public AmplifierPeersTest, public testing::WithParamInterface<SharedDeviceCase> {};

TEST_P(AllCallOnTheCallsDevice, PlaysFromItsStartWithNothingOfTheCall)
{
	constexpr long kBytesPerSecond = 32000;
	const SharedDeviceCase& c = GetParam();
	amplifierunit::Unit unit(c.board, kamailio_->port(),
				 "MULTICAST_E_ALL_CALL = " + std::string(kAllCallGroup) + ":" +
					 std::to_string(kAllCallPort) + "[0]{1}\n",
				 {{c.device, "out"}});
	unit.start();
	ASSERT_TRUE(waitUntil([&] { return unit.registeredAt(*kamailio_); }, 60s)) << unit.out() << kamailio_->log();

	ASSERT_TRUE(dial(1)) << phone_->out() << unit.out();
	ASSERT_TRUE(waitUntil([&] { return unit.hears("out", kPhoneTone); }, 20s))
		<< "the call plays " << unit.sink("out").tone() << " Hz\n" << unit.out();
	pagepeers::HeldPage allCall(kAllCallGroup, kAllCallPort, kAllCallTone, 60.0);
	ASSERT_TRUE(allCall.ready(20s)) << "ffmpeg sends nothing";
	// The call's device is well into its file: what it writes after the
	// all-call opened lands far beyond the all-call's audio.
	const long callBytes = 5 * kBytesPerSecond;
	ASSERT_TRUE(waitUntil([&] { return unit.sink("out").size() >= callBytes; }, 30s)) << unit.out();
	ASSERT_TRUE(unit.hears("out", kPhoneTone)) << unit.out();

	if (c.asTheCallEnds) {
		phone_->command("/hangup");
		ASSERT_TRUE(unit.status_.await("\"INTERCOM\"", "\"TERMINATED\"", testsupport::eventBound(20s)))
			<< unit.status_.all() << unit.out();
	}
	allCall.release();
	const auto released = std::chrono::steady_clock::now();
	// Most of the sink's first second is the all-call: a sound port that
	// failed beside the call's device and was tried again a second later
	// would leave it silent.
	const std::string file = unit.sink("out").file();
	ASSERT_TRUE(waitUntil([&] { return toneFrames(testsupport::readRawSamples(file), kAllCallTone, 50).size() >= 25; },
			      20s))
		<< "the all-call's first second: " << toneFrames(testsupport::readRawSamples(file), kAllCallTone, 50).size()
		<< " frames of its tone\n" << unit.out();
	const long size = unit.sink("out").size();
	const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - released).count();
	// Paced by the clock, the all-call's sound port has written no more
	// than it has played; half a second is for the reads.
	EXPECT_LE(size, long(since * kBytesPerSecond) + kBytesPerSecond / 2)
		<< "the call's device wrote on after the all-call opened: " << size << " bytes " << since
		<< " s after the all-call\n" << unit.out();
	const std::vector<size_t> callFrames = toneFrames(testsupport::readRawSamples(file), kPhoneTone);
	EXPECT_TRUE(callFrames.empty()) << "frames of the call after the all-call began: "
					<< testing::PrintToString(callFrames) << "\n" << unit.out();
	if (!c.asTheCallEnds) {
		const std::string address = sipTransportAddress(unit.out());
		EXPECT_TRUE(waitUntil([&] { return fromUnit(address, "BYE") == 1; }, 20s)) << kamailio_->log();
	}
}

INSTANTIATE_TEST_SUITE_P(Amplifiers, AllCallOnTheCallsDevice, testing::ValuesIn(kSharedDeviceCases),
			 [](const testing::TestParamInfo<SharedDeviceCase>& info) {
				 std::string name = info.param.board.type;
				 std::replace(name.begin(), name.end(), '-', '_');
				 return name + (info.param.asTheCallEnds ? "_AsTheCallEnds" : "_OverTheCall");
			 });

INSTANTIATE_TEST_SUITE_P(Amplifiers, TwoPortPage, testing::ValuesIn(kTwoPortCases),
			 [](const testing::TestParamInfo<TwoPortCase>& info) {
				 std::string name = info.param.board.type;
				 std::replace(name.begin(), name.end(), '-', '_');
				 return name;
			 });

INSTANTIATE_TEST_SUITE_P(Amplifiers, AmplifierAllCall, testing::ValuesIn(kCases),
			 [](const testing::TestParamInfo<Case>& info) {
				 std::string name = info.param.board.type;
				 std::replace(name.begin(), name.end(), '-', '_');
				 return name;
			 });

}  // namespace
