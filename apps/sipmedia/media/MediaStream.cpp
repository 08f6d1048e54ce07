/*
 * Turns RTP packets into PCM frames and PCM frames into RTP packets. On the media thread
 * onReadable hands each datagram to handlePacket, which decrypts, parses and filters it and fills
 * the jitter buffer; getFrame, called through the port by whoever clocks it, decodes from that
 * buffer into a sample FIFO and cuts frames from it. putFrame goes the other way in one call:
 * encode, header, SRTP, send. The two sides share the jitter buffer and atomic flags and counters.
 * A stream is created, started, then stopped and handed to the media engine for freeing, since a
 * pass may still be using it.
 */
#include "media/MediaStream.h"

#include "SipLog.h"
#include "ReInclude.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "media/SoundPort.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <sys/socket.h>
#include <vector>

namespace {

std::mutex g_registryMutex;
std::vector<MediaStream*> g_registry;
std::atomic<unsigned> g_streamCounter{0};

int64_t nowMs()
{
	using namespace std::chrono;
	return duration_cast<milliseconds>(platform::clock().now().time_since_epoch()).count();
}

// The SRTP authentication tag that protecting a packet appends.
constexpr size_t kSrtpTagRoom = 16;

bool allocSrtp(struct srtp** out, sm_srtp_suite suite, const sm_srtp_key& key)
{
	// Any suite but the 80-bit one is taken as the 32-bit one, so callers sort out SM_SRTP_NONE
	// first.
	enum srtp_suite s = suite == SM_SRTP_AES_CM_128_HMAC_SHA1_80 ? SRTP_AES_CM_128_HMAC_SHA1_80
								      : SRTP_AES_CM_128_HMAC_SHA1_32;
	return srtp_alloc(out, s, key.data(), key.size(), 0) == 0;
}

uint32_t randomSsrc()
{
	std::random_device rd;
	uint32_t v = rd();
	// In the parameters 0 means "draw one", so a drawn 0 is replaced and the stream's own SSRC is
	// never 0.
	return v ? v : 0x4b4f5256u;
}

}  // namespace

// Gives sound ports and the bridge a MediaPort face on the stream's private frame methods. The
// stream owns it, so the reference stays valid for the port's life. It may idle only when the
// stream does not send, as a sender needs its frames put steadily.
class MediaStream::Port : public MediaPort {
public:
	Port(MediaStream& s, std::string name, const MediaFormat& fmt) : MediaPort(std::move(name), fmt), s_(s)
	{
	}
	[[nodiscard]] sm_status_t getFrame(MediaFrame& frame) override { return s_.getFrame(frame); }
	sm_status_t putFrame(const MediaFrame& frame) override { return s_.putFrame(frame); }
	bool mayIdle() const override { return !(s_.params_.dir & SM_MEDIA_DIR_ENCODING); }
	bool audioWaiting() const override { return s_.audioWaiting(); }

private:
	MediaStream& s_;
};

MediaStream::MediaStream(MediaTransport* tp, const MediaStreamParams& params)
	: tp_(tp), codec_(*params.codec), params_(params)
{
}

