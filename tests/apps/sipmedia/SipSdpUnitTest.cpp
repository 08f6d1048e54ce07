/*
 * Checks SDP offer and answer handling as text in, result out, with no network. Offers are parsed
 * and answered, and several answers are read back by the offerer's side to show that both ends
 * reach the same result. Codec choice depends on the peer's order in an answer and on our
 * priorities in an offer, with priority 0 switching a codec off. Other tests cover directions,
 * refusals, parser limits and the m= lines for media we do not take.
 */
#include "SdpNegotiator.h"
#include "SdpTestSupport.h"

#include <gtest/gtest.h>

namespace {

using sdptest::parse;

// A printf format: the first %s takes the payload types, the last one extra lines. The rtpmap
// lines for 96, 9 and 101 are there whatever the list holds, while 0 and 8 rely on their static
// meaning.
const char* kOffer =
	"v=0\r\n"
	"o=- 1 1 IN IP4 10.0.0.9\r\n"
	"s=-\r\n"
	"c=IN IP4 10.0.0.9\r\n"
	"t=0 0\r\n"
	"m=audio 6000 RTP/AVP %s 101\r\n"
	"a=rtpmap:96 opus/48000/2\r\n"
	"a=fmtp:96 useinbandfec=1\r\n"
	"a=rtpmap:9 G722/8000\r\n"
	"a=rtpmap:101 telephone-event/8000\r\n"
	"%s";

// The extra text goes at the very end, so it can hold audio attributes or start a further m=
// section. Keep both arguments short: the result is cut at 1023 characters.
std::string offer(const std::string& pts, const std::string& extra = "")
{
	char buf[1024];
	snprintf(buf, sizeof buf, kOffer, pts.c_str(), extra.c_str());
	return buf;
}

SdpLocal local()
{
	SdpLocal l;
	l.ip = "10.0.0.2";
	l.port = 4000;
	l.sessionId = 7;
	return l;
}

}  // namespace

// The offerer's order decides among the codecs we have enabled; each maps
// to the codec id the program uses.
TEST(Sdp, AnswerPicksFirstOfferedEnabledCodec)
{
	// For G722 the two clocks differ: the audio is sampled at 16000 Hz, but RTP timestamps run at
	// 8000 by the standard. Opus is announced as "opus/48000/2" in SDP, yet is used here with one
	// channel.
	struct Case {
		std::string pts;
		const char* disable;
		std::string id;
		unsigned pt, clock, rtpClock, channels;
	} cases[] = {
		{"96 9 0 8", nullptr, "opus/48000", 96, 48000, 48000, 1},
		{"9 96 0 8", nullptr, "g722/16000", 9, 16000, 8000, 1},
		{"0 8", nullptr, "pcmu/8000", 0, 8000, 8000, 1},
		{"8 0", nullptr, "pcma/8000", 8, 8000, 8000, 1},
		{"96 9 0", "opus", "g722/16000", 9, 16000, 8000, 1},
	};
	for (const auto& c : cases) {
		auto codecs = sdpDefaultCodecs();
		// Fresh codecs are taken for each row, so a codec disabled here is enabled again in the
		// next. With opus off, "96 9 0" falls through to 9.
		for (auto& k : codecs)
			if (c.disable && k.encodingName == c.disable)
				k.priority = 0;
		std::string answer;
		SdpResult r = sdpAnswerOffer(parse(offer(c.pts)), local(), codecs, &answer);
		ASSERT_TRUE(r.ok) << c.pts << ": " << r.why;
		EXPECT_EQ(r.codec.id, c.id);
		EXPECT_EQ(r.codec.pt, c.pt);
		EXPECT_EQ(r.codec.clockRate, c.clock);
		EXPECT_EQ(r.codec.rtpClockRate, c.rtpClock);
		EXPECT_EQ(r.codec.channels, c.channels);
		EXPECT_EQ(r.codec.telephoneEventPt, 101);
		EXPECT_EQ(r.remoteIp, "10.0.0.9");
		EXPECT_EQ(r.remotePort, 6000);
		EXPECT_EQ(r.dir, SM_MEDIA_DIR_ENCODING_DECODING);
		// The answer names the one chosen codec plus telephone-event, under our own port.
		EXPECT_NE(answer.find("m=audio 4000 RTP/AVP " + std::to_string(c.pt) + " 101\r\n"), std::string::npos)
			<< answer;
		// The answer parses back to the same choice.
		SdpResult back = sdpReadAnswer(parse(answer), codecs);
		EXPECT_TRUE(back.ok);
		EXPECT_EQ(back.codec.id, c.id);
	}
}

