/*
 * Sets up a single speaker channel: two output lines are driven to 0, then the auto-transformer
 * input is read, and its result goes into the channel's constructor. The channel keeps that
 * answer, so the input has no effect on its power table afterwards.
 */
#include "zeltadsp/VolumeZR25P2.h"
#include "zeltadsp/GPIO.h"

ChannelVolumeZR25P2::ChannelVolumeZR25P2(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701,
					 eCHType type, bool autoTransformer, platform::Clock& clock)
	: ChannelVolumeAutoTransformer(uAddress, uAddressCut, iGain, is1701, type, autoTransformer, clock)
{
}

VolumeZR25P2::VolumeZR25P2()
{
	_gain0 = std::make_unique<GPIOOUT>(115);
	_gain1 = std::make_unique<GPIOOUT>(116);
	_gain0->mSetValue(static_cast<uint16_t>(0));
	_gain1->mSetValue(static_cast<uint16_t>(0));
	_AT = std::make_unique<GPIOIN>(64);
	// The sense input reads 0 when the auto-transformer is fitted.
	const bool autoTransformer = _AT->mGetValue() == 0;

	channels.resize(1);
	// As a watt channel it answers line steps with failure.
	channels[0] = new ChannelVolumeZR25P2(150, 151, 6, true, eCHTypeWatt, autoTransformer);
	_ChCnt = 1;
}

VolumeZR25P2::~VolumeZR25P2()
{
	mDeleteChannels();
}
