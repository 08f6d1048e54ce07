// The mixer amplifier's push-to-talk and the pages and calls around it, on
// a board whose sound devices admit one opener at a time (the test build
// appliance_forced_orders with KORVANE_ONE_OPENER=1), beside a real
// registrar and proxy (kamailio) and the paging server's endpoint (baresip,
// recording what it hears), with ffmpeg pages, in a private network. The
// press's microphone (capture device 4) reads a tone file; the output's
// device plays into a file sink, which starts afresh at each open; the
// line output's switch is on the simulated chip.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "AmplifierRoot.h"
#include "FakeSystem.h"
#include "PagePeers.h"
#include "SinkTenths.h"
#include "SoundSink.h"
#include "StatusListener.h"
#include "support/PrivateNetwork.h"
#include "support/SipPeers.h"
#include "support/Tone.h"
#include "support/Waits.h"
#include "zeltadsp/SimulatedDspImage.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::headed;
using testsupport::waitFor;

namespace {

constexpr int kRate = 16000;
constexpr int kMicrophoneHz = 900;
constexpr int kServerHz = 440;
constexpr int kZoneHz = 600;
constexpr int kAllCallHz = 1600;
constexpr int kCallerHz = 1000;
// The two tones of a page a press interrupts.
constexpr int kEarlierHz = 500;
constexpr int kLiveHz = 800;
constexpr auto kHeardBound = 1000ms;
const char* const kAllCallGroup = "239.34.0.1";
constexpr int kAllCallPort = 5600;
const char* const kZoneGroup = "239.34.1.1";
constexpr int kZonePort = 5610;
constexpr uint32_t kOne = 0x01000000;
constexpr uint16_t kLineSwitch = 1858;

// The line output's source: 0 the local mix, 1 the microphone, 2 the
// network.
int lineOutput()
{
	zeltadsp::SimulatedDspImage chip;
	for (int p = 0; p <= 2; ++p)
		if (chip.word(static_cast<uint16_t>(kLineSwitch + p)) == kOne)
			return p;
	return -1;
}

class MixerPress : public ::testing::Test {
protected:
	void SetUp() override
	{
		const std::string missing = testsupport::sipPeersMissing();
		if (!missing.empty())
			GTEST_SKIP() << missing;
		if (access("/usr/bin/ffmpeg", X_OK) != 0)
			GTEST_SKIP() << "ffmpeg is not installed";
	}
	void TearDown() override
	{
		app_.stop();
		serviceManager_.reset();
	}

	// The unit with `ptt` settings beside kamailio and the paging
	// server's endpoint, registered; `env` for the test build besides.
	void start(const std::string& ptt, std::vector<std::string> env = {})
	{
		std::string why;
		kamailio_ = testsupport::startKamailio(peers_->dir() + "/kamailio",
						       {{"u431", "mixsecret"}, {"paging", "mxpaging"}}, &why);
		ASSERT_TRUE(kamailio_) << why;
		server_ = testsupport::startPhone(*kamailio_, peers_->dir() + "/paging", "paging", "mxpaging", kServerHz,
						  &why);
		ASSERT_TRUE(server_) << why;
		layOutAmplifierRoot(root_, status_.port(), "02:00:5e:10:20:56");
		root_.write("/sys/devices/platform/bone_capemgr/slot-0/board-name", "KR-MIX\n");
		root_.write("/sys/class/gpio/gpio19/direction", "in\n");
		root_.write("/sys/class/gpio/gpio19/edge", "none\n");
		button(false);
		zeltadsp::SimulatedDspImage::createAtDevicePath();
		root_.write("/etc/korvane/SIP.config",
			    "ENABLE_LLDP = 0\nNTP_SERVER_CONFIG = dhcp\nACCOUNT_REG_URI = sip:127.0.0.1:" +
				    std::to_string(kamailio_->port()) +
				    "\nACCOUNT_ID = sip:431@127.0.0.1\nACCOUNT_USERNAME = u431\nACCOUNT_PASSWORD = mixsecret\n"
				    "MULTICAST_E_ALL_CALL = " + std::string(kAllCallGroup) + ":" +
				    std::to_string(kAllCallPort) + "[0]\nMULTICAST_LIST = " + kZoneGroup + ":" +
				    std::to_string(kZonePort) + "[-10]\nPTT_TYPE = Zone-Page\nPTT_ZONES = 12\n" + ptt);
		serviceManager_ = std::make_unique<ServiceManager>(root_.dir() + "/notify");
		ASSERT_TRUE(serviceManager_->bound());
		env.push_back("ALSA_CONFIG_PATH=" + sink_.configPath());
		env.push_back("KORVANE_ONE_OPENER=1");
		app_ = ChildProcess({FORCED_ORDERS_APPLIANCE, "device_id=kr-mix"}, env, ChildProcess::Streams::OneStream);
		ASSERT_TRUE(waitFor("the unit's registration",
				    [&] { return serviceManager_->ready() && !kamailio_->contacts("431").empty(); }, 60s))
			<< headed("the unit", out()) << headed("kamailio", kamailio_->log());
	}

