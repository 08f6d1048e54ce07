#pragma once
// Amplifier channel of the first-generation amplifiers.
#include "zeltadsp/AmpChannel.h"

class AmpAnalogChannelG1 : public AmpChannel {
public:
	using AmpChannel::AmpChannel;
	~AmpAnalogChannelG1() override;

	uint8_t mChannelReset() override;

protected:
	void mTellValidator(ePresetOverwiteMode mode) override;
};
