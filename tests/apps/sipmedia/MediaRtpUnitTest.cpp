/*
 * Checks how rtp_parse reads an RTP packet and that it accepts what rtp_write_header lays out. The
 * helper packet() builds the bytes from a chosen first byte and optional bytes between header and
 * payload, and some tests then alter or extend its tail for padding. The parsed payload pointer
 * points into the caller's buffer, so the vector must stay unchanged while the RtpPacket is in
 * use.
 */
#include "media/RtpPacket.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

std::vector<uint8_t> packet(uint8_t b0, size_t payload, std::vector<uint8_t> extra = {})
{
	std::vector<uint8_t> p;
	p.reserve(12 + extra.size() + payload + 4);
	p.resize(12, 0);
	p[0] = b0;
	p[1] = 0x80 | 9;
	p[2] = 0x12;
	p[3] = 0x34;
	p[4] = 0xde;
	p[5] = 0xad;
	p[6] = 0xbe;
	p[7] = 0xef;
	p[8] = 1;
	p[9] = 2;
	p[10] = 3;
	p[11] = 4;
	for (uint8_t b : extra)
		p.push_back(b);
	p.resize(p.size() + payload, 0x55);
	return p;
}

TEST(MediaRtp, ParsesHeaderFieldsAndPayload)
{
	auto p = packet(0x80, 160);
	RtpPacket r;
	ASSERT_EQ(rtp_parse(p.data(), p.size(), r), RtpError::None);
	EXPECT_EQ(r.pt, 9);
	EXPECT_TRUE(r.marker);
	EXPECT_EQ(r.seq, 0x1234);
	EXPECT_EQ(r.ts, 0xdeadbeefu);
	EXPECT_EQ(r.ssrc, 0x01020304u);
	EXPECT_EQ(r.payloadLen, 160u);
	EXPECT_EQ(r.payload, p.data() + 12);
}

TEST(MediaRtp, SkipsCsrcExtensionAndPadding)
{
	// Two CSRCs, a one-word extension, 3 bytes of padding.
	std::vector<uint8_t> extra = {0, 0, 0, 1, 0, 0, 0, 2, 0xbe, 0xde, 0, 1, 9, 9, 9, 9};
	// 0x20 is the padding bit, 0x10 the extension bit and 2 the CSRC count. Two CSRCs (8 bytes),
	// the extension header (4) and its one word (4) put the payload at 12 + 16.
	auto p = packet(0x80 | 0x20 | 0x10 | 2, 20, extra);
	p.push_back(0);
	p.push_back(0);
	p.push_back(3);
	RtpPacket r;
	ASSERT_EQ(rtp_parse(p.data(), p.size(), r), RtpError::None);
	EXPECT_EQ(r.payload, p.data() + 12 + 16);
	EXPECT_EQ(r.payloadLen, 20u);
}

TEST(MediaRtp, RefusesMalformedPackets)
{
	struct Case {
		const char* what;
		std::vector<uint8_t> bytes;
		RtpError expected;
	};
	auto padTooBig = packet(0x80 | 0x20, 4);
	// The last byte is the padding count, and only 4 bytes follow the header, so 200 cannot fit.
	padTooBig.back() = 200;
	auto padZero = packet(0x80 | 0x20, 4);
	padZero.back() = 0;
	// The extension header announces 0xffff words and none follow.
	auto extPastEnd = packet(0x80 | 0x10, 0, {0xbe, 0xde, 0xff, 0xff});
	const Case cases[] = {
		{"empty", {}, RtpError::TooShort},
		{"short header", std::vector<uint8_t>(11, 0x80), RtpError::TooShort},
		{"version 1", packet(0x40, 20), RtpError::BadVersion},
		{"version 0", packet(0x00, 20), RtpError::BadVersion},
		{"15 CSRCs, 20 bytes", packet(0x8f, 20), RtpError::BadCsrc},
		{"extension header cut", packet(0x90, 2), RtpError::BadExtension},
		{"extension longer than packet", extPastEnd, RtpError::BadExtension},
		{"padding past payload", padTooBig, RtpError::BadPadding},
		{"padding count zero", padZero, RtpError::BadPadding},
		{"header only", packet(0x80, 0), RtpError::NoPayload},
	};
	for (const Case& c : cases) {
		RtpPacket r;
		EXPECT_EQ(rtp_parse(c.bytes.data(), c.bytes.size(), r), c.expected) << c.what;
	}
}

TEST(MediaRtp, WrittenHeaderParsesBack)
{
	uint8_t buf[14] = {};
	rtp_write_header(buf, 97, true, 65535, 123456789, 0xcafef00d);
	// Two payload bytes are needed because a bare 12-byte header is refused with NoPayload.
	buf[12] = buf[13] = 1;
	RtpPacket r;
	ASSERT_EQ(rtp_parse(buf, sizeof(buf), r), RtpError::None);
	EXPECT_EQ(r.pt, 97);
	EXPECT_TRUE(r.marker);
	EXPECT_EQ(r.seq, 65535);
	EXPECT_EQ(r.ts, 123456789u);
	EXPECT_EQ(r.ssrc, 0xcafef00du);
}

}  // namespace
