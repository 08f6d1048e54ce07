/*
 * Reads and writes RTP headers byte by byte, so neither alignment nor host byte order matters. The
 * parser moves an offset over the variable parts, checking each against the length before going
 * past it.
 */
#include "media/RtpPacket.h"

namespace {
uint16_t be16(const uint8_t* p)
{
	return uint16_t(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t* p)
{
	// Widened before shifting, since a top byte of 0x80 or more would not fit a signed int.
	return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
}  // namespace

RtpError rtp_parse(const uint8_t* data, size_t len, RtpPacket& out)
{
	if (!data || len < 12)
		return RtpError::TooShort;
	if ((data[0] >> 6) != 2)
		return RtpError::BadVersion;
	const bool padding = data[0] & 0x20;
	const bool extension = data[0] & 0x10;
	const size_t cc = data[0] & 0x0f;
	// Two CSRC entries give 12 + 8 = 20; an extension of one word then adds 4 + 4, so the payload
	// starts at 28.
	size_t off = 12 + 4 * cc;
	if (off > len)
		return RtpError::BadCsrc;
	if (extension) {
		if (off + 4 > len)
			return RtpError::BadExtension;
		size_t words = be16(data + off + 2);
		off += 4 + 4 * words;
		if (off > len)
			return RtpError::BadExtension;
	}
	size_t end = len;
	if (padding) {
		// The last byte counts the padding, itself included: 100 bytes with a 12-byte header and a
		// count of 4 leave 84 of payload.
		size_t pad = data[len - 1];
		if (pad == 0 || pad > end - off)
			return RtpError::BadPadding;
		end -= pad;
	}
	if (end <= off)
		return RtpError::NoPayload;
	// Written only after every check, so a refused packet leaves out unchanged. The payload points
	// into data and lives no longer than that buffer.
	out.marker = data[1] & 0x80;
	out.pt = data[1] & 0x7f;
	out.seq = be16(data + 2);
	out.ts = be32(data + 4);
	out.ssrc = be32(data + 8);
	out.payload = data + off;
	out.payloadLen = end - off;
	return RtpError::None;
}

void rtp_write_header(uint8_t* out, uint8_t pt, bool marker, uint16_t seq, uint32_t ts, uint32_t ssrc)
{
	out[0] = 0x80;
	out[1] = uint8_t((marker ? 0x80 : 0) | (pt & 0x7f));
	out[2] = uint8_t(seq >> 8);
	out[3] = uint8_t(seq);
	out[4] = uint8_t(ts >> 24);
	out[5] = uint8_t(ts >> 16);
	out[6] = uint8_t(ts >> 8);
	out[7] = uint8_t(ts);
	out[8] = uint8_t(ssrc >> 24);
	out[9] = uint8_t(ssrc >> 16);
	out[10] = uint8_t(ssrc >> 8);
	out[11] = uint8_t(ssrc);
}

const char* rtp_error_text(RtpError e)
{
	switch (e) {
	case RtpError::None: return "ok";
	case RtpError::TooShort: return "too short";
	case RtpError::BadVersion: return "bad version";
	case RtpError::BadCsrc: return "bad CSRC count";
	case RtpError::BadExtension: return "bad header extension";
	case RtpError::BadPadding: return "bad padding";
	case RtpError::NoPayload: return "no payload";
	}
	return "?";
}
