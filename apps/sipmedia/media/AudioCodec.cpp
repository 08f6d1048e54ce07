/*
 * Keeps a fixed table of codecs with changeable default parameters for each entry, and builds the
 * decoder and encoder objects that streams run on. A caller finds an entry by id or payload type
 * and hands that same entry to the parameter calls or the factories. The defaults are shared
 * between callers under one mutex and filled in at first use. The codec objects take no lock and
 * share nothing, so each one carries the running state of one direction of one stream.
 */
#include "media/AudioCodec.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <opus.h>
#include <strings.h>

extern "C" {
#include <spandsp/telephony.h>
#include <spandsp/g722.h>
}
#include <rem_g711.h>

namespace {

// The position in this table is also the index into g_params. G.722 is sampled at 16000 Hz, yet
// its RTP clock is 8000 by the RTP audio profile, so the two rates must not be mixed up.
const CodecInfo kCodecs[] = {
	{"opus/48000", "opus", kDynamicPt, 48000, 48000, 1, 20, true},
	{"g722/16000", "G722", 9, 16000, 8000, 1, 20, false},
	{"pcmu/8000", "PCMU", 0, 8000, 8000, 1, 20, false},
	{"pcma/8000", "PCMA", 8, 8000, 8000, 1, 20, false},
};
constexpr size_t kCodecCount = sizeof(kCodecs) / sizeof(kCodecs[0]);

std::mutex g_paramMutex;
CodecParam g_params[kCodecCount];
bool g_paramsReady = false;

// Takes the distance between pointers, so `codec` must point into kCodecs itself; a copy of an
// entry will not do.
size_t indexOf(const CodecInfo* codec)
{
	return size_t(codec - kCodecs);
}

// Call with g_paramMutex held. Only the first call fills the table; later ones return at once, so
// values stored by media_codec_set_default_param() are not overwritten.
void initParams()
{
	if (g_paramsReady)
		return;
	for (size_t i = 0; i < kCodecCount; ++i) {
		const CodecInfo& c = kCodecs[i];
		CodecParam& p = g_params[i];
		p = {};
		p.info.clockRate = c.clockRate;
		p.info.channelCount = c.channelCount;
		bool opus = c.pt == kDynamicPt;
		p.info.avgBps = 64000;
		p.info.maxBps = opus ? 510000 : 64000;
		// 1275 bytes is the most one Opus frame can take. For G.711, at a byte per sample, the
		// product gives 8000 / 1000 * 20 = 160.
		p.info.maxRxFrameSize = opus ? 1275 : c.clockRate / 1000 * c.ptimeMs;
		p.info.frmPtime = c.ptimeMs;
		p.info.encPtime = c.ptimeMs;
		p.info.pcmBitsPerSample = 16;
		// kDynamicPt (0xff) does not fit the 7-bit payload type field of RTP, so Opus gets 96, the
		// first of the dynamic numbers.
		p.info.pt = opus ? 96 : c.pt;
		p.setting.frmPerPkt = 1;
		p.setting.vad = false;
		p.setting.cng = false;
		p.setting.penh = false;
		p.setting.plc = c.hasPlc;
	}
	g_paramsReady = true;
}

class G722Decoder : public AudioDecoder {
public:
	G722Decoder() { state_ = g722_decode_init(nullptr, 64000, 0); }
	~G722Decoder() override
	{
		if (state_)
			g722_decode_free(state_);
	}
	bool ok() const { return state_ != nullptr; }
	int decode(const uint8_t* payload, size_t len, int16_t* out, size_t maxSamples) override
	{
		// Each byte yields two samples: 160 bytes become 320. A payload too long for `out` is cut
		// short rather than refused.
		if (len * 2 > maxSamples)
			len = maxSamples / 2;
		return g722_decode(state_, out, payload, int(len));
	}
	int conceal(int16_t*, size_t) override { return 0; }
	// Given an existing state, spandsp sets it up afresh in place and allocates nothing.
	void reset() override { g722_decode_init(state_, 64000, 0); }

private:
	g722_decode_state_t* state_ = nullptr;
};

class G722Encoder : public AudioEncoder {
public:
	G722Encoder() { state_ = g722_encode_init(nullptr, 64000, 0); }
	~G722Encoder() override
	{
		if (state_)
			g722_encode_free(state_);
	}
	bool ok() const { return state_ != nullptr; }
	int encode(const int16_t* pcm, size_t samples, uint8_t* out, size_t maxBytes) override
	{
		// Two samples make one byte, so a 20 ms frame of 320 samples needs 160 bytes of room.
		if (samples / 2 > maxBytes)
			return -1;
		return g722_encode(state_, out, pcm, int(samples));
	}
	void reset() override { g722_encode_init(state_, 64000, 0); }

private:
	g722_encode_state_t* state_ = nullptr;
};

// G.711 has no concealment of its own (spandsp's generic one copies
// overlapping memory with memcpy, so it is not used).
class G711Decoder : public AudioDecoder {
public:
	explicit G711Decoder(bool alaw) : alaw_(alaw) {}
	int decode(const uint8_t* payload, size_t len, int16_t* out, size_t maxSamples) override
	{
		if (len > maxSamples)
			len = maxSamples;
		for (size_t i = 0; i < len; ++i)
			out[i] = alaw_ ? g711_alaw2pcm(payload[i]) : g711_ulaw2pcm(payload[i]);
		return int(len);
	}
	int conceal(int16_t*, size_t) override { return 0; }
	void reset() override {}

private:
	bool alaw_;
};

class G711Encoder : public AudioEncoder {
public:
	explicit G711Encoder(bool alaw) : alaw_(alaw) {}
	int encode(const int16_t* pcm, size_t samples, uint8_t* out, size_t maxBytes) override
	{
		if (samples > maxBytes)
			return -1;
		for (size_t i = 0; i < samples; ++i)
			out[i] = alaw_ ? g711_pcm2alaw(pcm[i]) : g711_pcm2ulaw(pcm[i]);
		return int(samples);
	}
	void reset() override {}

private:
	bool alaw_;
};

class OpusDecoderImpl : public AudioDecoder {
public:
	OpusDecoderImpl(unsigned rate, unsigned channels, bool plc) : channels_(channels), plc_(plc)
	{
		int err = 0;
		dec_ = opus_decoder_create(opus_int32(rate), int(channels), &err);
	}
	~OpusDecoderImpl() override
	{
		if (dec_)
			opus_decoder_destroy(dec_);
	}
	bool ok() const { return dec_ != nullptr; }
	int decode(const uint8_t* payload, size_t len, int16_t* out, size_t maxSamples) override
	{
		// Opus counts samples per channel, this interface counts them over all channels. Room for
		// 1920 stereo samples is passed as 960, and 960 decoded samples are reported as 1920.
		int n = opus_decode(dec_, payload, opus_int32(len), out, int(maxSamples / channels_), 0);
		return n < 0 ? -1 : n * int(channels_);
	}
	int conceal(int16_t* out, size_t samples) override
	{
		if (!plc_)
			return 0;
		// A null payload makes Opus extrapolate from the packets decoded before. A failure is
		// reported as 0, which the caller answers with silence.
		int n = opus_decode(dec_, nullptr, 0, out, int(samples / channels_), 0);
		return n < 0 ? 0 : n * int(channels_);
	}
	void reset() override { opus_decoder_ctl(dec_, OPUS_RESET_STATE); }

private:
	OpusDecoder* dec_ = nullptr;
	unsigned channels_;
	bool plc_;
};

class OpusEncoderImpl : public AudioEncoder {
public:
	OpusEncoderImpl(unsigned rate, unsigned channels, unsigned bitRate) : channels_(channels)
	{
		int err = 0;
		enc_ = opus_encoder_create(opus_int32(rate), int(channels), OPUS_APPLICATION_VOIP, &err);
		// A `bitRate` of 0 leaves the rate to Opus.
		if (enc_ && bitRate)
			opus_encoder_ctl(enc_, OPUS_SET_BITRATE(opus_int32(bitRate)));
	}
	~OpusEncoderImpl() override
	{
		if (enc_)
			opus_encoder_destroy(enc_);
	}
	bool ok() const { return enc_ != nullptr; }
	int encode(const int16_t* pcm, size_t samples, uint8_t* out, size_t maxBytes) override
	{
		int n = opus_encode(enc_, pcm, int(samples / channels_), out, opus_int32(maxBytes));
		return n < 0 ? -1 : n;
	}
	void reset() override { opus_encoder_ctl(enc_, OPUS_RESET_STATE); }

private:
	OpusEncoder* enc_ = nullptr;
	unsigned channels_;
};

}  // namespace

