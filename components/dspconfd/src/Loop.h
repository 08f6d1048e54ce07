#pragma once
// The event loop of dspconfd and its one WebSocket server, behind a small
// interface so the rest of the program does not know the library under it
// (Boost.Beast/Asio).
//
// Threads: everything here runs on the thread that calls Loop::run(): the
// timers, fd watches and all server handlers. post() and stop() are the
// only calls another thread (or a test) may make.
//
// The server: 127.0.0.1 only, no compression, messages up to 16 MiB. The
// client's frames are read as they come, all of them, whatever waits: a
// ping is answered and a close frame seen before any request read with it
// is walked (ClientFrames.h). Each send is queued behind the one in flight,
// of the kind asked for, and goes out in frames of at most 16 KB and of no
// more than the client reads in a fraction of a second (ReplyPace.h): a
// pong goes out between two frames of a long reply, behind little, a close
// frame (ours, or the answer to the client's) between messages. What is
// queued is counted as the memory it takes. No client can hold it: a
// connection that has not upgraded within kHandshakeDeadline is dropped,
// and beyond kMaxPendingHandshakes the oldest silent one gives way. While
// more than kMaxQueuedBytes of replies wait for a client, its requests
// wait (WaitingRequests.h): up to kMaxWaitingBytes as they came, past that
// done at once and answered at their turn with what then stands; they are
// walked once its replies drain and all it sent is read. However its
// connection ends (its close frame, a reset, a close of ours), its
// disconnection is handed on at once with the requests not yet done, and
// nothing more is walked or answered for it; only the reply under way is
// finished before the close frame, and what it held is given back. A
// client is never closed for reading slowly: only one that takes nothing
// for kStallGrace (kBlindStallGrace where its socket cannot be looked up,
// said once) while its replies fill the queue is closed (1008), one whose
// pushes pile up past kMaxHeldBytes, and one whose waiting requests pass
// kMaxKeptWaitingBytes; one that breaks the protocol is closed with the
// code that says so. A client that does not take its close frame (ours,
// or the answer to its own) within kCloseGrace of the close is cut off;
// one that neither says a word nor takes a byte for kIdlePing gets a ping,
// and is dropped when it stays so for kIdlePing more; a failing accept is
// retried after kAcceptBackoff. Every descriptor is close-on-exec.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "WaitingRequests.h"

namespace dspconfd {

class Timer {
public:
	virtual ~Timer() = default;
};

class FdWatch {
public:
	virtual ~FdWatch() = default;
};

// One connected client. Valid until its disconnection handler returns.
class Session {
public:
	virtual ~Session() = default;
	virtual void send(std::string payload, bool binary) = 0;
	// Starts the closing handshake with `code`; the disconnection is
	// handed on right after the caller's turn of the loop, not at the end
	// of the handshake.
	virtual void close(uint16_t code) = 0;
	virtual std::string describe() const = 0;
};

struct ServerHandlers {
	std::function<void(Session&, const std::string& url)> onConnect;
	// The reply to a request of the client's.
	std::function<std::string(Session&, std::string_view payload, bool binary)> answer;
	// The client has gone: its close frame came, or we closed it (the
	// closing handshake goes on, nothing more is sent to it but the reply
	// under way), or its connection ended. `undone`: the requests it sent
	// that were not yet done, oldest first, for their writes; nobody reads
	// their replies. `unanswered`: how many of its requests in all went
	// without their reply.
	std::function<void(Session&, uint16_t code, std::vector<std::string> undone, size_t unanswered)> onDisconnect;
	// Requests that wait past kMaxWaitingBytes, done at once
	// (WaitingRequests::DoNow).
	WaitingRequests::DoNow doNow;
};

class Loop {
public:
	static constexpr size_t kMaxMessageBytes = 16 * 1024 * 1024;
	// Beyond this much queued for a client (the memory its replies take),
	// its next request waits until the replies drain: a burst of large
	// replies waits for the reader.
	static constexpr size_t kMaxQueuedBytes = 4 * 1024 * 1024;
	// One request's reply is at most 4 MiB: beyond this only pushes that
	// come faster than the client reads pile up.
	static constexpr size_t kMaxHeldBytes = 3 * kMaxQueuedBytes;
	// A browser sends its upgrade request as soon as it has connected.
	static constexpr std::chrono::seconds kHandshakeDeadline{10};
	// The front end opens one connection at a time.
	static constexpr size_t kMaxPendingHandshakes = 16;
	// What a client's requests may take while they wait for its replies
	// to drain, each kept as it came: minutes of a slider drag. Beyond,
	// they are done as they come and only what answers them waits.
	static constexpr size_t kMaxWaitingBytes = 1024 * 1024;
	// Beyond this, its requests are each answered in their own way, ever
	// more of them: no front end asks so.
	static constexpr size_t kMaxKeptWaitingBytes = 2 * kMaxWaitingBytes;
	// Time for a closed client to take its close frame.
	static constexpr std::chrono::seconds kCloseGrace{5};
	// Time a client whose requests wait may take nothing: long enough for
	// a slow reader whose progress the kernel sees only when its window
	// opens again (see PeerTaken.h).
	static constexpr std::chrono::seconds kStallGrace{60};
	// The same where the client's socket cannot be looked up (a sandbox
	// refuses netlink, the kernel has no socket diagnostics): a client
	// reading 1 KB/s showed what it acknowledged every 64-127 s.
	static constexpr std::chrono::seconds kBlindStallGrace{300};
	// Silence after which an idle client is pinged, and after the ping,
	// dropped.
	static constexpr std::chrono::seconds kIdlePing{150};
	// Short enough to be unnoticed, long enough not to spin on a full
	// descriptor table.
	static constexpr std::chrono::milliseconds kAcceptBackoff{250};

	static std::unique_ptr<Loop> create();
	virtual ~Loop() = default;

	virtual void run() = 0;
	virtual void stop() = 0;
	virtual void post(std::function<void()> work) = 0;
	// Calls `tick` after `first`, then every `period`, until destroyed.
	virtual std::unique_ptr<Timer> every(std::chrono::milliseconds first, std::chrono::milliseconds period,
					     std::function<void()> tick) = 0;
	// Calls `ready` each time `fd` (not owned) becomes readable.
	virtual std::unique_ptr<FdWatch> watchFd(int fd, std::function<void()> ready) = 0;
	// Calls `ready` on each priority-data event of `fd` (not owned): the way
	// the kernel flags an edge on a sysfs GPIO value file.
	virtual std::unique_ptr<FdWatch> watchPriority(int fd, std::function<void()> ready) = 0;
	// Listens on 127.0.0.1:port; false with the reason when it cannot.
	virtual bool listen(int port, ServerHandlers handlers, std::string* why) = 0;
};

}  // namespace dspconfd
