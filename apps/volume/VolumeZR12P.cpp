/*
 * Maps watt steps to raw mixer values for a single ALSA channel on the left side of its element,
 * starting at 1/2 watt.
 */
#include "VolumeZR12P.h"
#include "ApplianceVolumeTypes.h"

#include "zeltadsp/GPIO.h"

namespace {
// The position in the table is the eWatts step, so index 6 gives 149 for 8 watts.
constexpr int16_t kRaw[] = {eZR12PV1Vol_0_125W, eZR12PV1Vol_0_25W, eZR12PV1Vol_0_5W, eZR12PV1Vol_1W,
			    eZR12PV1Vol_2W,     eZR12PV1Vol_4W,    eZR12PV1Vol_8W};
}

ChannelVolumeZR12::ChannelVolumeZR12(std::string card, std::string element, snd_mixer_selem_channel_id_t channel,
				     int16_t raw, platform::Clock& clock)
	: ChannelVolumeAlsa(std::move(card), std::move(element), channel, raw, clock)
{
	mSetStepKind(eCHTypeWatt, 0);
}

uint8_t ChannelVolumeZR12::mSetGainWatt(eWatts step)
{
	// Watt steps work only while the channel is of the watt kind, which the constructor selects.
	if (_eChType != eCHTypeWatt)
		return eDSPReturnFailure;
	// A step beyond the table falls back to 125, the 1/2 watt value.
	const bool accepted = static_cast<unsigned>(step) <= eWatts_8;
	return mApplyStep(accepted ? kRaw[step] : int16_t{eZR12PV1Vol_0_5W}, accepted, static_cast<uint8_t>(step));
}

VolumeZR12P::VolumeZR12P()
{
	_gain0 = std::make_unique<GPIOOUT>(115);
	_gain1 = std::make_unique<GPIOOUT>(116);
	_gain0->mSetValue(static_cast<uint16_t>(1));
	_gain1->mSetValue(static_cast<uint16_t>(0));
	channels.resize(eZR12PChMAX);
	channels[eZR12PCh1] = new ChannelVolumeZR12("default", "PCM", SND_MIXER_SCHN_FRONT_LEFT, eZR12PV1Vol_0_5W);
	_ChCnt = 1;
	AlsaSetLine();
}

VolumeZR12P::~VolumeZR12P()
{
	mDeleteChannels();
}