const CodecInfo* media_find_codec(const char* id)
{
	if (!id)
		return nullptr;
	size_t n = strlen(id);
	if (n == 0)
		return nullptr;
	// Either may be the longer one: "g722" and "g722/16000/1" both find
	// "g722/16000"; the shorter must end where a "/" part begins.
	for (const CodecInfo& c : kCodecs) {
		// Only the common length is compared, then the rest of the longer string decides. "g722"
		// leaves "/16000" and matches; "g72" leaves "2/16000" and does not, though its three
		// characters agree.
		size_t m = strlen(c.id), k = std::min(n, m);
		if (strncasecmp(c.id, id, k) != 0)
			continue;
		const char* rest = n > m ? id + m : c.id + n;
		if (*rest == '\0' || *rest == '/')
			return &c;
	}
	return nullptr;
}

const CodecInfo* media_find_codec_by_pt(unsigned pt)
{
	for (const CodecInfo& c : kCodecs)
		if (c.pt == pt)
			return &c;
	return nullptr;
}

[[nodiscard]] sm_status_t media_codec_get_default_param(const CodecInfo* codec, CodecParam* param)
{
	if (!codec || !param || indexOf(codec) >= kCodecCount)
		return SM_EINVAL;
	std::lock_guard<std::mutex> lock(g_paramMutex);
	initParams();
	*param = g_params[indexOf(codec)];
	return SM_SUCCESS;
}

