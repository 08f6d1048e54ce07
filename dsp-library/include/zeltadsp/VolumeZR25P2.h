/*
 * Declares a channel with an auto-transformer flag and the device set that owns its GPIO lines.
 */
#pragma once
// Volume set of the one-channel network amplifier ZR25P2.
#include <memory>

#include "zeltadsp/ChannelVolumeAutoTransformer.h"
#include "zeltadsp/DeviceVolBase.h"

class GPIOIN;
class GPIOOUT;

class ChannelVolumeZR25P2 : public ChannelVolumeAutoTransformer {
public:
	ChannelVolumeZR25P2(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701, eCHType type,
			    bool autoTransformer, platform::Clock& clock = platform::clock());
};

class VolumeZR25P2 : public DeviceVolBase {
public:
	VolumeZR25P2();
	// Must be defined where GPIOIN and GPIOOUT are complete, since the unique_ptr members delete
	// them.
	~VolumeZR25P2() override;

private:
	std::unique_ptr<GPIOOUT> _gain0;
	std::unique_ptr<GPIOOUT> _gain1;
	std::unique_ptr<GPIOIN> _AT;
};
