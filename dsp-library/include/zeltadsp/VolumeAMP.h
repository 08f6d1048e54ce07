#pragma once
// Volume sets of the two- and four-channel amplifiers: channel n drives
// amplifier output n in dB steps around a base that depends on the load,
// on whether its output pair is bridged and on the model's power.
#include <memory>

#include "zeltadsp/ChannelVolumeDSP.h"
#include "zeltadsp/DeviceVolBase.h"

class GPIOIN;

class ChannelVolumeAMP : public ChannelVolumeDSP {
public:
	// modelIndex: eAMPType of the board; bridged: the output pair is bridged.
	ChannelVolumeAMP(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701, int modelIndex,
			 bool bridged, platform::Clock& clock = platform::clock());

	uint8_t mSetGainDB(eDB step) override;
	uint8_t mSetImpedance(eImpedance e) override;

private:
	int _iModel;
	bool _bBridged;
};

// The amplifier sets differ in their DSP addresses, their channel count and
// the board-name tokens of their models.
class VolumeAMPBase : public DeviceVolBase {
public:
	~VolumeAMPBase() override;

protected:
	struct Layout {
		uint16_t gain[4];
		uint16_t cut[4];
		uint8_t channels;   // 2 or 4
		bool sayHere;       // the two-channel sets announce themselves
	};
	explicit VolumeAMPBase(const Layout& layout);

	std::unique_ptr<GPIOIN> _bridgeAB;
	std::unique_ptr<GPIOIN> _bridgeCD;
};

class VolumeAMPG12C : public VolumeAMPBase {
public:
	VolumeAMPG12C();
};

class VolumeAMPG14C : public VolumeAMPBase {
public:
	VolumeAMPG14C();
};

class VolumeAMPG22C : public VolumeAMPBase {
public:
	VolumeAMPG22C();
};

class VolumeAMPG24C : public VolumeAMPBase {
public:
	VolumeAMPG24C();
};

// First board layout; built by no program of the system.
class VolumeAMP2C : public VolumeAMPBase {
public:
	VolumeAMP2C();
};

class VolumeAMP4C : public VolumeAMPBase {
public:
	VolumeAMP4C();
};
