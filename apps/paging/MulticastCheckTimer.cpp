/*
 * Ends a page once its packets stop. A timer entry carries a context pointing at the last packet
 * time. Each check re-arms the entry, measures the silence and, past the codec's limit, cancels
 * the entry and calls mcast_finished_callback. Output channels get their context from
 * AllocateMcTimerCtx, a single output uses g_mc_context, and InitSingleOutputCheckTimer has to run
 * before FinishWatchedPages will consider the latter.
 */
#include "MulticastCheckTimer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "KorvaneExit.h"
#include "KorvaneLogger.h"
#include "SipLog.h"
#include "media/KorvaneMedia.h"
#include "media/MulticastTable.h"
#include "platform/Clock.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"paging"};
}  // namespace

namespace {

// Checks run about a second apart, so a page ends at the first one past its limit. If the last
// packet came right at one check, the next reads 1000 ms and the one after 2000 ms, which ends a
// G722 page; exactly 2000 would not yet end an Opus page.
constexpr unsigned kG722TimeoutMs = 1600;
constexpr unsigned kOpusTimeoutMs = 2000;

unsigned currentStreamPriority()
{
	return g_current_stream.priority.load();
}

KorvaneTimerEntry singleOutputEntry{};
// The single output's check was set up (a one-output personality).
std::atomic<bool> singleOutputInUse{false};

// Does the last step of the check without measuring silence. Without a priority_cb the priority
// counts as lowest, so nothing is reported.
void finishWatched(MulticastCheckTimerCtx& ctx)
{
	const unsigned priority = ctx.priority_cb ? ctx.priority_cb() : unsigned(LOWEST_PRIORITY);
	if (priority == unsigned(LOWEST_PRIORITY))
		return;
	if (g_timer && ctx.timer_entry)
		sm_timer_heap_cancel(g_timer, ctx.timer_entry);
	mcast_finished_callback(ctx.channel);
}

// Binds g_timer_entry to an entry that lives as long as the process, so
// that personalities can arm it without allocating one.
MulticastCheckTimerCtx makeSingleOutputContext()
{
	sm_timer_entry_init(&singleOutputEntry, 0, &g_mc_context, &KrvUtils::MulticastCheckTimer);
	g_timer_entry = &singleOutputEntry;
	MulticastCheckTimerCtx ctx;
	ctx.timer_entry = &singleOutputEntry;
	ctx.last_ts = &g_last_multicast_ts;
	ctx.last_elapsed_ms = &g_last_multicast_elapsed_ms;
	ctx.priority_cb = &currentStreamPriority;
	ctx.channel = 0;
	return ctx;
}

// A priority that maps to no row of g_krv_mc_cfg gets the shorter limit.
unsigned timeoutFor(unsigned priority)
{
	int index = GetIndexFromPriority(int(priority));
	if (index >= 0 && size_t(index) < g_krv_mc_cfg.size() && g_krv_mc_cfg[size_t(index)].codec == "opus/48000")
		return kOpusTimeoutMs;
	return kG722TimeoutMs;
}

}  // namespace

// Has to stay below singleOutputEntry: dynamic initialisation within a file runs in order of
// definition, and this one fills that entry in.
MulticastCheckTimerCtx g_mc_context = makeSingleOutputContext();

namespace KrvUtils {

MulticastCheckTimerCtx* AllocateMcTimerCtx(int channel, unsigned (*priority_cb)())
{
	KorvaneChannelRecord* rec = channel >= 1 && channel <= 4 ? media_channel_record(unsigned(channel)) : nullptr;
	if (!rec) {
		kLog.eprintf("AllocateMcTimerCtx SHOULD NEVER BE HERE\n");
		return nullptr;
	}
	auto* ctx = new MulticastCheckTimerCtx;
	ctx->channel = uint8_t(channel);
	ctx->priority_cb = priority_cb;
	ctx->last_ts = &rec->last_ts;
	ctx->last_elapsed_ms = &rec->last_elapsed_ms;
	// An entry the record already has is reused and bound to the new context.
	if (!rec->end_timer)
		rec->end_timer = new KorvaneTimerEntry{};
	sm_timer_entry_init(rec->end_timer, channel, ctx, &MulticastCheckTimer);
	ctx->timer_entry = rec->end_timer;
	return ctx;
}

void MulticastCheckTimer(KorvaneTimerHeap* heap, KorvaneTimerEntry* entry)
{
	auto* ctx = entry ? static_cast<MulticastCheckTimerCtx*>(entry->user_data) : nullptr;
	if (!ctx || !ctx->timer_entry || !ctx->last_ts || !ctx->last_elapsed_ms)
		return;
	unsigned priority = ctx->priority_cb ? ctx->priority_cb() : unsigned(LOWEST_PRIORITY);
	// Returning before the re-arm lets the timer run out once no page is active.
	if (priority == unsigned(LOWEST_PRIORITY))
		return;
	unsigned timeout = timeoutFor(priority);

	// A page start may have armed the entry again since the poll took it.
	KorvaneTimeVal delay{1, 0};
	if (ScheduleKorvaneTimerIfIdle(ctx->timer_entry, &delay) != SM_SUCCESS)
		kLog.printf("Failed to create timer\n");

	// A packet stamped while this runs can make the difference negative. Clamping to 0 keeps it
	// from becoming a huge unsigned value that would end a live page.
	auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(platform::clock().now() -
									  ctx->last_ts->load());
	*ctx->last_elapsed_ms = unsigned(std::max<long long>(0, elapsed.count()));
	if (*ctx->last_elapsed_ms <= timeout)
		return;
	LoggerManager::getInstance()->log(KorvaneLogCategory::MULTICAST, "Elapsed time greater than " +
										  std::to_string(timeout) +
										  " ms.....finishing multicast");
	*ctx->last_elapsed_ms = 0;
	// Takes back the re-arm made above, so the ended page is not checked again.
	sm_timer_heap_cancel(heap ? heap : g_timer, ctx->timer_entry);
	mcast_finished_callback(ctx->channel);
}

}  // namespace KrvUtils

bool KrvUtils::InitSingleOutputCheckTimer()
{
	if (!g_timer_entry || !g_mc_context.timer_entry)
		return false;
	sm_timer_entry_init(g_timer_entry, 0, &g_mc_context, &KrvUtils::MulticastCheckTimer);
	singleOutputInUse = true;
	return true;
}

void KrvUtils::FinishWatchedPages()
{
	bool channels = false;
	for (unsigned c = 1; c <= 4; ++c) {
		KorvaneChannelRecord* rec = media_channel_record(c);
		auto* ctx = rec && rec->end_timer ? static_cast<MulticastCheckTimerCtx*>(rec->end_timer->user_data)
						  : nullptr;
		if (!ctx)
			continue;
		channels = true;
		finishWatched(*ctx);
	}
	if (!channels && singleOutputInUse)
		finishWatched(g_mc_context);
}

bool KrvUtils::ArmSingleOutputCheck(const char* sender, const char* failText)
{
	if (!g_timer_entry)
		return true;
	KorvaneTimeVal delay{1, 0};
	if (ScheduleKorvaneTimerIfIdle(g_timer_entry, &delay) == SM_SUCCESS)
		return true;
	sm_perror(sender, failText, SM_EINVAL);
	KorvaneExit(1);
	return false;
}
