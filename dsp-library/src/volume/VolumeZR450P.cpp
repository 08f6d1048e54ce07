/*
 * Runs two line channels that take the shared 2 V and 3 V steps. Each has a cut block of its own,
 * so closing or fading one leaves the other alone.
 */
#include "zeltadsp/VolumeZR450P.h"

ChannelVolumeZR450P::ChannelVolumeZR450P(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701,
					 platform::Clock& clock)
	: ChannelVolumeDSP(uAddress, uAddressCut, iGain, is1701, clock)
{
	mSetStepKind(eCHTypeVolt, 0);
}

uint8_t ChannelVolumeZR450P::mSetGainVolt(eLine step)
{
	return mSetLineLevel(step);
}

VolumeZR450P::VolumeZR450P()
{
	channels.resize(2);
	channels[0] = new ChannelVolumeZR450P(242, 231, -3, true);
	channels[1] = new ChannelVolumeZR450P(243, 230, -3, true);
	_ChCnt = 2;
}

VolumeZR450P::~VolumeZR450P()
{
	mDeleteChannels();
}
