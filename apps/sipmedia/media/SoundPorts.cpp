/*
 * Keeps the one sound port that joins a media stream to the audio devices, and sets the volume of
 * the ALSA output element. SoundPortCreate makes the port and leaves it in the media stack's slot,
 * and SoundPortAttach joins it to a stream; SoundPortRecover runs the whole cycle of disconnect,
 * destroy, create and attach. Create, disconnect and destroy look the port up under
 * media_stack_snd_mutex. Device indexes, bridge use and the report target come from a shared
 * set-up, read as a copy.
 */
#include "media/SoundPorts.h"

#include "SipLog.h"
#include "media/KorvaneMedia.h"
#include "platform/Mixer.h"

#include <alsa/asoundlib.h>
#include <cstdio>
#include <mutex>
#include <sstream>

std::atomic<int> g_strm_cpid{-1};
std::atomic<unsigned> g_level_index{1};
std::atomic<unsigned> g_level_sum{0};
std::atomic<unsigned> g_av_level{0};
AlsaSoundRecord g_alsa_sound;

namespace {

std::mutex g_setup_mutex;
SoundPortSetup g_setup;

// Returns a copy so the mutex is free again before the caller uses it; a report function may
// therefore call SetUpSoundPorts without deadlock.
SoundPortSetup setup()
{
	std::lock_guard lock(g_setup_mutex);
	return g_setup;
}

void report(int level, const std::string& text)
{
	auto to = setup().report;
	if (to)
		to(level, text);
	else
		sm_log(level, "media", "%s", text.c_str());
}

void logInfo(const std::string& text)
{
	report(3, text);
}

void logWarning(const std::string& text)
{
	report(2, text);
}

// Frees the bridge slot of the stream port, if the mixer holds one.
void dropBridgeSlot()
{
	// The exchange hands the slot to one caller only, so two threads tearing down at once cannot
	// remove it twice.
	int slot = g_strm_cpid.exchange(-1);
	if (slot >= 0)
		// Nothing is left to do when it fails.
		(void)sm_conf_remove_port(slot);
}

// The board form of the mixer: ALSA's simple element interface.
class AlsaMixer : public platform::Mixer {
public:
	platform::MixerResult setPlaybackVolume(const std::string& card, const std::string& element, int channel,
						long value) override
	{
		snd_mixer_t* mixer = nullptr;
		if (snd_mixer_open(&mixer, 0) < 0)
			return platform::MixerResult::NoElement;
		platform::MixerResult result = platform::MixerResult::NoElement;
		snd_mixer_selem_id_t* sid;
		snd_mixer_selem_id_alloca(&sid);
		snd_mixer_selem_id_set_index(sid, 0);
		snd_mixer_selem_id_set_name(sid, element.c_str());
		snd_mixer_elem_t* elem = nullptr;
		if (snd_mixer_attach(mixer, card.c_str()) == 0 && snd_mixer_selem_register(mixer, nullptr, nullptr) == 0 &&
		    snd_mixer_load(mixer) == 0)
			elem = snd_mixer_find_selem(mixer, sid);
		if (elem) {
			long min = 0, max = 0;
			snd_mixer_selem_get_playback_volume_range(elem, &min, &max);
			// A value outside the element's range is refused, not clamped: 200 on a range of 0 to
			// 127 gives OutOfRange and leaves the volume alone.
			if (value < min || value > max)
				result = platform::MixerResult::OutOfRange;
			else if (channel == AllChannels)
				result = snd_mixer_selem_set_playback_volume_all(elem, value) == 0
						 ? platform::MixerResult::Done
						 : platform::MixerResult::NoElement;
			else
				result = snd_mixer_selem_set_playback_volume(
						 elem, snd_mixer_selem_channel_id_t(channel), value) == 0
						 ? platform::MixerResult::Done
						 : platform::MixerResult::NoElement;
			// The range is recorded whenever the element was found, even if the volume was
			// refused.
			g_alsa_sound.min = min;
			g_alsa_sound.max = max;
		}
		snd_mixer_close(mixer);
		return result;
	}
};

platform::Mixer& mixer()
{
	static AlsaMixer alsa;
	platform::Mixer* m = platform::installedMixer();
	return m ? *m : alsa;
}

}  // namespace

