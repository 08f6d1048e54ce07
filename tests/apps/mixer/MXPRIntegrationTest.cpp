// The appliance program as the mixer amplifier: the simulated chip as
// /dev/dsp, its push-to-talk button (GPIO 19) as a file, the demo's paging
// server (sipp) as registrar and page-call answerer, ffmpeg pages.
#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "AmplifierRoot.h"
#include "FakeSystem.h"
#include "MediaTestSupport.h"
#include "PagePeers.h"
#include "SoundSink.h"
#include "StatusListener.h"
#include "support/NotifySender.h"
#include "support/PrivateNetwork.h"
#include "zeltadsp/SimulatedDspImage.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::waitUntil;

namespace {

constexpr auto kBound = 60s;
constexpr uint32_t kOne = 0x01000000;
constexpr uint16_t kLineSwitch = 1858;

int position(const zeltadsp::SimulatedDspImage& chip)
{
	for (int p = 0; p <= 2; ++p)
		if (chip.word(static_cast<uint16_t>(kLineSwitch + p)) == kOne)
			return p;
	return -1;
}

class Mixer : public ::testing::Test {
protected:
	void SetUp() override
	{
		layOutAmplifierRoot(root_, status_.port(), "02:00:5e:10:20:55");
		root_.write("/sys/devices/platform/bone_capemgr/slot-0/board-name", "KR-MIX\n");
		root_.write("/sys/class/gpio/gpio19/direction", "in\n");
		root_.write("/sys/class/gpio/gpio19/edge", "none\n");
		button("1");
	}
	void TearDown() override
	{
		app_.stop();
		server_.stop();
		serviceManager_.reset();
	}
	void button(const char* value) { root_.write("/sys/class/gpio/gpio19/value", std::string(value) + "\n"); }

	// Server mode against the demo's paging server (or `scenario`, which
	// logs "REGISTER u431" too) on a free port.
	void runWithServer(const std::string& extra, const std::string& scenario = DEMO_SERVER)
	{
		if (access("/usr/bin/sipp", X_OK) != 0)
			GTEST_SKIP() << "sipp is not installed";
		const int port = testsupport::freePort(true);
		root_.write("/etc/korvane/SIP.config",
			    "ENABLE_LLDP = 0\nNTP_SERVER_CONFIG = dhcp\nACCOUNT_REG_URI = sip:127.0.0.1:" +
				    std::to_string(port) +
				    "\nACCOUNT_ID = sip:431@127.0.0.1\nACCOUNT_USERNAME = u431\nACCOUNT_PASSWORD = mixsecret\n"
				    "MULTICAST_E_ALL_CALL = 239.33.0.1:5500[0]\nMULTICAST_LIST = 239.33.1.1:5510[-10]\n" +
				    extra);
		serverLog_ = root_.dir() + "/server.log";
		server_ = ChildProcess({"/usr/bin/sipp", "-sf", scenario, "-i", "127.0.0.1", "-p",
					std::to_string(port), "-trace_logs", "-log_file", serverLog_, "-nostdin"});
		ASSERT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(port); }, 10s)) << "sipp did not start";
		serviceManager_ = std::make_unique<ServiceManager>(root_.dir() + "/notify");
		ASSERT_TRUE(serviceManager_->bound());
		app_ = ChildProcess({APPLIANCE_BINARY, "device_id=kr-mix"}, {"ALSA_CONFIG_PATH=" + sink_.configPath()},
				    ChildProcess::Streams::OneStream);
		ASSERT_TRUE(waitUntil([&] { return serviceManager_->ready(); }, kBound)) << out();
		ASSERT_TRUE(waitUntil([&] { return log().find("REGISTER u431") != std::string::npos ||
						   log().find("REGISTER 431") != std::string::npos; },
				      kBound))
			<< log();
	}
	// Server mode with `extra` settings, and a zone page of `seconds` that
	// plays on the network side of the line output.
	ChildProcess runWithZonePage(const std::string& extra, double seconds)
	{
		if (access("/usr/bin/ffmpeg", X_OK) != 0) {
			[] { GTEST_SKIP() << "ffmpeg is not installed"; }();
			return {};
		}
		runWithServer(extra);
		if (HasFatalFailure() || IsSkipped())
			return {};
		ChildProcess page = pagepeers::ffmpegPage("239.33.1.1", 5510, 1000, seconds);
		zeltadsp::SimulatedDspImage chip;
		EXPECT_TRUE(waitUntil([&] { return sink_.tone() == 1000 && position(chip) == 2; }, 20s)) << out();
		return page;
	}
	std::string out() const { return app_.out(); }
	std::string log() const { return testsupport::readFile(serverLog_); }

	FakeSystemRoot root_;
	StatusListener status_;
	// The output on the sink; the push-to-talk microphone (device 4) silent.
	SoundSink sink_{root_.dir(), "pcm.korvane0 { type asym playback.pcm \"sink\" capture.pcm \"null\" }\n"
				     "pcm.korvane4 { type asym playback.pcm \"null\" capture.pcm \"null\" }\n"};
	std::unique_ptr<ServiceManager> serviceManager_;
	ChildProcess server_;
	ChildProcess app_;
	std::string serverLog_;
};

