#pragma once
// The multicast channel table as the media half sees it: one row per
// group the appliance listens to, its index being its priority rank. The
// table is built by the configuration readers; rows get their stream part
// when their session starts.
#include "media/KorvaneMedia.h"

#include <string>
#include <vector>

class MediaStream;

enum e_stream_type {
	E_ALL_CALL_G722 = 0,
	ZONE_PAGE_G722 = 1,
	ZONE_PAGE_G711U = 1,
	ZONE_PAGE_G711A = 1,
	ALL_CALL_G722 = 2,
	ZONE_PAGE_OPUS = 3,
	AUDIO_DIST_PRIMARY = 4,
	AUDIO_DIST_SECONDARY = 5,
};

struct s_multicast_stream_cfg {
	KorvaneStreamInfo stream_info;
	MediaStream* stream = nullptr;
};

struct s_multicast_channel_cfg {
	std::string ip_addr;
	std::string port;
	int volume = 0;
	std::string codec;
	std::vector<unsigned> port_list;
	e_stream_type st = E_ALL_CALL_G722;
	s_multicast_stream_cfg stream_config;
};

// Built before the sessions start and not resized afterwards; media and
// SIP threads read rows while the run loop may pause and resume them.
extern std::vector<s_multicast_channel_cfg> g_krv_mc_cfg;
// The last row of the channel table that the stream queries look at;
// written by the paging code.
extern std::atomic<int> g_max_index;
// The station-based audio-distribution stream.
extern std::atomic<MediaStream*> g_secondary_ad_stream;

// First matching index or -1. The first three look at the started rows
// only (0 to g_max_index), the zone queries at the whole table.
int GetAllCallIndex();
int GetPrimaryAudioDistributionIndex();
int GetSecondaryAudioDistributionIndex();
int GetFirstOpusZoneIndex();
int GetFirstG722ZoneIndex();
