// The line-input network amplifier (kr-zr45p3) standalone with line-input
// priority: ffmpeg pages into the ALSA file sink, and the simulated chip's
// switch words (3, 4) and line signal read-back (310) show which source the
// output plays.
#include "PagePeers.h"
#include "ZRFixture.h"
#include "zeltadsp/SimulatedDspImage.h"

namespace {

using namespace zrtest;

constexpr uint16_t kSwitch = 3;
constexpr uint16_t kSignalReadback = 310;
// The read-back is inverted: 0 while the line has a signal.
constexpr uint32_t kNoSignal = 0x080000;
constexpr uint32_t kOn = 0x00800000;

class ZR45 : public ZRUnit {
protected:
	void SetUp() override
	{
		ZRUnit::SetUp();
		if (access("/usr/bin/ffmpeg", X_OK) != 0)
			GTEST_SKIP() << "ffmpeg is not installed";
		// The PoE class lines and the DSP chip.
		for (const char* line : {"86", "88", "89"})
			root_.write(std::string("/sys/class/gpio/gpio") + line + "/value", "1\n");
		root_.write("/dev/dsp", "");
	}
	// Runs standalone with SIP off and `settings`, until RUNNING.
	void runStandalone(const std::string& settings)
	{
		root_.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\n");
		root_.write("/etc/korvane/standalone.config", "SIP_ENABLED = 0\n" + settings);
		start("kr-zr45p3");
		ASSERT_TRUE(waitUntil([&] { return serviceManager_->ready(); }, kBound)) << out();
	}
	bool network() const { return chip_->word(kSwitch) == 0 && chip_->word(kSwitch + 1) == kOn; }
	bool lineInput() const { return chip_->word(kSwitch) == kOn && chip_->word(kSwitch + 1) == 0; }
	// Writes to the switch since `mark`.
	size_t switchWrites(uint64_t mark) const
	{
		size_t n = 0;
		for (const auto& w : chip_->writesSince(mark))
			n += w.address == kSwitch || w.address == kSwitch + 1;
		return n;
	}

