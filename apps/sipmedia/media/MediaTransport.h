#pragma once
// The UDP sockets of one RTP stream: RTP on the local port, RTCP on the
// next. A multicast transport joins its group on the interface chosen with
// media_set_multicast_interface (any by default) and receives only that
// group's traffic (IP_MULTICAST_ALL off); stop and start leave and join
// the group again.
#include "SipStatus.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <netinet/in.h>

// Interface address used for group membership from now on.
void media_set_multicast_interface(in_addr iface);
in_addr media_multicast_interface();

class MediaTransport {
public:
	// Both sockets with SO_REUSEADDR on `port` and `port` + 1 of any
	// address, joined to `group`.
	[[nodiscard]] static sm_status_t createMulticast(uint16_t port, in_addr group, std::unique_ptr<MediaTransport>& out);
	// Both sockets with SO_REUSEADDR on `port` and `port` + 1 of `bindAddr`
	// (INADDR_ANY for any); port 0 picks a free even pair.
	[[nodiscard]] static sm_status_t createUnicast(in_addr bindAddr, uint16_t port, std::unique_ptr<MediaTransport>& out);

	~MediaTransport();
	MediaTransport(const MediaTransport&) = delete;
	MediaTransport& operator=(const MediaTransport&) = delete;

	int rtpFd() const { return rtp_; }
	int rtcpFd() const { return rtcp_; }
	uint16_t localPort() const { return port_; }
	bool isMulticast() const { return multicast_; }
	bool joined() const { return joined_.load(); }

	// Join and leave the group; nothing for a unicast transport.
	[[nodiscard]] sm_status_t multicastStart();
	[[nodiscard]] sm_status_t multicastStop();

	// Where RTP goes; port 0 sends nothing.
	void setRemote(const sockaddr_in& rtp);
	// The remote's address (network order); 0 when none is set.
	uint32_t remoteAddress() const { return remoteAddr_.load(); }
	// Sends one packet to the remote; false when there is none or it failed.
	bool send(const void* data, size_t len);

private:
	MediaTransport() = default;
	[[nodiscard]] sm_status_t membership(bool join);

	int rtp_ = -1;
	int rtcp_ = -1;
	uint16_t port_ = 0;
	bool multicast_ = false;
	in_addr group_{};
	in_addr iface_{};
	std::atomic<bool> joined_{false};
	std::atomic<uint32_t> remoteAddr_{0};
	std::atomic<uint16_t> remotePort_{0};
};

// Closes the sockets and frees the transport (after its stream is gone).
[[nodiscard]] sm_status_t media_transport_close(MediaTransport* tp);

// The pause and resume of a channel: leave and join its group.
[[nodiscard]] sm_status_t media_transport_multicast_start(MediaTransport* tp);
[[nodiscard]] sm_status_t media_transport_multicast_stop(MediaTransport* tp);
