#pragma once
// Volume set of the link speaker amplifier: a speaker and a line channel
// sharing one cut block.
#include <memory>

#include "zeltadsp/ChannelVolumeDSP.h"
#include "zeltadsp/DeviceVolBase.h"

class GPIOIN;
class GPIOOUT;

class ChannelVolumeLNK25P2 : public ChannelVolumeDSP {
public:
	ChannelVolumeLNK25P2(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701, eCHType type,
			     bool autoTransformer, platform::Clock& clock = platform::clock());
	uint8_t mSetGainWatt(eWatts step) override;
	uint8_t mSetGainVolt(eLine step) override;

private:
	bool _bAT;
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
