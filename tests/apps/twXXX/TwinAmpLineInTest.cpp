// The amplifiers' line inputs against pages, the scheduled backup tone and
// the ambient-noise boost: the appliance program on a test root, the line
// signal as the simulated chip's detector read-back, pages from ffmpeg,
// noise reports and the tone's sound in the private network.
#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "TwinAmpFixture.h"
#include "zeltadsp/AmpAddressTables.h"
#include "zeltadsp/FixedPoint.h"

using namespace twinamptest;
using testsupport::ChildProcess;
using testsupport::FakeTool;
using testsupport::waitUntil;

namespace {

// The first generation's output level blocks (the volume after the
// hardware level), outputs 1 to 4.
constexpr uint16_t kG1Level[] = {1562, 1559, 1556, 1553};

// Output `o` (from 1) plays `what` (0 Default, 1 Network) at `dB`, with the
// router's output gain at 0 dB.
bool outputAt(unsigned o, int what, int dB)
{
	zeltadsp::SimulatedDspImage chip;
	return position(chip, kG1Switch[o - 1]) == what && chip.word(kG1Level[o - 1]) == dbWord(dB) &&
	       chip.word(static_cast<uint16_t>(kG1Matrix + o - 1)) == kOne;
}

class LineIn : public TwinAmp {
protected:
	void SetUp() override
	{
		TwinAmp::SetUp();
		if (access("/usr/bin/ffmpeg", X_OK) != 0 || access("/usr/bin/sipp", X_OK) != 0)
			GTEST_SKIP() << "ffmpeg or sipp is not installed";
	}