	void button(bool pressed) { root_.write("/sys/class/gpio/gpio19/value", pressed ? "0\n" : "1\n"); }
	std::string out() const { return app_.out(); }
	std::string outSince(size_t from) const
	{
		const std::string o = out();
		return from < o.size() ? o.substr(from) : "";
	}
	int serverHears() const
	{
		const testsupport::Baresip::Audio a = server_->heard();
		return testsupport::lastTone(a.samples, a.rate);
	}
	bool serverHearsMicrophone() const { return testsupport::isTone(serverHears(), kMicrophoneHz); }
	// What the server has heard so far, in samples; whether it has heard
	// the microphone in what came after `from` samples (while the unit's
	// device is closed its page call may send nothing at all).
	size_t serverHeard() const { return server_->heard().samples.size(); }
	bool serverHearsMicrophoneAfter(size_t from) const
	{
		const testsupport::Baresip::Audio a = server_->heard();
		if (a.samples.size() < from + size_t(a.rate) / 5)
			return false;
		return testsupport::isTone(testsupport::lastTone(a.samples, a.rate), kMicrophoneHz);
	}

	// Presses the button: the page call reaches the server, which hears
	// the microphone.
	void press()
	{
		const size_t before = server_->out().size();
		button(true);
		ASSERT_TRUE(waitFor("the page call at the server",
				    [&] { return server_->out().find("established", before) != std::string::npos; }, 20s))
			<< headed("the server", server_->out()) << headed("the unit", out());
		ASSERT_TRUE(waitFor("the microphone at the server", [&] { return serverHearsMicrophone(); }, 20s))
			<< "the server heard " << serverHears() << " Hz" << headed("the unit", out());
	}
	// Releases it: the page call ends at the server and at the unit.
	void release()
	{
		const size_t before = server_->out().size();
		const size_t unitBefore = out().size();
		button(false);
		ASSERT_TRUE(waitFor("the page call's end at the server",
				    [&] { return server_->out().find("session closed", before) != std::string::npos; }, 20s))
			<< headed("the server", server_->out()) << headed("the unit", out());
		ASSERT_TRUE(waitFor("the page call's end at the unit", [&] {
			return outSince(unitBefore).find("Call State: DISCONNECTED") != std::string::npos;
		}, 20s)) << headed("the unit", out());
	}
	// Waits for the end of a page of `priority` from `from` on.
	testing::AssertionResult pageEnds(size_t from, unsigned priority)
	{
		return waitFor("the page's end", [&] {
			return outSince(from).find("Multicast finished, last priority: " + std::to_string(priority)) !=
			       std::string::npos;
		}, 20s);
	}
	// Whether the sink holds an all-call of `seconds` but for half a
	// second, since its last open.
	testing::AssertionResult allCallPlayedWhole(double seconds) const
	{
		const unsigned heard = toneTenths(sink_, kAllCallHz);
		if (heard >= unsigned(seconds * 10) - 5)
			return testing::AssertionSuccess();
		return testing::AssertionFailure()
		       << "the output played " << heard << " tenths of the all-call" << tenthsHeard(sink_);
	}
	// Whether the line output leaves the network side within `window`, a
	// stretch the page surely plays through: the press's switch to the
	// microphone comes once a run-loop pass.
	static bool lineOutputLeavesTheNetwork(std::chrono::milliseconds window)
	{
		return testsupport::pollUntil([] { return lineOutput() != 2; }, window);
	}

