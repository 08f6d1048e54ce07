/*
 * Drives a one-channel volume that is built for watt steps. The constructor sets two GPIO outputs
 * to 0, reads the auto-transformer input and only then creates the channel, which keeps the flag
 * for its watt lookup. The channel class handles line steps as well, but each setter fails when
 * the channel is of the other kind.
 */
#include "zeltadsp/VolumeZR25P2.h"
#include "zeltadsp/GPIO.h"

#include "ModelSteps.h"

ChannelVolumeZR25P2::ChannelVolumeZR25P2(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701,
					 eCHType type, bool autoTransformer, platform::Clock& clock)
	: ChannelVolumeDSP(uAddress, uAddressCut, iGain, is1701, clock), _bAT(autoTransformer)
{
	mSetStepKind(type, 0);
}

uint8_t ChannelVolumeZR25P2::mSetGainWatt(eWatts step)
{
	if (_eChType != eCHTypeWatt)
		return eDSPReturnFailure;
	auto s = modelsteps::speakerWatts(static_cast<unsigned>(step), _bAT);
	return mApplyStep(s.dB, s.accepted, s.recorded);
}

uint8_t ChannelVolumeZR25P2::mSetGainVolt(eLine step)
{
	if (_eChType != eCHTypeVolt)
		return eDSPReturnFailure;
	auto s = modelsteps::lineLevel(static_cast<unsigned>(step));
	return mApplyStep(s.dB, s.accepted, s.recorded);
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
	channels[0] = new ChannelVolumeZR25P2(150, 151, 6, true, eCHTypeWatt, autoTransformer);
	// Kept equal to the size of channels by hand.
	_ChCnt = 1;
}

VolumeZR25P2::~VolumeZR25P2()
{
	mDeleteChannels();
}
