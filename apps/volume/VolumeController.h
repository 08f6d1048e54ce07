#pragma once
// Base volume of one output port. The mixer handle record is carried for
// the port's element but never opened here.
#include <alsa/asoundlib.h>

#include <atomic>
#include <string>

struct alsa_sound_handle {
	long min = 0;
	long max = 0;
	snd_mixer_t* handle = nullptr;
	snd_mixer_elem_t* elem = nullptr;
};
using AlsaSoundHandle = alsa_sound_handle;

class VolumeController {
public:
	VolumeController(const char* card, const char* selem_name);

	void SetBaseVolume(int baseVol) { m_base_volume = baseVol; }
	int GetBaseVolume() const { return m_base_volume; }
	const std::string& GetElementName() const { return element_; }

private:
	AlsaSoundHandle soundHandle;
	std::atomic<int> m_base_volume{0};
	int m_mapped_volume = 0;
	std::string element_;
};
