/*
 * Loads a whole WAV file into memory and hands it out as audio frames. WavPlayerPort::create walks
 * the RIFF chunks, checks the format and keeps the samples; getFrame then copies from pos_ onwards
 * and handles the end of the clip. As pos_ is not atomic, one thread at a time may ask for frames.
 */
#include "media/WavPlayerPort.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

uint32_t le32(const uint8_t* p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p)
{
	return uint16_t(p[0] | p[1] << 8);
}

constexpr size_t kMaxWavBytes = 64u << 20;

}  // namespace

WavPlayerPort::WavPlayerPort(std::string name, const MediaFormat& fmt, std::vector<int16_t> samples, bool loop)
	: MediaPort(std::move(name), fmt), samples_(std::move(samples)), loop_(loop)
{
}

sm_status_t WavPlayerPort::create(const std::string& file, unsigned ptimeMs, bool loop, WavPlayerPort** out)
{
	if (!out || ptimeMs == 0)
		return SM_EINVAL;
	std::ifstream in(file, std::ios::binary);
	if (!in)
		return SM_ENOTFOUND;
	std::vector<uint8_t> data;
	data.reserve(4096);
	char buf[65536];
	// The last, short read fails but still counts bytes, hence the second test.
	while (in.read(buf, sizeof(buf)) || in.gcount() > 0) {
		data.insert(data.end(), buf, buf + in.gcount());
		if (data.size() > kMaxWavBytes)
			return SM_ETOOBIG;
	}
	if (data.size() < 12 || memcmp(data.data(), "RIFF", 4) != 0 || memcmp(data.data() + 8, "WAVE", 4) != 0)
		return SM_MEDIA_ENOTVALIDWAVE;
	unsigned channels = 0, rate = 0, bits = 0, fmtTag = 0;
	const uint8_t* pcm = nullptr;
	size_t pcmLen = 0;
	size_t off = 12;
	while (off + 8 <= data.size()) {
		const uint8_t* ck = data.data() + off;
		size_t len = le32(ck + 4);
		size_t body = off + 8;
		// A chunk that claims more than the file holds is cut to what is there, so a truncated
		// recording can still play.
		if (len > data.size() - body)
			len = data.size() - body;
		if (memcmp(ck, "fmt ", 4) == 0 && len >= 16) {
			fmtTag = le16(ck + 8);
			channels = le16(ck + 10);
			rate = le32(ck + 12);
			bits = le16(ck + 22);
		} else if (memcmp(ck, "data", 4) == 0) {
			pcm = data.data() + body;
			pcmLen = len;
		}
		// Chunks are padded to even length: a body of 5 bytes takes 6.
		off = body + len + (len & 1);
	}
	if (!pcm || fmtTag == 0)
		return SM_MEDIA_ENOTVALIDWAVE;
	if (fmtTag != 1 || bits != 16 || channels < 1 || channels > 2 || rate < 8000 || rate > 48000 ||
	    rate % 1000 != 0)
		return SM_MEDIA_EWAVEUNSUPP;
	MediaFormat fmt;
	fmt.clockRate = rate;
	fmt.channelCount = channels;
	// At 8000 Hz, 20 ms and two channels this gives 8 * 20 * 2 = 320 samples.
	fmt.samplesPerFrame = rate / 1000 * ptimeMs * channels;
	fmt.bitsPerSample = 16;
	std::vector<int16_t> samples(pcmLen / 2);
	for (size_t i = 0; i < samples.size(); ++i)
		samples[i] = int16_t(le16(pcm + 2 * i));
	// getFrame needs at least one sample, as a looping empty clip would never fill a frame.
	if (samples.empty())
		return SM_MEDIA_ENOTVALIDWAVE;
	*out = new WavPlayerPort(file, fmt, std::move(samples), loop);
	return SM_SUCCESS;
}

void WavPlayerPort::setEofCallback(EofCallback cb, void* arg)
{
	// The argument goes first, so a thread that sees the callback also sees its argument.
	eofArg_.store(arg);
	eof_.store(cb);
}

sm_status_t WavPlayerPort::getFrame(MediaFrame& frame)
{
	const size_t need = format_.samplesPerFrame;
	frame.type = MediaFrameType::None;
	if (finished_.load() && !loop_)
		return SM_EEOF;
	auto* dst = static_cast<int16_t*>(frame.buf);
	size_t done = 0;
	while (done < need) {
		size_t take = std::min(need - done, samples_.size() - pos_);
		memcpy(dst + done, samples_.data() + pos_, take * sizeof(int16_t));
		done += take;
		pos_ += take;
		if (pos_ < samples_.size())
			continue;
		pos_ = 0;
		// Without looping the callback runs once; with it, at each wrap, even several times in a
		// frame longer than the clip. It must not delete the port, whose members are used
		// afterwards.
		bool first = !finished_.exchange(true);
		EofCallback cb = eof_.load();
		if (cb && (loop_ || first))
			cb(this, eofArg_.load());
		if (!loop_) {
			// Silence fills the rest: 100 samples left for a frame of 160 are followed by 60
			// zeros.
			memset(dst + done, 0, (need - done) * sizeof(int16_t));
			break;
		}
	}
	frame.type = MediaFrameType::Audio;
	frame.size = need * sizeof(int16_t);
	return SM_SUCCESS;
}

sm_status_t WavPlayerPort::putFrame(const MediaFrame&)
{
	return SM_SUCCESS;
}
