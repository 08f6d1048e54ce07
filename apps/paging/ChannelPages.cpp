/*
 * Connects a page's priority or stream to the channel table, and from there to its codec, ports
 * and volume, and runs the per-channel page-end timers. Timer contexts have to be allocated by the
 * setup before arming has any effect, since arming quietly skips a channel without an entry. Table
 * lookups by priority go through one bounds-checked function, whose null result the callers turn
 * into their own default.
 */
#include "ChannelPages.h"

#include <cstdlib>

#include <string>

#include "ChannelRecords.h"
#include "KorvaneExit.h"
#include "PageStream.h"
#include "StatusReport.h"
#include "KorvaneMulticast.h"
#include "KorvaneShared.h"
#include "MulticastSessions.h"
#include "KorvaneLogger.h"
#include "MulticastCheckTimer.h"
#include "SipLog.h"
#include "SipTimer.h"
#include "media/KorvaneMedia.h"
#include "media/MulticastTable.h"
#include "media/StreamSetup.h"

#include <mutex>
#include "platform/Clock.h"

namespace channelpages {

const s_multicast_channel_cfg* RowOf(unsigned priority)
{
	const int i = GetIndexFromPriority(static_cast<int>(priority));
	// The index comes from outside this table, so both a negative one and one past the end mean no
	// row.
	if (i < 0 || static_cast<size_t>(i) >= g_krv_mc_cfg.size())
		return nullptr;
	return &g_krv_mc_cfg[static_cast<size_t>(i)];
}

CodecType CodecOf(const s_multicast_channel_cfg* row)
{
	if (!row)
		return CODEC_G722;
	if (IsOpusChannel(*row))
		return CODEC_OPUS;
	// Any codec text other than these two, once Opus is ruled out, falls back to G.722.
	return row->codec == "pcmu/8000" || row->codec == "pcma/8000" ? CODEC_G711 : CODEC_G722;
}

std::vector<unsigned> RowPorts(const MediaStream* stream)
{
	// The run loop gives rows their streams while pages already play.
	std::lock_guard<std::mutex> lock(g_mc_stream_mutex);
	// Rows are matched by stream identity, and the list is copied out before the lock is released.
	for (const auto& row : g_krv_mc_cfg)
		if (row.stream_config.stream == stream)
			return row.port_list;
	return {};
}

std::vector<unsigned> PagePorts(const MediaStream* stream, const KorvaneStreamInfo& info, const char** line)
{
	// Cleared up front, so a caller that gets null back knows the page was no audio distribution
	// and has no line to log.
	if (line)
		*line = nullptr;
	if (!IsAudioDistribution(info))
		return RowPorts(stream);
	const bool secondary = stream == g_secondary_ad_stream.load();
	const char* text =
		secondary ? "Secondary (Station-based) Audio Distribution" : "Primary Audio Distribution";
	if (line)
		*line = text;
	else
		LoggerManager::getInstance()->log(KorvaneLogCategory::MULTICAST, text);
	if (secondary) {
		// The station-based list has a mutex of its own; the returned copy is made while it is
		// held.
		std::lock_guard<std::mutex> lock(g_secondary_ad_port_mutex);
		return g_secondary_ad_port_list;
	}
	return g_krv_sip_cfg.audio_dist_port_list;
}

bool SetupChannelPageTimers(unsigned channels, const PriorityReader* readers, const char* operation)
{
	for (unsigned k = 1; k <= channels; ++k)
		if (!KrvUtils::AllocateMcTimerCtx(static_cast<int>(k), readers[k - 1])) {
			LoggerManager::getInstance()->log(KorvaneLogLevel::ERROR,
							  std::string(operation) + ": Failed to allocate pool for CH" +
								  std::to_string(k) + " multicast timer");
			// The exit call may come back, so the return below keeps the loop from going on to
			// further channels.
			KorvaneExit(1);
			return false;
		}
	return true;
}

void StartChannelPageTimer(unsigned channel, const char* sender)
{
	KorvaneChannelRecord* rec = media_channel_record(channel);
	if (!rec || !rec->end_timer)
		return;
	// Stamped before the timer is armed, so the check never starts from an old packet time. It is
	// refreshed also when the entry is already armed.
	rec->last_ts.store(platform::clock().now());
	KorvaneTimeVal delay{1, 0};
	// A missing heap is turned into an error status, so it takes the same fatal path as a failed
	// schedule.
	const sm_status_t status = g_timer ? sm_timer_heap_schedule_if_idle(g_timer, rec->end_timer, &delay) : SM_EINVAL;
	if (status != SM_SUCCESS) {
		const std::string text = "Error: pj_timer_heap_schedule failed (ch" + std::to_string(channel) + ")";
		sm_perror(sender, text.c_str(), status);
		KorvaneExit(1);
	}
}

std::optional<int> PlayingVolume(unsigned priority, const std::string& intercomVolume)
{
	// Idle is ruled out first, so the idle number is never looked up as a table priority.
	if (priority == static_cast<unsigned>(LOWEST_PRIORITY))
		return std::nullopt;
	// These two priorities take the port's own volume and skip the table; text that does not start
	// with a number gives 0.
	if (priority == 1 || priority == 3)
		return std::atoi(intercomVolume.c_str());
	const s_multicast_channel_cfg* row = RowOf(priority);
	if (!row)
		return std::nullopt;
	return row->volume;
}

void ResumePausedPages(bool lineInputActive, unsigned priority)
{
	if (lineInputActive)
		EnableG722Multicasts();
	else
		EnableHigherPriorityMulticasts(priority);
}

void ShowChannelStreams(unsigned channels)
{
	auto* logger = LoggerManager::getInstance();
	logger->log(KorvaneLogCategory::MULTICAST, "Channel Streams:");
	for (unsigned k = 1; k <= channels; ++k) {
		KorvaneChannelRecord* rec = media_channel_record(k);
		// Loaded once into a local, so the null test and the use below see the same pointer even
		// if another thread changes it.
		const char* name = rec ? rec->stream_info.stream_port_name.load() : nullptr;
		logger->log(KorvaneLogCategory::MULTICAST, "  " + std::to_string(k) + ": " + (name ? name : "NONE"));
	}
}

}  // namespace channelpages
