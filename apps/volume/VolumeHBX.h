#pragma once
// Volume set of the horn speaker: two ALSA channels (left and right of one
// element) whose dB steps are raw mixer values.
#include <memory>

#include "zeltadsp/ChannelVolumeAlsa.h"
#include "zeltadsp/DeviceVolBase.h"

class GPIOOUT;

class ChannelVolumeHBX : public ChannelVolumeAlsa {
public:
	ChannelVolumeHBX(std::string card, std::string element, snd_mixer_selem_channel_id_t channel, int16_t raw,
			 platform::Clock& clock = platform::clock());
	uint8_t mSetGainDB(eDB step) override;
};

class VolumeHBX : public DeviceVolBase {
public:
	VolumeHBX();
	~VolumeHBX() override;

private:
	std::unique_ptr<GPIOOUT> _gain0;
	std::unique_ptr<GPIOOUT> _gain1;
};
