#pragma once
// Volume set of the ZR12P network amplifiers: one ALSA channel whose output
// power steps are raw mixer values.
#include <memory>

#include "zeltadsp/ChannelVolumeAlsa.h"
#include "zeltadsp/DeviceVolBase.h"

class GPIOOUT;

class ChannelVolumeZR12 : public ChannelVolumeAlsa {
public:
	ChannelVolumeZR12(std::string card, std::string element, snd_mixer_selem_channel_id_t channel, int16_t raw,
			  platform::Clock& clock = platform::clock());
	uint8_t mSetGainWatt(eWatts step) override;
};

class VolumeZR12P : public DeviceVolBase {
public:
	VolumeZR12P();
	~VolumeZR12P() override;

private:
	std::unique_ptr<GPIOOUT> _gain0;
	std::unique_ptr<GPIOOUT> _gain1;
};
