/*
 * Builds started RTP streams on a multicast or unicast transport, and looks streams up in the
 * channel table g_krv_mc_cfg. Both builders open a transport and hand it to makeStream, which
 * creates and starts the stream or cleans up after a failure. The look-ups scan the table by port
 * name, priority or state.
 */
#include "media/StreamSetup.h"

#include "SipLog.h"
#include "media/MulticastTable.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

std::vector<s_multicast_channel_cfg> g_krv_mc_cfg;
std::atomic<int> g_max_index{0};
std::atomic<MediaStream*> g_secondary_ad_stream{nullptr};
media_sock_info si;

namespace {

constexpr unsigned kMulticastJbMax = 200;
constexpr unsigned kUnicastJbMax = 50;

// Takes over tp: on failure it is closed here, on success it lives on under the stream. The out
// pointer is filled only on success.
[[nodiscard]] sm_status_t makeStream(MediaTransport* tp, const CodecInfo* codec, sm_media_dir dir, const sockaddr_in* rem,
		       bool mcast, MediaStream** out)
{
	MediaStreamParams p;
	p.codec = codec;
	p.dir = dir;
	CodecParam cp{};
	sm_check("media", "Unable to read codec parameters", media_codec_get_default_param(codec, &cp));
	// A multicast Opus channel, or a unicast stream received from no
	// particular peer, has no SDP to name its payload type.
	const bool noSdp = mcast || !(rem && rem->sin_family == AF_INET);
	// A codec with a fixed payload type uses it both ways. A dynamic one sends with the number
	// from the codec's defaults, and receives with that too unless noSdp holds; then kDynamicPt
	// itself goes in as the receive type.
	p.rxPt = codec->pt == kDynamicPt && noSdp ? kDynamicPt : uint8_t(codec->pt == kDynamicPt ? cp.info.pt : codec->pt);
	p.txPt = uint8_t(codec->pt == kDynamicPt ? cp.info.pt : codec->pt);
	if (rem && rem->sin_family == AF_INET) {
		p.remote = *rem;
	} else {
		p.remote.sin_family = AF_INET;
		p.remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		p.remote.sin_port = 0;
	}
	p.jbMin = 1;
	p.jbMax = mcast ? kMulticastJbMax : kUnicastJbMax;
	MediaStream* s = nullptr;
	sm_status_t st = MediaStream::create(tp, p, &s);
	if (st == SM_SUCCESS) {
		st = s->start();
		if (st != SM_SUCCESS)
			// Nothing is left to do when it fails.
			(void)media_stream_destroy(s);
	}
	if (st != SM_SUCCESS) {
		sm_log(4, "media", "Error creating stream");
		// Nothing is left to do when it fails.
		(void)media_transport_close(tp);
		return st;
	}
	*out = s;
	return SM_SUCCESS;
}

}  // namespace

[[nodiscard]] sm_status_t create_stream(const CodecInfo* codec_info, sm_media_dir dir, uint16_t local_port,
			  const sockaddr_in* rem_addr, bool mcast, const in_addr* mcast_addr, MediaStream** stream)
{
	if (!mcast)
		return create_unicast_stream(codec_info, dir, local_port, rem_addr, stream);
	if (!codec_info || !stream || !mcast_addr)
		return SM_EINVAL;
	std::unique_ptr<MediaTransport> tp;
	sm_status_t st = MediaTransport::createMulticast(local_port, *mcast_addr, tp);
	if (st != SM_SUCCESS)
		return st;
	return makeStream(tp.release(), codec_info, dir, rem_addr, true, stream);
}

[[nodiscard]] sm_status_t create_unicast_stream(const CodecInfo* codec_info, sm_media_dir dir, uint16_t local_port,
				  const sockaddr_in* rem_addr, MediaStream** stream)
{
	if (!codec_info || !stream)
		return SM_EINVAL;
	in_addr any{};
	any.s_addr = htonl(INADDR_ANY);
	std::unique_ptr<MediaTransport> tp;
	sm_status_t st = MediaTransport::createUnicast(any, local_port, tp);
	if (st != SM_SUCCESS)
		return st;
	return makeStream(tp.release(), codec_info, dir, rem_addr, false, stream);
}

bool GetStreamInfo(KorvaneStreamInfo* result, const char* stream_port_name)
{
	if (!result || !stream_port_name)
		return false;
	// The index may run past the table, so the smaller bound wins: index 5 with 3 rows starts at
	// 2, and an empty table gives -1 and no pass at all.
	int last = std::min<int>(g_max_index.load(), int(g_krv_mc_cfg.size()) - 1);
	// Downwards, so the highest row wins when two carry the same name.
	for (int i = last; i >= 0; --i) {
		const KorvaneStreamInfo& row = g_krv_mc_cfg[size_t(i)].stream_config.stream_info;
		const char* name = row.stream_port_name.load();
		if (name && strcmp(name, stream_port_name) == 0) {
			*result = row;
			return true;
		}
	}
	return false;
}

// Finds the first row, from the lowest, with the same priority; that row's state alone decides,
// and no match means false.
bool IsAudioDistribution(KorvaneStreamInfo info)
{
	int last = std::min<int>(g_max_index.load(), int(g_krv_mc_cfg.size()) - 1);
	for (int i = 0; i <= last; ++i) {
		const s_multicast_channel_cfg& row = g_krv_mc_cfg[size_t(i)];
		if (row.stream_config.stream_info.priority.load() == info.priority.load())
			return row.st == AUDIO_DIST_PRIMARY || row.st == AUDIO_DIST_SECONDARY;
	}
	return false;
}

[[nodiscard]] sm_status_t close_socket()
{
	// Keeps the first error, yet the second socket is closed even when the first close failed.
	sm_status_t st = SM_SUCCESS;
	// Both sockets: closing only the RTCP one would leak the other.
	for (int fd : {si.rtp_sock, si.rtcp_sock})
		if (fd >= 0 && close(fd) != 0 && st == SM_SUCCESS)
			st = sm_status_from_errno(errno);
	// Reset even after an error, so a repeated call cannot close descriptor numbers that now
	// belong to others.
	si = media_sock_info{};
	sm_print("Closed socket\n");
	return st;
}

// The row index itself is the priority, and the first primary row wins.
unsigned GetPrimaryAudioDistributionPriority()
{
	for (size_t i = 0; i < g_krv_mc_cfg.size(); ++i)
		if (g_krv_mc_cfg[i].st == AUDIO_DIST_PRIMARY)
			return unsigned(i);
	sm_print("There is no Primary Audio Distribution configured\n");
	return 0;
}