// A flood of the server's mutes and unmutes, 7,000 a second: the run loop
// serves them as they come while it waits for the push-to-talk button, and
// keeps to its pass all the same. The watchdog is fed at its pace all
// along, and a stop asked 5 s into the flood is acted on at once.
TEST_F(Mixer, CommandFloodHoldsNoPassAndNoStop)
{
	runWithServer("");
	if (HasFatalFailure() || IsSkipped())
		return;
	const std::string mark = "SIP UDP transport on 127.0.0.1:";
	const size_t at = out().find(mark);
	ASSERT_NE(at, std::string::npos) << out();
	testsupport::NotifySender server("127.0.0.1:" + std::to_string(std::atoi(out().c_str() + at + mark.size())));
	ASSERT_EQ(server.Send("unmute", 10s), 200) << out();

	const auto from = std::chrono::steady_clock::now();
	server.StartPaced({"mute", "unmute"}, 7000);
	std::this_thread::sleep_for(5s);
	const auto asked = std::chrono::steady_clock::now();
	::kill(app_.pid(), SIGTERM);
	const int status = app_.wait(120s);
	const auto ended = std::chrono::steady_clock::now();
	server.Stop();
	const std::string all = out();
	const std::string tail = all.substr(all.size() - std::min<size_t>(all.size(), 5000));
	EXPECT_EQ(status, 0) << tail;
	EXPECT_LT(ended - asked, 3s) << "the stop waited for the flood\n" << tail;
	EXPECT_LT(serviceManager_->longestWatchdogGap(from, ended), 2s) << tail;
	// The flood reached the run loop.
	EXPECT_GT(server.Answers()[200], 1000) << server.Sent() << " sent";
}

// The mixer's registration check in its own words: an account whose
// refresh the registrar refused is a WARNING line.
TEST_F(Mixer, RefusedRegistrationIsLoggedInTheMixersWords)
{
	runWithServer("", std::string(MIXER_SCENARIO_DIR) + "/registrar_lapse.xml");
	if (HasFatalFailure() || IsSkipped())
		return;
	ASSERT_TRUE(waitUntil(
		[&] { return out().find(" [WARNING] Account 0 is not NOT REGISTERED....status code 403\n") != std::string::npos; },
		kBound))
		<< out();
	EXPECT_EQ(out().find("is NOT REGISTERED....status code: "), std::string::npos) << out();
}

// A press pages everyone through the server while the line output carries
// the microphone; the release hangs up, and nothing is called again.
TEST_F(Mixer, AllCallPushToTalkPagesThroughTheServerUntilReleased)
{
	runWithServer("PTT_TYPE = All-Call-Page\nPTT_OUTPUT = Line-Output\n");
	zeltadsp::SimulatedDspImage chip;
	EXPECT_EQ(position(chip), 0);
	button("0");
	ASSERT_TRUE(waitUntil([&] { return log().find("dial=#0") != std::string::npos; }, 20s)) << log() << out();
	EXPECT_TRUE(waitUntil([&] { return position(chip) == 1; }, 20s)) << out();
	button("1");
	ASSERT_TRUE(waitUntil([&] { return log().find("BYE-IN") != std::string::npos; }, 20s)) << log() << out();
	EXPECT_TRUE(waitUntil([&] { return position(chip) == 0; }, 20s)) << out();
	EXPECT_EQ(occurrences(log(), "INVITE caller="), 1u) << "the release places no call: " << log();
	EXPECT_NE(out().find("Account Password:  ********"), std::string::npos) << out();
}

