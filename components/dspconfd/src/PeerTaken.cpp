// Apart from the server: the kernel's tcp_info (with the acknowledged
// byte count) cannot share a file with the C library's TCP header.
#include "PeerTaken.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace dspconfd {

uint64_t peerTaken(int fd)
{
	tcp_info info{};
	socklen_t size = sizeof info;
	if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
	    size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
		return 0;
	return info.tcpi_bytes_acked;
}

}  // namespace dspconfd
