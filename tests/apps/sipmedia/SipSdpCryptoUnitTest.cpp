// SDES crypto in offers and answers: what we offer when SRTP is optional,
// which line of a peer's offer we take, and what we refuse.
#include "SdpNegotiator.h"
#include "SdpTestSupport.h"

#include <gtest/gtest.h>

namespace {

using sdptest::parse;

// 30 bytes 0x00..0x1d and 0x40..0x5d, and their base64.
const char* kPeerKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";
const char* kOtherKey = "QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xd";

// Gives a key of consecutive bytes, so a test can name it by its first byte: keyOf(0) is kPeerKey
// decoded and keyOf(0x40) is kOtherKey decoded.
sm_srtp_key keyOf(uint8_t first)
{
	sm_srtp_key k;
	for (size_t i = 0; i < k.size(); i++)
		k[i] = uint8_t(first + i);
	return k;
}

// Our side of the negotiation. The two suites get keys without a common byte (0xa0 to 0xbd and
// 0xc0 to 0xdd), so taking the key of the wrong suite shows up in a comparison.
SdpLocal local(bool srtp)
{
	SdpLocal l;
	l.ip = "10.0.0.2";
	l.port = 4000;
	l.srtp = srtp;
	l.srtpKey80 = keyOf(0xa0);
	l.srtpKey32 = keyOf(0xc0);
	return l;
}

// The crypto text is appended as it is, so it must bring its own CRLF on each line; it lands in
// the audio section because that section comes last. Formats 9 and 0 need no rtpmap, being static
// payload types.
std::string offer(const std::string& proto, const std::string& crypto)
{
	return "v=0\r\nc=IN IP4 10.0.0.9\r\nm=audio 6000 " + proto + " 9 0\r\n" + crypto;
}

}  // namespace

TEST(SdpCrypto, OfferCarriesBothSuitesOnlyWhenOptional)
{
	auto codecs = sdpDefaultCodecs();
	SdpAudio on = parse(sdpBuildOffer(local(true), codecs));
	// Optional SRTP is offered under the plain profile, so a peer without SRTP can still accept
	// the call.
	EXPECT_EQ(on.proto, "RTP/AVP");
	ASSERT_EQ(on.crypto.size(), 2u);
	EXPECT_EQ(on.crypto[0].tag, "1");
	EXPECT_EQ(on.crypto[0].suite, "AES_CM_128_HMAC_SHA1_80");
	EXPECT_EQ(on.crypto[1].tag, "2");
	EXPECT_EQ(on.crypto[1].suite, "AES_CM_128_HMAC_SHA1_32");
	EXPECT_NE(on.crypto[0].keyParams, on.crypto[1].keyParams);
	// What we offer reads back as what a peer would answer with.
	SdpAudio echoed = parse(offer("RTP/AVP", "a=crypto:2 AES_CM_128_HMAC_SHA1_32 " + on.crypto[1].keyParams + "\r\n"));
	// Without a local description there are no keys of ours to pair with the answer, yet it must
	// still read as valid.
	SdpResult r = sdpReadAnswer(echoed, codecs, nullptr);
	EXPECT_TRUE(r.ok);
	SdpLocal l = local(true);
	r = sdpReadAnswer(echoed, codecs, &l);
	ASSERT_TRUE(r.ok) << r.why;
	// The echoed line carries the key we offered ourselves, so it comes back as the receive key.
	EXPECT_EQ(r.srtp.rxKey, l.srtpKey32);

	EXPECT_TRUE(parse(sdpBuildOffer(local(false), codecs)).crypto.empty());
}

