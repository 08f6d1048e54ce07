/*
 * Builds the blocks common to network-amplifier inputs, handing k1701 to each DSP block and the
 * device number to the signal gain. InputChannelZR450P forwards its arguments here, and its record
 * methods reach the blocks through accessors.
 */
#include "zeltadsp/NetworkAmpInput.h"

#include "ChannelDefaults.h"

using namespace zeltadsp::strip;

NetworkAmpInput::NetworkAmpInput(uint16_t volume, uint16_t signalPresent, uint16_t signalDetect,
				 uint16_t limiting, uint16_t limiter, uint16_t limiterSecond,
				 uint16_t levelIn, uint16_t levelOut, uint16_t mute,
				 uint8_t gainDevice)
	: _Volume(makeVolume(volume, k1701)),
	  _Limiter(makeLimiter(limiter, limiterSecond, limiting, k1701)),
	  _SignalPresent(makeFlag(signalPresent, k1701)),
	  _SignalDetect(makeSignalDetect(signalDetect, k1701)),
	  _LevelIn(std::make_unique<ReadbackLevel>(levelIn, k1701)),
	  _LevelOut(std::make_unique<ReadbackLevel>(levelOut, k1701)),
	  _SignalGain(std::make_unique<SignalGain>(gainDevice)),
	  _Mute(makeMute(mute, k1701))
{
}

NetworkAmpInput::~NetworkAmpInput() = default;
