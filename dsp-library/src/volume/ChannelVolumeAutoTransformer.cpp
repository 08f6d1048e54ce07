/*
 * Turns watt or line steps into gain for a channel whose kind is set at construction: a watt step
 * goes through the power table picked by the auto-transformer flag, and a step of the wrong kind
 * returns failure before any gain is applied.
 */
#include "zeltadsp/ChannelVolumeAutoTransformer.h"

#include "ModelSteps.h"

ChannelVolumeAutoTransformer::ChannelVolumeAutoTransformer(uint16_t uAddress, uint16_t uAddressCut,
							   int16_t iGain, bool is1701, eCHType type,
							   bool autoTransformer, platform::Clock& clock)
	: ChannelVolumeDSP(uAddress, uAddressCut, iGain, is1701, clock), _bAT(autoTransformer)
{
	mSetStepKind(type, 0);
}

uint8_t ChannelVolumeAutoTransformer::mSetGainWatt(eWatts step)
{
	if (_eChType != eCHTypeWatt)
		return eDSPReturnFailure;
	auto s = modelsteps::speakerWatts(static_cast<unsigned>(step), _bAT);
	return mApplyStep(s.dB, s.accepted, s.recorded);
}

uint8_t ChannelVolumeAutoTransformer::mSetGainVolt(eLine step)
{
	return mSetLineLevel(step);
}