// A zone page, then push-to-talk over it: the press takes the line output
// to the microphone; once released the pages are resumed and the zone page
// takes the line output again and is heard.
TEST_F(Mixer, APageInterruptedByPushToTalkPlaysAgainAfterTheRelease)
{
	ChildProcess page = runWithZonePage("PTT_TYPE = All-Call-Page\nPTT_OUTPUT = Line-Output\n", 40.0);
	if (HasFailure() || IsSkipped())
		return;
	zeltadsp::SimulatedDspImage chip;
	button("0");
	ASSERT_TRUE(waitUntil([&] { return log().find("dial=#0") != std::string::npos && position(chip) == 1; }, 20s))
		<< log() << out();
	const size_t pressed = app_.out().size();
	button("1");
	ASSERT_TRUE(waitUntil([&] { return log().find("BYE-IN") != std::string::npos; }, 20s)) << log() << out();
	EXPECT_TRUE(waitUntil([&] { return app_.out().find("Resuming any in-progress multicast streams", pressed) !=
					   std::string::npos &&
					   position(chip) == 2 && sink_.tone() == 1000; },
			      20s))
		<< app_.out().substr(pressed);
	page.stop(SIGKILL);
}

// A page takes the line output to the network and plays into the sink;
// its end gives the line output back to the local mix.
TEST_F(Mixer, APagePlaysOnTheNetworkSideOfTheLineOutput)
{
	ChildProcess page = runWithZonePage("", 4.0);
	if (HasFailure() || IsSkipped())
		return;
	zeltadsp::SimulatedDspImage chip;
	page.wait(kBound);
	EXPECT_TRUE(waitUntil([&] { return position(chip) == 0; }, kBound)) << out();
}

// A zone page, an intercom call from the server over it, then the page
// again: the call pauses the page, and once the call has ended the page
// is heard again. The SIP stack does not report the call's sound device
// closing: the page comes back once the call's media has stopped, with
// no wait period to run out.
TEST_F(Mixer, AZonePagePlaysAgainAfterAnIntercomCall)
{
	ChildProcess page = runWithZonePage("", 40.0);
	if (HasFailure() || IsSkipped())
		return;
	const std::string callLog = root_.dir() + "/call.log";
	ChildProcess call({"/usr/bin/sipp", "-sf", std::string(INTERCOM_UAC), "-i", "127.0.0.1", "-p",
			   std::to_string(testsupport::freePort(true)), "-timeout", "30s", "-trace_msg", "-message_file",
			   callLog, "-nostdin", "-m", "1", "-set", "alert", "Alert-Info: intercom", "-set", "user", "431",
			   sipTransportAddress(out())});
	ASSERT_EQ(call.wait(kBound), 0) << testsupport::readFile(callLog) << out();
	ASSERT_TRUE(waitUntil([&] { return out().find("Call State: DISCONNECTED") != std::string::npos; }, 20s))
		<< out();
	EXPECT_NE(out().find("  shutdown all multicast priorities over 3"), std::string::npos) << out();
	const size_t ended = app_.out().find("Call State: DISCONNECTED");
	EXPECT_TRUE(waitUntil([&] { return app_.out().find("Incoming G722 Multicast", ended) != std::string::npos &&
					   sink_.tone() == 1000; },
			      20s))
		<< app_.out().substr(ended);
	const std::string o = app_.out();
	const size_t resumed = o.find("Resuming any in-progress multicast streams", ended);
	ASSERT_NE(resumed, std::string::npos) << o.substr(ended);
	EXPECT_NE(o.find("Stream destroyed for call id", ended), std::string::npos) << o.substr(ended);
	EXPECT_NE(o.find("  Total Duration (w/ setup time):  ", ended), std::string::npos) << o.substr(ended);
	EXPECT_EQ(o.substr(ended, resumed - ended).find("Wait period timeout....re-evaluating incoming multicast streams"),
		  std::string::npos)
		<< o.substr(ended);
	EXPECT_GT(o.find("Incoming G722 Multicast", ended), resumed) << "no packet connects while waiting";
	page.stop(SIGKILL);
}

