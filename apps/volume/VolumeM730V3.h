#pragma once
// Volume set of the M730V3 network speaker: one DSP channel whose output
// power steps are gain-block dB.
#include <memory>

#include "zeltadsp/ChannelVolumeDSP.h"
#include "zeltadsp/DeviceVolBase.h"

class GPIOOUT;

class ChannelVolumeM730V3 : public ChannelVolumeDSP {
public:
	ChannelVolumeM730V3(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701,
			    platform::Clock& clock = platform::clock());
	uint8_t mSetGainWatt(eWatts step) override;
};

class VolumeM730V3 : public DeviceVolBase {
public:
	VolumeM730V3();
	~VolumeM730V3() override;

private:
	std::unique_ptr<GPIOOUT> _gain0;
	std::unique_ptr<GPIOOUT> _gain1;
};
