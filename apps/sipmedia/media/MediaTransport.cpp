/*
 * Opens the RTP and RTCP sockets as a pair and hands them out as one transport, either joined to a
 * multicast group or bound for unicast. Both factories fill a local object and move it to the
 * caller only at the end, so an early return closes whatever was opened through the destructor and
 * leaves the caller's pointer alone. Pausing and resuming change only the group membership; the
 * sockets stay open and bound. Remote address, interface and joined flag are atomics, so they are
 * read and written without a lock.
 */
#include "media/MediaTransport.h"

#include "media/MediaEngine.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::atomic<uint32_t> g_iface{INADDR_ANY};

[[nodiscard]] sm_status_t lastError()
{
	// A zero errno becomes EIO, so a failed call is not reported with an errno that means no
	// error.
	return sm_status_from_errno(errno ? errno : EIO);
}

int openUdp(in_addr addr, uint16_t port, sm_status_t& status)
{
	int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (fd < 0) {
		status = lastError();
		return -1;
	}
	int one = 1;
	if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
		// The error is taken before close(), which may overwrite errno.
		status = lastError();
		close(fd);
		return -1;
	}
	sockaddr_in sa{};
	sa.sin_family = AF_INET;
	sa.sin_addr = addr;
	sa.sin_port = htons(port);
	if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
		status = lastError();
		close(fd);
		return -1;
	}
	status = SM_SUCCESS;
	return fd;
}

uint16_t boundPort(int fd)
{
	sockaddr_in sa{};
	socklen_t len = sizeof(sa);
	if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
		return 0;
	return ntohs(sa.sin_port);
}

}  // namespace

void media_set_multicast_interface(in_addr iface)
{
	g_iface.store(iface.s_addr);
}

in_addr media_multicast_interface()
{
	in_addr a{};
	a.s_addr = g_iface.load();
	return a;
}

sm_status_t MediaTransport::createMulticast(uint16_t port, in_addr group, std::unique_ptr<MediaTransport>& out)
{
	if (!IN_MULTICAST(ntohl(group.s_addr)))
		return SM_EINVAL;
	std::unique_ptr<MediaTransport> tp(new MediaTransport());
	in_addr any{};
	any.s_addr = INADDR_ANY;
	sm_status_t st;
	tp->rtp_ = openUdp(any, port, st);
	if (tp->rtp_ < 0)
		return st;
	tp->rtcp_ = openUdp(any, uint16_t(port + 1), st);
	if (tp->rtcp_ < 0)
		return st;
	tp->port_ = port;
	tp->multicast_ = true;
	tp->group_ = group;
	// Copied once, because leaving must name the same interface as joining; a later
	// media_set_multicast_interface affects only transports created after it.
	tp->iface_ = media_multicast_interface();
	for (int fd : {tp->rtp_, tp->rtcp_}) {
		int off = 0;
		// With this option on, the Linux default, a socket bound to any address also gets
		// datagrams for groups that other sockets on the host joined.
		if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof(off)) != 0)
			return lastError();
		// Our sockets never send to the group; keep loopback off as the
		// rest of the system expects. The result does not matter.
		unsigned char loop = 0;
		(void)setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
	}
	st = tp->membership(true);
	if (st != SM_SUCCESS)
		return st;
	out = std::move(tp);
	return SM_SUCCESS;
}

sm_status_t MediaTransport::createUnicast(in_addr bindAddr, uint16_t port, std::unique_ptr<MediaTransport>& out)
{
	std::unique_ptr<MediaTransport> tp(new MediaTransport());
	sm_status_t st = SM_SUCCESS;
	if (port != 0) {
		tp->rtp_ = openUdp(bindAddr, port, st);
		if (tp->rtp_ < 0)
			return st;
		tp->rtcp_ = openUdp(bindAddr, uint16_t(port + 1), st);
		if (tp->rtcp_ < 0)
			return st;
		tp->port_ = port;
	} else {
		// An even RTP port with a free odd neighbour.
		for (int tries = 0; tries < 50 && tp->rtcp_ < 0; ++tries) {
			int fd = openUdp(bindAddr, 0, st);
			if (fd < 0)
				return st;
			uint16_t p = boundPort(fd);
			// The kernel chose p. 40001 is odd, so it is closed and another try follows; 40002
			// goes on to try 40003 for RTCP. A failed second bind also costs one try, while a
			// failed first one ends the call.
			if (p & 1 || p == 65534) {
				close(fd);
				continue;
			}
			int fd2 = openUdp(bindAddr, uint16_t(p + 1), st);
			if (fd2 < 0) {
				close(fd);
				continue;
			}
			tp->rtp_ = fd;
			tp->rtcp_ = fd2;
			tp->port_ = p;
		}
		// Still -1 here means that all 50 tries went by without a pair.
		if (tp->rtcp_ < 0)
			return SM_ETOOMANY;
	}
	out = std::move(tp);
	return SM_SUCCESS;
}

MediaTransport::~MediaTransport()
{
	if (rtp_ >= 0)
		close(rtp_);
	if (rtcp_ >= 0)
		close(rtcp_);
}

sm_status_t MediaTransport::membership(bool join)
{
	ip_mreq mreq{};
	mreq.imr_multiaddr = group_;
	mreq.imr_interface = iface_;
	int opt = join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP;
	sm_status_t st = SM_SUCCESS;
	// Both sockets are tried even if the first fails, and the first error is the one returned.
	// joined_ changes only when both succeeded.
	for (int fd : {rtp_, rtcp_}) {
		if (setsockopt(fd, IPPROTO_IP, opt, &mreq, sizeof(mreq)) != 0 && st == SM_SUCCESS)
			st = lastError();
	}
	if (st == SM_SUCCESS)
		joined_.store(join);
	return st;
}

sm_status_t MediaTransport::multicastStart()
{
	if (!multicast_)
		return SM_SUCCESS;
	if (joined_.load())
		return SM_SUCCESS;
	return membership(true);
}

sm_status_t MediaTransport::multicastStop()
{
	if (!multicast_)
		return SM_SUCCESS;
	if (!joined_.load())
		return SM_SUCCESS;
	return membership(false);
}

void MediaTransport::setRemote(const sockaddr_in& rtp)
{
	// The address goes in before the port, and send() loads the port first, so a sender that sees
	// the first non-zero port also finds an address.
	remoteAddr_.store(rtp.sin_addr.s_addr);
	remotePort_.store(ntohs(rtp.sin_port));
}

bool MediaTransport::send(const void* data, size_t len)
{
	uint16_t port = remotePort_.load();
	if (port == 0 || rtp_ < 0)
		return false;
	sockaddr_in sa{};
	sa.sin_family = AF_INET;
	sa.sin_addr.s_addr = remoteAddr_.load();
	sa.sin_port = htons(port);
	// A full send buffer fails at once instead of blocking the caller, and counts as false like
	// any other error.
	return sendto(rtp_, data, len, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == ssize_t(len);
}

[[nodiscard]] sm_status_t media_transport_multicast_start(MediaTransport* tp)
{
	return tp ? tp->multicastStart() : SM_EINVAL;
}

sm_status_t media_transport_multicast_stop(MediaTransport* tp)
{
	return tp ? tp->multicastStop() : SM_EINVAL;
}

[[nodiscard]] sm_status_t media_transport_close(MediaTransport* tp)
{
	if (!tp)
		return SM_EINVAL;
	// Its stream's last pass may still read the sockets.
	MediaEngine::get().retire(tp);
	return SM_SUCCESS;
}
