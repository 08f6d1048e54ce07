#pragma once
// Channel volume of the models with an auto-transformer sense input: the
// output-power steps depend on whether the transformer is fitted, the line
// steps are the common line levels.
#include "zeltadsp/ChannelVolumeDSP.h"

class ChannelVolumeAutoTransformer : public ChannelVolumeDSP {
public:
	uint8_t mSetGainWatt(eWatts step) override;
	uint8_t mSetGainVolt(eLine step) override;

protected:
	ChannelVolumeAutoTransformer(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701,
				     eCHType type, bool autoTransformer, platform::Clock& clock);

private:
	bool _bAT;
};
