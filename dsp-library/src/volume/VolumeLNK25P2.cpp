#include "zeltadsp/VolumeLNK25P2.h"
#include "zeltadsp/GPIO.h"

ChannelVolumeLNK25P2::ChannelVolumeLNK25P2(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701,
					 eCHType type, bool autoTransformer, platform::Clock& clock)
	: ChannelVolumeAutoTransformer(uAddress, uAddressCut, iGain, is1701, type, autoTransformer, clock)
{
}

VolumeLNK25P2::VolumeLNK25P2()
{
	_AT = std::make_unique<GPIOIN>(64);
	// The sense input reads 0 when the auto-transformer is fitted.
	const bool autoTransformer = _AT->mGetValue() == 0;

	// Both channels share cut block 193: closing either channel
	// mutes both and stops a fade of either.
	auto* speaker = new ChannelVolumeLNK25P2(199, 193, 6, true, eCHTypeWatt, autoTransformer);
	auto* line = new ChannelVolumeLNK25P2(200, 193, -3, true, eCHTypeVolt, autoTransformer);
	line->mShareCutBlock(*speaker);
	channels.resize(2);
	channels[eLNK25ChSpeaker] = speaker;
	channels[eLNK25ChLine] = line;
	_ChCnt = 2;
}

VolumeLNK25P2::~VolumeLNK25P2()
{
	mDeleteChannels();
}
