// Apart from the server: the kernel's tcp_info and socket diagnostics
// cannot share a file with the C library's TCP header.
#include "PeerTaken.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace dspconfd {
namespace {

// What the kernel's TCP_INFO tells of the client: what it acknowledged and
// the window it offers, each where the kernel is new enough to tell.
void acknowledged(int fd, PeerProgress& p)
{
	tcp_info info{};
	socklen_t size = sizeof info;
	if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
		return;
	if (size >= offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
		p.acked = info.tcpi_bytes_acked;
	if (size >= offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd)
		p.window = info.tcpi_snd_wnd;
}

// The receive queue of the client's own socket, looked up by its address
// and port in this host's sockets (the kernel answers a diagnostics
// request before the send returns); -1 when it is not found, with the
// reason in `error`, or `ended` set when the connection is over.
int64_t unreadByPeer(int fd, int& error, bool& ended)
{
	error = 0;
	sockaddr_in self{}, peer{};
	socklen_t length = sizeof self;
	if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) != 0) {
		ended = true;
		return -1;
	}
	length = sizeof peer;
	// A connection reset or shut: there is no client to look up.
	if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
		ended = true;
		return -1;
	}
	if (self.sin_family != AF_INET || peer.sin_family != AF_INET) {
		error = EAFNOSUPPORT;
		return -1;
	}
	const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
	if (nl < 0) {
		error = errno;
		return -1;
	}
	struct {
		nlmsghdr head;
		inet_diag_req_v2 req;
	} ask{};
	ask.head.nlmsg_len = sizeof ask;
	ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
	ask.head.nlmsg_flags = NLM_F_REQUEST;
	ask.req.sdiag_family = AF_INET;
	ask.req.sdiag_protocol = IPPROTO_TCP;
	ask.req.idiag_states = ~0u;
	// Seen from the client: its address is the source.
	ask.req.id.idiag_sport = peer.sin_port;
	ask.req.id.idiag_dport = self.sin_port;
	ask.req.id.idiag_src[0] = peer.sin_addr.s_addr;
	ask.req.id.idiag_dst[0] = self.sin_addr.s_addr;
	ask.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
	ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
	sockaddr_nl kernel{};
	kernel.nl_family = AF_NETLINK;
	int64_t unread = -1;
	alignas(nlmsghdr) char answer[1024];
	if (::sendto(nl, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
	    static_cast<ssize_t>(sizeof ask)) {
		const ssize_t n = ::recv(nl, answer, sizeof answer, 0);
		const auto* head = reinterpret_cast<const nlmsghdr*>(answer);
		if (n < 0) {
			error = errno;
		} else if (n > 0 && NLMSG_OK(head, static_cast<unsigned>(n)) && head->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
			   head->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
			unread = static_cast<const inet_diag_msg*>(NLMSG_DATA(head))->idiag_rqueue;
		} else if (n > 0 && NLMSG_OK(head, static_cast<unsigned>(n)) && head->nlmsg_type == NLMSG_ERROR &&
			   head->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
			// No socket diagnostics in the kernel, or no such socket.
			const int code = -static_cast<const nlmsgerr*>(NLMSG_DATA(head))->error;
			error = code > 0 ? code : ENOENT;
		} else {
			error = EPROTO;
		}
	} else {
		error = errno;
	}
	::close(nl);
	return unread;
}

}  // namespace

PeerProgress peerProgress(int fd, bool lookUp)
{
	PeerProgress p;
	acknowledged(fd, p);
	int unacked = 0;
	if (::ioctl(fd, SIOCOUTQ, &unacked) == 0 && unacked > 0)
		p.unacked = static_cast<uint64_t>(unacked);
	if (lookUp)
		p.unread = unreadByPeer(fd, p.lookupError, p.ended);
	return p;
}

}  // namespace dspconfd
