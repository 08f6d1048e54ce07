#pragma once
// Amplifier channel of the first-generation amplifiers.
#include "zeltadsp/AmpChannel.h"

class AmpAnalogChannelG1 : public AmpChannel {
public:
	using AmpChannel::AmpChannel;
	~AmpAnalogChannelG1() override;

	uint8_t mChannelReset() override;

	// Settings-file record ("JSON Error G1 Input" at level 1).
	void save(cereal::JSONOutputArchive& ar) override;
	void load(cereal::JSONInputArchive& ar) override;

	// The models watch the pink-noise switch; the routers share the mode
	// switch's DSP block.
	Switch* mENPNSwitch() { return _ENPN.get(); }
	Switch* mNetworkSwitch() { return _NetworkSwitch.get(); }

protected:
	friend struct AmpStripRecord;
	void mTellValidator(ePresetOverwiteMode mode) override;
};
