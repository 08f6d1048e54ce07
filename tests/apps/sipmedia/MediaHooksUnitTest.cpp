/*
 * Checks the process-wide hooks and globals that link the media code to the rest of the program:
 * calling an empty or set hook, the time stamps packets leave, and the watch for missing audio.
 * State lives in globals, so tests set what they rely on first and undo hooks afterwards. Time
 * comes from a fake clock.
 */
#include "SipLoop.h"
#include "media/KorvaneMedia.h"

#include <gtest/gtest.h>

namespace {

TEST(MediaHooks, EmptyHooksDoNothingAndSetHooksAreCalled)
{
	mc_callback = nullptr;
	EXPECT_FALSE(mc_callback);
	EXPECT_EQ(mc_callback(nullptr), 0);
	mcast_finished_callback = [](unsigned ch) { return int(ch) + 10; };
	EXPECT_EQ(mcast_finished_callback(3), 13);
	mcast_finished_callback = nullptr;
}

TEST(MediaHooks, PacketsStampTheCurrentStreamAndTheChannelRecords)
{
	platform::FakeClock clock;
	platform::ScopedClock scoped(clock);
	static const char name[] = "strm9";
	char copy[] = "strm9";
	g_current_stream = KorvaneStreamInfo(name, 5);
	// Channel 2 holds the same text at another address, so its stamp can move only if names are
	// compared as text.
	g_channel_info.multicast.ch2.stream_info.stream_port_name = copy;  // same text, other address
	clock.advance(std::chrono::seconds(3));
	auto t1 = clock.now();
	media_stamp_packet(name);
	EXPECT_EQ(g_last_multicast_ts.load(), t1);
	EXPECT_EQ(g_channel_info.multicast.ch2.last_ts.load(), t1);
	EXPECT_NE(g_channel_info.multicast.ch1.last_ts.load(), t1);

	clock.advance(std::chrono::seconds(1));
	media_stamp_packet("strm10");  // another stream: nothing moves
	EXPECT_EQ(g_last_multicast_ts.load(), t1);
	// With its name cleared, channel 2 keeps the old stamp while the current stream's still moves.
	ClearStreamPortName(2);
	media_stamp_packet(name);
	EXPECT_EQ(g_channel_info.multicast.ch2.last_ts.load(), t1);
	EXPECT_EQ(g_last_multicast_ts.load(), clock.now());
	// No live stream has this name: the record is cleared.
	g_channel_info.multicast.ch1.stream_info.stream_port_name = name;
	SetStreamPortName(1, "no such stream");
	EXPECT_EQ(g_channel_info.multicast.ch1.stream_info.stream_port_name.load(), nullptr);
	SetStreamPortName(9, "ignored");
	EXPECT_EQ(media_channel_record(9), nullptr);
	g_current_stream = KorvaneStreamInfo(nullptr, 99);
}

TEST(MediaHooks, DecodeWatchEndsOnAudioOrAsksForASoundReset)
{
	static std::atomic<int> resets{0};
	resets = 0;
	sound_reset_callback = [] { ++resets; };
	g_check_for_decode = 1;
	g_cycles_without_decode = 0;
	for (int i = 0; i < 5; ++i)
		media_decode_watch(false);
	EXPECT_EQ(g_cycles_without_decode.load(), 5u);
	media_decode_watch(true);
	EXPECT_EQ(g_check_for_decode.load(), 0u);
	EXPECT_EQ(g_cycles_without_decode.load(), 0u);
	media_decode_watch(false);  // watch off: not counted
	EXPECT_EQ(g_cycles_without_decode.load(), 0u);

	g_check_for_decode = 1;
	// Running ten cycles past the limit shows that the watch turns itself off once it has asked:
	// the count of resets stays at one.
	for (unsigned i = 0; i < kDecodeWatchCycles + 10; ++i)
		media_decode_watch(false);
	// The reset is posted to the SIP loop; what was posted before runs first.
	SipLoop::get().runSync([] {});
	EXPECT_EQ(resets.load(), 1);
	EXPECT_EQ(g_check_for_decode.load(), 0u);
	sound_reset_callback = nullptr;
}

}  // namespace
