/*
 * Keeps the hooks and globals shared between the program and the media code. Channel records map a
 * stream name to an output channel, and each arriving packet stamps the records that carry its
 * name. The decode watch and a failed sound device both end in the sound reset hook, posted to the
 * SIP loop.
 */
#include "media/KorvaneMedia.h"

#include "SipLoop.h"
#include "media/MediaStream.h"

#include <cstring>

MediaHook<int(MediaStream*)> mc_callback;
MediaHook<int(unsigned)> mcast_finished_callback;
MediaHook<void(MediaFrame*, size_t, const MediaFrame*)> talkback_callback;
MediaHook<void()> sound_reset_callback;

KorvaneStreamInfo g_current_stream{nullptr, 99};
KorvaneTimestamp g_last_multicast_ts;
unsigned g_last_multicast_elapsed_ms = 0;
KorvaneChannelInfo g_channel_info;

std::atomic<unsigned> g_check_for_decode{0};
std::atomic<unsigned> g_cycles_without_decode{0};
std::atomic<unsigned> g_talkback_bail{0};
std::atomic<int> g_incoming_intercom_call{0};
std::atomic<bool> g_snd_port_busy{false};
__attribute__((weak)) std::atomic<unsigned> g_num_underflows{0};

namespace {

// Equal pointers settle it without reading text; a single null never reaches strcmp.
bool sameName(const char* a, const char* b)
{
	return a == b || (a && b && strcmp(a, b) == 0);
}

// The hook may tear the sound path down, sound port included, so it never
// runs on the media thread.
void raiseSoundReset()
{
	SipLoop::get().post([] { sound_reset_callback(); });
}

}  // namespace

KorvaneChannelRecord* media_channel_record(unsigned channel)
{
	switch (channel) {
	case 1: return &g_channel_info.multicast.ch1;
	case 2: return &g_channel_info.multicast.ch2;
	case 3: return &g_channel_info.multicast.ch3;
	case 4: return &g_channel_info.multicast.ch4;
	default: return nullptr;
	}
}

void SetStreamPortName(unsigned channel, const char* name)
{
	KorvaneChannelRecord* rec = media_channel_record(channel);
	if (!rec)
		return;
	// A stream has to be live when its name is set; otherwise the record is cleared.
	MediaStream* s = media_find_stream_by_port_name(name);
	rec->stream_info.stream_port_name.store(s ? s->name() : nullptr);
}

void ClearStreamPortName(unsigned channel)
{
	KorvaneChannelRecord* rec = media_channel_record(channel);
	if (rec)
		rec->stream_info.stream_port_name.store(nullptr);
}

void media_stamp_packet(const char* portName)
{
	auto now = platform::clock().now();
	if (sameName(g_current_stream.stream_port_name.load(std::memory_order_relaxed), portName))
		g_last_multicast_ts.store(now);
	// The same stream may be on several channels, so the loop goes on after a match; all get the
	// same time. Channels 1 to 4 have a record, so rec is not null.
	for (unsigned c = 1; c <= 4; ++c) {
		KorvaneChannelRecord* rec = media_channel_record(c);
		if (sameName(rec->stream_info.stream_port_name.load(std::memory_order_relaxed), portName))
			rec->last_ts.store(now);
	}
}

void media_decode_watch(bool decoded)
{
	if (!g_check_for_decode.load(std::memory_order_relaxed))
		return;
	if (decoded) {
		g_check_for_decode.store(0);
		g_cycles_without_decode.store(0);
		return;
	}
	// fetch_add returns the old count: at 99 this call makes it 100 and the watch ends. It is
	// switched off before the reset is raised, so later silent periods raise no second one until
	// it is armed again.
	if (g_cycles_without_decode.fetch_add(1) + 1 >= kDecodeWatchCycles) {
		g_check_for_decode.store(0);
		g_cycles_without_decode.store(0);
		raiseSoundReset();
	}
}

void media_sound_failed()
{
	// Set before the reset is posted, so talkback is already held off when the hook runs.
	g_talkback_bail.store(1);
	raiseSoundReset();
}
