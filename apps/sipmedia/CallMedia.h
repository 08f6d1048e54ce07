#pragma once
// What a call needs of the media half: an RTP endpoint per call that is
// given the outcome of each SDP negotiation. The signalling half owns the
// call; the media half implements CallMedia/CallMediaFactory and installs
// its factory with sua_set_call_media_factory(). Until one is installed a
// placeholder keeps the RTP port bound and carries no audio.
#include "SipStatus.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

typedef int sua_call_id;

// Direction of media as seen by this end.
enum sm_media_dir {
	SM_MEDIA_DIR_NONE = 0,
	SM_MEDIA_DIR_ENCODING = 1,  // send only (capture)
	SM_MEDIA_DIR_DECODING = 2,  // receive only (playback)
	SM_MEDIA_DIR_ENCODING_DECODING = 3,
};

// A codec as negotiated in SDP.
struct CallCodec {
	unsigned pt = 0;              // RTP payload type
	std::string id;               // "opus/48000", "g722/16000", "pcmu/8000", "pcma/8000"
	std::string encodingName;     // as in the rtpmap: "opus", "G722", "PCMU", "PCMA"
	unsigned clockRate = 8000;    // sampling rate of the audio (16000 for G.722)
	unsigned rtpClockRate = 8000; // RTP timestamp rate (8000 for G.722, 48000 for Opus)
	unsigned channels = 1;        // audio channels of the codec
	std::string fmtp;             // the remote side's fmtp parameters, "" when none
	int telephoneEventPt = -1;    // negotiated RFC 4733 payload type, -1 when none
	unsigned ptimeMs = 20;
};

// SDES-SRTP of a call as negotiated; SM_SRTP_NONE is plain RTP.
enum sm_srtp_suite {
	SM_SRTP_NONE = 0,
	SM_SRTP_AES_CM_128_HMAC_SHA1_80,
	SM_SRTP_AES_CM_128_HMAC_SHA1_32,
};

enum { SM_SRTP_KEY_LEN = 30 };  // master key (16) and salt (14)
typedef std::array<uint8_t, SM_SRTP_KEY_LEN> sm_srtp_key;

struct CallSrtp {
	sm_srtp_suite suite = SM_SRTP_NONE;
	sm_srtp_key txKey{};  // ours, protects what we send
	sm_srtp_key rxKey{};  // the peer's, unprotects what we receive
};

struct CallMediaParams {
	sua_call_id callId = -1;
	CallCodec codec;
	std::string localIp;          // address the RTP socket is bound to
	uint16_t localPort = 0;       // the port this CallMedia reported
	std::string remoteIp;         // remote RTP address ("0.0.0.0" while on hold)
	uint16_t remotePort = 0;
	sm_media_dir dir = SM_MEDIA_DIR_ENCODING_DECODING;
	CallSrtp srtp;
};

// Events the media half raises for a call; may be called from any thread.
class CallMediaEvents {
public:
	virtual ~CallMediaEvents() = default;
	// An RFC 4733 digit ('0'-'9', '*', '#', 'A'-'D') arrived.
	virtual void onDtmfDigit(sua_call_id call, int digit) = 0;
};

// RTP of one call. All methods are called on the SIP loop thread.
class CallMedia {
public:
	virtual ~CallMedia() = default;
	// The local RTP port, fixed from creation on; offered in SDP.
	virtual uint16_t localPort() const = 0;
	// Starts, or restarts with new parameters, after each completed offer/answer.
	[[nodiscard]] virtual sm_status_t start(const CallMediaParams& params) = 0;
	// Stops sending and receiving; start() may follow.
	virtual void stop() = 0;
	// Conference bridge slot of the call's audio; -1 when there is none.
	virtual int confSlot() const { return -1; }
	// The stream object handed to the stream-destroyed callback.
	virtual void* stream() { return nullptr; }
};

class CallMediaFactory {
public:
	virtual ~CallMediaFactory() = default;
	// A media endpoint for a new call, bound to `localIp`. Null on failure
	// (the call is then refused or placed without audio).
	virtual std::unique_ptr<CallMedia> create(sua_call_id call, const std::string& localIp,
						  CallMediaEvents& events) = 0;
};

// Installs the factory used for calls created from now on; null puts the
// placeholder back. The factory must outlive the calls it made.
void sua_set_call_media_factory(CallMediaFactory* factory);
