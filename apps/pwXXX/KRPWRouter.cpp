/*
 * Routes playback channels to outputs by setting cross-point gains: 0 dB connects, kOffDB cuts.
 * Callers count from 1 and RouterSimple from 0, so each public method checks its numbers first and
 * then subtracts 1. A reset or mapping attempts all its writes even after one fails, and reports
 * the failure at the end.
 */
#include "KRPWRouter.h"

#include "LineSignalFlags.h"
#include "zeltadsp/RouterSimple.h"
#include "zeltadsp/eDSPReturn.h"

namespace {

constexpr uint8_t kChannels = 2;
constexpr uint8_t kOutputs = 2;

// Unchanged counts as done: the caller asked for a state, not a change.
uint8_t fold(uint8_t sofar, uint8_t result)
{
	// A failure sticks: results 2 then 0 leave 2, because a later success returns sofar.
	return result == eDSPReturnFailure ? static_cast<uint8_t>(eDSPReturnFailure) : sofar;
}

}  // namespace

KRPWRouter::KRPWRouter()
	: _InRouter(std::make_unique<RouterSimple>(kRouterAddress, kChannels, kOutputs)),
	  _SP(std::make_unique<LineSignalFlags>(std::array<uint16_t, 4>{64, 65, 66, 67},
						 std::array<uint16_t, 4>{49, 53, 57, 61}))
{
	mResetInputMap();
}

KRPWRouter::~KRPWRouter() = default;

uint8_t KRPWRouter::mResetInputMap()
{
	uint8_t result = eDSPReturnSuccess;
	for (uint8_t out = 0; out < kOutputs; ++out) {
		result = fold(result, _InRouter->mSetOutputGain(out, 0));
		for (uint8_t in = 0; in < kChannels; ++in)
			result = fold(result, _InRouter->mSetCrossGain(in, out, kOffDB));
	}
	return result;
}

uint8_t KRPWRouter::mResetChannel(uint8_t channel)
{
	if (channel < 1 || channel > kChannels)
		return eDSPReturnFailure;
	uint8_t result = eDSPReturnSuccess;
	for (uint8_t out = 0; out < kOutputs; ++out)
		result = fold(result, _InRouter->mSetCrossGain(channel - 1, out, kOffDB));
	return result;
}

uint8_t KRPWRouter::mSetOutputGain(uint8_t output, int16_t dB)
{
	if (output < 1 || output > kOutputs || dB < kOffDB || dB > 0)
		return eDSPReturnFailure;
	return fold(eDSPReturnSuccess, _InRouter->mSetOutputGain(output - 1, dB));
}

uint8_t KRPWRouter::mMapInput(uint8_t channel, uint8_t output)
{
	if (channel < 1 || channel > kChannels || output < 1 || output > kOutputs)
		return eDSPReturnFailure;
	uint8_t result = eDSPReturnSuccess;
	// Mapping channel 2 to output 1 writes kOffDB to cross point (0, 0) and 0 dB to (1, 0); output
	// 2 keeps its gains.
	for (uint8_t in = 0; in < kChannels; ++in)
		result = fold(result, _InRouter->mSetCrossGain(in, output - 1, in == channel - 1 ? 0 : kOffDB));
	return result;
}

bool KRPWRouter::mGetSignalPresent(uint8_t input)
{
	return _SP->mGetSignalPresent(input);
}