	// A standalone two-channel unit with `extra` settings, playing a page of
	// `seconds` on output 1 at -10 dB.
	ChildProcess pageOnOutputOne(const std::string& extra, double seconds)
	{
		gpio(45, "1");
		runStandalone("KR-TW100", extra + "PORT_TYPE_1 = Paging-Audio Amp\n");
		ChildProcess page = pagepeers::ffmpegPage("239.31.1.1", 5310, 1000, seconds);
		EXPECT_TRUE(waitUntil([&] { return outputAt(1, 1, -10); }, 20s)) << out();
		return page;
	}
};

// With line-input priority a line signal takes output 1 from the page that
// plays there, at 0 dB on its line path; when the signal stops the page
// gets the output back at the page's volume.
TEST_F(LineIn, WithPriorityALineSignalTakesTheOutputFromAPageAndGivesItBack)
{
	ChildProcess page = pageOnOutputOne("LINE_IN_PRIORITY = 1\n", 14.0);
	ASSERT_FALSE(HasFailure());

	lineSignal(1, true);
	EXPECT_TRUE(waitUntil([&] { return outputAt(1, 0, 0); }, 20s)) << out();

	lineSignal(1, false);
	EXPECT_TRUE(waitUntil([&] { return outputAt(1, 1, -10); }, 20s)) << out();
	{
		zeltadsp::SimulatedDspImage chip;
		EXPECT_TRUE(routed(chip, 1, 1));
	}
	EXPECT_TRUE(waitUntil([&] { return sink_.tone() == 1000; }, 20s)) << sink_.tone();
	EXPECT_TRUE(waitUntil([&] {
		return out().find("Communication ended, be sure to restart any comms in progress") != std::string::npos;
	}, 20s)) << out();
	page.stop();
}

// Without priority the line leaves a page's output alone; once the page
// has ended and the output is back at Default, the line plays at 0 dB.
TEST_F(LineIn, WithoutPriorityALineSignalWaitsForThePageToEnd)
{
	ChildProcess page = pageOnOutputOne("", 5.0);
	ASSERT_FALSE(HasFailure());
	lineSignal(1, true);
	EXPECT_EQ(page.wait(kBound), 0);
	ASSERT_TRUE(waitUntil([&] { return outputAt(1, 0, 0); }, kBound)) << out();
	// The page's end came first: the line's level only after it.
	const std::string o = out();
	const size_t ended = o.find("MulticastFinished: channel = 1");
	ASSERT_NE(ended, std::string::npos) << o;
	EXPECT_EQ(o.rfind("Adjusting gain (async) to 0 for channel 1", ended), std::string::npos) << o;
	EXPECT_NE(o.find("Adjusting gain (async) to 0 for channel 1", ended), std::string::npos) << o;
}

// The first-generation four-channel unit feeds each of its two line inputs
// to all four outputs: a signal on either switches every output of a page
// to its line path, and its end gives them all back.
TEST_F(LineIn, OnTheFirstGenerationFourChannelUnitEitherLineInputTakesAllOutputs)
{
	gpio(45, "1");
	gpio(23, "1");
	runStandalone("KR-QD250", "LINE_IN_PRIORITY = 1\nPORT_TYPE_1 = Paging-Audio Amp\n");
	ChildProcess page = pagepeers::ffmpegPage("239.31.2.1", 5320, 1000, 30.0);
	auto all = [&](int what, int dB) {
		for (unsigned o = 1; o <= 4; ++o)
			if (!outputAt(o, what, dB))
				return false;
		return true;
	};
	ASSERT_TRUE(waitUntil([&] { return all(1, -12); }, 20s)) << out();
	for (unsigned input : {1u, 2u}) {
		lineSignal(input, true);
		EXPECT_TRUE(waitUntil([&] { return all(0, 0); }, 20s)) << "input " << input << "\n" << out();
		lineSignal(input, false);
		EXPECT_TRUE(waitUntil([&] { return all(1, -12); }, 20s)) << "input " << input << "\n" << out();
	}
	page.stop();
}

// A two-channel unit with a masking port leaves that port's line input
// alone, also with priority: only the other line input takes its output.
TEST_F(LineIn, ATwoChannelUnitLeavesTheLineInputOfAMaskingPortAlone)
{
	gpio(45, "1");
	runStandalone("KR-TW100-G2",
		      "LINE_IN_PRIORITY = 1\nPORT_TYPE_1 = Sound-Masking\nPORT_TYPE_2 = Paging-Audio Amp\n");
	{
		zeltadsp::SimulatedDspImage chip;
		chip.setWord(kG2LineSignal, 0);
		chip.setWord(kG2LineSignal + 1, 0);
	}
	const uint16_t level2 = kG2Level[1];
	const uint16_t switch2 = (*zeltadsp::ampaddr::kG2[1])[zeltadsp::ampaddr::kG2ModeSwitchRow];
	EXPECT_TRUE(waitUntil(
		[&] {
			zeltadsp::SimulatedDspImage chip;
			return chip.word(level2) == kOne && position(chip, switch2) == 0;
		},
		20s))
		<< out();
	// The run loop logs each level before it is written: output 1's would
	// come first.
	EXPECT_NE(out().find("Adjusting gain (async) to 0 for channel 2"), std::string::npos) << out();
	EXPECT_EQ(out().find("Adjusting gain (async) to 0 for channel 1"), std::string::npos) << out();
}

// 6 s of a 1 kHz tone at 16 kHz as a WAV file.
std::string toneWav()
{
	std::string pcm;
	for (int i = 0; i < 96000; ++i) {
		const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * i / 16000.0));
		pcm.append(reinterpret_cast<const char*>(&v), sizeof v);
	}
	auto le32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
	auto le16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
	return "RIFF" + le32(static_cast<uint32_t>(36 + pcm.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(1) +
	       le32(16000) + le32(32000) + le16(2) + le16(16) + "data" + le32(static_cast<uint32_t>(pcm.size())) + pcm;
}

// How many samples the sink got that are clearly not silence.
size_t loudSamples(const std::string& file)
{
	const std::string played = testsupport::readFile(file);
	size_t loud = 0;
	for (size_t i = 0; i + 1 < played.size(); i += 2) {
		int16_t v;
		std::memcpy(&v, played.data() + i, 2);
		loud += std::abs(v) > 4000;
	}
	return loud;
}

// While the last registration report was bad, a scheduled backup tone
// plays on its group's ports through channel 1, and hands the output back
// to its line input at its end.
TEST_F(LineIn, AScheduledBackupTonePlaysWhileTheRegistrationIsBad)
{
	gpio(45, "1");
	FakeTool state = FakeTool::install(root_, "/usr/local/bin/write_sip_state");
	FakeTool::install(root_, "/usr/local/bin/cleanup_scheduled_tones");
	root_.write("/etc/korvane/backup_tone.wav", toneWav());
	sipPort_ = testsupport::freePort(true);
	serverConfig(2, "PORT_TYPE_1 = Paging-Audio Amp\n");
	// Due once the unit runs and has reported its refused registration.
	scheduleBackupTone(root_, "239.31.1.1:5310", 25);
	ChildProcess registrar = refusingRegistrar(SCENARIO_DIR, sipPort_);
	ASSERT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(sipPort_); }, 10s)) << "sipp did not start";
	const uint64_t mark = zeltadsp::SimulatedDspImage().mark();
	start("KR-TW100");
	ASSERT_TRUE(waitUntil(
		[&] {
			for (const auto& call : state.calls())
				if (!call.empty() && call.back() == "1")
					return true;
			return false;
		},
		kBound))
		<< out();
	const std::string playing = "Playing /etc/korvane/backup_tone.wav";
	ASSERT_TRUE(waitUntil([&] { return out().find(playing) != std::string::npos; }, kBound)) << out();
	// Most of the tone: two thirds of a sine's samples are loud.
	EXPECT_TRUE(waitUntil([&] { return loudSamples(sink_.file()) > 48000; }, 10s)) << loudSamples(sink_.file());
	// Its end hands the output back to its line input.
	ASSERT_TRUE(waitUntil([&] { return out().find("Setting Router Output 1 to Default", out().find(playing)) !=
					   std::string::npos; },
			      kBound))
		<< out();
	zeltadsp::SimulatedDspImage chip;
	EXPECT_EQ(position(chip, kG1Switch[0]), 0);
	EXPECT_EQ(position(chip, kG1Switch[1]), 0);
	EXPECT_TRUE(routed(chip, 1, 1));
	// Meanwhile output 1 played the network mix at the tone's -10 dB, and
	// output 2 was left alone.
	const auto writes = chip.writesSince(mark);
	auto at = [&](auto from, uint16_t address, uint32_t value) {
		return std::find(from, writes.end(), zeltadsp::DspWordWrite{address, value});
	};
	const auto network = at(writes.begin(), static_cast<uint16_t>(kG1Switch[0] + 1), kOne);
	ASSERT_NE(network, writes.end());
	const auto level = at(network, kG1Level[0], dbWord(-10));
	ASSERT_NE(level, writes.end());
	EXPECT_NE(at(level, kG1Switch[0], kOne), writes.end());
	EXPECT_EQ(at(writes.begin(), static_cast<uint16_t>(kG1Switch[1] + 1), kOne), writes.end());
}