void SetUpSoundPorts(SoundPortSetup s)
{
	std::lock_guard lock(g_setup_mutex);
	g_setup = std::move(s);
}

[[nodiscard]] sm_status_t SoundPortCreate(MediaPort* stream_port, sm_media_dir dir)
{
	if (!stream_port)
		return SM_EINVAL;
	// Held from the look-up to the store below, so two threads cannot both find the slot empty and
	// open the devices twice.
	std::lock_guard<std::recursive_mutex> lock(media_stack_snd_mutex());
	if (SoundPort* existing = media_stack_snd_port()) {
		sm_log(3, "media", "PJMEDIA Sound Port %p already exists", static_cast<void*>(existing));
		return SM_SUCCESS;
	}
	sm_log(5, "media", "Create PJMEDIA Sound Port");
	const SoundDeviceIndexes dev = setup().devices;
	SoundPort::Config cfg;
	cfg.captureDev = dev.capture;
	cfg.playbackDev = dev.playback;
	cfg.format = stream_port->format();
	cfg.dir = dir;
	std::ostringstream line;
	switch (dir) {
	case SM_MEDIA_DIR_ENCODING_DECODING:
		line << "Creating capture/playback sound port, cap_dev = " << dev.capture << ", play_dev = " << dev.playback;
		break;
	case SM_MEDIA_DIR_ENCODING:
		line << "Creating capture sound port, cap_dev = " << dev.capture;
		break;
	case SM_MEDIA_DIR_DECODING:
		line << "Creating playback sound port, play_dev = " << dev.playback;
		break;
	default:
		logWarning("Unknown direction in SoundPortCreate");
		return SM_SUCCESS;
	}
	logInfo(line.str());
	SoundPort* snd = nullptr;
	sm_status_t st = SoundPort::create(cfg, &snd);
	if (st != SM_SUCCESS) {
		sm_perror("media", "Unable to create sound port", st);
		return st;
	}
	media_stack_set_snd_port(snd);
	std::ostringstream done;
	done << "Stream Port " << stream_port->name() << ": created sound port " << std::hex
	     << reinterpret_cast<uintptr_t>(snd);
	logInfo(done.str());
	return SM_SUCCESS;
}

// With the bridge in use and equal clock rates, the sound port is connected to the bridge's master
// port and the stream becomes a bridge slot connected to slot 0; otherwise the sound port takes
// the stream directly. A 16000 Hz stream on an 8000 Hz bridge, for example, is connected directly.
sm_status_t SoundPortAttach(MediaPort* stream_port, SoundPort* snd_port)
{
	if (!stream_port || !snd_port) {
		sm_perror("media", "Error: pjmedia_snd_port_connect failed", SM_EINVAL);
		return SM_EINVAL;
	}
	sm_log(3, "media", "Stream Port %s: Connecting to Sound Port %p", stream_port->name(),
	       static_cast<void*>(snd_port));
	sm_status_t st;
	ConferenceBridge* conf = setup().mixesThroughBridge ? sm_conf() : nullptr;
	if (conf && stream_port->format().clockRate == conf->masterPort()->format().clockRate) {
		st = snd_port->connect(conf->masterPort());
		if (st == SM_SUCCESS) {
			// The slot of an earlier attach goes first, since storing the new number would lose
			// the old one.
			dropBridgeSlot();
			int slot = -1;
			st = conf->addPort(stream_port, &slot);
			if (st == SM_SUCCESS) {
				// Stored before the connect, so that a failed connect still leaves the slot where
				// dropBridgeSlot finds it.
				g_strm_cpid.store(slot);
				st = conf->connect(slot, 0);
			}
		}
	} else {
		st = snd_port->connect(stream_port);
	}
	if (st != SM_SUCCESS)
		sm_perror("media", "Error: pjmedia_snd_port_connect failed", st);
	return st;
}

