// Receive sessions of a table read from SIP.config, fed by ffmpeg pages:
// the end-of-page check on the real timer heap, and the group pause and
// resume operations with two senders on two priorities.
#include "KorvaneCall.h"
#include "KorvaneMulticast.h"
#include "KorvaneShared.h"
#include "MulticastCheckTimer.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStream.h"
#include "media/MediaTransport.h"
#include "media/StreamSetup.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono;
using Clock = platform::Clock;

// Rows after sorting, with their priorities:
//  0 E-all-call 239.20.0.1:5100 (2)   4 Opus zone 239.20.1.1:5202 (7)
//  1 zone       239.20.1.1:5200 (4)   5 Opus zone 239.20.1.2:5212 (8)
//  2 zone       239.20.1.2:5210 (5)   6 AD primary   239.20.3.1:5400 (9)
//  3 all-call   239.20.2.1:5300 (6)   7 AD secondary 239.20.3.1:5402 (10)
const char* const kSipConfig =
	"MULTICAST_E_ALL_CALL = 239.20.0.1:5100[0]\n"
	"MULTICAST_LIST = 239.20.1.1:5200[-3],239.20.1.2:5210[-4]\n"
	"MULTICAST_ALL_CALL = 239.20.2.1:5300[-1]\n"
	"MULTICAST_AUDIO_DIST = 239.20.3.1:5400[-20]\n"
	"OPUS_VOLUME = -6\n";

struct Page {
	std::mutex m;
	std::string playing;
	bool finished = false;
	unsigned finishedChannel = 99;
	Clock::TimePoint finishedAt{}, lastPacket{};
};

Page& page()
{
	static Page p;
	return p;
}

void resetPage()
{
	std::lock_guard<std::mutex> l(page().m);
	page().playing.clear();
	page().finished = false;
	page().finishedChannel = 99;
	page().finishedAt = page().lastPacket = {};
}

// What a single-output personality does with a packet: a stream that
// outranks what plays takes over and the end-of-page check is armed.
int onPacket(MediaStream* stream)
{
	MediaPort* port = nullptr;
	// What it did is checked, not its status.
	(void)media_stream_get_port(stream, &port);
	const char* name = port->name();
	if (g_current_stream.stream_port_name.load() == name)
		return 0;
	KorvaneStreamInfo info;
	if (!GetStreamInfo(&info, name) || info.priority.load() >= g_current_stream.priority.load())
		return 0;
	g_current_stream = info;
	{
		std::lock_guard<std::mutex> l(page().m);
		page().playing = name;
	}
	if (!sm_timer_entry_running(g_timer_entry)) {
		sm_timer_entry_init(g_timer_entry, 0, &g_mc_context, &KrvUtils::MulticastCheckTimer);
		KorvaneTimeVal delay{1, 0};
		// What it did is checked, not its status.
		(void)ScheduleKorvaneTimer(g_timer_entry, &delay);
	}
	return 0;
}

int onFinished(unsigned channel)
{
	auto last = g_last_multicast_ts.load();
	g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
	std::lock_guard<std::mutex> l(page().m);
	page().finished = true;
	page().finishedChannel = channel;
	page().finishedAt = platform::clock().now();
	page().lastPacket = last;
	return 0;
}

testsupport::ChildProcess ffmpeg(bool opus, int freq, const std::string& group, int port, double seconds)
{
	int rate = opus ? 48000 : 16000;
	std::string src = "sine=frequency=" + std::to_string(freq) + ":sample_rate=" + std::to_string(rate) +
			  ":samples_per_frame=" + std::to_string(rate / 50);
	std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi",
					 "-i", src, "-t", std::to_string(seconds), "-ac", "1", "-c:a",
					 opus ? "libopus" : "g722"};
	if (opus)
		argv.insert(argv.end(), {"-b:a", "64k", "-frame_duration", "20"});
	argv.insert(argv.end(),
		    {"-f", "rtp", "rtp://" + group + ":" + std::to_string(port) + "?ttl=0&localaddr=127.0.0.1"});
	return testsupport::ChildProcess(argv);
}

