/*
 * Maps watt steps to raw mixer values for a single ALSA channel, which starts at the 1/2 watt
 * value.
 */
#include "VolumeM730V1.h"
#include "ApplianceVolumeTypes.h"

#include "zeltadsp/GPIO.h"

namespace {
// Indexed by the eWatts step, so the order must stay from 1/8 watt up to 8 watts: index 3 gives
// 131 for 1 watt.
constexpr int16_t kRaw[] = {eM730V1Vol_0_125W, eM730V1Vol_0_25W, eM730V1Vol_0_5W, eM730V1Vol_1W,
			    eM730V1Vol_2W,     eM730V1Vol_4W,    eM730V1Vol_8W};
}

ChannelVolumeM730V1::ChannelVolumeM730V1(std::string card, std::string element,
					 snd_mixer_selem_channel_id_t channel, int16_t raw, platform::Clock& clock)
	: ChannelVolumeAlsa(std::move(card), std::move(element), channel, raw, clock)
{
	mSetStepKind(eCHTypeWatt, 0);
}

uint8_t ChannelVolumeM730V1::mSetGainWatt(eWatts step)
{
	if (_eChType != eCHTypeWatt)
		return eDSPReturnFailure;
	// Checked before the table is read, as it has no entry above 8 watts; a refused step is
	// applied as 1/2 watt.
	const bool accepted = static_cast<unsigned>(step) <= eWatts_8;
	return mApplyStep(accepted ? kRaw[step] : int16_t{eM730V1Vol_0_5W}, accepted, static_cast<uint8_t>(step));
}

VolumeM730V1::VolumeM730V1()
{
	_gain0 = std::make_unique<GPIOOUT>(115);
	_gain1 = std::make_unique<GPIOOUT>(116);
	_gain0->mSetValue(static_cast<uint16_t>(1));
	_gain1->mSetValue(static_cast<uint16_t>(0));
	_ChCnt = 1;
	_sDeviceType = "M730V1";
	channels.resize(eM730V1ChMAX);
	channels[eM730V1Ch1] =
		new ChannelVolumeM730V1("default", "PCM", SND_MIXER_SCHN_FRONT_LEFT, eM730V1Vol_0_5W);
	AlsaSetLine();
}

VolumeM730V1::~VolumeM730V1()
{
	mDeleteChannels();
}
