/*
 * Drives a two-channel volume with fixed gain steps: one channel takes watt steps, the other line
 * steps. The constructor reads the auto-transformer input first and gives the result to both
 * channels. Their setters look a step up in dB and hand it to mApplyStep; a step of the wrong kind
 * fails before the lookup.
 */
#include "zeltadsp/VolumeLNK25P2.h"
#include "zeltadsp/GPIO.h"

#include "ModelSteps.h"

ChannelVolumeLNK25P2::ChannelVolumeLNK25P2(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701,
					 eCHType type, bool autoTransformer, platform::Clock& clock)
	: ChannelVolumeDSP(uAddress, uAddressCut, iGain, is1701, clock), _bAT(autoTransformer)
{
	mSetStepKind(type, 0);
}

uint8_t ChannelVolumeLNK25P2::mSetGainWatt(eWatts step)
{
	if (_eChType != eCHTypeWatt)
		return eDSPReturnFailure;
	auto s = modelsteps::speakerWatts(static_cast<unsigned>(step), _bAT);
	return mApplyStep(s.dB, s.accepted, s.recorded);
}

uint8_t ChannelVolumeLNK25P2::mSetGainVolt(eLine step)
{
	if (_eChType != eCHTypeVolt)
		return eDSPReturnFailure;
	// Line steps do not depend on the auto-transformer, so _bAT is not passed.
	auto s = modelsteps::lineLevel(static_cast<unsigned>(step));
	return mApplyStep(s.dB, s.accepted, s.recorded);
}

VolumeLNK25P2::VolumeLNK25P2()
{
	_AT = std::make_unique<GPIOIN>(64);
	// The sense input reads 0 when the auto-transformer is fitted.
	const bool autoTransformer = _AT->mGetValue() == 0;

	// Both channels share cut block 193.
	channels.resize(2);
	channels[eLNK25ChSpeaker] = new ChannelVolumeLNK25P2(199, 193, 6, true, eCHTypeWatt, autoTransformer);
	channels[eLNK25ChLine] = new ChannelVolumeLNK25P2(200, 193, -3, true, eCHTypeVolt, autoTransformer);
	_ChCnt = 2;
}

VolumeLNK25P2::~VolumeLNK25P2()
{
	mDeleteChannels();
}
