// The server's NOTIFY commands to a running amplifier, sent by sipp from
// the registrar's host (the server) and from another host: their answers,
// the input player they run, the outputs they switch and the pages they
// mute.
#include <algorithm>
#include <cstdlib>

#include "NotifyPeer.h"
#include "TwinAmpFixture.h"

using namespace twinamptest;

namespace {

constexpr const char* kBothPagingPorts = "PORT_TYPE_1 = Paging-Audio Amp\nPORT_TYPE_2 = Paging-Audio Amp\n";

class AmpNotify : public TwinAmp {
protected:
	void SetUp() override
	{
		TwinAmp::SetUp();
		inputPlay_ = FakeTool::install(root_, "/usr/local/bin/input_play");
		reboot_ = FakeTool::install(root_, "/usr/local/bin/reboot_now");
		update_ = FakeTool::install(root_, "/usr/local/bin/update_configuration");
	}

	// Runs the unit registered and learns the port its SIP transport took.
	void run(const std::string& type, unsigned accounts, const std::string& portTypes)
	{
		runRegistered(type, accounts, portTypes);
		if (IsSkipped() || HasFatalFailure())
			return;
		const std::string mark = "SIP UDP transport on 127.0.0.1:";
		const size_t at = out().find(mark);
		ASSERT_NE(at, std::string::npos) << out();
		localPort_ = std::atoi(out().c_str() + at + mark.size());
	}

	// The two-channel unit with both ports paging; `pages`: the test
	// sends pages with ffmpeg.
	void runTwoChannel(bool pages = false)
	{
		if (pages && access("/usr/bin/ffmpeg", X_OK) != 0)
			GTEST_SKIP() << "ffmpeg is not installed";
		gpio(45, "1");
		run("KR-TW100", 2, kBothPagingPorts);
	}

	// Codes of the answers to one NOTIFY of `event` to extension `user`.
	std::vector<int> notify(const std::string& event, unsigned cseq, const std::string& from = "127.0.0.1",
				const std::string& user = "411", const std::string& body = "-")
	{
		const std::string trace = root_.dir() + "/notify_" + std::to_string(cseq) + "_" + from + ".log";
		ChildProcess p({"sipp", "-sf", std::string(TWINAMP_SCENARIO_DIR) + "/notify_body_uac.xml", "-i", from,
				"-p", std::to_string(testsupport::freePort(true)), "-m", "1", "-timeout", "30s",
				"-nostdin", "-nd", "-trace_msg", "-message_file", trace, "-set", "event", event, "-set",
				"cseq", std::to_string(cseq), "-set", "marker", std::to_string(cseq + 1), "-set",
				"user", user, "-set", "body", body, "127.0.0.1:" + std::to_string(localPort_)});
		EXPECT_EQ(p.wait(40s), 0) << event << " from " << from << ": " << p.out() << p.err();
		return notifypeer::answersTo(trace, cseq);
	}

	bool logged(const std::string& text) { return out().find(text) != std::string::npos; }

	// Both outputs' switches at `position` on the chip.
	bool outputsAt(int where)
	{
		zeltadsp::SimulatedDspImage chip;
		return position(chip, kG1Switch[0]) == where && position(chip, kG1Switch[1]) == where;
	}