TEST(Sdp, OfferListsEnabledCodecsByPriority)
{
	auto codecs = sdpDefaultCodecs();
	for (auto& c : codecs) {
		if (c.encodingName == "G722")
			c.priority = 254;
		if (c.encodingName == "opus")
			c.priority = 255;
		if (c.encodingName == "PCMA")
			c.priority = 0;
	}
	std::string o = sdpBuildOffer(local(), codecs);
	// Opus (255) comes before G722 (254), then PCMU at its default priority, and telephone-event
	// ends the list. PCMA with priority 0 is missing. Our offers use 111 for opus; the 96
	// elsewhere is the peer's number.
	EXPECT_NE(o.find("m=audio 4000 RTP/AVP 111 9 0 101\r\n"), std::string::npos) << o;
	EXPECT_NE(o.find("a=rtpmap:111 opus/48000/2\r\n"), std::string::npos);
	EXPECT_NE(o.find("a=rtpmap:9 G722/8000\r\n"), std::string::npos);
	EXPECT_NE(o.find("c=IN IP4 10.0.0.2\r\n"), std::string::npos);
	EXPECT_EQ(o.find("PCMA"), std::string::npos);
	// "sendrecv" and its CRLF make 10 characters, so this demands that the direction is the last
	// line.
	EXPECT_EQ(o.find("sendrecv"), o.size() - 10);
}

TEST(Sdp, DirectionAndHold)
{
	auto codecs = sdpDefaultCodecs();
	struct Case {
		std::string extra;
		std::string conn;
		sm_media_dir dir;
		const char* attr;
	} cases[] = {
		{"a=sendonly\r\n", "10.0.0.9", SM_MEDIA_DIR_DECODING, "a=recvonly"},
		{"a=recvonly\r\n", "10.0.0.9", SM_MEDIA_DIR_ENCODING, "a=sendonly"},
		{"a=inactive\r\n", "10.0.0.9", SM_MEDIA_DIR_NONE, "a=inactive"},
		{"", "0.0.0.0", SM_MEDIA_DIR_DECODING, "a=recvonly"},
	};
	for (const auto& c : cases) {
		std::string text = offer("9", c.extra);
		// The search includes "c=" because the o= line holds the same address and comes first. 17
		// is the length of the text replaced.
		size_t p = text.find("c=IN IP4 10.0.0.9");
		text.replace(p, 17, "c=IN IP4 " + c.conn);
		std::string answer;
		SdpResult r = sdpAnswerOffer(parse(text), local(), codecs, &answer);
		ASSERT_TRUE(r.ok);
		EXPECT_EQ(r.dir, c.dir) << c.extra << c.conn;
		EXPECT_NE(answer.find(c.attr), std::string::npos) << answer;
	}
}

TEST(Sdp, RefusesWhatItCannotUse)
{
	auto codecs = sdpDefaultCodecs();
	// Only a codec we lack.
	std::string gsm = "v=0\r\nc=IN IP4 1.2.3.4\r\nm=audio 5000 RTP/AVP 3\r\n";
	// Payload type 3 is GSM by its static number, so no rtpmap is needed. The answer text is
	// optional, hence the null pointer.
	EXPECT_FALSE(sdpAnswerOffer(parse(gsm), local(), codecs, nullptr).ok);
	// Audio refused by the offerer.
	EXPECT_FALSE(sdpAnswerOffer(parse("v=0\r\nc=IN IP4 1.2.3.4\r\nm=audio 0 RTP/AVP 0\r\n"), local(), codecs,
				    nullptr)
			     .ok);
	// Secure RTP profile is not ours.
	EXPECT_FALSE(sdpAnswerOffer(parse("v=0\r\nc=IN IP4 1.2.3.4\r\nm=audio 5000 RTP/SAVP 0\r\n"), local(), codecs,
				    nullptr)
			     .ok);
	// All disabled.
	for (auto& c : codecs)
		c.priority = 0;
	// The same codecs were enabled until the loop above, so the refusal comes from the priorities.
	EXPECT_FALSE(sdpAnswerOffer(parse(offer("96 9")), local(), codecs, nullptr).ok);
}

// Port 99999 exceeds 16 bits and "abc" is no payload type; both spoil the whole description. So do
// 1101 lines, and there the reason is compared, to prove that the line limit was what stopped it.
TEST(Sdp, ParserBoundsAndGarbage)
{
	SdpAudio a;
	std::string why;
	EXPECT_FALSE(sdpParse("hello world", &a, &why));
	EXPECT_FALSE(sdpParse("v=0\r\nm=audio 99999 RTP/AVP 0\r\n", &a, &why));
	EXPECT_FALSE(sdpParse("v=0\r\nm=audio 5000 RTP/AVP 0 abc\r\n", &a, &why));
	std::string lines = "v=0\r\n";
	for (int i = 0; i < 1100; i++)
		lines += "a=x\r\n";
	EXPECT_FALSE(sdpParse(lines, &a, &why));
	EXPECT_EQ(why, "too many lines");
	// Bare LF line ends and a video stream before the audio one.
	EXPECT_TRUE(sdpParse("v=0\nc=IN IP4 1.2.3.4\nm=video 7000 RTP/AVP 97\nm=audio 5000 RTP/AVP 0\n", &a, &why));
	// The port must be that of the audio line, not the video's 7000, and the address comes from
	// the session level.
	EXPECT_EQ(a.port, 5000);
	EXPECT_EQ(a.connIp, "1.2.3.4");
}

