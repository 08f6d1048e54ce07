// SRTP on a call stream, keyed as the SDP offer/answer keys it: the test
// is the peer, with its own libre SRTP contexts.
#include "MediaTestSupport.h"
#include "ReInclude.h"
#include "SdpNegotiator.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStream.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace mediatest;

sm_srtp_key keyOf(uint8_t first)
{
	sm_srtp_key k;
	for (size_t i = 0; i < k.size(); i++)
		k[i] = uint8_t(first + i * 7);
	return k;
}

class MediaSrtp : public ::testing::Test {
protected:
	void SetUp() override
	{
		auto codecs = sdpDefaultCodecs();
		// The peer offers G.722 with its key; we answer with ours.
		SdpLocal peer;
		peer.ip = "127.0.0.1";
		peer.port = 6000;
		peer.srtp = true;
		peer.srtpKey80 = keyOf(3);
		peer.srtpKey32 = keyOf(5);
		codecs[0].priority = 0;  // no Opus: G.722 it is
		SdpAudio offer;
		std::string why;
		ASSERT_TRUE(sdpParse(sdpBuildOffer(peer, codecs), &offer, &why)) << why;
		SdpLocal us;
		us.ip = "127.0.0.1";
		us.port = 4000;
		us.srtp = true;
		us.srtpKey80 = keyOf(11);
		us.srtpKey32 = keyOf(13);
		std::string answer;
		SdpResult ours = sdpAnswerOffer(offer, us, codecs, &answer);
		ASSERT_TRUE(ours.ok) << ours.why;
		ASSERT_EQ(ours.srtp.suite, SM_SRTP_AES_CM_128_HMAC_SHA1_80);
		// The peer reads our answer: the key we send with is in it.
		SdpAudio ans;
		ASSERT_TRUE(sdpParse(answer, &ans, &why)) << why;
		SdpResult theirs = sdpReadAnswer(ans, codecs, &peer);
		ASSERT_TRUE(theirs.ok) << theirs.why;
		ASSERT_EQ(theirs.srtp.suite, SM_SRTP_AES_CM_128_HMAC_SHA1_80);
		ASSERT_EQ(srtp_alloc(&peerTx_, SRTP_AES_CM_128_HMAC_SHA1_80, theirs.srtp.txKey.data(), SM_SRTP_KEY_LEN, 0),
			  0);
		ASSERT_EQ(srtp_alloc(&peerRx_, SRTP_AES_CM_128_HMAC_SHA1_80, theirs.srtp.rxKey.data(), SM_SRTP_KEY_LEN, 0),
			  0);

		in_addr lo{};
		lo.s_addr = htonl(INADDR_LOOPBACK);
		ASSERT_EQ(MediaTransport::createUnicast(lo, 0, tp_), SM_SUCCESS);
		MediaStreamParams p;
		p.codec = media_find_codec(ours.codec.id.c_str());
		ASSERT_NE(p.codec, nullptr);
		p.dir = SM_MEDIA_DIR_ENCODING_DECODING;
		p.rxPt = p.txPt = uint8_t(ours.codec.pt);
		p.jbMin = 0;
		p.jbMax = 20;
		p.srtp = ours.srtp;
		MediaStream* s = nullptr;
		ASSERT_EQ(MediaStream::create(tp_.get(), p, &s), SM_SUCCESS);
		stream_.reset(s);
		enc_ = media_create_encoder(*p.codec, 64000);
		info_ = p.codec;
	}
	void TearDown() override
	{
		stream_.reset();
		mem_deref(peerTx_);
		mem_deref(peerRx_);
	}
	// A plain G.722 packet of a tone, as the peer would make it.
	std::vector<uint8_t> packet(uint16_t seq)
	{
		const size_t n = info_->frameSamples();
		auto pcm = tone(800, info_->clockRate, n);
		std::vector<uint8_t> p(12 + 400);
		int len = enc_->encode(pcm.data(), n, p.data() + 12, 400);
		rtp_write_header(p.data(), 9, false, seq, seq * 160u, 0x1234);
		p.resize(12 + size_t(len));
		return p;
	}
	std::vector<uint8_t> protect(std::vector<uint8_t> p)
	{
		size_t len = p.size();
		p.resize(len + 16);
		struct mbuf mb {};
		mb.buf = p.data();
		mb.size = p.size();
		mb.end = len;
		EXPECT_EQ(srtp_encrypt(peerTx_, &mb), 0);
		p.resize(mb.end);
		return p;
	}
	bool pull()
	{
		std::vector<int16_t> buf(stream_->port()->format().samplesPerFrame);
		MediaFrame f;
		f.buf = buf.data();
		f.size = buf.size() * 2;
		stream_->port()->getFrame(f);
		return f.type == MediaFrameType::Audio;
	}
	void inject(const std::vector<uint8_t>& p) { stream_->injectPacket(p.data(), p.size()); }

	struct srtp* peerTx_ = nullptr;
	struct srtp* peerRx_ = nullptr;
	std::unique_ptr<MediaTransport> tp_;
	std::unique_ptr<MediaStream> stream_;
	std::unique_ptr<AudioEncoder> enc_;
	const CodecInfo* info_ = nullptr;
};

TEST_F(MediaSrtp, ProtectedPacketsDecodeAndBadOnesAreDropped)
{
	auto first = protect(packet(1));
	ASSERT_EQ(first.size(), packet(1).size() + 10);  // 80-bit tag
	inject(first);
	inject(protect(packet(2)));
	EXPECT_TRUE(pull());
	EXPECT_TRUE(pull());
	auto st = stream_->stats();
	EXPECT_EQ(st.srtpFailed, 0u);
	EXPECT_EQ(st.decoded, 2u);

	// A flipped payload bit, a replay and a plain packet never reach the decoder.
	auto tampered = protect(packet(3));
	tampered[20] ^= 0x01;
	inject(tampered);
	inject(first);
	inject(packet(4));
	EXPECT_FALSE(pull());
	st = stream_->stats();
	EXPECT_EQ(st.srtpFailed, 3u);
	EXPECT_EQ(st.received, 5u);
	EXPECT_EQ(st.decoded, 2u);
	EXPECT_EQ(st.jb.put, 2u);

	// The stream goes on with good packets after the bad ones.
	inject(protect(packet(5)));
	EXPECT_TRUE(pull());
}

TEST_F(MediaSrtp, SentPacketsAreProtectedWithTheAnsweredKey)
{
	LoopbackReceiver rx;
	ASSERT_TRUE(rx.bound());
	stream_->setRemote(rx.addr());
	auto pcm = tone(1000, 16000, 320);
	MediaFrame f = audioFrame(pcm);
	stream_->port()->putFrame(f);
	stream_->port()->putFrame(f);
	for (int i = 0; i < 2; i++) {
		uint8_t pkt[400];
		// Loopback delivers during sendto, so the packets are there already.
		ASSERT_EQ(rx.recv(pkt, sizeof(pkt)), 182);
		struct mbuf mb {};
		mb.buf = pkt;
		mb.size = sizeof(pkt);
		mb.end = 182;
		ASSERT_EQ(srtp_decrypt(peerRx_, &mb), 0);
		RtpPacket p;
		ASSERT_EQ(rtp_parse(pkt, mb.end, p), RtpError::None);
		EXPECT_EQ(p.pt, 9);
		EXPECT_EQ(p.payloadLen, 160u);
	}
	EXPECT_EQ(stream_->stats().sent, 2u);
}

}  // namespace
