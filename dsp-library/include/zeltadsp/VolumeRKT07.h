#pragma once
// Volume set of the desk station: a speaker and a line channel sharing one
// cut block.
#include <memory>

#include "zeltadsp/ChannelVolumeDSP.h"
#include "zeltadsp/DeviceVolBase.h"

class GPIOIN;
class GPIOOUT;

class ChannelVolumeRKT07 : public ChannelVolumeDSP {
public:
	ChannelVolumeRKT07(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701, eCHType type,
			   bool autoTransformer, platform::Clock& clock = platform::clock());
	uint8_t mSetGainWatt(eWatts step) override;
	uint8_t mSetGainVolt(eLine step) override;

private:
	bool _bAT;
};

class VolumeRKT07 : public DeviceVolBase {
public:
	VolumeRKT07();
	~VolumeRKT07() override;

private:
	std::unique_ptr<GPIOOUT> _gain0;
	std::unique_ptr<GPIOOUT> _gain1;
	std::unique_ptr<GPIOIN> _AT;
};
