#pragma once
// What the kernel knows of a TCP client taking what was sent to it.
//
// A client acknowledges what fits its receive buffer, so once that buffer
// is full the acknowledged bytes stand still, also while the client reads
// it: the kernel hears of room only when the client's window opens again.
// Its receive-side rule against small windows keeps the window shut until
// a good part of the buffer is free, and on loopback memory comes free a
// whole 64 KB segment at a time: a client reading 16 KB every 4 s from a
// 64 KB buffer showed nothing for 32 s at a time. A window update that is
// lost is learnt from a zero-window probe, whose spacing doubles up to two
// minutes. The peer's advertised window (tcpi_snd_wnd) and our send queue
// move only when the acknowledged bytes do, so they tell nothing more.
//
// The server listens on loopback, so its client's socket is on this host:
// the kernel tells how much waits in that socket's receive queue, and it
// shrinks with every read of the client, window shut or not. With both,
// a client that reads at all is seen reading within a check. Without the
// lookup, a client reading 1 KB/s from a 64 KB buffer showed its progress
// only every 64-127 s: the acknowledged bytes stood still until it had
// read a loopback segment, and the kernel learnt of the room at times
// only from its next zero-window probe (up to two minutes apart).
#include <cstdint>

namespace dspconfd {

struct PeerProgress {
	// Bytes of the stream the client acknowledged; 0 when the kernel does
	// not tell.
	uint64_t acked = 0;
	// Bytes received by the client's socket and not yet read from it; -1
	// when unknown (a client on another host, no socket diagnostics).
	int64_t unread = -1;
	// Why `unread` is unknown (an errno value: the netlink socket refused
	// by a sandbox, diagnostics missing from the kernel); 0 when known,
	// and when there is nothing to look up (`ended`).
	int lookupError = 0;
	// The connection is over (reset, or shut by the client): its socket
	// is no longer there to be looked up.
	bool ended = false;
	// Bytes written into our socket that the client has not acknowledged
	// yet (unsent ones included).
	uint64_t unacked = 0;
	// The receive window the client offered last (tcpi_snd_wnd); 0 when
	// the kernel does not tell.
	uint32_t window = 0;

	// About what the client has read from its socket in all (a byte
	// it has not acknowledged yet may count as unread); where its socket
	// is unknown, what it acknowledged.
	uint64_t consumed() const
	{
		const uint64_t waits = unread > 0 ? static_cast<uint64_t>(unread) : 0;
		return acked > waits ? acked - waits : 0;
	}
	// What was written that the client has not read yet: a byte written
	// now comes to it behind these. Where its socket is unknown, only
	// what it has not acknowledged.
	uint64_t ahead() const { return unacked + (unread > 0 ? static_cast<uint64_t>(unread) : 0); }

	// Whether the client took something since `before`.
	bool takenSince(const PeerProgress& before) const
	{
		return acked != before.acked || (unread >= 0 && before.unread >= 0 && unread < before.unread);
	}
};

// The progress of the client on the connected TCP socket `fd`; its own
// socket looked up unless `lookUp` is false (one that cannot be: nothing
// more is tried).
PeerProgress peerProgress(int fd, bool lookUp = true);

}  // namespace dspconfd
