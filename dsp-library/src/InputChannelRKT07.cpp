/*
 * Builds an input strip of volumes, mute, level readbacks and peak meters from DSP addresses,
 * handing the same is1701 flag to each block. The four meters form one list, and the peak envelope
 * methods work on that list through shared helpers. Name and colour are held in this object and
 * passed to no block.
 */
#include "zeltadsp/InputChannelRKT07.h"

#include <utility>

#include "ChannelDefaults.h"
#include "PeakEnvelopeList.h"

using namespace zeltadsp::strip;

// The talkback threshold is a Volume block too, but it starts at -53 where the two volumes start
// at 0.
InputChannelRKT07::InputChannelRKT07(uint16_t volume, uint16_t volume2, uint16_t mute,
				     uint16_t levelIn, uint16_t levelOut, uint16_t peak1,
				     uint16_t peak2, uint16_t peak3, uint16_t peak4,
				     uint16_t talkbackThreshold, bool is1701)
	: _Volume(std::make_unique<Volume>(volume, 0, is1701, true)),
	  _Volume2(std::make_unique<Volume>(volume2, 0, is1701, true)),
	  _TalkbackThreshold(std::make_unique<Volume>(talkbackThreshold, kTalkbackThresholdDB, is1701, true)),
	  _Mute(std::make_unique<Mute>(mute, false, is1701)),
	  _LevelIn(std::make_unique<ReadbackLevel>(levelIn, is1701)),
	  _LevelOut(std::make_unique<ReadbackLevel>(levelOut, is1701)),
	  _PeakEnvelopes(makeMeters({peak1, peak2, peak3, peak4}, is1701)),
	  _Name("Input"),
	  _Color("#FFFFFF")
{
}

InputChannelRKT07::~InputChannelRKT07() = default;

// The hold time goes to the list as a whole; there is no index for a single meter.
uint8_t InputChannelRKT07::mPeakEnvelopeArraySetHoldMS(uint16_t ms)
{
	return setHoldMS(_PeakEnvelopes, ms);
}

uint16_t InputChannelRKT07::mPeakEnvelopeArrayGetHoldMS()
{
	return holdMS(_PeakEnvelopes);
}

uint8_t InputChannelRKT07::mPeakEnvelopeArraySetDecayKPS(uint16_t rate)
{
	return setDecayKPS(_PeakEnvelopes, rate);
}

uint16_t InputChannelRKT07::mPeakEnvelopeArrayGetDecayKPS()
{
	return decayKPS(_PeakEnvelopes);
}

uint8_t InputChannelRKT07::mSetName(std::string name)
{
	_Name = std::move(name);
	return eDSPReturnSuccess;
}

uint8_t InputChannelRKT07::mSetColor(std::string color)
{
	_Color = std::move(color);
	return eDSPReturnSuccess;
}
