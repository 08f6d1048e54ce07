#pragma once
// Audio frames, formats and ports: the pieces every media object is made
// of. A port produces frames (getFrame) and consumes them (putFrame) in one
// fixed format; sound ports, the conference bridge and streams connect
// ports to each other.
#include "SipStatus.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Statuses of the media half, on top of the layer's own.
enum : sm_status_t {
	SM_MEDIA_EINVALIDPT = 220001,     // payload type not of this stream
	SM_MEDIA_ECLOCKRATE = 220002,     // ports of different clock rates
	SM_MEDIA_ENOTREADY = 220003,      // no frame yet
	SM_MEDIA_ECODECFAIL = 220004,     // codec could not be created or failed
	SM_MEDIA_EAUD_INVDEV = 420001,    // no sound device of that index
	SM_MEDIA_EAUD_SYSERR = 420002,    // the sound device failed
	SM_MEDIA_EWAVEUNSUPP = 220010,    // WAV file of a kind we cannot play
	SM_MEDIA_ENOTVALIDWAVE = 220011,  // not a WAV file
};

struct MediaFormat {
	unsigned clockRate = 16000;
	unsigned channelCount = 1;
	unsigned samplesPerFrame = 320;  // all channels together, as interleaved
	unsigned bitsPerSample = 16;

	unsigned frameBytes() const { return samplesPerFrame * bitsPerSample / 8; }
	unsigned ptimeUsec() const
	{
		return clockRate && channelCount
			       ? unsigned(uint64_t(samplesPerFrame) * 1000000u / channelCount / clockRate)
			       : 0;
	}
	bool operator==(const MediaFormat&) const = default;
};

enum class MediaFrameType { None, Audio };

struct MediaFrame {
	MediaFrameType type = MediaFrameType::None;
	void* buf = nullptr;
	size_t size = 0;         // bytes
	uint64_t timestamp = 0;  // in samples of the port's clock
};

class MediaPort {
public:
	MediaPort(std::string name, const MediaFormat& format) : name_(std::move(name)), format_(format)
	{
	}
	virtual ~MediaPort() = default;
	MediaPort(const MediaPort&) = delete;
	MediaPort& operator=(const MediaPort&) = delete;

	// The name stays at the same address for the port's life, so it can
	// be kept and compared as a pointer.
	const char* name() const { return name_.c_str(); }
	const MediaFormat& format() const { return format_; }

	// `frame.buf` holds format().frameBytes() bytes. The port fills it and
	// sets type Audio and size, or leaves type None when it has nothing.
	[[nodiscard]] virtual sm_status_t getFrame(MediaFrame& frame) = 0;
	// A frame of format().frameBytes() bytes (type None: silence).
	[[nodiscard]] virtual sm_status_t putFrame(const MediaFrame& frame) = 0;
	// True when the port may have nothing to give for long and needs no
	// frames put meanwhile (a stream that only receives): whoever clocks
	// it may stop asking until audio arrives.
	virtual bool mayIdle() const { return false; }
	// Whether audio may have come since the last getFrame: a clock woken
	// by the audio of another source serves a frame early only then, so
	// it plays no silence out of turn. A port that cannot tell says true.
	virtual bool audioWaiting() const { return true; }

protected:
	std::string name_;
	MediaFormat format_;
};