	std::unique_ptr<zeltadsp::SimulatedDspImage> chip_;
};

// The line's signal takes the output from a page and holds it while it
// lasts, writing the switch once; when the signal stops the page comes
// back at its next packet.
TEST_F(ZR45, LineSignalTakesTheOutputFromAPageUntilItStops)
{
	runStandalone("LINE_IN_PRIORITY = 1\nMULTICAST_E_ALL_CALL = 239.32.0.1:5400[0]\n"
		      "MULTICAST_LIST_1 = 239.32.1.1:5410[G722]{1}<-10>\n");
	// The unit lays the chip out as it starts.
	chip_ = std::make_unique<zeltadsp::SimulatedDspImage>();
	chip_->setCapture(kSignalReadback, kNoSignal);
	EXPECT_NE(out().find("Line priority is ON"), std::string::npos) << out();
	EXPECT_TRUE(lineInput()) << "the output starts on the line input";

	ChildProcess page = pagepeers::ffmpegPage("239.32.1.1", 5410, 1000, 40.0);
	ASSERT_TRUE(waitUntil([&] { return network(); }, 20s)) << out();
	ASSERT_TRUE(waitUntil([&] { return sink_.tone() == 1000; }, 20s)) << sink_.tone() << out();

	const std::string lineUp = "Adjusting gain (async) to 0 for channel 1  (fade: 250 ms)";
	const size_t ups = count(out(), lineUp);
	chip_->setCapture(kSignalReadback, 0);
	ASSERT_TRUE(waitUntil([&] { return lineInput() && count(out(), lineUp) > ups; }, 20s)) << out();
	const uint64_t mark = chip_->mark();
	const size_t restarts = count(out(), "Communication ended, be sure to restart any comms in progress");

	chip_->setCapture(kSignalReadback, kNoSignal);
	ASSERT_TRUE(waitUntil([&] { return network(); }, 20s)) << out();
	EXPECT_EQ(count(out(), "Communication ended, be sure to restart any comms in progress"), restarts + 1) << out();
	// Every pass of the signal asked for the line input again: only the
	// page's return wrote the switch.
	EXPECT_EQ(switchWrites(mark), 2u);
	EXPECT_TRUE(waitUntil([&] { return sink_.tone() == 1000; }, 20s)) << sink_.tone() << out();
	page.stop();
}

// The switch to network audio moves with the page's connect: by the time
// the page's first audio reaches the output the switch is there, also for
// an emergency all-call, page after page.
TEST_F(ZR45, SwitchIsOnTheNetworkWhenThePagesFirstAudioIsPlayed)
{
	runStandalone("MULTICAST_E_ALL_CALL = 239.32.0.1:5400[0]\nMULTICAST_LIST_1 = 239.32.1.1:5410[G722]{1}<-10>\n");
	chip_ = std::make_unique<zeltadsp::SimulatedDspImage>();
	chip_->setCapture(kSignalReadback, kNoSignal);
	const struct {
		const char* group;
		int port;
	} pages[] = {{"239.32.1.1", 5410}, {"239.32.0.1", 5400}, {"239.32.1.1", 5410}};
	for (const auto& p : pages) {
		SCOPED_TRACE(p.group);
		ASSERT_TRUE(waitUntil([&] { return lineInput(); }, kBound)) << out();
		sink_.clear();
		ChildProcess page = pagepeers::ffmpegPage(p.group, p.port, 1000, 1.0);
		EXPECT_TRUE(movedByFirstAudio([&] { return network(); })) << out();
		EXPECT_EQ(page.wait(kBound), 0);
	}
}

// Standalone settings that are not what they should be: the unit runs,
// with line priority off and SIP off, and nothing reaches a shell.
TEST_F(ZR45, GarbageStandaloneSettingsLeaveLinePriorityOff)
{
	const FakeTool player = FakeTool::install(root_, "/usr/local/bin/input_play");
	runStandalone("LINE_IN_PRIORITY = $(input_play)\nOUTPUT_POWER = 99999999999999999999\n"
		      "INTERCOM_VOLUME = -x\nMULTICAST_E_ALL_CALL = 239.32.0.1:5400[0]\n");
	EXPECT_NE(out().find("Line priority is OFF"), std::string::npos) << out();
	EXPECT_NE(out().find("SIP is disabled.....skipping registration"), std::string::npos) << out();
	EXPECT_EQ(count(out(), "[ERROR]"), 0u) << out();
	EXPECT_TRUE(player.calls().empty());
	EXPECT_TRUE(app_.running());
}

// Without line-input priority a page keeps the output while the line has
// a signal; the line input has it back once the page has ended.
TEST_F(ZR45, WithoutLinePriorityAPageKeepsTheOutputUntilItEnds)
{
	runRegistered("kr-zr45p3", "");
	chip_ = std::make_unique<zeltadsp::SimulatedDspImage>();
	chip_->setCapture(kSignalReadback, 0);
	ChildProcess page = pagepeers::ffmpegPage("239.32.1.1", 5410, 1000, 4.0);
	ASSERT_TRUE(waitUntil([&] { return network(); }, 20s)) << out();
	EXPECT_TRUE(waitUntil([&] { return sink_.tone() == 1000; }, 20s)) << sink_.tone() << out();
	EXPECT_EQ(page.wait(kBound), 0);
	ASSERT_TRUE(waitUntil([&] { return lineInput(); }, kBound)) << out();
	const std::string text = out();
	const size_t toNetwork = text.rfind("Setting Router Output to Network");
	const size_t ended = text.find("MulticastFinished: channel = ", toNetwork);
	ASSERT_NE(ended, std::string::npos) << text;
	const std::string toLine = "Setting Router Output to Default";
	EXPECT_EQ(text.find(toLine, toNetwork), text.find(toLine, ended))
		<< "the switch stayed on the network while the page played\n" << text;
}

// The server's line-input stream commands start the input player with the
// server's text as one argument, each logged in this unit's words;
// commands this unit has not are refused.
TEST_F(ZR45, StreamCommandsRunTheInputPlayerAndTextIsRefused)
{
	const FakeTool player = FakeTool::install(root_, "/usr/local/bin/input_play");
	runRegistered("kr-zr45p3", "");
	EXPECT_EQ(out().find("Line priority is"), std::string::npos) << "server mode has no line priority";
	EXPECT_EQ(notify(textScenario(), "stream;1", 20), std::vector<int>{200});
	ASSERT_TRUE(waitUntil([&] { return player.calls().size() >= 1; }, 20s)) << out();
	ASSERT_EQ(player.calls()[0].size(), 1u);
	EXPECT_EQ(player.calls()[0][0].rfind("stream;1;", 0), 0u) << player.calls()[0][0];
	EXPECT_EQ(notify(textScenario(), "stop;1", 22), std::vector<int>{200});
	ASSERT_TRUE(waitUntil([&] { return player.calls().size() >= 2; }, 20s)) << out();
	EXPECT_EQ(player.calls()[1], std::vector<std::string>{"stop;1"});
	EXPECT_EQ(notify(textScenario(), "stream-g722;2", 28), std::vector<int>{200});
	EXPECT_EQ(notify(textScenario(), "pause;1", 30), std::vector<int>{200});
	for (const char* line : {"Starting an OPUS stream, streaming input from channel 1\n", "Stopping a stream\n",
				 "Starting a G722 stream, streaming input from channel 2\n", "Pausing stream\n"})
		EXPECT_NE(out().find(line), std::string::npos) << line << out();
	EXPECT_EQ(out().find("Starting OPUS stream from input"), std::string::npos) << out();
	EXPECT_EQ(notify(textScenario(), "event-text", 24), std::vector<int>{400});
	EXPECT_EQ(notify(textScenario(), "call;dial=100", 26), std::vector<int>{400});
}

}  // namespace
