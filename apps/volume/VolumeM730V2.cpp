/*
 * Maps watt steps to gain-block dB for a single DSP channel, which starts at the 1/2 watt level of
 * -9 dB.
 */
#include "VolumeM730V2.h"
#include "ApplianceVolumeTypes.h"

#include "zeltadsp/GPIO.h"

namespace {
// Must keep the order of the eWatts steps: index 3 gives -6 dB for 1 watt.
constexpr int16_t kDB[] = {eM730V2Vol_0_125W, eM730V2Vol_0_25W, eM730V2Vol_0_5W, eM730V2Vol_1W,
			   eM730V2Vol_2W,     eM730V2Vol_4W,    eM730V2Vol_8W};
}

ChannelVolumeM730V2::ChannelVolumeM730V2(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701,
					 platform::Clock& clock)
	: ChannelVolumeDSP(uAddress, uAddressCut, iGain, is1701, clock)
{
	mSetStepKind(eCHTypeWatt, 0);
}

uint8_t ChannelVolumeM730V2::mSetGainWatt(eWatts step)
{
	if (_eChType != eCHTypeWatt)
		return eDSPReturnFailure;
	// Keeps 16 and 32 watts out of the table; such a step is passed on as refused, with the 1/2
	// watt level.
	const bool accepted = static_cast<unsigned>(step) <= eWatts_8;
	return mApplyStep(accepted ? kDB[step] : int16_t{eM730V2Vol_0_5W}, accepted, static_cast<uint8_t>(step));
}

VolumeM730V2::VolumeM730V2()
{
	_gain0 = std::make_unique<GPIOOUT>(115);
	_gain1 = std::make_unique<GPIOOUT>(116);
	_gain0->mSetValue(static_cast<uint16_t>(0));
	_gain1->mSetValue(static_cast<uint16_t>(0));
	channels.resize(eM730V2ChMAX);
	channels[eM730V2Ch1] = new ChannelVolumeM730V2(65, 89, eM730V2Vol_0_5W, true);
	_ChCnt = 1;
	mGetDeviceType();
	// Assigned after mGetDeviceType, so this name stands whatever that call leaves.
	_sDeviceType = "M730V2";
}

VolumeM730V2::~VolumeM730V2()
{
	mDeleteChannels();
}
