// The stream's receive and play paths, packets handed in directly (its
// socket is bound but nothing is sent over it).
#include "MediaTestSupport.h"
#include "SipLoop.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStream.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

using namespace mediatest;

// Each test calls open() first: packet() needs the encoder and codec it sets up, and inject() and
// pull() need its stream. Packets go in through inject() and frames come out through pull(), both
// on the test's own thread, so the counters can be compared exactly.
class MediaStreamPaths : public ::testing::Test {
protected:
	void open(const char* codec, uint8_t rxPt, int dtmfPt = -1)
	{
		in_addr lo{};
		lo.s_addr = htonl(INADDR_LOOPBACK);
		ASSERT_EQ(MediaTransport::createUnicast(lo, 0, tp_), SM_SUCCESS);
		MediaStreamParams p;
		p.codec = media_find_codec(codec);
		p.dir = SM_MEDIA_DIR_ENCODING_DECODING;
		p.rxPt = rxPt;
		// A stream that receives on kDynamicPt still needs one real type to send with, so it gets
		// 96; otherwise both directions share the number.
		p.txPt = rxPt == kDynamicPt ? 96 : rxPt;
		p.telephoneEventPt = dtmfPt;
		// With no minimum, the tests can expect a frame on the pull right after a single packet.
		p.jbMin = 0;
		p.jbMax = 20;
		MediaStream* s = nullptr;
		ASSERT_EQ(MediaStream::create(tp_.get(), p, &s), SM_SUCCESS);
		stream_.reset(s);
		enc_ = media_create_encoder(*p.codec, 64000);
		info_ = p.codec;
	}
	void TearDown() override
	{
		// The hook is a global, so one set by a test would otherwise still be in place for the
		// next.
		mc_callback = nullptr;
		stream_.reset();
	}
	// One packet of a tone frame, as a sender would make it.
	std::vector<uint8_t> packet(uint16_t seq, uint32_t ssrc, uint8_t pt, double freq = 800)
	{
		const size_t n = info_->frameSamples();
		// The tone is made from its start and only the last frame is encoded, so packets with
		// successive numbers carry one unbroken wave. With 320-sample frames, seq 2 makes 960
		// samples and encodes 640 to 959. The modulo bounds the work, restarting the wave at
		// multiples of 64.
		auto pcm = tone(freq, info_->clockRate, n * (seq % 64 + 1));
		std::vector<uint8_t> p(12 + 1500);
		int len = enc_->encode(pcm.data() + n * (seq % 64), n, p.data() + 12, 1500);
		// Timestamps run on the RTP clock, not the sampling clock: for G.722, 320 * 8000 / 16000 =
		// 160 ticks, so seq 2 is stamped 320.
		uint32_t ticks = uint32_t(n * info_->rtpClockRate / info_->clockRate);
		rtp_write_header(p.data(), pt, false, seq, seq * ticks, ssrc);
		p.resize(12 + size_t(len));
		return p;
	}
	void inject(const std::vector<uint8_t>& p) { stream_->injectPacket(p.data(), p.size()); }
	MediaFrame pull()
	{
		buf_.assign(stream_->port()->format().samplesPerFrame, 0);
		MediaFrame f;
		f.buf = buf_.data();
		// The frame's size is in bytes while buf_ counts 16-bit samples. The returned frame points
		// into buf_, so its samples last only until the next pull().
		f.size = buf_.size() * 2;
		stream_->port()->getFrame(f);
		return f;
	}

	// Declared before stream_, which holds a plain pointer to it: members are destroyed in reverse
	// order, so the transport outlives the stream.
	std::unique_ptr<MediaTransport> tp_;
	std::unique_ptr<MediaStream> stream_;
	std::unique_ptr<AudioEncoder> enc_;
	const CodecInfo* info_ = nullptr;
	std::vector<int16_t> buf_;
};

TEST_F(MediaStreamPaths, DecodesInOrderAndPlaysNothingWhenEmpty)
{
	open("g722/16000", 9);
	EXPECT_EQ(stream_->port()->format().samplesPerFrame, 320u);
	EXPECT_EQ(pull().type, MediaFrameType::None);
	inject(packet(1, 5, 9));
	inject(packet(2, 5, 9));
	EXPECT_EQ(pull().type, MediaFrameType::Audio);
	EXPECT_EQ(pull().type, MediaFrameType::Audio);
	EXPECT_EQ(pull().type, MediaFrameType::None);
	MediaStreamStats st = stream_->stats();
	EXPECT_EQ(st.decoded, 2u);
	// The pulls before the first packet and after the last one.
	EXPECT_EQ(st.empty, 2u);
}

