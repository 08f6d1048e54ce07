#include "media/SoundDevice.h"

#include <alsa/asoundlib.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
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
	// The two-port amplifier's output paths: port 1, port 2, their mono mix.
	{8, "play_ch1"},  {9, "play_ch2"}, {10, "play_mono"},
	// The station bridge's intercom devices, one per channel: playback to
	// the channel's stations and capture from them.
	{12, "asymed_ch1"}, {13, "asymed_ch2"},
};

std::atomic<SoundDeviceOpener> g_opener{nullptr};
// The opener's devices are its own, not the board's ALSA PCMs.
std::atomic<bool> g_openerOwnsDevices{true};

class AlsaDevice : public SoundDevice {
public:
	// `ahead`: sample frames we keep queued on a card at most.
	AlsaDevice(snd_pcm_t* pcm, unsigned channels, unsigned periodFrames, bool cardClock, long ahead)
		: pcm_(pcm), channels_(channels), silence_(size_t(periodFrames) * channels, 0), cardClock_(cardClock),
		  ahead_(ahead)
	{
		snd_pcm_uframes_t buffer = 0, period = 0;
		if (snd_pcm_get_params(pcm_, &buffer, &period) == 0)
			buffer_ = long(buffer);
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

	int pollDescriptors(pollfd* fds, int max) override
	{
		if (!cardClock_)
			return 0;
		int n = snd_pcm_poll_descriptors(pcm_, fds, unsigned(max));
		return n > 0 ? n : 0;
	}

	unsigned short pollEvents(pollfd* fds, int n) override
	{
		unsigned short rev = 0;
		if (snd_pcm_poll_descriptors_revents(pcm_, fds, unsigned(n), &rev) < 0)
			return POLLERR;
		return rev;
	}

	long writable() override
	{
		snd_pcm_sframes_t n = snd_pcm_avail_update(pcm_);
		// An xrun or a stopped device: the next write recovers it.
		if (n < 0)
			return long(silence_.size() / channels_);
		// Room beyond what we keep queued: more would only add latency.
		long queued = buffer_ - long(n);
		return queued >= ahead_ ? 0 : ahead_ - queued;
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
	bool cardClock_ = false;
	long ahead_ = 0;
	long buffer_ = 0;
};

}  // namespace

const char* media_sound_device_name(int index)
{
	for (const DeviceName& d : kDevices)
		if (d.index == index)
			return d.pcm;
	return nullptr;
}

bool media_sound_device_present(int index)
{
	const char* name = media_sound_device_name(index);
	if (!name)
		return false;
	if (index == kDefaultSoundDevice || (g_opener.load() && g_openerOwnsDevices.load()))
		return true;
	snd_config_t* top = nullptr;
	if (snd_config_update_ref(&top) < 0 || !top)
		return false;
	snd_config_t* node = nullptr;
	const bool found = snd_config_search(top, (std::string("pcm.") + name).c_str(), &node) == 0;
	snd_config_unref(top);
	return found;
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
			// A card wakes us only when packets did not keep it topped up
			// (one frame left queued); otherwise they serve it.
			snd_pcm_uframes_t buffer = 0, period = 0;
			if (snd_pcm_get_params(pcm, &buffer, &period) == 0 && buffer > 2 * periodFrames)
				snd_pcm_sw_params_set_avail_min(pcm, sw, buffer - periodFrames);
			snd_pcm_sw_params(pcm, sw);
		}
	}
	if (err < 0) {
		snd_pcm_close(pcm);
		status = SM_MEDIA_EAUD_SYSERR;
		return nullptr;
	}
	// A PCM on a card has the card's clock; null and file devices do not
	// and would take frames as fast as we wrote them.
	bool cardClock = false;
	if (!capture) {
		snd_pcm_info_t* info;
		snd_pcm_info_alloca(&info);
		cardClock = snd_pcm_info(pcm, info) == 0 && snd_pcm_info_get_card(info) >= 0;
	}
	auto dev = std::make_unique<AlsaDevice>(pcm, fmt.channelCount, periodFrames, cardClock, 2 * long(periodFrames));
	if (capture)
		dev->startCapture();
	else
		dev->prefill();
	status = SM_SUCCESS;
	return dev;
}

void media_set_sound_device_opener(SoundDeviceOpener opener, OpenerDevices devices)
{
	g_openerOwnsDevices.store(devices == OpenerDevices::Own);
	g_opener.store(opener);
}

std::unique_ptr<SoundDevice> media_open_sound_device(const char* pcmName, bool capture, const MediaFormat& fmt,
						     sm_status_t& status)
{
	SoundDeviceOpener o = g_opener.load();
	return o ? o(pcmName, capture, fmt, status) : media_open_alsa(pcmName, capture, fmt, status);
}
