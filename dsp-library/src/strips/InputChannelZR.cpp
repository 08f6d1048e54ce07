/*
 * Adds a clip flag and a clip limiter to a NetworkAmpInput, which gets the other addresses and the
 * gain device. The two addresses used here sit among those of the base in the argument list.
 */
#include "zeltadsp/InputChannelZR.h"

#include "ChannelDefaults.h"

using namespace zeltadsp::strip;

InputChannelZR::InputChannelZR(uint16_t volume, uint16_t signalPresent, uint16_t signalDetect,
			       uint16_t clip, uint16_t clipLimit, uint16_t limiting, uint16_t limiter,
			       uint16_t limiterSecond, uint16_t levelIn, uint16_t levelOut,
			       uint16_t mute, uint8_t gainDevice)
	: NetworkAmpInput(volume, signalPresent, signalDetect, limiting, limiter, limiterSecond,
			  levelIn, levelOut, mute, gainDevice),
	  _Clip(makeFlag(clip, k1701)),
	  _ClipLimiter(makeClipLimit(clipLimit, k1701))
{
}

InputChannelZR::~InputChannelZR() = default;