TEST_F(MediaStreamPaths, PausedDecodingDropsAndForgetsWhatWasBuffered)
{
	open("g722/16000", 9);
	inject(packet(1, 5, 9));
	// What it did is checked, not its status.
	(void)stream_->pause(SM_MEDIA_DIR_DECODING);
	EXPECT_TRUE(stream_->decodingPaused());
	// Arrives during the pause, so it is counted in whilePaused and not kept for after the resume.
	inject(packet(2, 5, 9));
	EXPECT_EQ(pull().type, MediaFrameType::None);
	// What it did is checked, not its status.
	(void)stream_->resume(SM_MEDIA_DIR_DECODING);
	EXPECT_EQ(pull().type, MediaFrameType::None);  // packet 1 went with the pause
	EXPECT_EQ(stream_->stats().whilePaused, 1u);
	inject(packet(3, 5, 9));
	EXPECT_EQ(pull().type, MediaFrameType::Audio);
}

TEST_F(MediaStreamPaths, OpusConcealsALostPacket)
{
	open("opus/48000", kDynamicPt);
	for (uint16_t s = 1; s <= 3; ++s) {
		inject(packet(s, 5, 111));
		pull();
	}
	inject(packet(5, 5, 111));  // 4 is lost
	// This pull fills the gap left by 4 and the next one plays 5. The gap is one 20 ms frame, 960
	// samples at 48 kHz.
	EXPECT_EQ(pull().type, MediaFrameType::Audio);
	EXPECT_EQ(pull().type, MediaFrameType::Audio);
	MediaStreamStats st = stream_->stats();
	EXPECT_EQ(st.jb.lost, 1u);
	EXPECT_EQ(st.concealed, 960u);
	// Any dynamic type plays on a multicast Opus stream; a static one not.
	inject(packet(6, 5, 0));
	EXPECT_EQ(stream_->stats().badPt, 1u);
}

TEST_F(MediaStreamPaths, NewSenderStartsTheDecoderAfresh)
{
	open("opus/48000", kDynamicPt);
	inject(packet(1, 0xaaa, 111));
	EXPECT_EQ(pull().type, MediaFrameType::Audio);
	// A new SSRC must send kSsrcTakeover packets to replace the current one. All but the last
	// count as foreign, and the last makes the change.
	for (unsigned i = 0; i < JitterBuffer::kSsrcTakeover; ++i)
		inject(packet(uint16_t(900 + i), 0xbbb, 111));
	MediaStreamStats st = stream_->stats();
	EXPECT_EQ(st.jb.ssrcChanges, 1u);
	EXPECT_EQ(st.jb.foreignSsrc, JitterBuffer::kSsrcTakeover - 1);
	EXPECT_EQ(pull().type, MediaFrameType::Audio);
	EXPECT_EQ(stream_->stats().decodeErrors, 0u);
}

TEST_F(MediaStreamPaths, TelephoneEventsAreReportedOncePerEvent)
{
	open("g722/16000", 9, 101);
	// The handler is a plain function pointer with a context argument, so its lambda cannot
	// capture a local; a static needs no capture. It is cleared because it survives a repeated
	// run.
	static std::vector<int> digits;
	digits.clear();
	stream_->setDtmfHandler([](void*, int d) { digits.push_back(d); }, nullptr);
	auto event = [&](uint8_t ev, bool end, uint32_t ts, uint16_t seq) {
		std::vector<uint8_t> p(16);
		rtp_write_header(p.data(), 101, false, seq, ts, 5);
		// After the 12-byte header come the event code, a byte whose top bit marks the end, and a
		// two-byte big-endian duration, here 160.
		p[12] = ev;
		p[13] = end ? 0x80 : 0;
		p[15] = 160;
		return p;
	};
	// These three packets share timestamp 1000 and so are one event, giving a single '5'. Codes 11
	// and 15 map to '#' and 'D', each reported though only its end packet arrives.
	inject(event(5, false, 1000, 1));
	inject(event(5, true, 1000, 2));
	inject(event(5, true, 1000, 3));  // end repeated
	inject(event(11, true, 2000, 4));
	inject(event(15, true, 3000, 5));
	inject(event(200, true, 4000, 6));  // not a digit
	EXPECT_EQ(digits, (std::vector<int>{'5', '#', 'D'}));
}

