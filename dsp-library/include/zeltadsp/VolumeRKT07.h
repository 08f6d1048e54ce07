#pragma once
// Volume set of the desk station: a speaker and a line channel sharing one
// cut block.
#include <memory>

#include "zeltadsp/ChannelVolumeAutoTransformer.h"
#include "zeltadsp/DeviceVolBase.h"

class GPIOIN;
class GPIOOUT;

class ChannelVolumeRKT07 : public ChannelVolumeAutoTransformer {
public:
	ChannelVolumeRKT07(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701, eCHType type,
			   bool autoTransformer, platform::Clock& clock = platform::clock());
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
