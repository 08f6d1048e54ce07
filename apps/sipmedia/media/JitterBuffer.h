#pragma once
// Jitter buffer of one stream: libre's jbuf ordering the packets of the
// current sender, over a pool of packet buffers made at creation, so that
// putting and getting packets never allocates.
//
// One sender at a time: packets of another SSRC are dropped until that
// sender has sent kSsrcTakeover packets in a row or the current one has
// been quiet for kSsrcQuietMs; then the buffer is flushed and the new
// sender plays. Packets that arrive after their turn are dropped; a hole in
// the sequence is reported with the next packet.
#include "media/RtpPacket.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

struct jbuf;

struct JitterStats {
	uint64_t put = 0;          // packets buffered
	uint64_t late = 0;         // arrived after their turn
	uint64_t duplicate = 0;
	uint64_t overflow = 0;     // oldest dropped to make room
	uint64_t lost = 0;         // packets missing in the sequence
	uint64_t gaps = 0;         // holes reported
	uint64_t foreignSsrc = 0;  // packets of a sender that was not playing
	uint64_t ssrcChanges = 0;
	uint64_t empty = 0;        // gets that found nothing to play
	uint64_t tooLarge = 0;     // payload longer than kMaxPacket
	uint64_t noBuffer = 0;     // every packet buffer in use
	uint64_t seqJumps = 0;     // forward jumps too long to be losses
};

class JitterBuffer {
public:
	static constexpr unsigned kMaxPacket = 1500;
	static constexpr unsigned kSsrcTakeover = 5;
	static constexpr int64_t kSsrcQuietMs = 200;
	static constexpr uint16_t kRestartDistance = 100;

	struct Packet {
		const uint8_t* payload = nullptr;
		size_t payloadLen = 0;
		uint16_t seq = 0;
		uint32_t ts = 0;
		uint32_t ssrc = 0;
		unsigned lost = 0;  // packets missing right before this one
		void* mem = nullptr;
	};

	// `minFrames` are kept back before play starts; at most `maxFrames`
	// are held (the oldest goes when a new one does not fit).
	JitterBuffer(unsigned minFrames, unsigned maxFrames);
	~JitterBuffer();
	JitterBuffer(const JitterBuffer&) = delete;
	JitterBuffer& operator=(const JitterBuffer&) = delete;

	bool valid() const { return jb_ != nullptr; }

	enum class PutResult { Buffered, Foreign, Late, Duplicate, Refused };
	// Receive side. `nowMs` is the arrival time on a monotonic clock.
	PutResult put(const RtpPacket& pkt, int64_t nowMs);

	// Play side: the next packet in sequence, or false when none is due.
	// A packet got must be given back with release().
	bool get(Packet& out);
	void release(Packet& pkt);

	// Empties the buffer; the next packet of any sender starts afresh.
	void flush();

	// True once after the sender changed or the buffer was flushed: the
	// decoder's state belongs to the old audio.
	bool takeRestart() { return restart_.exchange(false); }

	JitterStats stats() const;

private:
	struct Buf;
	Buf* takeFree();
	void flushLocked();

	mutable std::mutex mutex_;
	::jbuf* jb_ = nullptr;
	std::vector<Buf*> pool_;
	size_t next_ = 0;
	unsigned max_ = 0;
	unsigned held_ = 0;  // frames in the jbuf

	bool haveSsrc_ = false;
	uint32_t ssrc_ = 0;
	int64_t lastMs_ = 0;
	uint32_t newcomer_ = 0;
	unsigned newcomerRun_ = 0;

	bool haveGot_ = false;
	uint16_t lastGot_ = 0;
	std::atomic<bool> restart_{false};
	JitterStats stats_;
};
