#pragma once
// Volume set of the PoE-powered network amplifier ZR45P3: the PoE class,
// read from three sense inputs, caps the speaker channel's power.
#include <memory>

#include "zeltadsp/ChannelVolumeDSP.h"
#include "zeltadsp/DeviceVolBase.h"

class GPIOIN;

class ChannelVolumeZR45P3 : public ChannelVolumeDSP {
public:
	ChannelVolumeZR45P3(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701, eCHType type,
			    int poeClass, platform::Clock& clock = platform::clock());
	uint8_t mSetGainWatt(eWatts step) override;
	uint8_t mSetGainVolt(eLine step) override;

private:
	int _iPOEClass;
};

class VolumeZR45P3 : public DeviceVolBase {
public:
	VolumeZR45P3();
	~VolumeZR45P3() override;
	// Reads the sense inputs; the class is kept and returned.
	uint8_t mGetPOEMode();

private:
	std::unique_ptr<GPIOIN> _T0;
	std::unique_ptr<GPIOIN> _T1;
	std::unique_ptr<GPIOIN> _T2;
	ePOEPDClass _POEMode = ePOEPDClass0;
};
