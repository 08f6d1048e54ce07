#include "zeltadsp/VolumeRKT07.h"
#include "zeltadsp/GPIO.h"

ChannelVolumeRKT07::ChannelVolumeRKT07(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701,
					 eCHType type, bool autoTransformer, platform::Clock& clock)
	: ChannelVolumeAutoTransformer(uAddress, uAddressCut, iGain, is1701, type, autoTransformer, clock)
{
}

VolumeRKT07::VolumeRKT07()
{
	_gain0 = std::make_unique<GPIOOUT>(86);
	_gain1 = std::make_unique<GPIOOUT>(114);
	_gain0->mSetValue(static_cast<uint16_t>(0));
	_gain1->mSetValue(static_cast<uint16_t>(0));
	_AT = std::make_unique<GPIOIN>(64);
	// The sense input reads 0 when the auto-transformer is fitted.
	const bool autoTransformer = _AT->mGetValue() == 0;

	// Both channels share cut block 262: closing either channel
	// mutes both and stops a fade of either.
	auto* speaker = new ChannelVolumeRKT07(268, 262, 6, true, eCHTypeWatt, autoTransformer);
	auto* line = new ChannelVolumeRKT07(269, 262, -3, true, eCHTypeVolt, autoTransformer);
	line->mShareCutBlock(*speaker);
	channels.resize(2);
	channels[eRKT07ChSpeaker] = speaker;
	channels[eRKT07ChLine] = line;
	_ChCnt = 2;
}

VolumeRKT07::~VolumeRKT07()
{
	mDeleteChannels();
}
