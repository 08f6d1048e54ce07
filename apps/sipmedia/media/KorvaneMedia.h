#pragma once
// What the program expects of the media half besides streams and ports:
// the hooks it sets, the globals it reads and writes, and the record of
// which stream plays on which output channel.
//
// When things happen (all on the media thread unless said otherwise):
//
// mc_callback(stream)
//   Called on the media thread for every valid RTP packet of a
//   multicast stream whose decoding is not paused, right after the packet
//   went into the jitter buffer (a sound port the hook sets up asks for
//   its first frame a frame period later at the earliest). Malformed
//   packets, packets of a payload type the stream does not carry, late or
//   repeated packets and packets of a second sender that has not taken
//   over the stream never reach the hook.
//
// g_last_multicast_ts
//   Follows the stream named by g_current_stream.stream_port_name: after
//   mc_callback returns, a packet of that stream stamps it with the
//   platform clock's now(). Likewise g_channel_info.multicast.chN.last_ts
//   follows the stream named in chN.stream_info (SetStreamPortName). Both
//   names are compared as pointers first, then as text.
//
// talkback_callback(played, samples, captured)
//   Called on the media thread once per frame period, for sound
//   ports that both capture and play (the call sound device), after the
//   frame to play has been fetched and before it is written: `played` is
//   that frame (type None when nothing decoded), `samples` its sample
//   count, `captured` the frame just recorded. Skipped while
//   g_talkback_bail is non-zero. The hook may route the bridge but must
//   not disconnect or destroy the sound port that calls it.
//
// g_num_underflows, sound_reset_callback, g_talkback_bail
//   An underrun of the playback device (ALSA reports an xrun: the device
//   ran dry before the next frame was written) counts one underflow and is
//   recovered in place. A device error that ALSA cannot recover (device
//   gone, failed stream) stops that sound port's I/O, sets
//   g_talkback_bail to 1 and raises sound_reset_callback once, on the SIP
//   loop thread (never on the media thread, as the hook may
//   destroy the port); the personality then rebuilds its sound path. The
//   program clears g_talkback_bail at start and when the sound device
//   closes. A device that runs ahead of our clock and has no room for a
//   frame drops it; that is not an underflow.
//
// g_check_for_decode, g_cycles_without_decode
//   The decode watch of a confirmed call. While g_check_for_decode is
//   non-zero, every frame period in which a call stream's port is asked
//   for audio and has nothing decoded adds one to g_cycles_without_decode;
//   a decoded frame ends the watch (both back to 0). After
//   kDecodeWatchCycles frames (2 s) without audio the watch ends too and
//   raises sound_reset_callback (on the SIP loop thread).
//
// mcast_finished_callback(channel)
//   Never called by the media half; the end-of-page check calls it.
//
// g_incoming_intercom_call
//   Defined here, written by the call code and the personalities; the
//   media half only keeps it.
#include "SipTimer.h"
#include "media/MediaPort.h"
#include "platform/Clock.h"

#include <atomic>
#include <cstddef>

class MediaStream;

constexpr unsigned kDecodeWatchCycles = 100;

// Name and priority of a stream. Both fields are atomics because media
// threads read what the run loop and SIP callbacks write.
struct KorvaneStreamInfo {
	std::atomic<const char*> stream_port_name{nullptr};
	std::atomic<unsigned> priority{0};

	KorvaneStreamInfo() = default;
	KorvaneStreamInfo(const char* name, unsigned prio) : stream_port_name(name), priority(prio) {}
	KorvaneStreamInfo(const KorvaneStreamInfo& o)
		: stream_port_name(o.stream_port_name.load()), priority(o.priority.load())
	{
	}
	KorvaneStreamInfo& operator=(const KorvaneStreamInfo& o)
	{
		stream_port_name.store(o.stream_port_name.load());
		priority.store(o.priority.load());
		return *this;
	}
};

// Time of a packet on the platform clock; written by the media thread.
struct KorvaneTimestamp {
	std::atomic<platform::Clock::TimePoint> at{};

	platform::Clock::TimePoint load() const { return at.load(std::memory_order_relaxed); }
	void store(platform::Clock::TimePoint t) { at.store(t, std::memory_order_relaxed); }
};

// A hook pointer the program sets; calling an empty hook does nothing.
template <class Sig>
class MediaHook;

template <class R, class... A>
class MediaHook<R(A...)> {
public:
	using Fn = R (*)(A...);
	MediaHook& operator=(Fn f)
	{
		fn_.store(f);
		return *this;
	}
	R operator()(A... a) const
	{
		Fn f = fn_.load();
		if (f)
			return f(a...);
		return R();
	}
	explicit operator bool() const { return fn_.load() != nullptr; }
	Fn get() const { return fn_.load(); }

private:
	std::atomic<Fn> fn_{nullptr};
};

extern MediaHook<int(MediaStream*)> mc_callback;
extern MediaHook<int(unsigned)> mcast_finished_callback;
extern MediaHook<void(MediaFrame*, size_t, const MediaFrame*)> talkback_callback;
extern MediaHook<void()> sound_reset_callback;

// What plays now; priority 99 = nothing.
extern KorvaneStreamInfo g_current_stream;
extern KorvaneTimestamp g_last_multicast_ts;
// Written and read by the end-of-page check only (main thread).
extern unsigned g_last_multicast_elapsed_ms;

struct KorvaneChannelRecord {
	KorvaneTimestamp last_ts;
	unsigned last_elapsed_ms = 0;
	KorvaneTimerEntry* end_timer = nullptr;
	KorvaneStreamInfo stream_info;
};

struct KorvaneChannelInfo {
	struct {
		KorvaneChannelRecord ch1, ch2, ch3, ch4;
	} multicast;
	std::atomic<int> standby_priority{99};
	struct {
		KorvaneStreamInfo stream_info;
	} intercom;
};
extern KorvaneChannelInfo g_channel_info;

extern std::atomic<unsigned> g_check_for_decode;
extern std::atomic<unsigned> g_cycles_without_decode;
extern std::atomic<unsigned> g_talkback_bail;
extern std::atomic<int> g_incoming_intercom_call;
// Raised while SoundPortDestroy runs, so a second destroy returns at
// once; the program clears it when it starts over.
extern std::atomic<bool> g_snd_port_busy;
// The program's counter of sound underflows. The media half defines it
// weakly, so a definition of the program takes its place.
extern std::atomic<unsigned> g_num_underflows;

// Records which stream plays on output channel 1 to 4 (others are
// ignored). The name is resolved to the live stream of that port name and
// its own name is kept, so the caller's text need not outlive the call;
// a name of no live stream clears the record.
void SetStreamPortName(unsigned channel, const char* name);
void ClearStreamPortName(unsigned channel);

// The record of a channel 1 to 4, or null.
KorvaneChannelRecord* media_channel_record(unsigned channel);

// Used by streams: a packet of `portName` arrived (after mc_callback).
void media_stamp_packet(const char* portName);
// Used by streams: one frame period of the decode watch.
void media_decode_watch(bool decoded);
// Used by sound ports: the device failed for good.
void media_sound_failed();
