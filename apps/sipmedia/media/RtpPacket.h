#pragma once
// RTP header parsing for packets from the network. Nothing is trusted: a
// packet that does not parse is refused with the reason, which the stream
// counts.
#include <cstddef>
#include <cstdint>

enum class RtpError {
	None,
	TooShort,      // shorter than the fixed header
	BadVersion,    // not version 2
	BadCsrc,       // CSRC list runs past the end
	BadExtension,  // header extension runs past the end
	BadPadding,    // padding count of zero or past the payload
	NoPayload,     // nothing left to decode
};

struct RtpPacket {
	uint8_t pt = 0;
	bool marker = false;
	uint16_t seq = 0;
	uint32_t ts = 0;
	uint32_t ssrc = 0;
	const uint8_t* payload = nullptr;
	size_t payloadLen = 0;
};

RtpError rtp_parse(const uint8_t* data, size_t len, RtpPacket& out);

// Writes a 12-byte header (no CSRC, no extension) into `out`.
void rtp_write_header(uint8_t* out, uint8_t pt, bool marker, uint16_t seq, uint32_t ts, uint32_t ssrc);

const char* rtp_error_text(RtpError e);