TEST_F(MediaStreamPaths, CallStreamRunsTheDecodeWatch)
{
	open("g722/16000", 9);
	stream_->setCallStream(true);
	// The watch lives in globals, so both are set here instead of relying on what earlier tests
	// left. Each empty pull adds a cycle; the first decoded frame disarms the watch and clears the
	// count.
	g_check_for_decode = 1;
	g_cycles_without_decode = 0;
	pull();
	pull();
	EXPECT_EQ(g_cycles_without_decode.load(), 2u);
	inject(packet(1, 5, 9));
	pull();
	EXPECT_EQ(g_check_for_decode.load(), 0u);
	EXPECT_EQ(g_cycles_without_decode.load(), 0u);
}

TEST_F(MediaStreamPaths, PutFrameEncodesAndNumbersPackets)
{
	open("g722/16000", 9);
	LoopbackReceiver rx;
	ASSERT_TRUE(rx.bound());
	stream_->setRemote(rx.addr());
	auto pcm = tone(1000, 16000, 320);
	MediaFrame f = audioFrame(pcm);
	stream_->port()->putFrame(f);
	stream_->port()->putFrame(f);
	// What it did is checked, not its status.
	(void)stream_->pause(SM_MEDIA_DIR_ENCODING);
	stream_->port()->putFrame(f);
	uint8_t pkt[400];
	RtpPacket a, b;
	// Loopback delivers during sendto, so the packets are there already.
	ASSERT_EQ(rx.recv(pkt, sizeof(pkt)), 172);
	// 172 bytes are the 12-byte header and 160 bytes of G.722, which is 20 ms at 64 kbit/s.
	ASSERT_EQ(rtp_parse(pkt, 172, a), RtpError::None);
	uint16_t seqA = a.seq;
	uint32_t tsA = a.ts, ssrcA = a.ssrc;
	EXPECT_TRUE(a.marker);
	ASSERT_EQ(rx.recv(pkt, sizeof(pkt)), 172);
	ASSERT_EQ(rtp_parse(pkt, 172, b), RtpError::None);
	EXPECT_EQ(b.pt, 9);
	// The cast keeps the difference right across a wrap: after 65535 comes 0, and 0 - 65535 is 1
	// in 16 bits.
	EXPECT_EQ(uint16_t(b.seq - seqA), 1);
	EXPECT_EQ(b.ts - tsA, 160u);  // G.722 counts time at 8 kHz
	EXPECT_EQ(b.ssrc, ssrcA);
	EXPECT_FALSE(b.marker);
	EXPECT_LT(rx.recv(pkt, sizeof(pkt)), 0);  // paused: nothing more
	EXPECT_EQ(stream_->stats().sent, 2u);
}

// A datagram longer than the receive buffer arrives cut: it is counted as
// malformed, never parsed as if whole.
TEST_F(MediaStreamPaths, CutDatagramIsMalformed)
{
	open("pcmu/8000", 0);
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	ASSERT_GE(fd, 0);
	sockaddr_in to{};
	to.sin_family = AF_INET;
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	to.sin_port = htons(tp_->localPort());
	auto good = packet(1, 5, 0);
	std::vector<uint8_t> longer = packet(2, 5, 0);
	longer.resize(3000, 0xd5);
	// The long one goes first, so the good one also shows that a single onReadable() carries on
	// past a cut datagram.
	for (const auto* p : {&longer, &good})
		ASSERT_EQ(sendto(fd, p->data(), p->size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
			  ssize_t(p->size()));
	close(fd);
	// Loopback delivers during sendto: both wait in the socket.
	static_cast<MediaEngineSource*>(stream_.get())->onReadable();
	MediaStreamStats st = stream_->stats();
	EXPECT_EQ(st.received, 2u);
	EXPECT_EQ(st.malformed, 1u);
	EXPECT_EQ(st.jb.put, 1u);
}

TEST_F(MediaStreamPaths, OnlyMulticastStreamsCallTheHook)
{
	open("g722/16000", 9);
	static int calls = 0;
	calls = 0;
	// The stream from open() is unicast, so a packet that reaches it must leave the count at 0.
	mc_callback = [](MediaStream*) { return ++calls; };
	inject(packet(1, 5, 9));
	EXPECT_EQ(calls, 0);
}

}  // namespace
