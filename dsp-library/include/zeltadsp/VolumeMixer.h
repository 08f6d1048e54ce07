#pragma once
// Volume set of the mixer amplifier: one line output at a fixed level.
#include "zeltadsp/ChannelVolumeDSP.h"
#include "zeltadsp/DeviceVolBase.h"

class ChannelVolumeMixer : public ChannelVolumeDSP {
public:
	ChannelVolumeMixer(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701,
			   platform::Clock& clock = platform::clock());
	uint8_t mSetGainVolt(eLine step) override;
};

class VolumeMixer : public DeviceVolBase {
public:
	VolumeMixer();
	~VolumeMixer() override;
};