sm_status_t MediaStream::create(MediaTransport* tp, const MediaStreamParams& params, MediaStream** out)
{
	// The constructor dereferences params.codec, so the check has to come first. On any failure
	// `*out` is left as it was.
	if (!tp || !params.codec || !out)
		return SM_EINVAL;
	std::unique_ptr<MediaStream> s(new MediaStream(tp, params));
	CodecParam cp{};
	sm_check("media", "Unable to read codec parameters", media_codec_get_default_param(params.codec, &cp));
	// Changes the stream's own copy of the codec entry, before the port format and both coders are
	// made from it.
	s->codec_.channelCount = cp.info.channelCount ? cp.info.channelCount : params.codec->channelCount;
	bool plc = cp.setting.plc && params.codec->hasPlc;
	unsigned bitRate = params.codec->pt == kDynamicPt ? cp.info.avgBps : 0;

	MediaFormat fmt;
	fmt.clockRate = s->codec_.clockRate;
	fmt.channelCount = s->codec_.channelCount;
	fmt.samplesPerFrame = s->codec_.frameSamples();
	fmt.bitsPerSample = 16;
	char name[64];
	// The running number keeps names apart when two streams use the same local port, so a lookup
	// by name finds the right one.
	unsigned n = g_streamCounter.fetch_add(1) + 1;
	if (s->tp_->isMulticast())
		snprintf(name, sizeof(name), "strm%u-mc%u", n, s->tp_->localPort());
	else
		snprintf(name, sizeof(name), "strm%u-rtp%u", n, s->tp_->localPort());
	s->port_ = std::make_unique<Port>(*s, name, fmt);

	s->jb_ = std::make_unique<JitterBuffer>(params.jbMin, params.jbMax);
	if (!s->jb_->valid())
		return SM_ENOMEM;
	s->dec_ = media_create_decoder(s->codec_, plc);
	s->enc_ = media_create_encoder(s->codec_, bitRate);
	if (!s->dec_ || !s->enc_)
		return SM_MEDIA_ECODECFAIL;
	s->txSsrc_ = params.ssrc ? params.ssrc : randomSsrc();
	// Sequence number and timestamp start at values derived from the SSRC: 0x12345678 shifted by 7
	// is 0x2468AC, and its low 16 bits make the first number 0x68AC. The timestamp product wraps
	// at 32 bits.
	s->txSeq_ = uint16_t(s->txSsrc_ >> 7);
	s->txTs_ = s->txSsrc_ * 2654435761u;
	if (params.srtp.suite != SM_SRTP_NONE) {
		if (!allocSrtp(&s->txSrtp_, params.srtp.suite, params.srtp.txKey) ||
		    !allocSrtp(&s->rxSrtp_, params.srtp.suite, params.srtp.rxKey))
			return SM_ENOMEM;
		// The contexts hold the keys now; keep no other copy.
		s->params_.srtp.txKey.fill(0);
		s->params_.srtp.rxKey.fill(0);
	}
	s->tp_->setRemote(params.remote);
	{
		// Registered last, so a lookup by name never finds a half-built stream.
		std::lock_guard<std::mutex> lock(g_registryMutex);
		g_registry.push_back(s.get());
	}
	*out = s.release();
	return SM_SUCCESS;
}

MediaStream::~MediaStream()
{
	stopReceiving();
	// Nothing reads the port once it is gone, whoever forgot to let go.
	if (port_) {
		if (unsigned held = SoundPort::releaseEverywhere(port_.get()))
			sm_log(2, "media", "Stream %s freed while %u sound port(s) played it", port_->name(), held);
		sm_conf_forget_port(port_.get());
	}
	{
		std::lock_guard<std::mutex> lock(g_registryMutex);
		g_registry.erase(std::remove(g_registry.begin(), g_registry.end(), this), g_registry.end());
	}
	// Both are null on a plain RTP stream, which libre's mem_deref accepts.
	mem_deref(txSrtp_);
	mem_deref(rxSrtp_);
}

sm_status_t MediaStream::start()
{
	// A second start succeeds without adding the socket twice; a stream stopped before its first
	// start cannot be started.
	if (started_ || rxStopped_)
		return started_ ? SM_SUCCESS : SM_EINVALIDOP;
	rtpFd_ = tp_->rtpFd();
	if (!MediaEngine::get().add(rtpFd_, this))
		return sm_status_from_errno(errno ? errno : EIO);
	started_ = true;
	return SM_SUCCESS;
}

void MediaStream::stopReceiving()
{
	// Runs twice in a normal teardown, from media_stream_destroy and from the destructor;
	// rxStopped_ makes the second call do nothing.
	if (started_ && !rxStopped_)
		MediaEngine::get().remove(rtpFd_, this);
	rxStopped_ = true;
}

MediaPort* MediaStream::port()
{
	return port_.get();
}

const char* MediaStream::name() const
{
	return port_->name();
}

sm_status_t MediaStream::pause(sm_media_dir dir)
{
	if (dir & SM_MEDIA_DIR_DECODING) {
		// The flag goes up before the flush, so packets checked after it are dropped instead of
		// refilling the emptied buffer.
		decPaused_.store(true);
		jb_->flush();
	}
	if (dir & SM_MEDIA_DIR_ENCODING)
		encPaused_.store(true);
	return SM_SUCCESS;
}

sm_status_t MediaStream::resume(sm_media_dir dir)
{
	if (dir & SM_MEDIA_DIR_DECODING)
		decPaused_.store(false);
	if (dir & SM_MEDIA_DIR_ENCODING)
		encPaused_.store(false);
	return SM_SUCCESS;
}

