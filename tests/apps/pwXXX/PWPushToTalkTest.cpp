// The power amplifier's push-to-talk zone page on a board whose sound
// devices admit one opener at a time, beside a real registrar and proxy
// (kamailio) and the paging server's endpoint (baresip, recording what it
// hears), in a private network. The press's sound device is channel 2's
// playback device, which channel 2's pages open too: a press and release
// during a channel-2 page, or before one, and what each device's sink
// holds. The microphone is an ALSA PCM reading a tone file. Besides: a
// channel-2 page the press interrupted comes back live, and a press that
// outlives an emergency all-call on its path has its microphone back; an
// analog press (the microphone switched onto both outputs) does not
// silence an emergency all-call.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AmplifierUnit.h"
#include "PagePeers.h"
#include "SinkTenths.h"
#include "support/PrivateNetwork.h"
#include "support/SipPeers.h"
#include "support/Tone.h"
#include "support/Waits.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::headed;
using testsupport::waitFor;

namespace {

constexpr int kRate = 16000;
constexpr int kMicrophoneHz = 900;
// Channel 1's page (port 1), channel 2's page (port 2), and the channel-2
// page after the release.
constexpr int kChannelOneHz = 500;
constexpr int kChannelTwoHz = 800;
constexpr int kNextPageHz = 600;
constexpr double kNextPageSeconds = 6;
constexpr int kAllCallHz = 1600;
// The two tones of a channel-2 page a press interrupts.
constexpr int kEarlierHz = 500;
constexpr int kLiveHz = 700;
const char* const kAllCallGroup = "239.36.0.1";
constexpr int kAllCallPort = 5700;
const char* const kPortOneGroup = "239.36.1.1";
constexpr int kPortOnePort = 5710;
const char* const kPortTwoGroup = "239.36.1.2";
constexpr int kPortTwoPort = 5720;

class PowerAmpPress : public testing::Test {
protected:
	void SetUp() override
	{
		const std::string missing = testsupport::sipPeersMissing();
		if (!missing.empty())
			GTEST_SKIP() << missing;
		if (access("/usr/bin/ffmpeg", X_OK) != 0)
			GTEST_SKIP() << "ffmpeg is not installed";
		peers_ = std::make_unique<testsupport::TempRoot>();
		std::string why;
		kamailio_ = testsupport::startKamailio(
			peers_->dir() + "/kamailio",
			{{"u431", "ampsecret"}, {"u432", "ampsecret"}, {"paging", "pwpaging"}}, &why);
		ASSERT_TRUE(kamailio_) << why;
		server_ = testsupport::startPhone(*kamailio_, peers_->dir() + "/paging", "paging", "pwpaging", 440, &why);
		ASSERT_TRUE(server_) << why;
		const std::string microphone = peers_->dir() + "/microphone.raw";
		testsupport::writeRawTone(microphone, kMicrophoneHz, kRate, 120);
		unit_ = std::make_unique<amplifierunit::Unit>(
			amplifierunit::Board{"KR-PW200", 2, {"115=1"}}, kamailio_->port(),
			"PTT_TYPE = Zone-Page\nPTT_ZONES = 12\nMULTICAST_E_ALL_CALL = 239.36.0.1:5700[0]{1,2}\n"
			"MULTICAST_LIST_1 = " + std::string(kPortOneGroup) + ":" + std::to_string(kPortOnePort) + "[-10]{1}\n"
			"MULTICAST_LIST_2 = " + std::string(kPortTwoGroup) + ":" + std::to_string(kPortTwoPort) + "[-10]{2}\n" +
				pressConfig(),
			std::map<std::string, std::string>{{"korvane0", "channel1"}, {"korvane1", "channel2"}},
			std::map<std::string, std::string>{{"korvane5", microphone}});
		unit_->start(FORCED_ORDERS_APPLIANCE, {"KORVANE_ONE_OPENER=1"});
		ASSERT_TRUE(waitFor("the unit's registration", [&] { return unit_->registeredAt(*kamailio_); }, 60s))
			<< headed("the unit", unit_->out()) << headed("kamailio", kamailio_->log());
	}

