#pragma once
// Volume set of the two-port network amplifier ZR450P: line levels only.
#include "zeltadsp/ChannelVolumeDSP.h"
#include "zeltadsp/DeviceVolBase.h"

class ChannelVolumeZR450P : public ChannelVolumeDSP {
public:
	ChannelVolumeZR450P(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701,
			    platform::Clock& clock = platform::clock());
	uint8_t mSetGainVolt(eLine step) override;
};

class VolumeZR450P : public DeviceVolBase {
public:
	VolumeZR450P();
	~VolumeZR450P() override;
};
