/*
 * Offers 1 and 2 watts on a single DSP channel, as 0 and 3 dB, and starts it at 1 watt.
 */
#include "VolumeOBX7.h"
#include "ApplianceVolumeTypes.h"

ChannelVolumeOBX7::ChannelVolumeOBX7(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701,
				     platform::Clock& clock)
	: ChannelVolumeDSP(uAddress, uAddressCut, iGain, is1701, clock)
{
	mSetStepKind(eCHTypeWatt, 0);
}

uint8_t ChannelVolumeOBX7::mSetGainWatt(eWatts step)
{
	if (_eChType != eCHTypeWatt)
		return eDSPReturnFailure;
	if (step == eWatts_1)
		return mApplyStep(eOBX7Vol_1W, true, static_cast<uint8_t>(step));
	if (step == eWatts_2)
		return mApplyStep(eOBX7Vol_2W, true, static_cast<uint8_t>(step));
	// Other steps are passed on as refused with the lower level: 4 watts, for example, gives 0 dB
	// and not the nearer 3 dB.
	return mApplyStep(eOBX7Vol_1W, false, static_cast<uint8_t>(step));
}

VolumeOBX7::VolumeOBX7()
{
	channels.resize(eOBX7ChMAX);
	channels[eOBX7Ch1] = new ChannelVolumeOBX7(175, 194, eOBX7Vol_1W, true);
	_ChCnt = 1;
	mGetDeviceType();
	_sDeviceType = "OBX7";
}

VolumeOBX7::~VolumeOBX7()
{
	mDeleteChannels();
}
