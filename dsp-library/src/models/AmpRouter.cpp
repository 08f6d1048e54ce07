/*
 * Routes inputs to outputs through a 4 x 4 gain matrix in which 0 dB is open and -144 closed.
 * Channel arguments count from 1 and the matrix from 0, hence the subtractions. Construction
 * closes the cross points, so nothing is routed until mMapInput() opens a path. The served count
 * bounds the channels that mapping, reset and gain calls accept.
 */
#include "zeltadsp/AmpRouter.h"

#include "zeltadsp/CLog.h"
#include "zeltadsp/eDSPReturn.h"

namespace {
constexpr int16_t kMuted = -144;
}  // namespace

AmpRouter::AmpRouter(uint16_t matrix, uint16_t sw1, uint16_t sw2, uint16_t sw3, uint16_t sw4)
	: _Matrix(std::make_unique<RouterSimple>(matrix, 4, 4))
{
	const uint16_t sw[4] = {sw1, sw2, sw3, sw4};
	for (size_t k = 0; k < 4; ++k) {
		_Switch[k] = std::make_unique<Switch>(sw[k], 2, false);
		_Switch[k]->mSetActive(0);
	}
	mResetInputMap();
}

AmpRouter::AmpRouter() : _Matrix(std::make_unique<RouterSimple>(42, 4, 4))
{
	const uint16_t sw[4] = {1959, 1947, 1951, 1955};
	for (size_t k = 0; k < 4; ++k) {
		_Switch[k] = std::make_unique<Switch>(sw[k], 1, false);
		_Switch[k]->mSetActive(0);
	}
	mResetInputMap();
}

AmpRouter::~AmpRouter() = default;

int AmpRouter::mResetInputMap()
{
	int result = 0;
	for (uint8_t o = 0; o < 4; ++o)
		result = _Matrix->mSetOutputGain(o, 0);
	for (uint8_t i = 0; i < 4; ++i)
		for (uint8_t o = 0; o < 4; ++o)
			result = _Matrix->mSetCrossGain(i, o, kMuted);
	return result;
}

int AmpRouter::mResetChannel(uint8_t input)
{
	if (!served(input))
		return eDSPReturnFailure;
	for (uint8_t o = 0; o < uServed; ++o)
		_Matrix->mSetCrossGain(static_cast<uint8_t>(input - 1), o, kMuted);
	return eDSPReturnSuccess;
}

int AmpRouter::mMapInput(uint8_t input, uint8_t output)
{
	if (!served(input) || !served(output)) {
		if (uServed == 4)
			CLog::Write(1, "Mapping Input Invalid\n");
		return eDSPReturnFailure;
	}
	CLog::Write(1, "Mapping Input %d to Output %d\n", input, output);
	_Matrix->mSetCrossGain(static_cast<uint8_t>(input - 1), static_cast<uint8_t>(output - 1), 0);
	// With four channels served, mMapInput(3, 1) sets cross point (2, 0) to 0 and then (0, 0), (1,
	// 0) and (3, 0) to -144. The input's other outputs are untouched, so one input can feed
	// several.
	for (uint8_t i = 1; i <= uServed; ++i)
		if (i != input)
			_Matrix->mSetCrossGain(static_cast<uint8_t>(i - 1), static_cast<uint8_t>(output - 1), kMuted);
	return eDSPReturnSuccess;
}

int AmpRouter::mSetOutputGain(uint8_t output, int16_t dB)
{
	if (!served(output) || dB > 0 || dB < kMuted)
		return eDSPReturnFailure;
	CLog::Write(1, "Set output gain ch %d", output);
	_Matrix->mSetOutputGain(static_cast<uint8_t>(output - 1), dB);
	return eDSPReturnSuccess;
}

uint8_t AmpRouter::mGetOutputMap(uint8_t output)
{
	if (output < 1 || output > 4)
		return 0;
	// The scan ignores the served count and looks for a gain of exactly 0. If several inputs are
	// open the highest number wins; 0 means none is.
	uint8_t found = 0;
	for (uint8_t i = 1; i <= 4; ++i)
		if (_Matrix->mGetCrossGain(static_cast<uint8_t>(i - 1), static_cast<uint8_t>(output - 1)) == 0)
			found = i;
	return found;
}

AmpRouter2C::AmpRouter2C()
{
	// Runs after the base constructor has closed the whole matrix, so the cross points of unserved
	// channels are at -144 too.
	mServe(2);
}

int AmpRouter2C::mResetChannel(uint8_t input)
{
	return AmpRouter::mResetChannel(input);
}

AmpRouter4C::AmpRouter4C() = default;

int AmpRouter4C::mResetChannel(uint8_t input)
{
	return AmpRouter::mResetChannel(input);
}