// Standalone with line-input priority: a signal on input 1 gives the line
// output back to the local mix at 0 dB while a page plays; when it stops
// the page takes the line output again at its next packet.
TEST_F(Mixer, StandaloneLineSignalTakesTheLineOutputUntilItStops)
{
	if (access("/usr/bin/ffmpeg", X_OK) != 0)
		GTEST_SKIP() << "ffmpeg is not installed";
	ASSERT_TRUE(zeltadsp::SimulatedDspImage::createAtDevicePath());
	zeltadsp::SimulatedDspImage chip;
	// The flags read inverted: 1.0 is no signal. Input 1's flag is at 326.
	for (uint16_t flag : {324, 325, 326, 327})
		chip.setWord(flag, kOne);
	root_.write("/etc/korvane/standalone.config",
		    "SIP_ENABLED = 0\nLINE_IN_PRIORITY = 1\nPTT_OUTPUT = None\n"
		    "MULTICAST_E_ALL_CALL = 239.33.0.1:5500[0]\nMULTICAST_LIST_1 = 239.33.1.1:5510[G722]<-10>\n");
	root_.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\n");
	serviceManager_ = std::make_unique<ServiceManager>(root_.dir() + "/notify");
	ASSERT_TRUE(serviceManager_->bound());
	app_ = ChildProcess({APPLIANCE_BINARY, "device_id=kr-mix"}, {"ALSA_CONFIG_PATH=" + sink_.configPath()},
			    ChildProcess::Streams::OneStream);
	ASSERT_TRUE(waitUntil([&] { return serviceManager_->ready(); }, kBound)) << out();

	ChildProcess page = pagepeers::ffmpegPage("239.33.1.1", 5510, 1000, 30.0);
	ASSERT_TRUE(waitUntil([&] { return position(chip) == 2; }, 20s)) << out();
	chip.setWord(326, 0);
	ASSERT_TRUE(waitUntil([&] { return position(chip) == 0; }, 20s)) << out();
	EXPECT_NE(out().find("Line Input Present"), std::string::npos) << out();
	chip.setWord(326, kOne);
	EXPECT_TRUE(waitUntil([&] { return position(chip) == 2; }, 20s)) << out();
	page.stop(SIGKILL);
}

// A call that comes within the wait the previous call's end started
// keeps its audio: the wait ends with the new call, and does not time out
// inside it and take the call's sound device away.
TEST_F(Mixer, ACallRightAfterAnotherKeepsItsAudio)
{
	runWithServer("");
	if (HasFatalFailure() || IsSkipped())
		return;
	const std::string address = sipTransportAddress(out());
	const int port = std::atoi(address.substr(address.find(':') + 1).c_str());
	{
		pagepeers::ServerCall first(MEDIA_UAC, port, 1500, 600);
		ASSERT_TRUE(first.talk()) << "no RTP from the unit\n" << out();
		EXPECT_EQ(first.end(), 0) << first.out();
	}
	ASSERT_TRUE(waitUntil([&] { return out().find("Call State: DISCONNECTED") != std::string::npos; }, 20s))
		<< out();
	const size_t ended = app_.out().size();
	pagepeers::ServerCall second(MEDIA_UAC, port, 20000, 1000);
	ASSERT_TRUE(second.talk()) << "no RTP from the unit for the second call\n" << out();
	// Five run-loop passes into the second call: past the three a call's
	// end waits for its sound device.
	ASSERT_TRUE(waitUntil([&] { return occurrences(app_.out().substr(ended), "   Call Type: ") >= 5; }, kBound))
		<< app_.out().substr(ended);
	const auto size = [&] {
		std::ifstream f(sink_.file(), std::ios::binary | std::ios::ate);
		return f.is_open() ? static_cast<long>(f.tellg()) : 0L;
	};
	const long from = size();
	EXPECT_TRUE(waitUntil([&] { return size() >= from + 16000 && pagepeers::callTone(sink_); }, 20s))
		<< "the call lost its sound: tone " << sink_.tone() << " / " << sink_.tone(8000) << "\n"
		<< app_.out().substr(ended);
	EXPECT_EQ(app_.out().find("Wait period timeout", ended), std::string::npos) << app_.out().substr(ended);
	EXPECT_EQ(second.end(), 0) << second.out();
}