	// Lines of the unit's configuration for its press.
	virtual std::string pressConfig() const { return ""; }
	void button(bool pressed) { unit_->root_.write("/sys/class/gpio/gpio115/value", pressed ? "0\n" : "1\n"); }
	int serverHears() const
	{
		const testsupport::Baresip::Audio a = server_->heard();
		return testsupport::lastTone(a.samples, a.rate);
	}
	// What the server has heard so far, in samples; whether it has heard
	// the microphone in what came after `from` samples.
	size_t serverHeard() const { return server_->heard().samples.size(); }
	bool serverHearsMicrophoneAfter(size_t from) const
	{
		const testsupport::Baresip::Audio a = server_->heard();
		if (a.samples.size() < from + size_t(a.rate) / 5)
			return false;
		return testsupport::isTone(testsupport::lastTone(a.samples, a.rate), kMicrophoneHz);
	}
	// A press: the page call at the server, which hears the microphone.
	void press()
	{
		const std::string before = server_->out();
		button(true);
		ASSERT_TRUE(waitFor("the page call at the server", [&] {
			return server_->out().find("established", before.size()) != std::string::npos;
		}, 20s)) << headed("the server", server_->out()) << headed("the unit", unit_->out());
		ASSERT_TRUE(waitFor("the microphone at the server",
				    [&] { return testsupport::isTone(serverHears(), kMicrophoneHz); }, 20s))
			<< "the server heard " << serverHears() << " Hz" << headed("the unit", unit_->out());
	}
	// The release: the page call's end at the server.
	void release()
	{
		const std::string before = server_->out();
		button(false);
		ASSERT_TRUE(waitFor("the page call's end", [&] {
			return server_->out().find("session closed", before.size()) != std::string::npos;
		}, 20s)) << headed("the server", server_->out()) << headed("the unit", unit_->out());
	}
	// Channel 1 plays a page of two minutes from `page`, heard on its
	// device.
	void channelOnePlays(ChildProcess& page)
	{
		page = pagepeers::ffmpegPage(kPortOneGroup, kPortOnePort, kChannelOneHz, 120);
		ASSERT_TRUE(waitFor("channel 1's page", [&] { return unit_->hears("channel1", kChannelOneHz); }, 20s))
			<< headed("the unit", unit_->out());
	}
	// The unit's output since `from`.
	std::string outSince(size_t from) const
	{
		const std::string out = unit_->out();
		return from < out.size() ? out.substr(from) : "";
	}

