#pragma once
// Volume set of the call box: one DSP channel with two output power steps.
#include "zeltadsp/ChannelVolumeDSP.h"
#include "zeltadsp/DeviceVolBase.h"

class ChannelVolumeOBX7 : public ChannelVolumeDSP {
public:
	ChannelVolumeOBX7(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701,
			  platform::Clock& clock = platform::clock());
	uint8_t mSetGainWatt(eWatts step) override;
};

class VolumeOBX7 : public DeviceVolBase {
public:
	VolumeOBX7();
	~VolumeOBX7() override;
};