class MulticastSessions : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (access("/usr/bin/ffmpeg", X_OK) != 0)
			GTEST_SKIP() << "ffmpeg is not installed";
		g_device_type = "kr-voip";
		root_.write("/etc/korvane/SIP.config", kSipConfig);
		if (!g_timer) {
			ASSERT_EQ(sm_timer_heap_create(4, &g_timer), SM_SUCCESS);
		}
		resetPage();
		g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
		g_enable_secondary_ad_stream = false;
		mc_callback = &onPacket;
		mcast_finished_callback = &onFinished;

		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		g_krv_mc_cfg.clear();
		bool failed = GetMulticastConfiguration(g_krv_mc_cfg);
		SortMulticastPriorities(false);
		sm_status_t status = SM_SUCCESS;
		for (unsigned i = 0; i < g_krv_mc_cfg.size() && status == SM_SUCCESS; ++i) {
			const s_multicast_channel_cfg& row = g_krv_mc_cfg[i];
			status = MulticastSessionStart(row.codec, row.ip_addr, uint16_t(std::stoi(row.port)),
						       SM_MEDIA_DIR_DECODING, i);
			if (row.st == AUDIO_DIST_SECONDARY) {
				MulticastSessionPause(row.stream_config.stream);
				g_secondary_ad_stream = row.stream_config.stream;
			}
		}
		testing::internal::GetCapturedStderr();
		std::string out = testing::internal::GetCapturedStdout();
		ASSERT_FALSE(failed);
		ASSERT_EQ(status, SM_SUCCESS) << out;
		ASSERT_EQ(g_krv_mc_cfg.size(), 8u);
		ASSERT_EQ(g_max_index.load(), 7);
		ASSERT_TRUE(g_stream_running);
	}

	void TearDown() override
	{
		mc_callback = nullptr;
		mcast_finished_callback = nullptr;
		if (g_timer && g_timer_entry)
			sm_timer_heap_cancel(g_timer, g_timer_entry);
		testing::internal::CaptureStdout();
		MulticastEndAllSessions();
		testing::internal::GetCapturedStdout();
		g_krv_mc_cfg.clear();
		g_max_index = 0;
		g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
	}

	static MediaStream* stream(unsigned index) { return g_krv_mc_cfg[index].stream_config.stream; }
	static uint64_t received(unsigned index) { return stream(index)->stats().received; }
	static bool paused(unsigned index)
	{
		return stream(index)->decodingPaused() && !media_stream_get_transport(stream(index))->joined();
	}

	// Runs the timer heap as the personality's run loop does until the
	// page is reported finished; seconds from its last packet.
	static double runUntilPageEnds(seconds limit)
	{
		auto deadline = steady_clock::now() + testsupport::eventBound(limit);
		while (steady_clock::now() < deadline) {
			sm_timer_heap_poll(g_timer);
			{
				std::lock_guard<std::mutex> l(page().m);
				if (page().finished)
					return duration<double>(page().finishedAt - page().lastPacket).count();
			}
			std::this_thread::sleep_for(milliseconds(5));
		}
		return -1;
	}

	testsupport::TempRoot root_;
};

TEST_F(MulticastSessions, PagesEndAfterTheirLastPacketByCodec)
{
	struct Case {
		bool opus;
		const char* group;
		int port;
		unsigned index;
		double from, to;
	} cases[] = {
		{false, "239.20.1.2", 5210, 2, 1.6, 2.6},
		{true, "239.20.1.1", 5202, 4, 2.0, 3.0},
	};
	for (const Case& c : cases) {
		resetPage();
		auto sender = ffmpeg(c.opus, 800, c.group, c.port, 1.5);
		double after = runUntilPageEnds(seconds(20));
		ASSERT_EQ(sender.wait(seconds(10)), 0) << sender.err();
		std::lock_guard<std::mutex> l(page().m);
		EXPECT_EQ(page().playing, stream(c.index)->name()) << c.group;
		EXPECT_EQ(page().finishedChannel, 0u);
		// Never before the codec's timeout. The end comes at the first
		// check past it (pinned on a fake clock in MulticastCheck); here
		// this thread's polls may run late on a loaded machine, so the
		// bound above only says the page did end after its timeout.
		EXPECT_GT(after, c.from) << c.group;
		EXPECT_LE(after, c.to + 2.0) << c.group;
	}
}

