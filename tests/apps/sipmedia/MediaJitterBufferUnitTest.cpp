#include "media/JitterBuffer.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

struct Sender {
	uint32_t ssrc;
	uint16_t seq;
	uint8_t payload[4] = {1, 2, 3, 4};

	RtpPacket next() { return at(seq++); }
	RtpPacket at(uint16_t s)
	{
		RtpPacket p;
		p.pt = 9;
		p.seq = s;
		p.ts = uint32_t(s) * 160;
		p.ssrc = ssrc;
		payload[0] = uint8_t(s);
		p.payload = payload;
		p.payloadLen = sizeof(payload);
		return p;
	}
};

using R = JitterBuffer::PutResult;

// Drains what the buffer gives now: sequence numbers and losses.
std::vector<std::pair<uint16_t, unsigned>> drain(JitterBuffer& jb)
{
	std::vector<std::pair<uint16_t, unsigned>> out;
	JitterBuffer::Packet pk;
	while (jb.get(pk)) {
		out.push_back({pk.seq, pk.lost});
		EXPECT_EQ(pk.payload[0], uint8_t(pk.seq));
		jb.release(pk);
	}
	return out;
}

TEST(MediaJitterBuffer, KeepsMinimumBackAndOrdersPackets)
{
	JitterBuffer jb(1, 10);
	ASSERT_TRUE(jb.valid());
	Sender s{7, 100};
	EXPECT_EQ(jb.put(s.at(101), 0), R::Buffered);
	EXPECT_EQ(jb.put(s.at(100), 0), R::Buffered);
	EXPECT_EQ(jb.put(s.at(102), 0), R::Buffered);
	// One frame stays back as the cushion.
	auto got = drain(jb);
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0].first, 100);
	EXPECT_EQ(got[1].first, 101);
}

TEST(MediaJitterBuffer, ReportsGapsAndDropsLateAndRepeatedPackets)
{
	JitterBuffer jb(0, 10);
	Sender s{7, 10};
	jb.put(s.at(10), 0);
	drain(jb);
	jb.put(s.at(13), 0);  // 11 and 12 are missing
	auto got = drain(jb);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0], std::make_pair(uint16_t(13), 2u));
	EXPECT_EQ(jb.put(s.at(12), 0), R::Late);
	jb.put(s.at(14), 0);
	EXPECT_EQ(jb.put(s.at(14), 0), R::Duplicate);
	JitterStats st = jb.stats();
	EXPECT_EQ(st.lost, 2u);
	EXPECT_EQ(st.gaps, 1u);
	EXPECT_EQ(st.late, 1u);
	EXPECT_EQ(st.duplicate, 1u);
}

// Each packet that is not played is counted under its cause, and a jump
// ahead is not taken for thousands of losses.
TEST(MediaJitterBuffer, CountsEachDropUnderItsCause)
{
	JitterBuffer jb(0, 10);
	Sender s{7, 10};
	std::vector<uint8_t> big(JitterBuffer::kMaxPacket + 1, 0);
	RtpPacket tooBig = s.at(10);
	tooBig.payload = big.data();
	tooBig.payloadLen = big.size();
	EXPECT_EQ(jb.put(tooBig, 0), R::Refused);
	jb.put(s.at(10), 0);
	drain(jb);
	jb.put(s.at(30010), 0);  // numbering restarted far ahead
	jb.put(s.at(30012), 0);  // then one real loss
	auto got = drain(jb);
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0], std::make_pair(uint16_t(30010), 0u));
	EXPECT_EQ(got[1], std::make_pair(uint16_t(30012), 1u));
	JitterStats st = jb.stats();
	EXPECT_EQ(st.tooLarge, 1u);
	EXPECT_EQ(st.seqJumps, 1u);
	EXPECT_EQ(st.lost, 1u);
	EXPECT_EQ(st.gaps, 1u);
}

TEST(MediaJitterBuffer, HoldsAtMostMaxDroppingTheOldest)
{
	JitterBuffer jb(0, 4);
	Sender s{1, 0};
	for (int i = 0; i < 10; ++i)
		EXPECT_EQ(jb.put(s.next(), 0), R::Buffered);
	EXPECT_EQ(jb.stats().overflow, 6u);
	auto got = drain(jb);
	ASSERT_EQ(got.size(), 4u);
	EXPECT_EQ(got.front().first, 6);
}

TEST(MediaJitterBuffer, SecondSenderTakesOverOnlyAfterARunOrSilence)
{
	JitterBuffer jb(0, 20);
	Sender a{0xa, 0}, b{0xb, 5000};
	int64_t t = 0;
	jb.put(a.next(), t);
	// Interleaved: b never gets kSsrcTakeover packets in a row.
	for (int i = 0; i < 10; ++i) {
		t += 20;
		EXPECT_EQ(jb.put(b.next(), t), R::Foreign);
		EXPECT_EQ(jb.put(a.next(), t), R::Buffered);
	}
	EXPECT_EQ(jb.stats().ssrcChanges, 0u);
	drain(jb);
	jb.takeRestart();
	// A flood of b: the fifth in a row takes over and flushes a's audio.
	for (unsigned i = 1; i < JitterBuffer::kSsrcTakeover; ++i)
		EXPECT_EQ(jb.put(b.next(), t), R::Foreign);
	EXPECT_EQ(jb.put(b.next(), t), R::Buffered);
	EXPECT_EQ(jb.stats().ssrcChanges, 1u);
	EXPECT_TRUE(jb.takeRestart());
	auto got = drain(jb);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].first, uint16_t(b.seq - 1));
	// a again after b went quiet: takes over at once.
	t += JitterBuffer::kSsrcQuietMs;
	EXPECT_EQ(jb.put(a.next(), t), R::Buffered);
	EXPECT_EQ(jb.stats().ssrcChanges, 2u);
}

TEST(MediaJitterBuffer, SequenceStartedAnewIsNotLate)
{
	JitterBuffer jb(0, 10);
	Sender s{3, 30000};
	for (int i = 0; i < 3; ++i)
		jb.put(s.next(), 0);
	drain(jb);
	s.seq = 10;  // same sender, new sequence far behind
	EXPECT_EQ(jb.put(s.next(), 0), R::Buffered);
	EXPECT_EQ(drain(jb).size(), 1u);
}

TEST(MediaJitterBuffer, FlushEmptiesAndAsksForARestart)
{
	JitterBuffer jb(0, 10);
	Sender s{3, 0};
	jb.put(s.next(), 0);
	jb.takeRestart();
	jb.flush();
	EXPECT_TRUE(jb.takeRestart());
	EXPECT_TRUE(drain(jb).empty());
	EXPECT_EQ(jb.put(s.next(), 0), R::Buffered);
}

TEST(MediaJitterBuffer, ReusesItsBuffersForeverWithoutRunningOut)
{
	JitterBuffer jb(1, 5);
	Sender s{9, 0};
	for (int i = 0; i < 2000; ++i) {
		ASSERT_EQ(jb.put(s.next(), i * 20), R::Buffered);
		JitterBuffer::Packet pk;
		if (jb.get(pk))
			jb.release(pk);
	}
}

}  // namespace
