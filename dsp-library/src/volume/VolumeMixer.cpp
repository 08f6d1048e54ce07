/*
 * Runs a single line channel whose output level is the same for both line steps. The step is still
 * recorded as requested, so 3 V is remembered as 3 V although the 2 V level is applied.
 */
#include "zeltadsp/VolumeMixer.h"

ChannelVolumeMixer::ChannelVolumeMixer(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701,
				       platform::Clock& clock)
	: ChannelVolumeDSP(uAddress, uAddressCut, iGain, is1701, clock)
{
	mSetStepKind(eCHTypeVolt, 0);
}

// The mixer's line output has one level; both line steps are taken.
uint8_t ChannelVolumeMixer::mSetGainVolt(eLine step)
{
	if (_eChType != eCHTypeVolt)
		return eDSPReturnFailure;
	const bool accepted = step == eLine2V || step == eLine3V;
	return mApplyStep(eMixerLine_2V, accepted, static_cast<uint8_t>(step));
}

VolumeMixer::VolumeMixer()
{
	channels.resize(1);
	// eMixerChLine must be 0, the only slot there is.
	channels[eMixerChLine] = new ChannelVolumeMixer(1844, 1083, 0, false);
	_ChCnt = 1;
}

VolumeMixer::~VolumeMixer()
{
	mDeleteChannels();
}