// Offers as large as real peers send them are read, and the answer picks
// from the formats we know wherever they stand in the list.
TEST(Sdp, LargeOffersChooseAmongKnownFormats)
{
	std::string fmts, attrs;
	for (int pt = 96; pt < 127; pt++) {
		fmts += " " + std::to_string(pt);
		attrs += "a=rtpmap:" + std::to_string(pt) + " x-codec" + std::to_string(pt) + "/8000\r\n";
	}
	for (int pt = 10; pt < 20; pt++)
		fmts += " " + std::to_string(pt);
	fmts += " 9 9 0";  // a repeat is harmless
	for (int i = 0; i < 150; i++)
		attrs += "a=x-note:" + std::to_string(i) + "\r\n";
	std::string text = "v=0\r\no=- 1 1 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\n"
			   "m=audio 6000 RTP/AVP" +
			   fmts + "\r\n" + attrs + "a=rtpmap:9 G722/8000\r\n";
	SdpAudio a;
	std::string why;
	ASSERT_TRUE(sdpParse(text, &a, &why)) << why;
	// 31 dynamic types (96 to 126), 10 more (10 to 19), then 9 and 0 make 43; the repeated 9 is
	// counted once.
	EXPECT_EQ(a.pts.size(), 43u);
	SdpResult r = sdpAnswerOffer(a, local(), sdpDefaultCodecs(), nullptr);
	ASSERT_TRUE(r.ok) << r.why;
	// 9 is the first format we can use, after 41 others, and its rtpmap is the last line of the
	// text.
	EXPECT_EQ(r.codec.id, "g722/16000");
}

// Every offered m= line gets its line in the answer, in the offer's order:
// the audio taken, the others refused with port 0.
TEST(Sdp, AnswerHasALineForEveryOfferedMedia)
{
	// A refused line keeps its protocol, and its format list may shrink to the first entry, as "97
	// 98" becomes 97. One audio stream is taken, so a second audio line gets port 0 like the
	// video.
	struct Case {
		const char* name;
		std::string offer;
		std::vector<std::string> lines;
	} cases[] = {
		{"audio then video",
		 offer("9", "m=video 6002 RTP/AVP 97 98\r\na=rtpmap:97 H264/90000\r\n"),
		 {"m=audio 4000 RTP/AVP 9 101", "m=video 0 RTP/AVP 97"}},
		{"video, audio, second audio, application",
		 "v=0\r\nc=IN IP4 10.0.0.9\r\nm=video 7000 RTP/AVP 96\r\nm=audio 6000 RTP/AVP 0\r\n"
		 "m=audio 6004 RTP/AVP 8\r\nm=application 9 UDP/BFCP *\r\n",
		 {"m=video 0 RTP/AVP 96", "m=audio 4000 RTP/AVP 0", "m=audio 0 RTP/AVP 8", "m=application 0 UDP/BFCP *"}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		std::string answer;
		SdpResult r = sdpAnswerOffer(parse(c.offer), local(), sdpDefaultCodecs(), &answer);
		ASSERT_TRUE(r.ok) << r.why;
		std::vector<std::string> lines;
		// Walks the answer from one CRLF to the next and collects the m= lines in order, so a
		// missing, extra or swapped line fails the comparison.
		for (size_t at = 0, end; (end = answer.find("\r\n", at)) != std::string::npos; at = end + 2)
			if (answer.compare(at, 2, "m=") == 0)
				lines.push_back(answer.substr(at, end - at));
		EXPECT_EQ(lines, c.lines) << answer;
		// The lines with port 0 must not keep the offerer from finding the accepted audio.
		EXPECT_TRUE(sdpReadAnswer(parse(answer), sdpDefaultCodecs()).ok) << answer;
	}
	// A refusal names every line with port 0 too.
	std::string refusal = sdpBuildRefusal(local(), parse(offer("3", "m=video 6002 RTP/AVP 97\r\n")));
	EXPECT_NE(refusal.find("m=audio 0 RTP/AVP 3"), std::string::npos) << refusal;
	EXPECT_NE(refusal.find("m=video 0 RTP/AVP 97"), std::string::npos) << refusal;
}
