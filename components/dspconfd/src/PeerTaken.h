#pragma once
// How much of what was sent on a TCP connection the peer has taken: the
// bytes it acknowledged. With its receive window full, a peer acknowledges
// only what its reader takes, so this shows whether a client reads while
// the socket's own buffer still hides it.
#include <cstdint>

namespace dspconfd {

// Bytes of the stream on `fd` the peer has acknowledged; 0 when the kernel
// does not tell.
uint64_t peerTaken(int fd);

}  // namespace dspconfd
