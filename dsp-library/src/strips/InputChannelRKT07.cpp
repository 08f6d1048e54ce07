/*
 * Builds an input strip with two volumes, a mute, level readbacks and four peak envelopes,
 * labelled Input with colour #FFFFFF. The caller chooses the 1701 flag, which goes to all blocks;
 * the talkback threshold is a Volume starting at -53 dB.
 */
#include "zeltadsp/InputChannelRKT07.h"

#include "ChannelDefaults.h"

using namespace zeltadsp::strip;

InputChannelRKT07::InputChannelRKT07(uint16_t volume, uint16_t volume2, uint16_t mute,
				     uint16_t levelIn, uint16_t levelOut, uint16_t peak1,
				     uint16_t peak2, uint16_t peak3, uint16_t peak4,
				     uint16_t talkbackThreshold, bool is1701)
	: ChannelLabel("Input", "#FFFFFF"),
	  PeakEnvelopeArray({peak1, peak2, peak3, peak4}, is1701),
	  _Volume(makeVolume(volume, is1701)),
	  _Volume2(makeVolume(volume2, is1701)),
	  _TalkbackThreshold(makeVolume(talkbackThreshold, is1701, kTalkbackThresholdDB)),
	  _Mute(makeMute(mute, is1701)),
	  _LevelIn(std::make_unique<ReadbackLevel>(levelIn, is1701)),
	  _LevelOut(std::make_unique<ReadbackLevel>(levelOut, is1701))
{
}

InputChannelRKT07::~InputChannelRKT07() = default;