void MediaStream::setDtmfHandler(DtmfHandler h, void* arg)
{
	// Argument first: handleDtmf loads the handler and then the argument, so a handler it sees
	// already has its argument stored.
	dtmfArg_.store(arg);
	dtmf_.store(h);
}

void MediaStream::onReadable()
{
	// Drain what is there, but let other streams have their turn.
	for (int i = 0; i < 64 && !removed(); ++i) {
		sockaddr_in from{};
		socklen_t fromLen = sizeof(from);
		// MSG_TRUNC gives the datagram's real length: a longer one was cut.
		ssize_t n = recvfrom(tp_->rtpFd(), rx_, sizeof(rx_), MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
				     &fromLen);
		// An empty socket ends the loop here too, as MSG_DONTWAIT makes recvfrom fail instead of
		// waiting.
		if (n < 0)
			return;
		// A 3000-byte datagram returns 3000 with only 2048 bytes stored, so it is counted and
		// dropped unparsed.
		if (size_t(n) > sizeof(rx_)) {
			received_.fetch_add(1, std::memory_order_relaxed);
			malformed_.fetch_add(1, std::memory_order_relaxed);
			continue;
		}
		if (params_.checkSource && from.sin_addr.s_addr != tp_->remoteAddress()) {
			received_.fetch_add(1, std::memory_order_relaxed);
			wrongSource_.fetch_add(1, std::memory_order_relaxed);
			continue;
		}
		handlePacket(rx_, size_t(n));
	}
}

void MediaStream::handlePacket(const uint8_t* data, size_t len)
{
	received_.fetch_add(1, std::memory_order_relaxed);
	if (rxSrtp_) {
		// Unprotect a copy: nothing of a packet that fails goes further.
		if (len > sizeof(clear_)) {
			// Datagrams from the socket fit already, as rx_ is the same size; injectPacket can
			// pass any length.
			malformed_.fetch_add(1, std::memory_order_relaxed);
			return;
		}
		memcpy(clear_, data, len);
		struct mbuf mb {};
		mb.buf = clear_;
		mb.size = sizeof(clear_);
		mb.end = len;
		if (srtp_decrypt(rxSrtp_, &mb) != 0) {
			srtpFailed_.fetch_add(1, std::memory_order_relaxed);
			return;
		}
		data = clear_;
		// Decryption moves the end back over the authentication tag, so the parser sees plain RTP.
		len = mb.end;
	}
	RtpPacket p;
	if (rtp_parse(data, len, p) != RtpError::None) {
		malformed_.fetch_add(1, std::memory_order_relaxed);
		return;
	}
	// Comes before the audio check because a dynamic rxPt takes 96 to 127 and would let an event
	// type such as 101 through as audio. Digits are therefore also reported while decoding is
	// paused.
	if (params_.telephoneEventPt >= 0 && p.pt == params_.telephoneEventPt) {
		handleDtmf(p);
		return;
	}
	bool ptOk = params_.rxPt == kDynamicPt ? (p.pt >= 96 && p.pt <= 127) : p.pt == params_.rxPt;
	if (!ptOk) {
		badPt_.fetch_add(1, std::memory_order_relaxed);
		return;
	}
	if (decPaused_.load(std::memory_order_relaxed) || !(params_.dir & SM_MEDIA_DIR_DECODING)) {
		whilePaused_.fetch_add(1, std::memory_order_relaxed);
		return;
	}
	if (jb_->put(p, nowMs()) != JitterBuffer::PutResult::Buffered)
		return;
	// Counted before the clocks are woken, as audioWaiting() compares this count with taken_ to
	// tell whether the audio is this stream's.
	arrived_.fetch_add(1, std::memory_order_relaxed);
	MediaEngine::get().wakeClocks();
	if (tp_->isMulticast() || packetHook_.load(std::memory_order_relaxed)) {
		mc_callback(this);
		if (removed())
			return;  // the hook ended this stream
	}
	media_stamp_packet(port_->name());
}

