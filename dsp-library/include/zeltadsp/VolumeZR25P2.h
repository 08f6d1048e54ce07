#pragma once
// Volume set of the one-channel network amplifier ZR25P2.
#include <memory>

#include "zeltadsp/ChannelVolumeDSP.h"
#include "zeltadsp/DeviceVolBase.h"

class GPIOIN;
class GPIOOUT;

class ChannelVolumeZR25P2 : public ChannelVolumeDSP {
public:
	ChannelVolumeZR25P2(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701, eCHType type,
			    bool autoTransformer, platform::Clock& clock = platform::clock());
	uint8_t mSetGainWatt(eWatts step) override;
	uint8_t mSetGainVolt(eLine step) override;

private:
	bool _bAT;
};

class VolumeZR25P2 : public DeviceVolBase {
public:
	VolumeZR25P2();
	~VolumeZR25P2() override;

private:
	std::unique_ptr<GPIOOUT> _gain0;
	std::unique_ptr<GPIOOUT> _gain1;
	std::unique_ptr<GPIOIN> _AT;
};