TEST_F(MulticastSessions, GroupsPauseAndResumeByPriorityAndCodec)
{
	// A zone page (priority 4) and an all-call (priority 6) at once.
	auto zone = ffmpeg(false, 500, "239.20.1.1", 5200, 20);
	auto allCall = ffmpeg(false, 900, "239.20.2.1", 5300, 20);
	auto both = [&] { return received(1) > 10 && received(3) > 10; };
	ASSERT_TRUE(testsupport::waitUntil(both, seconds(10))) << zone.err() << allCall.err();

	// While the zone pages, everything less urgent is silenced.
	testing::internal::CaptureStdout();
	DisableLowerPriorityMulticasts(5);
	for (unsigned i = 0; i < 8; ++i)
		EXPECT_EQ(paused(i), i >= 2) << i;
	uint64_t allCallBefore = received(3);
	uint64_t zoneBefore = received(1);
	// The zone goes on for half a second of packets; the all-call's
	// stream hears none of its own meanwhile.
	ASSERT_TRUE(testsupport::waitUntil([&] { return received(1) > zoneBefore + 25; }, seconds(10)));
	EXPECT_EQ(received(3), allCallBefore);

	// Enabling with the same priority undoes it; the secondary audio
	// distribution stays off while station-based distribution is.
	EnableHigherPriorityMulticasts(5);
	for (unsigned i = 0; i < 8; ++i)
		EXPECT_EQ(paused(i), i == 7) << i;
	EXPECT_TRUE(testsupport::waitUntil([&] { return received(3) > allCallBefore + 10; }, seconds(10)));

	// One row alone.
	DisableMulticastPriority(4);
	for (unsigned i = 0; i < 8; ++i)
		EXPECT_EQ(paused(i), i == 1 || i == 7) << i;
	zoneBefore = received(1);
	allCallBefore = received(3);
	ASSERT_TRUE(testsupport::waitUntil([&] { return received(3) > allCallBefore + 25; }, seconds(10)));
	EXPECT_EQ(received(1), zoneBefore);
	DisableMulticastPriority(20);  // no such row: nothing changes
	for (unsigned i = 0; i < 8; ++i)
		EXPECT_EQ(paused(i), i == 1 || i == 7) << i;

	// By codec.
	DisableOpusMulticasts();
	for (unsigned i = 0; i < 8; ++i)
		EXPECT_EQ(paused(i), i == 1 || i >= 4) << i;
	EnableG722Multicasts();
	for (unsigned i = 0; i < 8; ++i)
		EXPECT_EQ(paused(i), i >= 4) << i;
	EnableOpusMulticasts();
	for (unsigned i = 0; i < 8; ++i)
		EXPECT_EQ(paused(i), i == 7) << i;
	EXPECT_TRUE(testsupport::waitUntil([&] { return received(1) > zoneBefore + 10; }, seconds(10)));

	// Station-based audio distribution switches the secondary row only.
	StationBasedADMulticastChannel(true);
	for (unsigned i = 0; i < 8; ++i)
		EXPECT_FALSE(paused(i)) << i;
	EnableHigherPriorityMulticasts(0);  // does nothing
	DisableLowerPriorityMulticasts(99);  // 99 maps to row 0: every row
	for (unsigned i = 0; i < 8; ++i)
		EXPECT_TRUE(paused(i)) << i;
	EnableHigherPriorityMulticasts(99);
	for (unsigned i = 0; i < 8; ++i)
		EXPECT_FALSE(paused(i)) << i;
	StationBasedADMulticastChannel(false);
	EXPECT_TRUE(paused(7));
	testing::internal::GetCapturedStdout();
	zone.stop();
	allCall.stop();
}

