#pragma once
// Volume set of the M730V2 network speaker: one DSP channel whose output
// power steps are gain-block dB.
#include <memory>

#include "zeltadsp/ChannelVolumeDSP.h"
#include "zeltadsp/DeviceVolBase.h"

class GPIOOUT;

class ChannelVolumeM730V2 : public ChannelVolumeDSP {
public:
	ChannelVolumeM730V2(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701,
			    platform::Clock& clock = platform::clock());
	uint8_t mSetGainWatt(eWatts step) override;
};

class VolumeM730V2 : public DeviceVolBase {
public:
	VolumeM730V2();
	~VolumeM730V2() override;

private:
	std::unique_ptr<GPIOOUT> _gain0;
	std::unique_ptr<GPIOOUT> _gain1;
};
