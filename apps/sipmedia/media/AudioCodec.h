#pragma once
// The codecs of the layer: G.722 (spandsp), Opus (libopus), G.711 µ-law and
// A-law. A codec manager lists them by id ("g722/16000"...) and keeps each
// codec's default parameters, which later streams and calls use.
#include "SipStatus.h"

#include <cstddef>
#include <cstdint>
#include <memory>

constexpr uint8_t kDynamicPt = 0xff;

struct CodecInfo {
	const char* id;            // "g722/16000", "opus/48000", "pcmu/8000", "pcma/8000"
	const char* encodingName;  // as in SDP: "G722", "opus", "PCMU", "PCMA"
	uint8_t pt;                // static payload type, or kDynamicPt
	unsigned clockRate;        // audio sampling rate
	unsigned rtpClockRate;     // RTP timestamp rate
	unsigned channelCount;     // channels decoded and encoded
	unsigned ptimeMs;          // frame length
	bool hasPlc;               // the codec can conceal lost packets

	unsigned frameSamples() const { return clockRate / 1000 * ptimeMs * channelCount; }
};

// Default parameters of a codec, with the fields the program prints and sets.
struct CodecParam {
	struct {
		unsigned clockRate;
		unsigned channelCount;
		unsigned avgBps;
		unsigned maxBps;
		unsigned maxRxFrameSize;
		unsigned frmPtime;
		unsigned encPtime;
		unsigned pcmBitsPerSample;
		unsigned pt;
	} info;
	struct {
		unsigned frmPerPkt;
		bool vad;
		bool cng;
		bool penh;
		bool plc;
	} setting;
};

// Looks a codec up by id: case-insensitive, "g722" and "g722/16000/1"
// both find "g722/16000". Null when unknown.
const CodecInfo* media_find_codec(const char* id);
// The codec with that static payload type, or null.
const CodecInfo* media_find_codec_by_pt(unsigned pt);

// Default parameters; a codec's defaults apply to every stream and call
// created afterwards.
[[nodiscard]] sm_status_t media_codec_get_default_param(const CodecInfo* codec, CodecParam* param);
[[nodiscard]] sm_status_t media_codec_set_default_param(const CodecInfo* codec, const CodecParam* param);

class AudioDecoder {
public:
	virtual ~AudioDecoder() = default;
	// Decodes one packet's payload into `out` (room for `maxSamples`);
	// the number of samples, or -1 when the payload is corrupt.
	virtual int decode(const uint8_t* payload, size_t len, int16_t* out, size_t maxSamples) = 0;
	// Makes up `samples` samples for lost packets; 0 when the codec
	// cannot (the caller then plays silence).
	virtual int conceal(int16_t* out, size_t samples) = 0;
	virtual void reset() = 0;
};

class AudioEncoder {
public:
	virtual ~AudioEncoder() = default;
	// Encodes one frame; the payload size, or -1.
	virtual int encode(const int16_t* pcm, size_t samples, uint8_t* out, size_t maxBytes) = 0;
	virtual void reset() = 0;
};

// Codec state is allocated here, once per stream; decoding and encoding
// themselves do not allocate. `plc` off makes conceal() return 0.
std::unique_ptr<AudioDecoder> media_create_decoder(const CodecInfo& codec, bool plc);
std::unique_ptr<AudioEncoder> media_create_encoder(const CodecInfo& codec, unsigned bitRate);
