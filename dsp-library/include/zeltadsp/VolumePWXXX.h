#pragma once
// Volume set of the power amplifiers PW100 to PW800: a line output and an
// amplifier output in dB steps around a base set by the load and model.
#include "zeltadsp/ChannelVolumeDSP.h"
#include "zeltadsp/DeviceVolBase.h"

class ChannelVolumePWXXX : public ChannelVolumeDSP {
public:
	// modelIndex: ePWXXXType of the board.
	ChannelVolumePWXXX(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701, eCHType type,
			   int modelIndex, platform::Clock& clock = platform::clock());
	uint8_t mSetGainDB(eDB step) override;
	uint8_t mSetGainVolt(eLine step) override;
	uint8_t mSetImpedance(eImpedance e) override;

private:
	int _iModel;
};

class VolumePWXXX : public DeviceVolBase {
public:
	VolumePWXXX();
	~VolumePWXXX() override;
};
