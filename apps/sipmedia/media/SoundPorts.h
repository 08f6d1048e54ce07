#pragma once
// The single sound port of the one-channel personalities: created in the
// stream port's format on the device indexes the program set up, attached
// to a stream (through the bridge on the mixer), disconnected, destroyed
// and rebuilt. Also the running average of reported ambient levels and
// the ALSA mixer set-up of the output element.
#include "media/MediaStack.h"

#include <atomic>
#include <functional>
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

// What the program tells the sound ports at start, before the user agent
// starts (tests again between runs); read by whichever thread makes,
// attaches or sets up a port.
struct SoundPortSetup {
	SoundDeviceIndexes devices{kDefaultSoundDevice, kDefaultSoundDevice};
	// The mixer: a stream plays through the conference bridge, and setting
	// ALSA up opens the output element fully (else zeroes it).
	bool mixesThroughBridge = false;
	// Where the ports' report lines go (level 2 warning, 3 info), so they
	// read as the program's own; empty: this layer's log.
	std::function<void(int level, const std::string& text)> report;
};
void SetUpSoundPorts(SoundPortSetup setup);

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
