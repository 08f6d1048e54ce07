/*
 * Builds an input and an output strip from chip addresses, with the 1701 flag set on their blocks.
 * The input has a volume, a talkback threshold, levels and four peak envelopes; the output has a
 * volume, a four-stage equaliser, a high shelf and levels.
 */
#include "zeltadsp/M730V2Channels.h"

#include "ChannelDefaults.h"

using namespace zeltadsp::strip;

namespace {

constexpr uint8_t kEQStages = 4;
constexpr uint16_t kShelfHz = 1000;
constexpr float kShelfBoostDB = 0.0f;
constexpr float kShelfSlope = 1.0f;

}  // namespace

InputChannelM730V2::InputChannelM730V2(uint16_t volume, uint16_t talkbackThreshold,
				       uint16_t levelIn, uint16_t levelOut, uint16_t peak1,
				       uint16_t peak2, uint16_t peak3, uint16_t peak4)
	: PeakEnvelopeArray({peak1, peak2, peak3, peak4}, k1701),
	  _Volume(makeVolume(volume, k1701)),
	  _TalkbackThreshold(makeVolume(talkbackThreshold, k1701, kTalkbackThresholdDB)),
	  _LevelIn(std::make_unique<ReadbackLevel>(levelIn, k1701)),
	  _LevelOut(std::make_unique<ReadbackLevel>(levelOut, k1701))
{
}

InputChannelM730V2::~InputChannelM730V2() = default;

OutputChannelM730V2::OutputChannelM730V2(uint16_t volume, uint16_t eqStages, uint16_t levelIn,
					 uint16_t levelOut, uint16_t highShelf)
	: _Volume(makeVolume(volume, k1701)),
	  _EQStages(std::make_unique<EQVector>(eqStages, kEQStages, k1701)),
	  _HighShelf(std::make_unique<EQHighShelf>(highShelf, kShelfHz, kShelfBoostDB, kShelfSlope, k1701)),
	  _LevelIn(std::make_unique<ReadbackLevel>(levelIn, k1701)),
	  _LevelOut(std::make_unique<ReadbackLevel>(levelOut, k1701))
{
	// The shelf starts disabled; at its starting boost of 0 dB it would leave the response flat
	// anyway.
	_HighShelf->mEnable(false);
}

OutputChannelM730V2::~OutputChannelM730V2() = default;
