/*
 * Builds an input and an output strip from DSP addresses, both with the 1701 flag set. The input
 * strip has a talkback threshold and four peak meters driven as one list, while the output strip
 * has an equaliser and a high shelf. Names and colours are strings kept in the strips and sent to
 * no block.
 */
#include "zeltadsp/M730V2Channels.h"

#include <utility>

#include "ChannelDefaults.h"
#include "PeakEnvelopeList.h"

using namespace zeltadsp::strip;

namespace {

constexpr bool k1701 = true;
constexpr uint8_t kEQStages = 4;
constexpr uint16_t kShelfHz = 1000;
// A shelf with 0 dB boost is flat, so its frequency and slope have no audible effect until a boost
// is set.
constexpr float kShelfBoostDB = 0.0f;
constexpr float kShelfSlope = 1.0f;

}  // namespace

// Both Volume blocks differ in their start value: 0 for the channel volume, -53 for the talkback
// threshold.
InputChannelM730V2::InputChannelM730V2(uint16_t volume, uint16_t talkbackThreshold,
				       uint16_t levelIn, uint16_t levelOut, uint16_t peak1,
				       uint16_t peak2, uint16_t peak3, uint16_t peak4)
	: _Volume(std::make_unique<Volume>(volume, 0, k1701, true)),
	  _TalkbackThreshold(std::make_unique<Volume>(talkbackThreshold, kTalkbackThresholdDB, k1701, true)),
	  _Name(kDefaultName),
	  _Color(kDefaultColor),
	  _LevelIn(std::make_unique<ReadbackLevel>(levelIn, k1701)),
	  _LevelOut(std::make_unique<ReadbackLevel>(levelOut, k1701)),
	  _PeakEnvelopes(makeMeters({peak1, peak2, peak3, peak4}, k1701))
{
}

InputChannelM730V2::~InputChannelM730V2() = default;

// Forwards to the list helper, so the one hold time is meant for all four meters together.
uint8_t InputChannelM730V2::mPeakEnvelopeArraySetHoldMS(uint16_t ms)
{
	return setHoldMS(_PeakEnvelopes, ms);
}

uint16_t InputChannelM730V2::mPeakEnvelopeArrayGetHoldMS()
{
	return holdMS(_PeakEnvelopes);
}

uint8_t InputChannelM730V2::mPeakEnvelopeArraySetDecayKPS(uint16_t rate)
{
	return setDecayKPS(_PeakEnvelopes, rate);
}

uint16_t InputChannelM730V2::mPeakEnvelopeArrayGetDecayKPS()
{
	return decayKPS(_PeakEnvelopes);
}

uint8_t InputChannelM730V2::mSetName(std::string name)
{
	_Name = std::move(name);
	return eDSPReturnSuccess;
}

uint8_t InputChannelM730V2::mSetColor(std::string color)
{
	_Color = std::move(color);
	return eDSPReturnSuccess;
}

// The equaliser gets one address, eqStages, together with the stage count of 4, rather than an
// address for each stage.
OutputChannelM730V2::OutputChannelM730V2(uint16_t volume, uint16_t eqStages, uint16_t levelIn,
					 uint16_t levelOut, uint16_t highShelf)
	: _Volume(std::make_unique<Volume>(volume, 0, k1701, true)),
	  _EQStages(std::make_unique<EQVector>(eqStages, kEQStages, k1701)),
	  _HighShelf(std::make_unique<EQHighShelf>(highShelf, kShelfHz, kShelfBoostDB, kShelfSlope, k1701)),
	  _Name(kDefaultName),
	  _Color(kDefaultColor),
	  _LevelIn(std::make_unique<ReadbackLevel>(levelIn, k1701)),
	  _LevelOut(std::make_unique<ReadbackLevel>(levelOut, k1701))
{
	// The shelf's constructor is given no enabled state, so it is switched off here, once the
	// block exists.
	_HighShelf->mEnable(false);
}

OutputChannelM730V2::~OutputChannelM730V2() = default;

uint8_t OutputChannelM730V2::mSetName(std::string name)
{
	_Name = std::move(name);
	return eDSPReturnSuccess;
}

uint8_t OutputChannelM730V2::mSetColor(std::string color)
{
	_Color = std::move(color);
	return eDSPReturnSuccess;
}
