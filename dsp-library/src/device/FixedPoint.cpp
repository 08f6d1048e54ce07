/*
 * Converts between real numbers and the DSP's fixed-point words, 5.23 for the 1701 and 8.24
 * otherwise, and from dB to linear gain.
 */
#include "zeltadsp/FixedPoint.h"

#include <cmath>
#include <limits>

namespace zeltadsp {

namespace {

// value * 2^fraction, truncated toward zero; out-of-range values (an
// infinite gain, a decay of 0) saturate, NaN gives 0.
uint32_t toFixedBits(double value, int fraction)
{
	if (std::isnan(value))
		return 0;
	const double scaled = std::ldexp(value, fraction);
	// Both limits are checked before the cast, since converting a double outside the int32_t range
	// is undefined.
	if (scaled >= 2147483648.0)
		return static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
	if (scaled <= -2147483648.0)
		return static_cast<uint32_t>(std::numeric_limits<int32_t>::min());
	return static_cast<uint32_t>(static_cast<int32_t>(scaled));
}

}  // namespace

uint32_t toFixed824(double value)
{
	return toFixedBits(value, 24);
}

uint32_t toFixed523(double value)
{
	return toFixedBits(value, 23);
}

uint32_t toFixed(double value, bool is1701)
{
	return is1701 ? toFixed523(value) : toFixed824(value);
}

double fixedLimit(bool is1701)
{
	// 8.24 fills 32 bits, giving 2^31 / 2^24 = 128. 5.23 has 28 bits, giving 2^27 / 2^23 = 16,
	// well below the point where toFixedBits saturates.
	return is1701 ? 16.0 : 128.0;
}

double fromFixed(uint32_t word, bool is1701)
{
	// The signed cast restores negative values: 0xFF000000 in 8.24 is -1.0.
	return std::ldexp(static_cast<double>(static_cast<int32_t>(word)), is1701 ? -23 : -24);
}

float dBToLinear(float dB)
{
	return std::pow(10.0f, dB / 20.0f);
}

}  // namespace zeltadsp
