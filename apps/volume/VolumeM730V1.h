#pragma once
// Volume set of the first network speaker generation: one ALSA channel
// whose output power steps are raw mixer values.
#include <memory>

#include "zeltadsp/ChannelVolumeAlsa.h"
#include "zeltadsp/DeviceVolBase.h"

class GPIOOUT;

class ChannelVolumeM730V1 : public ChannelVolumeAlsa {
public:
	ChannelVolumeM730V1(std::string card, std::string element, snd_mixer_selem_channel_id_t channel,
			    int16_t raw, platform::Clock& clock = platform::clock());
	uint8_t mSetGainWatt(eWatts step) override;
};

class VolumeM730V1 : public DeviceVolBase {
public:
	VolumeM730V1();
	~VolumeM730V1() override;

private:
	std::unique_ptr<GPIOOUT> _gain0;
	std::unique_ptr<GPIOOUT> _gain1;
};
