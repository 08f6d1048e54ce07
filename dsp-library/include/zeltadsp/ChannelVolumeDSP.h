#pragma once
// A channel volume in the DSP program: a gain block holding the hardware
// level and a cut block behind it that mutes (-144 dB) or opens the channel.
#include <memory>

#include "zeltadsp/ChannelVolume.h"

class Volume;

class ChannelVolumeDSP : public ChannelVolume {
public:
	// Writes neither block: the chip keeps its program's values until the
	// first gain change, open or close.
	ChannelVolumeDSP(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701,
			 platform::Clock& clock = platform::clock());
	~ChannelVolumeDSP() override;

	uint8_t mSetGain(int16_t dB) override;
	uint8_t mOpenChannel(int cut, unsigned int ms) override;
	uint8_t mOpenChannelAsync(int cut, unsigned int ms) override;
	uint8_t mCloseChannel() override;

	// Makes this channel use the cut block of `owner`, which sits at the
	// same address, with its generation: closing either channel mutes both
	// outputs and stops a fade of either. Called by a volume set before
	// any open.
	void mShareCutBlock(ChannelVolumeDSP& owner);

protected:
	// The line steps of the network and speaker amplifiers (2 V -3 dB,
	// 3 V 0 dB); refused unless the channel takes line steps.
	uint8_t mSetLineLevel(eLine step);
	uint8_t mFade(int cut, unsigned int ms, uint32_t generation) override;

	std::shared_ptr<Volume> _cut;
	std::unique_ptr<Volume> _gain;
};
