#pragma once
// Test seam of the status reports: where a datagram goes.
#include <cstddef>
#include <netinet/in.h>
#include <sys/types.h>

namespace sr_seam {

using SendFn = ssize_t (*)(int sock, const void* data, size_t len, const sockaddr_in& dst);

// nullptr puts the real sendto() back.
void setSendFunction(SendFn fn);

}  // namespace sr_seam