// Each row is one offer and the answer it must get. Under RTP/AVP an offer with no usable crypto
// line falls back to plain RTP; under RTP/SAVP the same offer is refused, since plain media would
// break the profile. Among several lines the first usable one wins, even when a later one has the
// longer authentication tag.
TEST(SdpCrypto, AnswersToOffers)
{
	struct Case {
		const char* what;
		bool srtp;
		const char* proto;
		std::string crypto;
		bool ok;
		sm_srtp_suite suite;
		const char* answerLine;  // our crypto line up to the key, "" for none
	};
	const std::string k = kPeerKey;
	// A valid key is 40 base64 characters for 30 bytes. The short key decodes to 16 bytes, and the
	// one with "AAAA" added to 33, so both are unusable. A lifetime such as "|2^31" is accepted,
	// but an MKI after it is not.
	const Case cases[] = {
		{"off: crypto ignored", false, "RTP/AVP", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + k + "\r\n", true,
		 SM_SRTP_NONE, ""},
		{"off: SAVP refused", false, "RTP/SAVP", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + k + "\r\n", false,
		 SM_SRTP_NONE, ""},
		{"on: no crypto stays plain", true, "RTP/AVP", "", true, SM_SRTP_NONE, ""},
		{"on: AVP with crypto", true, "RTP/AVP", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + k + "\r\n", true,
		 SM_SRTP_AES_CM_128_HMAC_SHA1_80, "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"},
		{"on: SAVP, tag kept", true, "RTP/SAVP", "a=crypto:5 AES_CM_128_HMAC_SHA1_32 inline:" + k + "|2^31\r\n",
		 true, SM_SRTP_AES_CM_128_HMAC_SHA1_32, "a=crypto:5 AES_CM_128_HMAC_SHA1_32 inline:"},
		{"on: first supported line", true, "RTP/SAVP",
		 "a=crypto:1 AES_256_CM_HMAC_SHA1_80 inline:" + k + k + "\r\n" +
			 "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:" + k + "\r\n" +
			 "a=crypto:3 AES_CM_128_HMAC_SHA1_80 inline:" + k + "\r\n",
		 true, SM_SRTP_AES_CM_128_HMAC_SHA1_32, "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:"},
		{"on: bad base64 skipped", true, "RTP/SAVP",
		 "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGx!d\r\n"
		 "a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:" + k + "\r\n",
		 true, SM_SRTP_AES_CM_128_HMAC_SHA1_80, "a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:"},
		{"on: SAVP bad base64", true, "RTP/SAVP",
		 "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGx!d\r\n", false,
		 SM_SRTP_NONE, ""},
		{"on: SAVP short key", true, "RTP/SAVP",
		 "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:AAECAwQFBgcICQoLDA0ODw==\r\n", false, SM_SRTP_NONE, ""},
		{"on: SAVP unknown suite", true, "RTP/SAVP", "a=crypto:1 F8_128_HMAC_SHA1_80 inline:" + k + "\r\n", false,
		 SM_SRTP_NONE, ""},
		{"on: SAVP no crypto", true, "RTP/SAVP", "", false, SM_SRTP_NONE, ""},
		{"on: AVP bad key stays plain", true, "RTP/AVP",
		 "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + k + "AAAA\r\n", true, SM_SRTP_NONE, ""},
		{"on: MKI not supported", true, "RTP/AVP", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + k + "|2^20|1:4\r\n",
		 true, SM_SRTP_NONE, ""},
		{"on: session parameters not supported", true, "RTP/AVP",
		 "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + k + " UNENCRYPTED_SRTP\r\n", true, SM_SRTP_NONE, ""},
		{"on: tag not a number", true, "RTP/AVP", "a=crypto:x AES_CM_128_HMAC_SHA1_80 inline:" + k + "\r\n", true,
		 SM_SRTP_NONE, ""},
		{"on: no key method", true, "RTP/AVP", "a=crypto:1 AES_CM_128_HMAC_SHA1_80\r\n", true, SM_SRTP_NONE, ""},
	};
	auto codecs = sdpDefaultCodecs();
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		SdpLocal l = local(c.srtp);
		std::string answer;
		SdpResult r = sdpAnswerOffer(parse(offer(c.proto, c.crypto)), l, codecs, &answer);
		ASSERT_EQ(r.ok, c.ok) << r.why;
		// The rest compares the answer text, which matters just for accepted offers.
		if (!r.ok)
			continue;
		EXPECT_EQ(r.srtp.suite, c.suite);
		SdpAudio a = parse(answer);
		// The answer repeats the profile of the offer, also when crypto is agreed under RTP/AVP.
		EXPECT_EQ(a.proto, c.proto);
		if (c.suite == SM_SRTP_NONE) {
			EXPECT_TRUE(a.crypto.empty());
			continue;
		}
		ASSERT_EQ(a.crypto.size(), 1u);
		EXPECT_NE(answer.find(c.answerLine), std::string::npos) << answer;
		// Each side sends with the key from its own crypto line: we transmit with the local key of
		// the chosen suite and receive with the key from the offer.
		sm_srtp_key ours = c.suite == SM_SRTP_AES_CM_128_HMAC_SHA1_80 ? l.srtpKey80 : l.srtpKey32;
		EXPECT_EQ(r.srtp.txKey, ours);
		EXPECT_EQ(r.srtp.rxKey, keyOf(0));
		// The offerer reading our answer gets our key as its receive key.
		SdpLocal peer = local(true);
		peer.srtpKey80 = peer.srtpKey32 = keyOf(0);
		// A reader of answers expects the tags of our own offers, 1 for the 80 suite and 2 for the
		// 32 suite, while the answer kept the offerer's tag. For the row with tag 5 this turns 5
		// into 2; otherwise the pairing of tag and suite would be refused.
		a.crypto[0].tag = c.suite == SM_SRTP_AES_CM_128_HMAC_SHA1_80 ? "1" : "2";
		SdpResult back = sdpReadAnswer(a, codecs, &peer);
		ASSERT_TRUE(back.ok) << back.why;
		EXPECT_EQ(back.srtp.rxKey, ours);
	}
}

// Here we are the offerer. The answer must pair tag and suite as we offered them, and a bad key
// fails the call even under RTP/AVP, unlike in an offer, where it falls back to plain. An answer
// without crypto is fine under RTP/AVP and refused under RTP/SAVP.
TEST(SdpCrypto, ReadsAnswersToOurOffer)
{
	struct Case {
		const char* what;
		bool offeredSrtp;
		const char* proto;
		std::string crypto;
		bool ok;
		sm_srtp_suite suite;
	};
	const std::string k = kOtherKey;
	const Case cases[] = {
		{"80 on tag 1", true, "RTP/AVP", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + k + "\r\n", true,
		 SM_SRTP_AES_CM_128_HMAC_SHA1_80},
		{"32 on tag 2, SAVP", true, "RTP/SAVP", "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:" + k + "\r\n", true,
		 SM_SRTP_AES_CM_128_HMAC_SHA1_32},
		{"no crypto: plain", true, "RTP/AVP", "", true, SM_SRTP_NONE},
		{"SAVP without crypto", true, "RTP/SAVP", "", false, SM_SRTP_NONE},
		{"suite not on that tag", true, "RTP/AVP", "a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:" + k + "\r\n", false,
		 SM_SRTP_NONE},
		{"bad key", true, "RTP/AVP", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:QEFC\r\n", false, SM_SRTP_NONE},
		{"plain offer, crypto ignored", false, "RTP/AVP",
		 "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + k + "\r\n", true, SM_SRTP_NONE},
		{"plain offer, SAVP answer", false, "RTP/SAVP",
		 "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + k + "\r\n", false, SM_SRTP_NONE},
	};
	auto codecs = sdpDefaultCodecs();
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		SdpLocal l = local(c.offeredSrtp);
		SdpResult r = sdpReadAnswer(parse(offer(c.proto, c.crypto)), codecs, &l);
		ASSERT_EQ(r.ok, c.ok) << r.why;
		// Checked before the refused rows are skipped: a failed result must not report a suite
		// either.
		EXPECT_EQ(r.srtp.suite, c.suite);
		if (c.suite == SM_SRTP_NONE)
			continue;
		EXPECT_EQ(r.srtp.rxKey, keyOf(0x40));
		// Our transmit key is the one we put in the offer for the suite the peer chose.
		EXPECT_EQ(r.srtp.txKey, c.suite == SM_SRTP_AES_CM_128_HMAC_SHA1_80 ? l.srtpKey80 : l.srtpKey32);
	}
}

TEST(SdpCrypto, CryptoLinesAreBounded)
{
	std::string many;
	for (int i = 0; i < 50; i++)
		many += "a=crypto:" + std::to_string(i) + " X inline:" + kPeerKey + "\r\n";
	SdpAudio a = parse(offer("RTP/AVP", many));
	// With 50 lines given, at most 8 may be kept, so a peer cannot make the list grow at will.
	EXPECT_LE(a.crypto.size(), 8u);
	// Only lines of the audio section count.
	SdpAudio s = parse("v=0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + std::string(kPeerKey) +
			   "\r\nc=IN IP4 1.2.3.4\r\nm=audio 5000 RTP/AVP 0\r\n");
	// The line stands before the m= line, at session level, so it must not be credited to the
	// audio.
	EXPECT_TRUE(s.crypto.empty());
}
