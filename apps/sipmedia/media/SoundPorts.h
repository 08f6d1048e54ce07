#pragma once
// The single sound port of the one-channel personalities: created in the
// stream port's format on the device indexes of the device type, attached
// to a stream (through the bridge on the mixer), disconnected, destroyed
// and rebuilt. Also the running average of reported ambient levels and
// the ALSA mixer set-up of the output element.
#include "media/MediaStack.h"

#include <atomic>
#include <string>

// Bridge slot of the stream port while the mixer plays through the
// bridge; -1 = none.
extern std::atomic<int> g_strm_cpid;
extern std::atomic<unsigned> g_level_index;
extern std::atomic<unsigned> g_level_sum;
extern std::atomic<unsigned> g_av_level;

struct SoundDeviceIndexes {
	int capture;
	int playback;
};
// The device indexes of a device type.
SoundDeviceIndexes SoundDevicesFor(const std::string& deviceType);

[[nodiscard]] sm_status_t SoundPortCreate(MediaPort* stream_port, sm_media_dir dir);
[[nodiscard]] sm_status_t SoundPortAttach(MediaPort* stream_port, SoundPort* snd_port);
[[nodiscard]] sm_status_t SoundPortDisconnect();
[[nodiscard]] sm_status_t SoundPortDestroy();
[[nodiscard]] sm_status_t SoundPortRecover(MediaPort* stream_port, sm_media_dir dir);
unsigned GetAvgAmbientSoundLevel(unsigned level);

// The output element's record: card, element and its playback range.
struct AlsaSoundRecord {
	std::string card;
	std::string element;
	long min = 0;
	long max = 0;
	bool ready = false;
};
extern AlsaSoundRecord g_alsa_sound;
void InitializeAlsaSound(const std::string& card, const std::string& element);
void OpenNetworkAudioChannel();
void ZeroAlsaSound();
