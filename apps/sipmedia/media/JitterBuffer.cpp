/*
 * Reorders one sender's RTP packets between a receive side and a play side. put() picks the
 * sender, drops what comes too late and copies the rest into pool buffers the jbuf orders; get()
 * lends out the next buffer until release(). A buffer's reference count says whether it is free,
 * and one mutex guards the counts, the sequence state and the statistics.
 */
#include "media/JitterBuffer.h"

#include <cerrno>
#include <cstring>

extern "C" {
#include <re_types.h>
#include <re_mem.h>
#include <re_rtp.h>
#include <re_jbuf.h>
}

struct JitterBuffer::Buf {
	size_t len;
	uint16_t seq;
	uint32_t ts;
	uint32_t ssrc;
	uint8_t data[kMaxPacket];
};

namespace {
// Order across the 16-bit wrap: 65535 against 2 gives a difference of -3, so 65535 comes first.
bool seqLess(uint16_t a, uint16_t b)
{
	return int16_t(uint16_t(a - b)) < 0;
}
}  // namespace

JitterBuffer::JitterBuffer(unsigned minFrames, unsigned maxFrames)
{
	// Keeps minFrames below maxFrames: 5 and 3 become 2 and 3.
	if (maxFrames < 2)
		maxFrames = 2;
	if (minFrames >= maxFrames)
		minFrames = maxFrames - 1;
	max_ = maxFrames;
	if (jbuf_alloc(&jb_, minFrames, maxFrames) != 0) {
		jb_ = nullptr;
		return;
	}
	// The jbuf holds at most maxFrames, the player one more; one spare
	// lets the receive side always find a free buffer.
	pool_.reserve(maxFrames + 2);
	for (unsigned i = 0; i < maxFrames + 2; ++i) {
		auto* b = static_cast<Buf*>(mem_zalloc(sizeof(Buf), nullptr));
		if (!b)
			break;
		pool_.push_back(b);
	}
	if (pool_.size() != maxFrames + 2) {
		// All or nothing: a short pool also gives up the jbuf, so valid() turns false and put()
		// and get() refuse.
		for (Buf* b : pool_)
			mem_deref(b);
		pool_.clear();
		jb_ = static_cast<::jbuf*>(mem_deref(jb_));
	}
}

JitterBuffer::~JitterBuffer()
{
	if (jb_)
		mem_deref(jb_);
	for (Buf* b : pool_)
		mem_deref(b);
}

JitterBuffer::Buf* JitterBuffer::takeFree()
{
	for (size_t i = 0; i < pool_.size(); ++i) {
		size_t k = (next_ + i) % pool_.size();
		// One reference is the pool's own; a second means the jbuf or a Packet still uses the
		// buffer. The caller holds mutex_.
		if (mem_nrefs(pool_[k]) == 1) {
			next_ = (k + 1) % pool_.size();
			return pool_[k];
		}
	}
	return nullptr;
}

// The caller holds mutex_. Clearing haveGot_ keeps the next packet from being measured against the
// old sequence.
void JitterBuffer::flushLocked()
{
	jbuf_flush(jb_);
	held_ = 0;
	haveGot_ = false;
	restart_.store(true);
}