// Reports a digit once, at the end of its key press. The end packet is commonly repeated with the
// same timestamp, so three of them at timestamp 8000 give one digit. haveDtmf_ is needed because 0
// is a valid timestamp. Event 10 is '*', 11 is '#' and 12 is 'A'.
void MediaStream::handleDtmf(const RtpPacket& p)
{
	if (p.payloadLen < 4)
		return;
	bool end = p.payload[1] & 0x80;
	if (!end || (haveDtmf_ && p.ts == lastDtmfTs_))
		return;
	haveDtmf_ = true;
	lastDtmfTs_ = p.ts;
	static const char kDigits[] = "0123456789*#ABCD";
	uint8_t ev = p.payload[0];
	DtmfHandler h = dtmf_.load();
	if (ev < 16 && h)
		h(dtmfArg_.load(), kDigits[ev]);
}

sm_status_t MediaStream::getFrame(MediaFrame& frame)
{
	const size_t need = port_->format().samplesPerFrame;
	frame.type = MediaFrameType::None;
	frame.size = 0;
	// Noted before the buffer is read: a packet arriving during the decoding then still shows as
	// waiting audio.
	taken_.store(arrived_.load(std::memory_order_relaxed), std::memory_order_relaxed);
	if (decPaused_.load(std::memory_order_relaxed))
		return SM_SUCCESS;
	// Decoder state and samples of the old run must not leak into the new one. With
	// lastPacketSamples_ at 0 there is also no concealment until a packet has been decoded.
	if (jb_->takeRestart()) {
		dec_->reset();
		fifoLen_ = 0;
		lastPacketSamples_ = 0;
	}
	// Packets and frames need not be the same length: with 320 samples needed, two packets of 160
	// are decoded for one frame.
	while (fifoLen_ < need) {
		JitterBuffer::Packet pk;
		if (!jb_->get(pk))
			break;
		if (pk.lost && lastPacketSamples_) {
			// Make up at most a few packets; a longer hole is a new start.
			size_t want = std::min<size_t>(pk.lost, 3) * lastPacketSamples_;
			// With 5 packets lost and 320 samples in the last one, 3 * 320 = 960 samples are asked
			// for, or fewer if the FIFO has less room.
			want = std::min(want, kFifo - fifoLen_);
			int made = want ? dec_->conceal(fifo_ + fifoLen_, want) : 0;
			if (made > 0) {
				fifoLen_ += size_t(made);
				concealed_.fetch_add(uint64_t(made), std::memory_order_relaxed);
			}
		}
		int got = dec_->decode(pk.payload, pk.payloadLen, fifo_ + fifoLen_, kFifo - fifoLen_);
		// Released only after decode has read the payload, and before the error check, so a bad
		// packet is given back too.
		jb_->release(pk);
		if (got < 0) {
			decodeErrors_.fetch_add(1, std::memory_order_relaxed);
			continue;
		}
		lastPacketSamples_ = size_t(got);
		fifoLen_ += size_t(got);
	}
	bool call = callStream_.load(std::memory_order_relaxed);
	if (fifoLen_ == 0) {
		empty_.fetch_add(1, std::memory_order_relaxed);
		if (call)
			media_decode_watch(false);
		return SM_SUCCESS;
	}
	auto* out = static_cast<int16_t*>(frame.buf);
	size_t take = std::min(need, fifoLen_);
	memcpy(out, fifo_, take * sizeof(int16_t));
	// A short frame is filled up with silence: 160 samples on hand for 320 give 160 zeros, and the
	// frame still counts as full.
	if (take < need)
		memset(out + take, 0, (need - take) * sizeof(int16_t));
	// The ranges may overlap, hence memmove. A 960-sample packet played in frames of 320 leaves
	// 640 here, enough for two more frames without a packet.
	memmove(fifo_, fifo_ + take, (fifoLen_ - take) * sizeof(int16_t));
	fifoLen_ -= take;
	leftover_.store(fifoLen_ > 0, std::memory_order_relaxed);
	frame.type = MediaFrameType::Audio;
	frame.size = need * sizeof(int16_t);
	decoded_.fetch_add(1, std::memory_order_relaxed);
	if (call)
		media_decode_watch(true);
	return SM_SUCCESS;
}

