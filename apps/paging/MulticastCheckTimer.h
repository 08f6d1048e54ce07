#pragma once
// The end-of-page check: a 1 s timer on g_timer, polled by the run loop,
// that ends a page once its channel has had no packet for 1.6 s (2 s on
// an Opus channel) and tells the personality through
// mcast_finished_callback.
//
// Single-output personalities arm g_timer_entry with g_mc_context and
// the check when a page starts (g_timer_entry points at an entry of this
// module from start-up on); multi-output ones arm the entry of the
// context AllocateMcTimerCtx gave them for the channel.
#include <cstdint>

#include "KorvaneShared.h"
#include "SipTimer.h"

// The timer entry and the packet time stamp are records of the SIP and
// media layer; the context only points at them.
struct KorvaneTimestamp;

struct MulticastCheckTimerCtx {
	KorvaneTimerEntry* timer_entry = nullptr;
	KorvaneTimestamp* last_ts = nullptr;
	unsigned* last_elapsed_ms = nullptr;
	unsigned (*priority_cb)() = nullptr;
	uint8_t channel = 0;
};

// Timer entry g_timer_entry, time stamp g_last_multicast_ts, elapsed slot
// g_last_multicast_elapsed_ms, priority of g_current_stream, channel 0.
extern MulticastCheckTimerCtx g_mc_context;

namespace KrvUtils {

// A context for output channel 1 to 4, bound to that channel's record in
// g_channel_info (its end_timer is created when it has none, with this
// context and the check as user data and callback). Other channels are
// refused: null. The context lives for the process.
MulticastCheckTimerCtx* AllocateMcTimerCtx(int channel, unsigned (*priority_cb)());

// The timer callback; the entry's user data is its context.
void MulticastCheckTimer(KorvaneTimerHeap* heap, KorvaneTimerEntry* entry);

// Points g_timer_entry at the check with g_mc_context, as single-output
// personalities arm it; false when the entries do not exist.
bool InitSingleOutputCheckTimer();

// Arms g_timer_entry for 1 s unless it is armed already, as a page start
// on the media thread does while the run loop's poll may be re-arming it.
// With no heap to arm it on, logs `failText` under `sender`, ends the
// process with status 1 and returns false. No entry: nothing to arm, true.
bool ArmSingleOutputCheck(const char* sender, const char* failText);

// The way out: every page an end check watches ends now, as if its packets
// had stopped (the personality's page end, its TERMINATED report). The
// channel contexts when the unit has any, else the single output's. Run
// loop.
void FinishWatchedPages();

}  // namespace KrvUtils
