#pragma once
// Volume set of the link speaker amplifier: a speaker and a line channel
// sharing one cut block.
#include <memory>

#include "zeltadsp/ChannelVolumeAutoTransformer.h"
#include "zeltadsp/DeviceVolBase.h"

class GPIOIN;
class GPIOOUT;

class ChannelVolumeLNK25P2 : public ChannelVolumeAutoTransformer {
public:
	ChannelVolumeLNK25P2(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701, eCHType type,
			     bool autoTransformer, platform::Clock& clock = platform::clock());
};

class VolumeLNK25P2 : public DeviceVolBase {
public:
	VolumeLNK25P2();
	~VolumeLNK25P2() override;

private:
	// The gain-select outputs are not driven on this board.
	std::unique_ptr<GPIOOUT> _gain0;
	std::unique_ptr<GPIOOUT> _gain1;
	std::unique_ptr<GPIOIN> _AT;
};