sm_status_t MediaStream::putFrame(const MediaFrame& frame)
{
	if (encPaused_.load(std::memory_order_relaxed) || !(params_.dir & SM_MEDIA_DIR_ENCODING))
		return SM_SUCCESS;
	const MediaFormat& fmt = port_->format();
	const size_t samples = fmt.samplesPerFrame;
	// Stands in when the frame is silent or too short. The size check below also keeps the encoder
	// from reading past its end.
	static const int16_t kSilence[5760] = {};
	const int16_t* pcm = kSilence;
	if (frame.type == MediaFrameType::Audio && frame.buf && frame.size >= samples * sizeof(int16_t))
		pcm = static_cast<const int16_t*>(frame.buf);
	if (samples > sizeof(kSilence) / sizeof(kSilence[0]))
		return SM_EINVAL;
	// The header takes 12 bytes of the 1600, leaving 1588 for the payload, or 1572 with SRTP.
	const size_t room = sizeof(tx_) - 12 - (txSrtp_ ? kSrtpTagRoom : 0);
	int n = enc_->encode(pcm, samples, tx_ + 12, room);
	// Converts samples per channel to the RTP clock, which may differ from the audio rate: 320
	// mono samples at 16000 Hz with an RTP clock of 8000 are 160 ticks.
	const uint32_t ticks =
		uint32_t(uint64_t(samples / fmt.channelCount) * codec_.rtpClockRate / codec_.clockRate);
	if (n > 0) {
		rtp_write_header(tx_, params_.txPt, txFirst_, txSeq_, txTs_, txSsrc_);
		size_t len = size_t(n) + 12;
		bool ok = true;
		if (txSrtp_) {
			// The room kept free for the tag means libre never grows
			// this buffer, which it does not own.
			struct mbuf mb {};
			mb.buf = tx_;
			mb.size = sizeof(tx_);
			mb.end = len;
			ok = srtp_encrypt(txSrtp_, &mb) == 0;
			len = mb.end;
		}
		if (ok && tp_->send(tx_, len))
			sent_.fetch_add(1, std::memory_order_relaxed);
		txFirst_ = false;
		// Moves on even if sending failed: under SRTP, encrypting another packet with the same
		// number would reuse the key stream.
		++txSeq_;
	}
	// Time passes even when the encoder gave nothing. The sequence number then stays, so the
	// receiver sees a pause and not a lost packet.
	txTs_ += ticks;
	return SM_SUCCESS;
}

MediaStreamStats MediaStream::stats() const
{
	// Each counter is read on its own, so totals taken while the stream runs may not add up
	// exactly.
	MediaStreamStats s;
	s.received = received_.load();
	s.malformed = malformed_.load();
	s.badPt = badPt_.load();
	s.whilePaused = whilePaused_.load();
	s.decoded = decoded_.load();
	s.empty = empty_.load();
	s.decodeErrors = decodeErrors_.load();
	s.wrongSource = wrongSource_.load();
	s.concealed = concealed_.load();
	s.sent = sent_.load();
	s.srtpFailed = srtpFailed_.load();
	s.jb = jb_->stats();
	return s;
}

[[nodiscard]] sm_status_t media_stream_get_port(MediaStream* stream, MediaPort** port)
{
	if (!stream || !port)
		return SM_EINVAL;
	*port = stream->port();
	return SM_SUCCESS;
}

MediaTransport* media_stream_get_transport(MediaStream* stream)
{
	return stream ? stream->transport() : nullptr;
}

[[nodiscard]] sm_status_t media_stream_start(MediaStream* stream)
{
	return stream ? stream->start() : SM_EINVAL;
}

// May be called from the packet hook, inside this stream's own handlePacket: the object lives
// until the pass ends, and removed() stops the loop. The caller must not use the pointer
// afterwards.
sm_status_t media_stream_destroy(MediaStream* stream)
{
	if (!stream)
		return SM_EINVAL;
	stream->stopReceiving();
	// The pass under way may still hold it; sound ports and the bridge
	// let go of its port when it is freed.
	MediaEngine::get().deleteSource(stream);
	return SM_SUCCESS;
}

[[nodiscard]] sm_status_t media_stream_pause(MediaStream* stream, sm_media_dir dir)
{
	return stream ? stream->pause(dir) : SM_EINVAL;
}

sm_status_t media_stream_resume(MediaStream* stream, sm_media_dir dir)
{
	return stream ? stream->resume(dir) : SM_EINVAL;
}

MediaStream* media_find_stream_by_port_name(const char* name)
{
	if (!name)
		return nullptr;
	// The lock covers the search only; the caller has to make sure the stream found is not
	// destroyed while it is in use.
	std::lock_guard<std::mutex> lock(g_registryMutex);
	for (MediaStream* s : g_registry)
		if (strcmp(s->name(), name) == 0)
			return s;
	return nullptr;
}
