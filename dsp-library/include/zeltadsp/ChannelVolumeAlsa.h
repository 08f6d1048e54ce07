#pragma once
// A channel volume that is one playback element of an ALSA mixer: its raw
// value is the hardware level (_iGain) plus two units per dB of volume.
#include <alsa/asoundlib.h>
#include <string>

#include "zeltadsp/ChannelVolume.h"

class ChannelVolumeAlsa : public ChannelVolume {
public:
	// Sets the element to 0 (silent) at once.
	ChannelVolumeAlsa(std::string sAlsaCard, std::string sAlsaParam, snd_mixer_selem_channel_id_t iAlsaCh,
			  int16_t iGain, platform::Clock& clock = platform::clock());
	~ChannelVolumeAlsa() override;

	uint8_t mOpenChannel(int cut, unsigned int ms) override;
	uint8_t mOpenChannelAsync(int cut, unsigned int ms) override;
	uint8_t mCloseChannel() override;

	// 0 set; 2 outside the element's range, or no such card or element.
	uint8_t SetElemVolume(long value);

protected:
	uint8_t mFade(int cut, unsigned int ms, uint32_t generation) override;

	std::string _sElement;
	std::string _sCard;
	snd_mixer_selem_channel_id_t _eChannel;
};

// The codec's line driver gain, raw value 6 on every channel.
void AlsaSetLine();
