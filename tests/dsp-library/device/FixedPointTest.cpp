/*
 * Pins the conversion of doubles to two 32-bit fixed-point formats, one with 24 and one with 23
 * fraction bits, and the decibel conversion that feeds it. One table drives the two direct
 * converters and toFixed, whose flag selects the 23-bit format.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "zeltadsp/FixedPoint.h"

using namespace zeltadsp;

namespace {

struct Case {
	double value;
	uint32_t w824;
	uint32_t w523;
};

TEST(FixedPoint, ConvertsTruncatingTowardZeroAndSaturating)
{
	constexpr double inf = std::numeric_limits<double>::infinity();
	// 200.0 separates the formats: times 2^24 it exceeds the signed 32-bit range and saturates,
	// while times 2^23 it is 0x64000000.
	const Case cases[] = {
		{1.0, 0x01000000, 0x00800000},
		{0.5, 0x00800000, 0x00400000},
		{0.0, 0, 0},
		{-0.5, 0xFF800000, 0xFFC00000},
		{-1.0, 0xFF000000, 0xFF800000},
		{1e-9, 0, 0},			// below one step
		{-1e-9, 0, 0},			// toward zero, not -1
		{200.0, 0x7FFFFFFF, 0x64000000},
		{-200.0, 0x80000000, 0x9C000000},
		{300.0, 0x7FFFFFFF, 0x7FFFFFFF},
		{-300.0, 0x80000000, 0x80000000},
		{20.0, 0x14000000, 0x0A000000},
		{inf, 0x7FFFFFFF, 0x7FFFFFFF},
		{-inf, 0x80000000, 0x80000000},
		{std::nan(""), 0, 0},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(toFixed824(c.value), c.w824) << c.value;
		EXPECT_EQ(toFixed523(c.value), c.w523) << c.value;
		EXPECT_EQ(toFixed(c.value, false), c.w824) << c.value;
		EXPECT_EQ(toFixed(c.value, true), c.w523) << c.value;
	}
	EXPECT_EQ(toFixed824(127.9999999999), 0x7FFFFFFFu);
	// -128 * 2^24 is exactly the lowest 32-bit value, so this is the range limit itself and not
	// saturation.
	EXPECT_EQ(toFixed824(-128.0), 0x80000000u);
}

TEST(FixedPoint, DecibelsToLinearInSinglePrecision)
{
	EXPECT_EQ(dBToLinear(0.0f), 1.0f);
	EXPECT_NEAR(dBToLinear(-6.0f), 0.501187f, 1e-6);
	EXPECT_NEAR(dBToLinear(20.0f), 10.0f, 1e-5);
	EXPECT_EQ(toFixed824(dBToLinear(-6.0f)), 0x00804DCEu);
	// -144 dB is about 6.31e-8, or 1.06 steps of 2^-24, which truncates to 1.
	EXPECT_EQ(toFixed824(dBToLinear(-144.0f)), 1u);
	EXPECT_EQ(toFixed824(dBToLinear(-50.0f)), 0x0000CF3Eu);
	EXPECT_EQ(dBToLinear(-std::numeric_limits<float>::infinity()), 0.0f);
}

}  // namespace