sm_status_t media_codec_set_default_param(const CodecInfo* codec, const CodecParam* param)
{
	if (!codec || !param || indexOf(codec) >= kCodecCount)
		return SM_EINVAL;
	// Checked before the lock, so a refused call leaves the stored defaults as they were.
	if (param->info.channelCount < 1 || param->info.channelCount > 2)
		return SM_EINVAL;
	std::lock_guard<std::mutex> lock(g_paramMutex);
	initParams();
	g_params[indexOf(codec)] = *param;
	return SM_SUCCESS;
}

std::unique_ptr<AudioDecoder> media_create_decoder(const CodecInfo& codec, bool plc)
{
	if (codec.pt == 9) {
		auto d = std::make_unique<G722Decoder>();
		return d->ok() ? std::move(d) : nullptr;
	}
	if (codec.pt == 0 || codec.pt == 8)
		return std::make_unique<G711Decoder>(codec.pt == 8);
	// Whatever is neither G.722 nor G.711 ends up here as Opus, the only codec that makes use of
	// `plc`.
	auto d = std::make_unique<OpusDecoderImpl>(codec.clockRate, codec.channelCount, plc);
	return d->ok() ? std::move(d) : nullptr;
}

std::unique_ptr<AudioEncoder> media_create_encoder(const CodecInfo& codec, unsigned bitRate)
{
	if (codec.pt == 9) {
		auto e = std::make_unique<G722Encoder>();
		return e->ok() ? std::move(e) : nullptr;
	}
	if (codec.pt == 0 || codec.pt == 8)
		return std::make_unique<G711Encoder>(codec.pt == 8);
	auto e = std::make_unique<OpusEncoderImpl>(codec.clockRate, codec.channelCount, bitRate);
	return e->ok() ? std::move(e) : nullptr;
}
