#pragma once
// Building RTP receive streams (multicast for the paging channels, unicast
// for the two-port amplifier) and mapping a playing stream back to its
// channel and priority.
#include "media/AudioCodec.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStream.h"

#include <netinet/in.h>

// The process-wide media socket record, reset when the SIP side is torn
// down. The stream builders keep their sockets in their transports, so it
// normally holds none.
struct media_sock_info {
	int rtp_sock = -1;
	sockaddr_in rtp_addr_name{};
	int rtcp_sock = -1;
	sockaddr_in rtcp_addr_name{};
};
extern media_sock_info si;

// The stream is started. Its transport belongs to the caller after the
// stream is destroyed (media_stream_get_transport, media_transport_close).
// `rem_addr` null or of unset family: 127.0.0.1 port 0 (nothing is sent).
[[nodiscard]] sm_status_t create_stream(const CodecInfo* codec_info, sm_media_dir dir, uint16_t local_port,
			  const sockaddr_in* rem_addr, bool mcast, const in_addr* mcast_addr, MediaStream** stream);
[[nodiscard]] sm_status_t create_unicast_stream(const CodecInfo* codec_info, sm_media_dir dir, uint16_t local_port,
				  const sockaddr_in* rem_addr, MediaStream** stream);

bool GetStreamInfo(KorvaneStreamInfo* result, const char* stream_port_name);
bool IsAudioDistribution(KorvaneStreamInfo si);
[[nodiscard]] sm_status_t close_socket();
unsigned GetPrimaryAudioDistributionPriority();