// A second call while a call plays is refused busy: the first call's
// audio goes on to its end, the line output stays on the network side,
// and the refused call's end changes nothing.
TEST_F(Mixer, ASecondCallDuringACallIsRefusedBusyAndTheFirstPlaysToItsEnd)
{
	runWithServer("");
	if (HasFatalFailure() || IsSkipped())
		return;
	const std::string address = sipTransportAddress(out());
	// Long enough to outlast the busy call and the seconds checked after it
	// on a busy machine.
	pagepeers::ServerCall first(MEDIA_UAC, std::atoi(address.substr(address.find(':') + 1).c_str()), 20000, 600);
	ASSERT_TRUE(first.talk()) << "no RTP from the unit\n" << out();
	const auto plays = [&] { return sink_.playing(600) || sink_.playing(600, 8000); };
	ASSERT_TRUE(waitUntil(plays, 20s)) << sink_.tone() << out();

	const std::string busyLog = root_.dir() + "/busy.log";
	ChildProcess second({"/usr/bin/sipp", "-sf", std::string(BUSY_UAC), "-i", "127.0.0.1", "-p",
			     std::to_string(testsupport::freePort(true)), "-m", "1", "-timeout", "30s", "-trace_msg",
			     "-message_file", busyLog, "-nostdin", address});
	EXPECT_EQ(second.wait(kBound), 0) << testsupport::readFile(busyLog) << out();

	// The next three seconds of the first call play on the network side.
	const long from = sink_.size();
	ASSERT_TRUE(waitUntil([&] { return sink_.size() >= from + 96000; }, 20s))
		<< "the first call lost its sound port\n" << out();
	// A lost port is silence throughout; a busy machine drops frames, up
	// to a third of them at three times the cores in load.
	EXPECT_EQ(sink_.silentSeconds(from, 3), 0u) << sink_.silentFrames(from, 96000) << " silent frames\n" << out();
	// Still the first call's tone (its last fifth of a second may be one a
	// busy machine dropped).
	EXPECT_TRUE(waitUntil(plays, 20s)) << sink_.tone() << "\n" << out();
	zeltadsp::SimulatedDspImage chip;
	EXPECT_EQ(position(chip), 2) << out();
	EXPECT_EQ(first.end(), 0) << first.out();
	EXPECT_TRUE(waitUntil([&] { return position(chip) == 0; }, 20s)) << out();
}

// A backup tone, played while the registration is refused, takes the line
// output to the network; once it has finished the line output is the
// local mix's again, at full level, and nothing counts as playing.
TEST_F(Mixer, AFinishedBackupToneGivesTheLineOutputBack)
{
	if (access("/usr/bin/sipp", X_OK) != 0)
		GTEST_SKIP() << "sipp is not installed";
	testsupport::FakeTool state = testsupport::FakeTool::install(root_, "/usr/local/bin/write_sip_state");
	testsupport::FakeTool::install(root_, "/usr/local/bin/cleanup_scheduled_tones");
	mediatest::writeWav(root_.path("/etc/korvane/backup_tone.wav"), mediatest::tone(1050, 16000, 32000), 16000);
	const int port = testsupport::freePort(true);
	root_.write("/etc/korvane/SIP.config",
		    "ENABLE_LLDP = 0\nNTP_SERVER_CONFIG = dhcp\nACCOUNT_REG_URI = sip:127.0.0.1:" + std::to_string(port) +
			    "\nACCOUNT_ID = sip:431@127.0.0.1\nACCOUNT_USERNAME = u431\nACCOUNT_PASSWORD = mixsecret\n"
			    "MULTICAST_E_ALL_CALL = 239.33.0.1:5500[0]\nMULTICAST_LIST = 239.33.1.1:5510[-10]\n");
	// Due once the unit runs and has reported its refused registration.
	scheduleBackupTone(root_, "239.33.1.1:5510", 25);
	server_ = refusingRegistrar(SCENARIO_DIR, port);
	ASSERT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(port); }, 10s)) << "sipp did not start";
	serviceManager_ = std::make_unique<ServiceManager>(root_.dir() + "/notify");
	ASSERT_TRUE(serviceManager_->bound());
	app_ = ChildProcess({APPLIANCE_BINARY, "device_id=kr-mix"}, {"ALSA_CONFIG_PATH=" + sink_.configPath()},
			    ChildProcess::Streams::OneStream);
	ASSERT_TRUE(waitUntil([&] { return out().find("Playing /etc/korvane/backup_tone.wav") != std::string::npos; },
			      kBound))
		<< out();
	zeltadsp::SimulatedDspImage chip;
	EXPECT_TRUE(waitUntil([&] { return sink_.playing(1050); }, 20s)) << sink_.tone() << out();
	const size_t playing = app_.out().find("Playing /etc/korvane/backup_tone.wav");
	EXPECT_NE(app_.out().find("Setting MXPR Router Line Output to NETWORK"), std::string::npos) << out();
	ASSERT_TRUE(waitUntil([&] { return position(chip) == 0; }, kBound))
		<< "the line output stayed on the network\n"
		<< app_.out().substr(playing);
	EXPECT_NE(app_.out().find("  Setting stream priority to 99", playing), std::string::npos)
		<< app_.out().substr(playing);
	EXPECT_EQ(chip.word(1858), kOne);
}

}  // namespace