	std::unique_ptr<testsupport::TempRoot> peers_;
	std::unique_ptr<testsupport::Kamailio> kamailio_;
	std::unique_ptr<testsupport::Baresip> server_;
	std::unique_ptr<amplifierunit::Unit> unit_;
};

class PowerAmpPushToTalk : public PowerAmpPress, public testing::WithParamInterface<bool> {};

// A press and release of the button, with a channel-2 page playing
// through them (true) or with channel 2 idle (false); channel 1 plays a
// page throughout. The paging server hears the microphone while the
// button is held; an interrupted page comes back after the release; the
// next channel-2 page plays whole on its device; channel 1's page plays
// on untouched; no device is opened twice.
TEST_P(PowerAmpPushToTalk, TheNextChannelTwoPagePlaysWholeAfterARelease)
{
	const bool pageDuringPress = GetParam();
	const SoundSink& channel1 = unit_->sink("channel1");
	const SoundSink& channel2 = unit_->sink("channel2");
	ChildProcess portOne;
	channelOnePlays(portOne);
	if (HasFatalFailure())
		return;
	const long channelOneFrom = channel1.size();
	ChildProcess portTwo;
	if (pageDuringPress) {
		portTwo = pagepeers::ffmpegPage(kPortTwoGroup, kPortTwoPort, kChannelTwoHz, 120);
		ASSERT_TRUE(waitFor("channel 2's page", [&] { return unit_->hears("channel2", kChannelTwoHz); }, 20s))
			<< headed("the unit", unit_->out());
	}

	const std::string before = server_->out();
	button(true);
	ASSERT_TRUE(waitFor("the page call at the server",
			    [&] { return server_->out().find("established", before.size()) != std::string::npos; }, 20s))
		<< headed("the server", server_->out()) << headed("the unit", unit_->out());
	EXPECT_TRUE(waitFor("the microphone at the server",
			    [&] { return testsupport::isTone(serverHears(), kMicrophoneHz); }, 20s))
		<< "the server heard " << serverHears() << " Hz" << headed("the unit", unit_->out());
	button(false);
	ASSERT_TRUE(waitFor("the page call's end",
			    [&] { return server_->out().find("session closed", before.size()) != std::string::npos; },
			    20s))
		<< headed("the server", server_->out()) << headed("the unit", unit_->out());

	if (pageDuringPress) {
		EXPECT_TRUE(waitFor("channel 2's page after the release",
				    [&] { return unit_->hears("channel2", kChannelTwoHz); }, 20s))
			<< headed("the unit", unit_->out());
		const size_t stopped = unit_->out().size();
		portTwo.stop(SIGTERM);
		ASSERT_TRUE(waitFor("channel 2's page end", [&] {
			return outSince(stopped).find("MulticastFinished: channel = 2") != std::string::npos;
		}, 20s)) << headed("the unit", unit_->out());
	}

	const size_t next = unit_->out().size();
	ChildProcess nextPage = pagepeers::ffmpegPage(kPortTwoGroup, kPortTwoPort, kNextPageHz, kNextPageSeconds);
	EXPECT_EQ(nextPage.wait(testsupport::eventBound(30s)), 0);
	EXPECT_TRUE(waitFor("the next page's end", [&] {
		return outSince(next).find("MulticastFinished: channel = 2") != std::string::npos;
	}, 20s)) << headed("the unit", outSince(next));
	const unsigned heard = toneTenths(channel2, kNextPageHz);
	EXPECT_GE(heard, unsigned(kNextPageSeconds * 10) - 10)
		<< "channel 2's device played " << heard << " tenths of the next page in " << channel2.size() / 3200
		<< headed("the unit", unit_->out());

	EXPECT_EQ(channel1.silentSeconds(channelOneFrom, unsigned((channel1.size() - channelOneFrom) / 32000)), 0u)
		<< "channel 1's page lost its sound" << headed("the unit", unit_->out());
	EXPECT_EQ(unit_->out().find("is open already: refused"), std::string::npos) << headed("the unit", unit_->out());
	portOne.stop(SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Presses, PowerAmpPushToTalk, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
	return std::string(info.param ? "DuringAChannelTwoPage" : "BeforeAChannelTwoPage");
});

// A channel-2 page a press of about 2.5 s interrupts, whose tone changes
// during the press, comes back live at the release: channel 2's device
// plays the new tone from its reopen on and none of the earlier one.
// Channel 1 plays a page throughout, so the port-2 page takes channel 2.
TEST_F(PowerAmpPress, AChannelTwoPageAPressInterruptedComesBackLive)
{
	const SoundSink& channel2 = unit_->sink("channel2");
	ChildProcess portOne;
	channelOnePlays(portOne);
	if (HasFatalFailure())
		return;
	pagepeers::TwoTonePage page(kPortTwoGroup, kPortTwoPort, kEarlierHz, kLiveHz, 60);
	ASSERT_TRUE(waitFor("channel 2's page", [&] { return unit_->hears("channel2", kEarlierHz); }, 20s))
		<< headed("the unit", unit_->out());
	const size_t from = unit_->out().size();
	press();
	if (HasFatalFailure())
		return;
	std::this_thread::sleep_for(1500ms);
	page.switchTone();
	std::this_thread::sleep_for(500ms);
	release();
	if (HasFatalFailure())
		return;
	ASSERT_TRUE(waitFor("channel 2's page after the release", [&] { return unit_->hears("channel2", kLiveHz); }, 20s))
		<< headed("the unit", outSince(from));
	EXPECT_EQ(channel2.tenthsWith(kEarlierHz), 0u) << "the page came back with what was sent during the press"
							 << headed("the unit", outSince(from));
	EXPECT_LE(firstTenth(channel2, kLiveHz), 2) << headed("the unit", outSince(from));
	EXPECT_EQ(unit_->out().find("is open already: refused"), std::string::npos) << headed("the unit", unit_->out());
	portOne.stop(SIGTERM);
}

// The server hangs up the press's page call while the button is held: the
// press gives channel 2's device back at once, and a channel-2 page plays
// with the button still held.
TEST_F(PowerAmpPress, APressWhosePageCallTheServerHangsUpLetsChannelTwoPagesIn)
{
	ChildProcess portOne;
	channelOnePlays(portOne);
	if (HasFatalFailure())
		return;
	press();
	if (HasFatalFailure())
		return;
	const size_t from = unit_->out().size();
	server_->command("/hangup");
	ASSERT_TRUE(waitFor("the page call's end at the unit", [&] {
		return outSince(from).find("state changed to DISCONNECTED") != std::string::npos;
	}, 20s)) << headed("the server", server_->out()) << headed("the unit", outSince(from));
	ChildProcess portTwo = pagepeers::ffmpegPage(kPortTwoGroup, kPortTwoPort, kChannelTwoHz, 60);
	EXPECT_TRUE(waitFor("channel 2's page with the button held",
			    [&] { return unit_->hears("channel2", kChannelTwoHz); }, 20s))
		<< headed("the unit", outSince(from));
	EXPECT_NE(outSince(from).find("ended: the sound path goes back to the pages"), std::string::npos)
		<< headed("the unit", outSince(from));
	EXPECT_EQ(unit_->out().find("is open already: refused"), std::string::npos) << headed("the unit", unit_->out());
	portOne.stop(SIGTERM);
	portTwo.stop(SIGTERM);
}

// An emergency all-call on the press's path (channel 1 plays a page, so
// the all-call takes channel 2) takes it back; once the all-call has
// ended, the press, still held, has its device again and the server
// hears the microphone.
TEST_F(PowerAmpPress, APressOutlivingAnEmergencyAllCallHasItsMicrophoneBack)
{
	ChildProcess portOne;
	channelOnePlays(portOne);
	if (HasFatalFailure())
		return;
	press();
	if (HasFatalFailure())
		return;
	const size_t from = unit_->out().size();
	ChildProcess allCall = pagepeers::ffmpegPage(kAllCallGroup, kAllCallPort, kAllCallHz, 3);
	ASSERT_TRUE(waitFor("the all-call on the press's path", [&] {
		return outSince(from).find("Emergency All-Call takes sound path 1 back") != std::string::npos;
	}, 20s)) << headed("the unit", outSince(from));
	EXPECT_EQ(allCall.wait(testsupport::eventBound(30s)), 0);
	ASSERT_TRUE(waitFor("the all-call's end", [&] {
		return outSince(from).find("MulticastFinished: channel = 2") != std::string::npos;
	}, 20s)) << headed("the unit", outSince(from));
	const size_t heard = serverHeard();
	EXPECT_TRUE(waitFor("the microphone at the server after the all-call",
			    [&] { return serverHearsMicrophoneAfter(heard); }, 20s))
		<< "the server heard " << serverHears() << " Hz" << headed("the unit", outSince(from));
	release();
	EXPECT_EQ(unit_->out().find("is open already: refused"), std::string::npos) << headed("the unit", unit_->out());
	portOne.stop(SIGTERM);
}

// A press whose microphone is switched onto both outputs.
class PowerAmpAnalogPress : public PowerAmpPress {
protected:
	std::string pressConfig() const override { return "PTT_SRC_TO_OUT = ANALOG\nPTT_OUTPUT = Both\n"; }
};

// An emergency all-call during an analog press (both channels idle, so it
// takes channel 1, not the press's path) takes the outputs back and says
// so; it is heard whole, nothing switches an output to the microphone
// while it plays, and at its end the press, still held, has the outputs
// again.
TEST_F(PowerAmpAnalogPress, AnEmergencyAllCallIsHeardWholeDuringThePress)
{
	const SoundSink& channel1 = unit_->sink("channel1");
	const SoundSink& channel2 = unit_->sink("channel2");
	const size_t pressed = unit_->out().size();
	press();
	if (HasFatalFailure())
		return;
	ASSERT_TRUE(waitFor("the outputs on the microphone",
			    [&] { return outSince(pressed).find("  Mode = PTT") != std::string::npos; }, 20s))
		<< headed("the unit", outSince(pressed));
	const size_t from = unit_->out().size();
	ChildProcess allCall = pagepeers::ffmpegPage(kAllCallGroup, kAllCallPort, kAllCallHz, 3);
	EXPECT_EQ(allCall.wait(testsupport::eventBound(30s)), 0);
	ASSERT_TRUE(waitFor("the all-call's end", [&] {
		return outSince(from).find("MulticastFinished: channel = ") != std::string::npos;
	}, 20s)) << headed("the unit", outSince(from));
	ASSERT_TRUE(waitFor("the outputs back on the microphone", [&] {
		const std::string since = outSince(from);
		return since.find("  Mode = PTT", since.find("MulticastFinished: channel = ")) != std::string::npos;
	}, 20s)) << headed("the unit", outSince(from));
	const std::string since = outSince(from);
	const size_t allCallAt = since.find("Emergency All-Call");
	ASSERT_NE(allCallAt, std::string::npos) << headed("the unit", since);
	EXPECT_NE(since.find("Emergency All-Call takes sound path 1 back"), std::string::npos) << headed("the unit", since);
	const std::string during = since.substr(allCallAt, since.find("MulticastFinished: channel = ") - allCallAt);
	EXPECT_NE(during.find("  Mode = NETWORK"), std::string::npos) << headed("the unit", since);
	EXPECT_EQ(during.find("  Mode = PTT"), std::string::npos) << "an output went back to the microphone"
								 << headed("the unit", since);
	const unsigned heard = toneTenths(channel1, kAllCallHz) + toneTenths(channel2, kAllCallHz);
	EXPECT_GE(heard, 30u - 5) << "the sinks played " << heard << " tenths of the 3 s all-call"
				  << headed("the unit", since);
	release();
	EXPECT_EQ(unit_->out().find("is open already: refused"), std::string::npos) << headed("the unit", unit_->out());
}

}  // namespace