// Ambient noise above the threshold raises a page's volume by the
// adjustment, but never above the maximum boost.
TEST_F(LineIn, TheAmbientNoiseBoostIsCappedAtTheMaximumBoost)
{
	gpio(45, "1");
	const char* const group = "239.50.0.2";
	const int ansPort = 47010;
	runRegistered("KR-TW100", 2,
		      "PORT_TYPE_1 = Paging-Audio Amp\nANS_MULTICAST_IP = " + std::string(group) +
			      "\nANS_MULTICAST_PORT = " + std::to_string(ansPort) +
			      "\nANS_ADJUST_FROM_1 = 201\nANS_THRESHOLD_1 = -40\nANS_VOLUME_ADJUST_1 = 12\n"
			      "ANS_MAX_BOOST_1 = -4\nANS_SAMPLE_LENGTH_1 = 1\n");
	ChildProcess page = pagepeers::ffmpegPage("239.31.1.1", 5310, 1000, 30.0);
	ASSERT_TRUE(waitUntil([&] { return outputAt(1, 1, -10); }, 20s)) << out();

	const std::string capped = "Adjustment volume 2 is greater than maximum boost, setting to maximum boost -4";
	EXPECT_TRUE(waitUntil(
		[&] {
			testsupport::sendDatagram(group, ansPort, "201:-20;");
			return out().find(capped) != std::string::npos && outputAt(1, 1, -4);
		},
		20s))
		<< out();
	page.stop();
}

}  // namespace