TEST_F(MulticastSessions, IntercomCallReleasesOnlyThePagesItOutranks)
{
	struct Case {
		const char* device;
		unsigned playing;  // row index
		bool named;        // a stream plays at all
		bool released;
	} cases[] = {
		{"kr-voip", 1, true, true},    // zone page, priority 4
		{"kr-voip", 5, true, true},    // Opus zone, priority 8
		{"kr-voip", 0, true, false},   // emergency all-call, priority 2
		{"kr-voip", 1, false, false},  // nothing plays
		{"kr-mix", 1, true, false},
	};
	testing::internal::CaptureStdout();
	for (const Case& c : cases) {
		EnableHigherPriorityMulticasts(99);
		g_device_type = c.device;
		g_current_stream =
			KorvaneStreamInfo(c.named ? stream(c.playing)->name() : nullptr, GetPriorityFromIndex(c.playing));
		ShutdownIncomingStreams();
		// Priority 3 maps to row 1: everything but the emergency all-call.
		for (unsigned i = 0; i < 7; ++i)
			EXPECT_EQ(paused(i), c.released && i >= 1) << c.device << " playing " << c.playing << " row " << i;
	}
	testing::internal::GetCapturedStdout();
	g_device_type = "kr-voip";
}

// Resuming the rows below what holds the output off leaves those rows
// paused: under a call (3) only the emergency all-call's row, under a page
// the rows up to its own.
TEST_F(MulticastSessions, ResumingBelowWhatIsHeldOffLeavesItPaused)
{
	struct Case {
		unsigned from;
		unsigned heldOff;
		unsigned resumedRows;  // rows 0 to resumedRows - 1 come back
	} cases[] = {
		{2, 3, 1},  // a call
		{2, 5, 2},  // the zone page of row 1 (priority 4)
		{2, 2, 0},  // an emergency call
		{3, 3, 0},  // an enable of audio under a call
		{4, 7, 4},
	};
	testing::internal::CaptureStdout();
	for (const Case& c : cases) {
		DisableLowerPriorityMulticasts(1);
		EnableMulticastsBelow(c.from, c.heldOff);
		for (unsigned i = 0; i < 8; ++i)
			EXPECT_EQ(paused(i), i >= c.resumedRows || i < unsigned(GetIndexFromPriority(int(c.from))))
				<< "from " << c.from << " held off from " << c.heldOff << " row " << i;
	}
	testing::internal::GetCapturedStdout();
	EnableHigherPriorityMulticasts(1);
}

TEST_F(MulticastSessions, EndingAllTwiceEndsNothingTheSecondTime)
{
	testing::internal::CaptureStdout();
	MulticastEndAllSessions();
	std::string first = testing::internal::GetCapturedStdout();
	EXPECT_FALSE(g_stream_running);
	for (const auto& row : g_krv_mc_cfg)
		EXPECT_EQ(row.stream_config.stream, nullptr);
	EXPECT_EQ(g_secondary_ad_stream.load(), nullptr);
	size_t destroyed = 0;
	for (size_t p = first.find(" --Destroying PJMEDIA Stream"); p != std::string::npos;
	     p = first.find(" --Destroying PJMEDIA Stream", p + 1))
		++destroyed;
	EXPECT_EQ(destroyed, 8u);

	testing::internal::CaptureStdout();
	MulticastEndAllSessions();
	std::string second = testing::internal::GetCapturedStdout();
	size_t none = 0;
	for (size_t p = second.find("There is no multicast transport currently running"); p != std::string::npos;
	     p = second.find("There is no multicast transport currently running", p + 1))
		++none;
	EXPECT_EQ(none, 8u);
	// The group operations find nothing to act on.
	DisableOpusMulticasts();
	EnableOpusMulticasts();
}

}  // namespace