// The port stays in the media stack's slot and can be attached again; having none counts as
// success.
[[nodiscard]] sm_status_t SoundPortDisconnect()
{
	std::lock_guard<std::recursive_mutex> lock(media_stack_snd_mutex());
	SoundPort* snd = media_stack_snd_port();
	if (!snd) {
		sm_log(3, "media", "  Cannot Disconnect: PJMEDIA Sound Port is NULL");
		return SM_SUCCESS;
	}
	sm_log(3, "media", "  Disconnecting PJMEDIA Sound Port %p", static_cast<void*>(snd));
	dropBridgeSlot();
	sm_status_t st = snd->disconnect();
	if (st != SM_SUCCESS)
		sm_perror("media", "Unable to disconnect sound port", st);
	return st;
}

sm_status_t SoundPortDestroy()
{
	// A second caller returns success at once, without waiting, so success does not mean the port
	// is already gone. From here on each path must reach the store at the end, or later calls
	// would do nothing.
	if (g_snd_port_busy.exchange(true))
		return SM_SUCCESS;
	sm_status_t st = SM_SUCCESS;
	SoundPort* snd;
	{
		std::lock_guard<std::recursive_mutex> lock(media_stack_snd_mutex());
		snd = media_stack_snd_port();
		// The slot is emptied before the port is destroyed, so a later look-up cannot return a
		// dying port.
		if (snd)
			media_stack_set_snd_port(nullptr);
	}
	if (!snd) {
		sm_log(3, "media", "  Cannot Destroy: PJMEDIA Sound Port is NULL");
	} else {
		sm_log(3, "media", "  Destroying PJMEDIA Sound Port %p", static_cast<void*>(snd));
		dropBridgeSlot();
		// Outside the slot's mutex: the port's thread may be in a hook
		// that takes it, and destroying waits for that thread.
		st = media_snd_port_destroy(snd);
		if (st != SM_SUCCESS)
			sm_perror("media", "Unable to destroy sound port", st);
	}
	g_snd_port_busy.store(false);
	return st;
}

[[nodiscard]] sm_status_t SoundPortRecover(MediaPort* stream_port, sm_media_dir dir)
{
	sm_log(3, "media", "Attempting sound port recovery");
	// Logs its own failure.
	(void)SoundPortDisconnect();
	(void)SoundPortDestroy();
	// The destroy must come first: SoundPortCreate keeps an existing port and reports success,
	// whatever the new format or direction.
	sm_status_t st = SoundPortCreate(stream_port, dir);
	if (st != SM_SUCCESS)
		return st;
	return SoundPortAttach(stream_port, media_stack_snd_port());
}

// Averages in blocks and returns the latest finished one, so the result is 0 until the 50th call.
// The old average stays in the sum as one term beside 49 new readings: an average of 100 followed
// by 49 readings of 150 gives (100 + 7350) / 50 = 149.
unsigned GetAvgAmbientSoundLevel(unsigned level)
{
	if (g_level_index.load() == 50) {
		g_level_index.store(1);
		g_av_level.store(g_level_sum.load() / 50);
		g_level_sum.store(g_av_level.load());
	}
	g_level_index.fetch_add(1);
	g_level_sum.fetch_add(level);
	return g_av_level.load();
}

void InitializeAlsaSound(const std::string& card, const std::string& element)
{
	g_alsa_sound.card = card;
	g_alsa_sound.element = element;
	// Set before the calls below, which do nothing while it is false.
	g_alsa_sound.ready = true;
	if (setup().mixesThroughBridge)
		OpenNetworkAudioChannel();
	else
		ZeroAlsaSound();
}

void OpenNetworkAudioChannel()
{
	if (g_alsa_sound.ready)
		mixer().setPlaybackVolume(g_alsa_sound.card, g_alsa_sound.element, platform::Mixer::AllChannels, 255);
}

void ZeroAlsaSound()
{
	if (g_alsa_sound.ready)
		mixer().setPlaybackVolume(g_alsa_sound.card, g_alsa_sound.element, platform::Mixer::AllChannels, 0);
}