	// An emergency all-call takes the path from the press that holds it,
	// and the unit is stopped while it plays: it ends the all-call and
	// hands nothing back to the press.
	void stopDuringAnAllCallOverThePress()
	{
		const size_t from = out().size();
		ChildProcess allCall = pagepeers::ffmpegPage(kAllCallGroup, kAllCallPort, kAllCallHz, 30);
		ASSERT_TRUE(waitFor("the all-call over the press", [&] {
			return sink_.playing(kAllCallHz) &&
			       outSince(from).find("Emergency All-Call takes the sound path back") != std::string::npos;
		}, 20s)) << headed("the unit", outSince(from));
		const size_t stopped = out().size();
		kill(app_.pid(), SIGTERM);
		EXPECT_EQ(app_.wait(30s), 0) << headed("the unit", outSince(stopped));
		const std::string exit = outSince(stopped);
		EXPECT_NE(exit.find("Multicast finished, last priority: 2"), std::string::npos) << headed("the unit", exit);
		for (const char* back : {"PTT Capture Device set to", "Line Output to PTT", "has its sound device again"})
			EXPECT_EQ(exit.find(back), std::string::npos) << back << headed("the unit", exit);
		allCall.stop(SIGTERM);
	}

	// The peers' folder first: the unit's root, made after it, is the
	// root the program is given.
	std::unique_ptr<testsupport::TempRoot> peers_ = std::make_unique<testsupport::TempRoot>();
	FakeSystemRoot root_;
	StatusListener status_;
	const std::string microphone_ = [this] {
		const std::string path = root_.dir() + "/microphone.raw";
		testsupport::writeRawTone(path, kMicrophoneHz, kRate, 120);
		return path;
	}();
	// The output's device on the sink; the microphone is capture device 4.
	SoundSink sink_{root_.dir(), "pcm.korvane0 { type asym playback.pcm \"sink\" capture.pcm \"null\" }\n"
				     "pcm.korvane4 { type asym playback.pcm \"null\" capture.pcm { type file slave.pcm "
				     "\"null\" file \"/dev/null\" infile \"" +
					     microphone_ + "\" format \"raw\" } }\n"};
	std::unique_ptr<testsupport::Kamailio> kamailio_;
	std::unique_ptr<testsupport::Baresip> server_;
	std::unique_ptr<ServiceManager> serviceManager_;
	ChildProcess app_;
};

// A zone page whose first packet comes once a press and its release are
// through is heard at once: the release gave the output back and closed
// the press's device itself, so nothing is waited for.
TEST_F(MixerPress, APageRightAfterAReleaseIsHeardFromItsStart)
{
	start("");
	if (HasFatalFailure() || IsSkipped())
		return;
	pagepeers::HeldPage page(kZoneGroup, kZonePort, kZoneHz, 8);
	ASSERT_TRUE(page.ready(20s)) << "ffmpeg sent nothing";
	press();
	if (HasFatalFailure())
		return;
	release();
	if (HasFatalFailure())
		return;
	const size_t from = out().size();
	const auto sent = std::chrono::steady_clock::now();
	page.release();
	ASSERT_TRUE(waitFor("the page", [&] { return sink_.playing(kZoneHz); }, 20s)) << headed("the unit", outSince(from));
	const auto heard = std::chrono::steady_clock::now() - sent;
	// Far above a frame and the sink's look back, far below the old wait
	// for a closed device (two seconds and more).
	EXPECT_LT(heard, kHeardBound) << "the page was first heard "
				      << std::chrono::duration_cast<std::chrono::milliseconds>(heard).count()
				      << " ms after its first packet" << headed("the unit", outSince(from));
	EXPECT_EQ(out().find("is open already: refused"), std::string::npos) << headed("the unit", out());
}

// A zone page that starts during a press waits for the release: the
// server hears the microphone all along, and the page plays after the
// release.
TEST_F(MixerPress, APageDuringAPressLeavesTheMicrophoneToTheServer)
{
	start("");
	if (HasFatalFailure() || IsSkipped())
		return;
	press();
	if (HasFatalFailure())
		return;
	const size_t from = out().size();
	ChildProcess page = pagepeers::ffmpegPage(kZoneGroup, kZonePort, kZoneHz, 60);
	// A page that took the device would cut the microphone within a frame
	// of its first packet.
	EXPECT_FALSE(testsupport::pollUntil([&] { return !serverHearsMicrophone(); }, 3s))
		<< "the server heard " << serverHears() << " Hz" << headed("the unit", outSince(from));
	EXPECT_NE(lineOutput(), 2) << "the page took the line output during the press";
	release();
	if (HasFatalFailure())
		return;
	EXPECT_TRUE(waitFor("the page after the release", [&] { return sink_.playing(kZoneHz); }, 20s))
		<< headed("the unit", outSince(from));
	EXPECT_TRUE(waitFor("the line output on the network", [&] { return lineOutput() == 2; }, 20s));
	EXPECT_EQ(out().find("is open already: refused"), std::string::npos) << headed("the unit", out());
	page.stop(SIGTERM);
}

// An emergency all-call during a press takes the output back and says so:
// it plays to its end with the line output on the network side throughout
// (the press switches it to the microphone only while it holds the path),
// and the microphone comes back to the page call after it while the button
// is still held.
TEST_F(MixerPress, AnEmergencyAllCallDuringAPressIsHeardToItsEndOnTheLineOutput)
{
	start("PTT_SRC_TO_OUT = ANALOG\n");
	if (HasFatalFailure() || IsSkipped())
		return;
	press();
	if (HasFatalFailure())
		return;
	ASSERT_TRUE(waitFor("the line output on the microphone", [] { return lineOutput() == 1; }, 20s))
		<< headed("the unit", out());
	const size_t from = out().size();
	constexpr double kSeconds = 5;
	ChildProcess allCall = pagepeers::ffmpegPage(kAllCallGroup, kAllCallPort, kAllCallHz, kSeconds);
	ASSERT_TRUE(waitFor("the all-call on the line output", [] { return lineOutput() == 2; }, 20s))
		<< headed("the unit", outSince(from));
	EXPECT_FALSE(lineOutputLeavesTheNetwork(3s)) << headed("the unit", outSince(from));
	// What the sink holds as the all-call's last packet goes: the press's
	// device opens it afresh once the all-call has ended.
	EXPECT_EQ(allCall.wait(testsupport::eventBound(30s)), 0);
	EXPECT_TRUE(allCallPlayedWhole(kSeconds)) << headed("the unit", outSince(from));
	ASSERT_TRUE(pageEnds(from, 2)) << headed("the unit", outSince(from));
	EXPECT_NE(outSince(from).find("Emergency All-Call takes the sound path back from push-to-talk"),
		  std::string::npos)
		<< headed("the unit", outSince(from));

	// The microphone was cut for the all-call, and comes back after it.
	const size_t heardBefore = serverHeard();
	ASSERT_TRUE(waitFor("the microphone at the server again",
			    [&] { return serverHearsMicrophoneAfter(heardBefore); }, 20s))
		<< "the server heard " << serverHears() << " Hz" << headed("the unit", outSince(from));
	EXPECT_TRUE(waitFor("the line output on the microphone again", [] { return lineOutput() == 1; }, 20s));
	release();
	EXPECT_EQ(out().find("is open already: refused"), std::string::npos) << headed("the unit", out());
}

// A press during an emergency all-call gets no device: the all-call plays
// whole on the network side of the line output; once it has ended the
// press has the path and its microphone reaches the server.
TEST_F(MixerPress, APressDuringAnEmergencyAllCallLeavesItWhole)
{
	start("PTT_SRC_TO_OUT = ANALOG\n");
	if (HasFatalFailure() || IsSkipped())
		return;
	const size_t from = out().size();
	constexpr double kSeconds = 5;
	ChildProcess allCall = pagepeers::ffmpegPage(kAllCallGroup, kAllCallPort, kAllCallHz, kSeconds);
	ASSERT_TRUE(waitFor("the all-call", [&] { return sink_.playing(kAllCallHz) && lineOutput() == 2; }, 20s))
		<< headed("the unit", outSince(from));
	const size_t before = server_->out().size();
	button(true);
	ASSERT_TRUE(waitFor("the page call at the server",
			    [&] { return server_->out().find("established", before) != std::string::npos; }, 20s))
		<< headed("the server", server_->out()) << headed("the unit", outSince(from));
	EXPECT_FALSE(lineOutputLeavesTheNetwork(1500ms)) << headed("the unit", outSince(from));
	EXPECT_EQ(allCall.wait(testsupport::eventBound(30s)), 0);
	EXPECT_TRUE(allCallPlayedWhole(kSeconds)) << headed("the unit", outSince(from));
	EXPECT_NE(outSince(from).find("Emergency All-Call in progress: no sound device for PTT"), std::string::npos)
		<< headed("the unit", outSince(from));
	ASSERT_TRUE(pageEnds(from, 2)) << headed("the unit", outSince(from));

	const size_t heardBefore = serverHeard();
	EXPECT_TRUE(waitFor("the microphone at the server after the all-call",
			    [&] { return serverHearsMicrophoneAfter(heardBefore); }, 20s))
		<< "the server heard " << serverHears() << " Hz" << headed("the unit", outSince(from));
	release();
	EXPECT_EQ(out().find("is open already: refused"), std::string::npos) << headed("the unit", out());
}

// A page interrupted by a press of about 2 s comes back live at the
// release: the page changes its tone during the press, and the output
// plays the new tone from the reopen on, none of the earlier one.
TEST_F(MixerPress, APageAPressInterruptedComesBackLive)
{
	start("");
	if (HasFatalFailure() || IsSkipped())
		return;
	pagepeers::TwoTonePage page(kZoneGroup, kZonePort, kEarlierHz, kLiveHz, 60);
	ASSERT_TRUE(waitFor("the page", [&] { return sink_.playing(kEarlierHz); }, 20s)) << headed("the unit", out());
	const size_t from = out().size();
	press();
	if (HasFatalFailure())
		return;
	std::this_thread::sleep_for(1500ms);
	page.switchTone();
	std::this_thread::sleep_for(300ms);
	release();
	if (HasFatalFailure())
		return;
	ASSERT_TRUE(waitFor("the page after the release", [&] { return sink_.playing(kLiveHz); }, 20s))
		<< headed("the unit", outSince(from));
	EXPECT_EQ(sink_.tenthsWith(kEarlierHz), 0u) << "the page came back with what was sent during the press"
						    << tenthsHeard(sink_) << headed("the unit", outSince(from));
	EXPECT_LE(firstTenth(sink_, kLiveHz), 2) << headed("the unit", outSince(from));
	EXPECT_EQ(out().find("is open already: refused"), std::string::npos) << headed("the unit", out());
}

// A zone page whose first packet comes 0 or 0.6 s after an intercom call
// from the server has ended (the caller heard on the output, the unit's
// audio at the server) is heard at once: the call's media has stopped,
// so its device is free and nothing waits for the stack to say it closed.
TEST_F(MixerPress, APageRightAfterAnIntercomCallIsHeardAtOnce)
{
	start("");
	if (HasFatalFailure() || IsSkipped())
		return;
	const std::string address = sipTransportAddress(out());
	const int sipPort = std::atoi(address.substr(address.find(':') + 1).c_str());
	for (const auto gap : {0ms, 600ms}) {
		SCOPED_TRACE(gap.count());
		auto page = std::make_unique<pagepeers::HeldPage>(kZoneGroup, kZonePort, kZoneHz, 8);
		ASSERT_TRUE(page->ready(20s)) << "ffmpeg sent nothing";
		const size_t from = out().size();
		pagepeers::ServerCall call(MEDIA_UAC, sipPort, 3000, kCallerHz);
		ASSERT_TRUE(call.talk()) << "no RTP from the unit" << headed("the server", call.out())
					 << headed("the unit", outSince(from));
		ASSERT_TRUE(waitFor("the caller on the output", [&] { return pagepeers::callTone(sink_); }, 20s))
			<< headed("the unit", outSince(from));
		// The page follows the call's end at the unit, whatever the
		// server still does after its BYE.
		ASSERT_TRUE(waitFor("the call's end at the unit", [&] {
			return outSince(from).find("Call State: DISCONNECTED") != std::string::npos;
		}, 20s)) << headed("the unit", outSince(from));
		std::this_thread::sleep_for(gap);
		const auto sent = std::chrono::steady_clock::now();
		page->release();
		// By its level: the end of the caller's tone reads as a lower
		// tone to a count of crossings.
		ASSERT_TRUE(waitFor("the page", [&] { return sink_.tenthsWith(kZoneHz) > 0; }, 20s))
			<< headed("the unit", outSince(from));
		const auto heard = std::chrono::steady_clock::now() - sent;
		// Far above a frame and the sink's look back, far below the old
		// wait for a close the stack never reports (two seconds and more).
		EXPECT_LT(heard, kHeardBound) << "the page was first heard "
					      << std::chrono::duration_cast<std::chrono::milliseconds>(heard).count()
					      << " ms after its first packet" << headed("the unit", outSince(from));
		EXPECT_EQ(call.end(), 0) << call.out();
		// The next round starts from an idle output.
		const size_t stopped = out().size();
		page.reset();
		ASSERT_TRUE(pageEnds(stopped, 4)) << headed("the unit", outSince(stopped));
	}
	EXPECT_EQ(out().find("is open already: refused"), std::string::npos) << headed("the unit", out());
}

// A zone page whose sender stops during a press ends at the unit: after
// the release it is reported TERMINATED and logged finished, whether the
// press was shorter than the page's end check (which then never fired) or
// longer (it fired while the press held the output); the next page on the
// group is reported again from its start.
TEST_F(MixerPress, APageWhoseSenderStopsDuringAPressEnds)
{
	start("PTT_SRC_TO_OUT = ANALOG\n");
	if (HasFatalFailure() || IsSkipped())
		return;
	for (const auto hold : {800ms, 3000ms}) {
		SCOPED_TRACE("a press of " + std::to_string(hold.count()) + " ms");
		const size_t statusFrom = status_.size();
		sink_.clear();
		ChildProcess page = pagepeers::ffmpegPage(kZoneGroup, kZonePort, kZoneHz, 60);
		ASSERT_TRUE(waitFor("the page", [&] { return sink_.playing(kZoneHz); }, 20s)) << headed("the unit", out());
		ASSERT_TRUE(waitFor("the page's start report", [&] {
			return status_.states("PAGE", statusFrom).find("IN_PROGRESS") != std::string::npos;
		}, 20s)) << status_.all();
		const size_t from = out().size();
		press();
		if (HasFatalFailure())
			return;
		const size_t ended = status_.size();
		page.stop(SIGKILL);
		std::this_thread::sleep_for(hold);
		release();
		if (HasFatalFailure())
			return;
		EXPECT_TRUE(pageEnds(from, 4)) << headed("the unit", outSince(from));
		EXPECT_TRUE(waitFor("the page's end report", [&] {
			return status_.states("PAGE", ended).find("TERMINATED") != std::string::npos;
		}, 20s)) << status_.all() << headed("the unit", outSince(from));
	}
}

// The server hangs up the press's page call while the button is held: the
// press gives the path back at once and says so, the line output leaves
// the microphone and a zone page plays with the button still held.
TEST_F(MixerPress, APressWhosePageCallTheServerHangsUpLetsThePagesIn)
{
	start("PTT_SRC_TO_OUT = ANALOG\n");
	if (HasFatalFailure() || IsSkipped())
		return;
	press();
	if (HasFatalFailure())
		return;
	ASSERT_TRUE(waitFor("the line output on the microphone", [] { return lineOutput() == 1; }, 20s))
		<< headed("the unit", out());
	const size_t from = out().size();
	server_->command("/hangup");
	ASSERT_TRUE(waitFor("the page call's end at the unit", [&] {
		return outSince(from).find("Call State: DISCONNECTED") != std::string::npos;
	}, 20s)) << headed("the unit", outSince(from));
	ChildProcess page = pagepeers::ffmpegPage(kZoneGroup, kZonePort, kZoneHz, 60);
	EXPECT_TRUE(waitFor("the page with the button held", [&] { return sink_.playing(kZoneHz); }, 20s))
		<< tenthsHeard(sink_) << headed("the unit", outSince(from));
	EXPECT_TRUE(waitFor("the line output on the network", [] { return lineOutput() == 2; }, 20s))
		<< headed("the unit", outSince(from));
	EXPECT_NE(outSince(from).find("ended: the sound path goes back to the pages"), std::string::npos)
		<< headed("the unit", outSince(from));
	EXPECT_EQ(out().find("is open already: refused"), std::string::npos) << headed("the unit", out());
	page.stop(SIGTERM);
}

// A stop during an emergency all-call that took the path from a held
// press, with a page call (which the way out hangs up) or without (an
// analog press): the way out ends the all-call, and nothing of the path
// goes back to the press (no device for it, no line output to the
// microphone).
TEST_F(MixerPress, AStopDuringAnAllCallOverAPressHandsNothingBack)
{
	start("PTT_SRC_TO_OUT = ANALOG\n");
	if (HasFatalFailure() || IsSkipped())
		return;
	press();
	if (HasFatalFailure())
		return;
	stopDuringAnAllCallOverThePress();
}

TEST_F(MixerPress, AStopDuringAnAllCallOverAnAnalogPressHandsNothingBack)
{
	start("PTT_TYPE = Analog-Output\nPTT_OUTPUT = Line-Output\n");
	if (HasFatalFailure() || IsSkipped())
		return;
	button(true);
	ASSERT_TRUE(waitFor("the line output on the microphone", [] { return lineOutput() == 1; }, 20s))
		<< headed("the unit", out());
	stopDuringAnAllCallOverThePress();
}

// An emergency all-call over an intercom call whose hang-up the test
// build holds back until the all-call has played: the call's audio leaves
// the bridge with the all-call's connect, so the all-call's sink holds no
// frame of the caller.
TEST_F(MixerPress, AnAllCallOverACallCarriesNoFrameOfTheCall)
{
	const std::string held = root_.dir() + "/hangup-held";
	start("", {"KORVANE_HANGUP_HELD=" + held});
	if (HasFatalFailure() || IsSkipped())
		return;
	const std::string address = sipTransportAddress(out());
	pagepeers::ServerCall call(HUNG_UP_UAC, std::atoi(address.substr(address.find(':') + 1).c_str()), 0,
				   kCallerHz);
	ASSERT_TRUE(call.talk()) << "no RTP from the unit" << headed("the server", call.out()) << headed("the unit", out());
	ASSERT_TRUE(waitFor("the caller on the output", [&] { return pagepeers::callTone(sink_); }, 20s))
		<< headed("the unit", out());
	root_.write("/hangup-held", "");
	const size_t from = out().size();
	constexpr double kSeconds = 3;
	ChildProcess allCall = pagepeers::ffmpegPage(kAllCallGroup, kAllCallPort, kAllCallHz, kSeconds);
	ASSERT_TRUE(waitFor("the held hang-up", [&] {
		return outSince(from).find("Forced race: the displaced call's hang-up waits") != std::string::npos;
	}, 20s)) << headed("the unit", outSince(from));
	EXPECT_EQ(allCall.wait(testsupport::eventBound(30s)), 0);
	EXPECT_EQ(sink_.tenthsWith(kCallerHz), 0u) << tenthsHeard(sink_) << headed("the unit", outSince(from));
	EXPECT_TRUE(allCallPlayedWhole(kSeconds)) << headed("the unit", outSince(from));
	std::remove(held.c_str());
	EXPECT_EQ(call.end(), 0) << call.out();
	EXPECT_TRUE(pageEnds(from, 2)) << headed("the unit", outSince(from));
}

}  // namespace