	FakeTool inputPlay_, reboot_, update_;
	int localPort_ = 0;
};

// The two-channel unit answers every NOTIFY of the server at once with one
// 200, events it does not know included; a repeat is not carried out again.
TEST_F(AmpNotify, TwoChannelUnitAnswersEveryNotifyOnce)
{
	runTwoChannel();
	if (IsSkipped() || HasFatalFailure())
		return;
	for (const char* event : {"nonsense", "event-text", "check-sync", "check-sync", "mute", "unmute"}) {
		static unsigned cseq = 10;
		EXPECT_EQ(notify(event, cseq += 10), std::vector<int>{200}) << event;
	}
	EXPECT_EQ(notify("check-sync;reboot=true", 100), std::vector<int>{200});
	EXPECT_EQ(notify("check-sync;reboot=true", 100), std::vector<int>{200});
	EXPECT_TRUE(waitUntil([&] { return reboot_.calls().size() == 1; }, kBound));
	EXPECT_TRUE(waitUntil([&] { return update_.calls().size() == 1; }, kBound)) << out();
	EXPECT_TRUE(logged("OnRxMsgHandler: Unknown SIP_EVENT")) << out();
	EXPECT_TRUE(logged("Already processing check-sync message")) << out();
	EXPECT_EQ(reboot_.calls().size(), 1u);
	EXPECT_EQ(update_.calls().size(), 1u);
}

// The four-channel unit answers once the command has run: 400 to an event
// it does not know and to a second check-sync, 200 to a repeat.
TEST_F(AmpNotify, FourChannelUnitAnswersAfterTheCommand)
{
	gpio(45, "1");
	gpio(23, "1");
	run("KR-QD250", 4, "PORT_TYPE_1 = Paging-Audio Amp\n");
	if (IsSkipped())
		return;
	struct Case {
		const char* event;
		unsigned cseq;
		int code;
	};
	for (const Case& c : {Case{"nonsense", 10, 400}, Case{"event-text", 20, 400}, Case{"check-sync", 30, 200},
			      Case{"check-sync", 40, 400}, Case{"check-sync", 40, 200}, Case{"mute", 50, 200},
			      Case{"stream;1", 60, 200}, Case{"stream;1", 60, 200}})
		EXPECT_EQ(notify(c.event, c.cseq), std::vector<int>{c.code}) << c.event << " " << c.cseq;
	EXPECT_TRUE(waitUntil([&] { return inputPlay_.calls().size() == 1; }, kBound)) << out();
	EXPECT_TRUE(waitUntil([&] { return update_.calls().size() == 1; }, kBound)) << out();
	EXPECT_TRUE(logged("Starting OPUS stream from input 1")) << out();
	// The repeated start ran nothing more.
	EXPECT_EQ(notify("stop", 70), std::vector<int>{200});
	ASSERT_TRUE(waitUntil([&] { return inputPlay_.calls().size() == 2; }, kBound)) << out();
	EXPECT_EQ(inputPlay_.calls()[1], std::vector<std::string>{"stop"});
}

// A stream start hands the input player the command text as its one
// argument, whatever the body holds; a NOTIFY from another host than the
// server is refused and runs nothing.
TEST_F(AmpNotify, StreamStartGivesTheInputPlayerOneArgument)
{
	runTwoChannel();
	if (IsSkipped() || HasFatalFailure())
		return;
	const std::string body = "$(touch /tmp/owned); \"quoted\" 'single' `id` ;rm x";
	EXPECT_EQ(notify("stream;2;priority=3", 10, "127.0.0.2", "411", body), std::vector<int>{403});
	EXPECT_EQ(notify("stream-g722;2", 20, "127.0.0.1", "411", body), std::vector<int>{200});
	ASSERT_TRUE(waitUntil([&] { return !inputPlay_.calls().empty(); }, kBound)) << out();
	const auto calls = inputPlay_.calls();
	ASSERT_EQ(calls.size(), 1u);
	ASSERT_EQ(calls[0].size(), 1u);
	EXPECT_EQ(calls[0][0].rfind("stream-g722;2;", 0), 0u) << calls[0][0];
	EXPECT_NE(calls[0][0].find(body), std::string::npos) << calls[0][0];
	EXPECT_TRUE(logged("Starting G722 stream from input 2")) << out();
	EXPECT_TRUE(logged("NOTIFY from 127.0.0.2 refused")) << out();
	EXPECT_NE(access("/tmp/owned", F_OK), 0);
}

// Disabled audio: the outputs leave their line inputs for the network mix,
// and an Opus page is not played while a G.722 one is; enabled again, the
// outputs go back to their line inputs.
TEST_F(AmpNotify, DisabledAudioPlaysOnlyG722Pages)
{
	runTwoChannel(true);
	if (IsSkipped() || HasFatalFailure())
		return;
	EXPECT_EQ(notify("disable", 10), std::vector<int>{200});
	ASSERT_TRUE(waitUntil([&] { return outputsAt(1); }, kBound)) << out();
	EXPECT_TRUE(logged(" Disabling Audio (this device will only receive emergency all-call pages)"));

	// The zone's Opus twin: its packets are let pass unheard.
	ChildProcess opus({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
			   "sine=frequency=700:sample_rate=48000:samples_per_frame=960", "-t", "3", "-ac", "1", "-c:a",
			   "libopus", "-b:a", "64k", "-frame_duration", "20", "-f", "rtp",
			   "rtp://239.31.1.1:5312?ttl=0&localaddr=127.0.0.1"});
	EXPECT_EQ(opus.wait(kBound), 0);
	ChildProcess g722 = pagepeers::ffmpegPage("239.31.1.1", 5310, 1000, 3.0);
	EXPECT_TRUE(waitUntil([&] { return sink_.playing(1000); }, kBound)) << sink_.tone() << out();
	// One report, which goes out three times: the Opus page started none.
	ASSERT_TRUE(waitUntil([&] { return status_.count("\"PAGE\"", "\"IN_PROGRESS\"") >= 3; }, kBound)) << out();
	EXPECT_EQ(status_.count("\"PAGE\"", "\"IN_PROGRESS\""), 3u) << status_.all();
	EXPECT_EQ(g722.wait(kBound), 0);
	// The page's end leaves the outputs on the network.
	ASSERT_TRUE(waitUntil([&] { return status_.seen("\"PAGE\"", "\"TERMINATED\""); }, kBound)) << out();
	EXPECT_TRUE(waitUntil([&] { return outputsAt(1); }, kBound)) << out();

	EXPECT_EQ(notify("enable", 20), std::vector<int>{200});
	EXPECT_TRUE(waitUntil([&] { return outputsAt(0); }, kBound)) << out();
	EXPECT_TRUE(logged(" Enabling Audio"));
}

// /run/mute at start: the unit runs with its audio disabled.
TEST_F(AmpNotify, RunMuteAtStartDisablesAudio)
{
	root_.write("/run/mute", "");
	runTwoChannel();
	if (IsSkipped() || HasFatalFailure())
		return;
	EXPECT_TRUE(logged("Found /run/mute - audio is disabled")) << out();
	EXPECT_TRUE(waitUntil([&] { return outputsAt(1); }, kBound)) << out();
}

// A muted extension's output does not get the next page; unmuted, it does
// again. Muting every account's extension lets pages pass unheard; an
// extension no account has is ignored.
TEST_F(AmpNotify, MutedExtensionsOutputMissesThePage)
{
	runTwoChannel(true);
	if (IsSkipped() || HasFatalFailure())
		return;
	// Extension 412 is port 2's.
	EXPECT_EQ(notify("mute", 10, "127.0.0.1", "412"), std::vector<int>{200});
	EXPECT_EQ(notify("mute", 20, "127.0.0.1", "499"), std::vector<int>{200});
	ASSERT_TRUE(waitUntil([&] { return logged("Muting pages for extension 412 (port 2)"); }, kBound)) << out();
	EXPECT_TRUE(logged("Mute for extension 499: no account has it, ignored")) << out();

	// Each page taken shows the channels' streams once, and ends once.
	auto pageOnce = [&](size_t pages) {
		const size_t reports = status_.count("\"PAGE\"", "\"IN_PROGRESS\"");
		ChildProcess page = pagepeers::ffmpegPage("239.31.0.1", 5300, 1000, 2.0);
		EXPECT_TRUE(waitUntil([&] { return occurrences(out(), "Channel Streams:") == pages; }, kBound)) << out();
		// The start report follows the page's writes to its outputs.
		EXPECT_TRUE(waitUntil([&] { return status_.count("\"PAGE\"", "\"IN_PROGRESS\"") > reports; }, kBound))
			<< status_.all();
		zeltadsp::SimulatedDspImage chip;
		const bool second = routed(chip, 1, 2) && position(chip, kG1Switch[1]) == 1;
		EXPECT_EQ(position(chip, kG1Switch[0]), 1);
		EXPECT_EQ(page.wait(kBound), 0);
		EXPECT_TRUE(waitUntil([&] { return occurrences(out(), "MulticastFinished: channel") == pages; }, kBound))
			<< out();
		return second;
	};
	EXPECT_FALSE(pageOnce(1)) << out();

	EXPECT_EQ(notify("unmute", 30, "127.0.0.1", "412"), std::vector<int>{200});
	ASSERT_TRUE(waitUntil([&] { return logged("Unmuting pages for extension 412 (port 2)"); }, kBound)) << out();
	EXPECT_TRUE(pageOnce(2)) << out();

	// Every account muted: a page is not taken at all.
	EXPECT_EQ(notify("mute", 40, "127.0.0.1", "411"), std::vector<int>{200});
	EXPECT_EQ(notify("mute", 50, "127.0.0.1", "412"), std::vector<int>{200});
	ChildProcess unheard = pagepeers::ffmpegPage("239.31.0.1", 5300, 1000, 2.0);
	EXPECT_EQ(unheard.wait(kBound), 0);
	// The unheard page showed no streams: this one is the third. Port 2
	// is still muted.
	EXPECT_EQ(notify("unmute", 60, "127.0.0.1", "411"), std::vector<int>{200});
	EXPECT_FALSE(pageOnce(3)) << out();
}

}  // namespace
