#pragma once
// One RTP stream: a transport, a jitter buffer, a decoder and an encoder,
// and the stream's media port. Packets are received on the media thread;
// the port decodes when a sound port or the bridge asks for a frame, and
// encodes and sends what is put into it.
#include "CallMedia.h"
#include "media/AudioCodec.h"
#include "media/JitterBuffer.h"
#include "media/MediaEngine.h"
#include "media/MediaPort.h"
#include "media/MediaTransport.h"

#include <atomic>
#include <memory>
#include <netinet/in.h>
#include <string>

struct srtp;

struct MediaStreamParams {
	const CodecInfo* codec = nullptr;
	sm_media_dir dir = SM_MEDIA_DIR_DECODING;
	// Payload types; kDynamicPt on receive takes any dynamic type (96-127),
	// which multicast Opus needs as no SDP names one.
	uint8_t rxPt = kDynamicPt;
	uint8_t txPt = 96;
	int telephoneEventPt = -1;
	sockaddr_in remote{};  // port 0: nothing is sent
	unsigned jbMin = 1;
	unsigned jbMax = 50;
	uint32_t ssrc = 0;  // 0: random
	// Only packets from the remote's address are taken (calls); paging
	// channels take any source.
	bool checkSource = false;
	// SDES-SRTP of a call; SM_SRTP_NONE sends and takes plain RTP.
	CallSrtp srtp;
};

struct MediaStreamStats {
	uint64_t received = 0;
	uint64_t malformed = 0;
	uint64_t badPt = 0;
	uint64_t whilePaused = 0;
	uint64_t decoded = 0;       // frames with audio
	uint64_t empty = 0;         // frames asked for with nothing to play
	uint64_t decodeErrors = 0;
	uint64_t wrongSource = 0;
	uint64_t concealed = 0;     // samples made up for lost packets
	uint64_t sent = 0;
	uint64_t srtpFailed = 0;    // dropped: failed SRTP authentication or replay check
	JitterStats jb;
};

class MediaStream : public MediaEngineSource {
public:
	using DtmfHandler = void (*)(void* arg, int digit);

	// The transport is not taken over: it must outlive the stream and is
	// closed by its owner after the stream is destroyed.
	[[nodiscard]] static sm_status_t create(MediaTransport* tp, const MediaStreamParams& params, MediaStream** out);
	~MediaStream() override;

	// Starts receiving.
	[[nodiscard]] sm_status_t start();
	// Stops receiving for good; the transport may be closed afterwards.
	void stopReceiving();
	MediaPort* port();
	MediaTransport* transport() { return tp_; }
	const CodecInfo& codec() const { return codec_; }
	const char* name() const;
	bool isMulticast() const { return tp_->isMulticast(); }

	// Pausing decoding drops what arrives and empties the jitter buffer;
	// pausing encoding stops sending.
	[[nodiscard]] sm_status_t pause(sm_media_dir dir);
	[[nodiscard]] sm_status_t resume(sm_media_dir dir);
	bool decodingPaused() const { return decPaused_.load(); }

	void setRemote(const sockaddr_in& rtp) { tp_->setRemote(rtp); }
	void setDtmfHandler(DtmfHandler h, void* arg);
	// Counts the decode watch of a call (see KorvaneMedia.h).
	void setCallStream(bool call) { callStream_.store(call); }
	// A unicast stream whose packets reach mc_callback as a page's do (the
	// two-port amplifier's unicast receive).
	void setPacketHook(bool on) { packetHook_.store(on); }

	MediaStreamStats stats() const;

	// The receive path without the socket: one packet as if it had just
	// arrived (tests and fuzzing; the media thread is the only caller
	// otherwise).
	void injectPacket(const uint8_t* data, size_t len) { handlePacket(data, len); }
	// Empties the jitter buffer and forgets the sender.
	void reset() { jb_->flush(); }

private:
	class Port;
	MediaStream(MediaTransport* tp, const MediaStreamParams& params);
	void onReadable() override;
	void handlePacket(const uint8_t* data, size_t len);
	void handleDtmf(const RtpPacket& p);
	[[nodiscard]] sm_status_t getFrame(MediaFrame& frame);
	// Packets came since the last getFrame, or decoded audio is left over.
	bool audioWaiting() const
	{
		return arrived_.load(std::memory_order_relaxed) != taken_.load(std::memory_order_relaxed) ||
		       leftover_.load(std::memory_order_relaxed);
	}
	[[nodiscard]] sm_status_t putFrame(const MediaFrame& frame);

	MediaTransport* tp_;
	CodecInfo codec_;
	MediaStreamParams params_;
	std::unique_ptr<Port> port_;
	std::unique_ptr<JitterBuffer> jb_;
	std::unique_ptr<AudioDecoder> dec_;
	std::unique_ptr<AudioEncoder> enc_;
	struct srtp* txSrtp_ = nullptr;  // send side only
	struct srtp* rxSrtp_ = nullptr;  // media thread only
	bool started_ = false;
	bool rxStopped_ = false;
	int rtpFd_ = -1;

	std::atomic<bool> decPaused_{false};
	std::atomic<bool> encPaused_{false};
	std::atomic<bool> callStream_{false};
	std::atomic<bool> packetHook_{false};
	std::atomic<DtmfHandler> dtmf_{nullptr};
	std::atomic<void*> dtmfArg_{nullptr};
	uint32_t lastDtmfTs_ = 0;
	bool haveDtmf_ = false;

	// Receive side (media thread).
	uint8_t rx_[2048];
	std::atomic<uint64_t> received_{0}, malformed_{0}, badPt_{0}, whilePaused_{0}, wrongSource_{0};
	std::atomic<uint64_t> srtpFailed_{0};
	uint8_t clear_[2048];  // unprotected copy of an SRTP packet

	// Play side (one sound or bridge thread at a time).
	static constexpr size_t kFifo = 12000;
	int16_t fifo_[kFifo];
	size_t fifoLen_ = 0;
	size_t lastPacketSamples_ = 0;
	std::atomic<uint64_t> decoded_{0}, empty_{0}, decodeErrors_{0}, concealed_{0};
	// Packets buffered (receive side) and the count the play side last saw.
	std::atomic<uint64_t> arrived_{0}, taken_{0};
	std::atomic<bool> leftover_{false};

	// Send side.
	uint8_t tx_[1600];
	uint16_t txSeq_ = 0;
	uint32_t txTs_ = 0;
	uint32_t txSsrc_ = 0;
	bool txFirst_ = true;
	std::atomic<uint64_t> sent_{0};
};

// The shapes the program calls streams through.
[[nodiscard]] sm_status_t media_stream_get_port(MediaStream* stream, MediaPort** port);
MediaTransport* media_stream_get_transport(MediaStream* stream);
[[nodiscard]] sm_status_t media_stream_start(MediaStream* stream);
[[nodiscard]] sm_status_t media_stream_destroy(MediaStream* stream);
[[nodiscard]] sm_status_t media_stream_pause(MediaStream* stream, sm_media_dir dir);
[[nodiscard]] sm_status_t media_stream_resume(MediaStream* stream, sm_media_dir dir);

// The live stream whose port carries `name` (text comparison), or null.
// Only for lookups outside the packet path.
MediaStream* media_find_stream_by_port_name(const char* name);
