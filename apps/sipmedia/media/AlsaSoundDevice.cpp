#include "media/SoundDevice.h"

#include <alsa/asoundlib.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

struct DeviceName {
	int index;
	const char* pcm;
};

// Device indexes the personalities use, and the PCM each stands for.
constexpr DeviceName kDevices[] = {
	{-1, "default"},  {0, "korvane0"}, {1, "korvane1"}, {2, "korvane2"}, {3, "korvane3"},
	{4, "korvane4"},  {5, "korvane5"}, {6, "korvane6"}, {7, "korvane7"},
};

std::atomic<SoundDeviceOpener> g_opener{nullptr};

class AlsaDevice : public SoundDevice {
public:
	AlsaDevice(snd_pcm_t* pcm, unsigned channels, unsigned periodFrames)
		: pcm_(pcm), channels_(channels), silence_(size_t(periodFrames) * channels, 0)
	{
	}
	~AlsaDevice() override { snd_pcm_close(pcm_); }

	SoundIo write(const int16_t* pcm, unsigned frames) override
	{
		if (stopped_) {
			stopped_ = false;
			if (snd_pcm_prepare(pcm_) < 0)
				return SoundIo::Failed;
			prefill();
		}
		bool underrun = false;
		for (int attempt = 0; attempt < 2; ++attempt) {
			snd_pcm_sframes_t n = snd_pcm_writei(pcm_, pcm, frames);
			if (n >= 0)
				return underrun ? SoundIo::Underrun : SoundIo::Ok;
			if (n == -EAGAIN)
				return underrun ? SoundIo::Underrun : SoundIo::Full;
			if (n == -EPIPE)
				underrun = true;
			if (snd_pcm_recover(pcm_, int(n), 1) < 0)
				return SoundIo::Failed;
			if (underrun)
				prefill();
		}
		return SoundIo::Failed;
	}

	SoundIo read(int16_t* pcm, unsigned frames) override
	{
		snd_pcm_sframes_t n = snd_pcm_readi(pcm_, pcm, frames);
		if (n == -EAGAIN)
			n = 0;
		if (n < 0) {
			if (snd_pcm_recover(pcm_, int(n), 1) < 0)
				return SoundIo::Failed;
			snd_pcm_start(pcm_);
			n = 0;
		}
		if (snd_pcm_uframes_t(n) < frames) {
			memset(pcm + size_t(n) * channels_, 0, size_t(frames - unsigned(n)) * channels_ * 2);
			return SoundIo::NoData;
		}
		return SoundIo::Ok;
	}

	void stop() override
	{
		snd_pcm_drop(pcm_);
		stopped_ = true;
	}

	void prefill()
	{
		snd_pcm_writei(pcm_, silence_.data(), silence_.size() / channels_);
	}

	void startCapture() { snd_pcm_start(pcm_); }

private:
	snd_pcm_t* pcm_;
	unsigned channels_;
	std::vector<int16_t> silence_;
	bool stopped_ = false;
};

}  // namespace

const char* media_sound_device_name(int index)
{
	for (const DeviceName& d : kDevices)
		if (d.index == index)
			return d.pcm;
	return nullptr;
}

std::unique_ptr<SoundDevice> media_open_alsa(const char* pcmName, bool capture, const MediaFormat& fmt,
					     sm_status_t& status)
{
	snd_pcm_t* pcm = nullptr;
	int err = snd_pcm_open(&pcm, pcmName, capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
			       SND_PCM_NONBLOCK);
	if (err < 0) {
		status = SM_MEDIA_EAUD_SYSERR;
		return nullptr;
	}
	unsigned ptime = fmt.ptimeUsec();
	unsigned periodFrames = fmt.channelCount ? fmt.samplesPerFrame / fmt.channelCount : fmt.samplesPerFrame;
	err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, fmt.channelCount,
				 fmt.clockRate, 1, ptime * 4);
	if (err >= 0 && !capture) {
		// Start playing as soon as one frame is there, not when the
		// buffer is full.
		snd_pcm_sw_params_t* sw;
		snd_pcm_sw_params_alloca(&sw);
		if (snd_pcm_sw_params_current(pcm, sw) == 0) {
			snd_pcm_sw_params_set_start_threshold(pcm, sw, periodFrames);
			snd_pcm_sw_params(pcm, sw);
		}
	}
	if (err < 0) {
		snd_pcm_close(pcm);
		status = SM_MEDIA_EAUD_SYSERR;
		return nullptr;
	}
	auto dev = std::make_unique<AlsaDevice>(pcm, fmt.channelCount, periodFrames);
	if (capture)
		dev->startCapture();
	else
		dev->prefill();
	status = SM_SUCCESS;
	return dev;
}

void media_set_sound_device_opener(SoundDeviceOpener opener)
{
	g_opener.store(opener);
}

std::unique_ptr<SoundDevice> media_open_sound_device(const char* pcmName, bool capture, const MediaFormat& fmt,
						     sm_status_t& status)
{
	SoundDeviceOpener o = g_opener.load();
	return o ? o(pcmName, capture, fmt, status) : media_open_alsa(pcmName, capture, fmt, status);
}
