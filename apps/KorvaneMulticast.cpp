/*
 * Starts, pauses and ends multicast streams, each held in a row of the shared table g_krv_mc_cfg,
 * and searches that table by stream type. A start checks its arguments, creates the stream and
 * records it in the row with a priority derived from the index; pause and end find the stream
 * again through the row. The table is used without a lock here, so it must not be resized while
 * another thread is in these functions.
 */
#include "KorvaneMulticast.h"

#include <algorithm>
#include <cstdio>

#include "KorvaneShared.h"
#include "SipLog.h"
#include "media/AudioCodec.h"
#include "media/MediaStream.h"
#include "media/MediaTransport.h"
#include "media/StreamSetup.h"

#include <arpa/inet.h>

bool GetMulticastConfiguration(std::vector<s_multicast_channel_cfg>& table)
{
	table.clear();
	return false;
}

void GetStandaloneMulticastConfiguration(std::vector<s_multicast_channel_cfg>& table)
{
	table.clear();
}

void SortMulticastPriorities(bool)
{
}

void PrintMulticastInfo()
{
	std::printf("Sorted Multicast List:\n");
	std::printf("%-8s%-28s%-25s%-20s\n", "INDEX", "STREAM TYPE", "IP[PORT]", "STREAM");
}

unsigned GetPriorityFromIndex(unsigned index)
{
	// Index 0 gives 2, index 1 gives 4 and index 2 gives 5, so 3 is never handed out.
	return index == 0 ? 2 : index + 3;
}

namespace {

// First row of type `st`, searching rows 0..last; -1 when none.
int firstOfType(e_stream_type st, int last)
{
	// The size is cast before the subtraction, so an empty table gives -1 and the loop is skipped.
	// With 5 rows and last = 9 the search ends at row 4.
	int end = std::min<int>(last, static_cast<int>(g_krv_mc_cfg.size()) - 1);
	for (int i = 0; i <= end; ++i)
		if (g_krv_mc_cfg[i].st == st)
			return i;
	return -1;
}

}  // namespace

int GetAllCallIndex()
{
	return firstOfType(ALL_CALL_G722, g_max_index.load());
}

int GetPrimaryAudioDistributionIndex()
{
	return firstOfType(AUDIO_DIST_PRIMARY, g_max_index.load());
}

int GetSecondaryAudioDistributionIndex()
{
	return firstOfType(AUDIO_DIST_SECONDARY, g_max_index.load());
}

int GetFirstOpusZoneIndex()
{
	return firstOfType(ZONE_PAGE_OPUS, static_cast<int>(g_krv_mc_cfg.size()) - 1);
}

int GetFirstG722ZoneIndex()
{
	return firstOfType(ZONE_PAGE_G722, static_cast<int>(g_krv_mc_cfg.size()) - 1);
}

sm_status_t MulticastSessionStart(const std::string& codecId, const std::string& address, unsigned port,
				  bool decoding, unsigned index)
{
	// The port is checked while still unsigned; the cast to uint16_t below would turn 65536 into
	// 0.
	if (index >= g_krv_mc_cfg.size() || port > 65535)
		return SM_EINVAL;
	const CodecInfo* codec = codecId.empty() ? media_find_codec_by_pt(0) : media_find_codec(codecId.c_str());
	if (!codec) {
		std::printf("Error: unable to find codec %s\n", codecId.c_str());
		return SM_ENOTFOUND;
	}
	in_addr group{};
	if (inet_pton(AF_INET, address.c_str(), &group) != 1) {
		sm_log(4, "KorvaneMulticast", "Invalid mcast address");
		return 1;
	}
	MediaStream* stream = nullptr;
	sm_status_t status = create_stream(codec, decoding ? SM_MEDIA_DIR_DECODING : SM_MEDIA_DIR_ENCODING_DECODING,
					   static_cast<uint16_t>(port), nullptr, true, &group, &stream);
	if (status != SM_SUCCESS)
		return status;
	MediaPort* mediaPort = nullptr;
	media_stream_get_port(stream, &mediaPort);
	s_multicast_channel_cfg& row = g_krv_mc_cfg[index];
	unsigned priority = GetPriorityFromIndex(index);
	std::printf("    INDEX: %u   PRIORITY: %u\n", index, priority);
	// The all-call and audio distribution lookups search only up to this row, while the zone
	// lookups take the whole table.
	g_max_index = static_cast<int>(index);
	row.stream_config.stream_info = KorvaneStreamInfo(mediaPort ? mediaPort->name() : nullptr, priority);
	row.stream_config.stream = stream;
	g_stream_running = true;
	return SM_SUCCESS;
}

sm_status_t MulticastSessionPause(unsigned index)
{
	if (index >= g_krv_mc_cfg.size() || !g_krv_mc_cfg[index].stream_config.stream)
		return SM_SUCCESS;
	// The stream stays in its row, so MulticastEndAllSessions can still destroy it.
	MediaStream* stream = g_krv_mc_cfg[index].stream_config.stream;
	media_stream_pause(stream, SM_MEDIA_DIR_DECODING);
	return media_transport_multicast_stop(media_stream_get_transport(stream));
}

void MulticastEndAllSessions()
{
	for (s_multicast_channel_cfg& row : g_krv_mc_cfg) {
		MediaStream* stream = row.stream_config.stream;
		if (!stream)
			continue;
		std::printf("Ending Multicast stream %p\n", static_cast<void*>(&row.stream_config.stream));
		// Fetched first, because the stream that leads to the transport is gone after the destroy.
		MediaTransport* tp = media_stream_get_transport(stream);
		media_stream_destroy(stream);
		media_transport_close(tp);
		row.stream_config.stream = nullptr;
		row.stream_config.stream_info = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
	}
	g_stream_running = false;
}
