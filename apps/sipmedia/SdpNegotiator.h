#pragma once
// SDP offer/answer for one audio stream: parsing what the peer sent,
// writing our offers and answers, and choosing the codec. Pure text in,
// text out, so it is tested without a network.
#include "CallMedia.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// A codec this end can use.
struct SdpCodec {
	std::string id;            // "opus/48000/2"
	std::string encodingName;  // "opus"
	unsigned pt = 0;           // our payload type (static ones are fixed)
	unsigned rtpClockRate = 8000;
	unsigned clockRate = 8000;
	unsigned sdpChannels = 1;  // channel count written in the rtpmap (opus: 2)
	unsigned channels = 1;     // channels the codec decodes to
	std::string fmtp;          // our fmtp, "" for none
	uint8_t priority = 128;    // 0: disabled
};

// Our codecs: Opus, G.722, PCMU, PCMA, in default priority order.
std::vector<SdpCodec> sdpDefaultCodecs();
// The short id the program uses: "opus/48000", "g722/16000", "pcmu/8000", "pcma/8000".
std::string sdpShortCodecId(const SdpCodec& codec);

struct SdpRtpmap {
	std::string name;
	unsigned rate = 0;
	unsigned channels = 1;
};

// One a=crypto line as written; checked only when it is used.
struct SdpCrypto {
	std::string tag;
	std::string suite;
	std::string keyParams;  // "inline:..." and whatever follows
};

// One m= line of an offer, as far as an answer must repeat it.
struct SdpMediaLine {
	std::string media;
	std::string proto;
	std::string firstFormat;
};

struct SdpAudio {
	bool present = false;
	uint16_t port = 0;
	std::string proto;
	std::vector<unsigned> pts;
	std::map<unsigned, SdpRtpmap> rtpmap;
	std::map<unsigned, std::string> fmtp;
	std::string connIp;  // media-level c=, else session-level
	sm_media_dir dir = SM_MEDIA_DIR_ENCODING_DECODING;  // as the sender of this SDP sees it
	unsigned ptime = 0;
	std::vector<SdpCrypto> crypto;  // in the order written
	// Every m= line in the order written; an answer has one for each.
	std::vector<SdpMediaLine> media;
	size_t audioIndex = 0;  // the line of `media` that is the audio taken
};

// Parses an SDP body. False (with a reason) for text that is not SDP or
// exceeds the bounds (lines, formats).
bool sdpParse(std::string_view text, SdpAudio* audio, std::string* why);

struct SdpLocal {
	std::string ip;
	uint16_t port = 0;           // 0: audio refused (m=audio 0)
	uint64_t sessionId = 0;
	uint64_t sessionVersion = 0;
	sm_media_dir dir = SM_MEDIA_DIR_ENCODING_DECODING;
	// SDES-SRTP is optional: offers carry a=crypto with these keys (tag 1
	// the 80-bit tag, tag 2 the 32-bit one), crypto offers are answered.
	bool srtp = false;
	sm_srtp_key srtpKey80{};
	sm_srtp_key srtpKey32{};
};

enum { SDP_TELEPHONE_EVENT_PT = 101 };

// An offer with every enabled codec, highest priority first.
std::string sdpBuildOffer(const SdpLocal& local, const std::vector<SdpCodec>& codecs);

struct SdpResult {
	bool ok = false;
	std::string why;
	CallCodec codec;
	std::string remoteIp;
	uint16_t remotePort = 0;
	sm_media_dir dir = SM_MEDIA_DIR_NONE;  // our direction
	CallSrtp srtp;
};

// Chooses from a remote offer: the first offered format that we have
// enabled (the offerer's order wins), and our direction. On success
// `answer` holds the SDP answer.
SdpResult sdpAnswerOffer(const SdpAudio& offer, const SdpLocal& local, const std::vector<SdpCodec>& codecs,
			 std::string* answer);

// Reads the answer to our offer; `offered` is what the offer was made
// with (its SRTP keys), null for an offer without crypto.
SdpResult sdpReadAnswer(const SdpAudio& answer, const std::vector<SdpCodec>& codecs,
			const SdpLocal* offered = nullptr);

// An answer that refuses the audio of an offer (m=audio 0).
std::string sdpBuildRefusal(const SdpLocal& local, const SdpAudio& offer);
