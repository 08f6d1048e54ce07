/*
 * Drives two channels, left and right of one ALSA element, whose dB steps become raw mixer values.
 * Both start at the 0 dB value.
 */
#include "VolumeHBX.h"
#include "ApplianceVolumeTypes.h"

#include "zeltadsp/GPIO.h"

ChannelVolumeHBX::ChannelVolumeHBX(std::string card, std::string element, snd_mixer_selem_channel_id_t channel,
				   int16_t raw, platform::Clock& clock)
	: ChannelVolumeAlsa(std::move(card), std::move(element), channel, raw, clock)
{
	mSetStepKind(eCHTypeDB, 0);
}

uint8_t ChannelVolumeHBX::mSetGainDB(eDB step)
{
	if (_eChType != eCHTypeDB)
		return eDSPReturnFailure;
	// The unsigned cast also refuses negative steps. Step 6 gives 114 + 36 = 150, the 0 dB value,
	// which a refused step gets too.
	const bool accepted = static_cast<unsigned>(step) <= eDB6;
	const int16_t raw = accepted ? static_cast<int16_t>(eHBXVol_6DB + 6 * step) : int16_t{eHBXVol0DB};
	return mApplyStep(raw, accepted, static_cast<uint8_t>(step));
}

VolumeHBX::VolumeHBX()
{
	_gain0 = std::make_unique<GPIOOUT>(115);
	_gain1 = std::make_unique<GPIOOUT>(116);
	_gain0->mSetValue(static_cast<uint16_t>(0));
	_gain1->mSetValue(static_cast<uint16_t>(0));
	// The slots must exist before they are filled by index.
	channels.resize(2);
	channels[0] = new ChannelVolumeHBX("default", "PCM", SND_MIXER_SCHN_FRONT_LEFT, eHBXVol0DB);
	channels[1] = new ChannelVolumeHBX("default", "PCM", SND_MIXER_SCHN_FRONT_RIGHT, eHBXVol0DB);
	_ChCnt = 2;
	AlsaSetLine();
}

VolumeHBX::~VolumeHBX()
{
	mDeleteChannels();
}