JitterBuffer::PutResult JitterBuffer::put(const RtpPacket& pkt, int64_t nowMs)
{
	if (!jb_)
		return PutResult::Refused;
	std::lock_guard<std::mutex> lock(mutex_);
	if (pkt.payloadLen > kMaxPacket) {
		++stats_.tooLarge;
		return PutResult::Refused;
	}
	if (!haveSsrc_) {
		haveSsrc_ = true;
		ssrc_ = pkt.ssrc;
		flushLocked();
	} else if (pkt.ssrc != ssrc_) {
		bool quiet = nowMs - lastMs_ >= kSsrcQuietMs;
		if (pkt.ssrc == newcomer_)
			++newcomerRun_;
		else {
			newcomer_ = pkt.ssrc;
			newcomerRun_ = 1;
		}
		// With the current sender still active, a newcomer's first four packets are dropped and
		// the fifth takes over.
		if (!quiet && newcomerRun_ < kSsrcTakeover) {
			++stats_.foreignSsrc;
			return PutResult::Foreign;
		}
		ssrc_ = pkt.ssrc;
		++stats_.ssrcChanges;
		flushLocked();
	}
	// A packet of the current sender breaks a newcomer's run.
	newcomerRun_ = 0;
	lastMs_ = nowMs;

	// After 1000 was played, 950 is 50 behind and late, as is 1000 itself; 10 is 990 behind and
	// restarts the buffer.
	if (haveGot_ && !seqLess(lastGot_, pkt.seq)) {
		// Far behind what played: the sender started its sequence anew.
		if (uint16_t(lastGot_ - pkt.seq) <= kRestartDistance) {
			++stats_.late;
			return PutResult::Late;
		}
		flushLocked();
	}
	Buf* b = takeFree();
	if (!b) {
		++stats_.noBuffer;
		return PutResult::Refused;
	}
	b->len = pkt.payloadLen;
	b->seq = pkt.seq;
	b->ts = pkt.ts;
	b->ssrc = pkt.ssrc;
	memcpy(b->data, pkt.payload, pkt.payloadLen);

	rtp_header hdr{};
	hdr.ver = 2;
	hdr.pt = pkt.pt;
	hdr.seq = pkt.seq;
	hdr.ts = pkt.ts;
	hdr.ssrc = pkt.ssrc;
	// Once accepted, the jbuf holds its own reference, which keeps takeFree() off this buffer.
	int err = jbuf_put(jb_, &hdr, b);
	if (err == EALREADY) {
		++stats_.duplicate;
		return PutResult::Duplicate;
	}
	if (err) {
		++stats_.late;
		return PutResult::Late;
	}
	// A full jbuf made room by dropping its oldest frame.
	if (held_ == max_)
		++stats_.overflow;
	else
		++held_;
	++stats_.put;
	return PutResult::Buffered;
}

bool JitterBuffer::get(Packet& out)
{
	if (!jb_)
		return false;
	std::lock_guard<std::mutex> lock(mutex_);
	rtp_header hdr{};
	void* mem = nullptr;
	if (jbuf_get(jb_, &hdr, &mem) != 0) {
		++stats_.empty;
		return false;
	}
	if (held_)
		--held_;
	auto* b = static_cast<Buf*>(mem);
	out.payload = b->data;
	out.payloadLen = b->len;
	out.seq = b->seq;
	out.ts = b->ts;
	out.ssrc = b->ssrc;
	out.lost = 0;
	out.mem = mem;
	if (haveGot_) {
		// Packets missing since the last one got: 65535 followed by 2 gives 2, for 0 and 1.
		uint16_t gap = uint16_t(b->seq - uint16_t(lastGot_ + 1));
		// A sender that jumps far ahead restarted its numbering; counting
		// the jump as losses would add up to 32767 for a single packet.
		if (gap > kRestartDistance && gap < 0x8000) {
			++stats_.seqJumps;
		} else if (gap != 0 && gap < 0x8000) {
			out.lost = gap;
			stats_.lost += gap;
			++stats_.gaps;
		}
	}
	haveGot_ = true;
	lastGot_ = b->seq;
	return true;
}

void JitterBuffer::release(Packet& pkt)
{
	if (!pkt.mem)
		return;
	// The lock is needed because takeFree() reads the reference counts.
	std::lock_guard<std::mutex> lock(mutex_);
	mem_deref(pkt.mem);
	pkt.mem = nullptr;
}

void JitterBuffer::flush()
{
	if (!jb_)
		return;
	std::lock_guard<std::mutex> lock(mutex_);
	flushLocked();
	haveSsrc_ = false;
}

JitterStats JitterBuffer::stats() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return stats_;
}
