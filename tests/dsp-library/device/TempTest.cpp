/*
 * Runs the temperature reader and the gain setter against plain files in a scratch root that mimic
 * the sysfs nodes. The temperature cases write a raw count and expect whole degrees, with 0 for a
 * missing or non-numeric reading. The gain cases compare the code written, the result returned and
 * the step kept. The root has to exist before a SignalGain is built, because construction already
 * writes its start step 14 as code 30.
 */
#include "support/TempRoot.h"
#include "zeltadsp/SignalGain.h"
#include "zeltadsp/Temp.h"

#include <gtest/gtest.h>

namespace {

TEST(Temp, RawAdcCountsBecomeWholeDegrees)
{
	testsupport::TempRoot root;
	const struct {
		const char* raw;
		int16_t degrees;
	} cases[] = {{"1000\n", 26}, {"2048\n", 54}, {"4095\n", 109}, {"0\n", 0}, {"none\n", 0}, {"", 0}};
	Temp t(3, 2);
	for (const auto& c : cases) {
		root.write("/sys/bus/iio/devices/iio:device3/in_voltage2_raw", c.raw);
		EXPECT_EQ(t.mGetTemp(), c.degrees) << c.raw;
	}
}

TEST(Temp, MissingChannelReadsZero)
{
	testsupport::TempRoot root;
	root.write("/sys/bus/iio/devices/iio:device3/in_voltage1_raw", "4095\n");
	EXPECT_EQ(Temp(3, 2).mGetTemp(), 0);
	EXPECT_EQ(Temp(4, 1).mGetTemp(), 0);
	EXPECT_EQ(Temp(3, 1).mGetTemp(), 109);
}

TEST(SignalGain, StepsWriteThePotentiometerCodes)
{
	testsupport::TempRoot root;
	const std::string pot = "/sys/bus/iio/devices/iio:device0/out_resistance0_raw";
	root.write(pot, "");
	SignalGain g(0);
	EXPECT_EQ(root.read(pot), "30");
	EXPECT_EQ(g.mGetGain(), 14);

	// step or raw value asked, code written ("" for none), result, step kept
	const struct {
		uint8_t asked;
		const char* written;
		uint8_t result;
		uint8_t step;
	} cases[] = {
		{14, "30", 1, 14},  {0, "248", 0, 0},  {0, "248", 1, 0},  {28, "0", 0, 28}, {13, "35", 0, 13},
		{29, "209", 2, 1},  {100, "151", 2, 3}, {253, "1", 2, 27}, {254, "", 2, 27}, {255, "", 2, 27},
	};
	// The rows share one object, so their order matters: the first 0 returns 0, the second returns
	// 1 because step 0 is already held, yet 248 is written again. Emptying the file first makes an
	// empty read mean that nothing was written.
	for (const auto& c : cases) {
		root.write(pot, "");
		EXPECT_EQ(g.mSetGain(c.asked), c.result) << int(c.asked);
		EXPECT_EQ(root.read(pot), c.written) << int(c.asked);
		EXPECT_EQ(g.mGetGain(), c.step) << int(c.asked);
	}
}

TEST(SignalGain, MissingDeviceStillRecordsTheStep)
{
	testsupport::TempRoot root;
	SignalGain g(5);
	EXPECT_EQ(g.mSetGain(3), 0);
	EXPECT_EQ(g.mGetGain(), 3);
	EXPECT_FALSE(root.exists("/sys/bus/iio/devices/iio:device5/out_resistance0_raw"));
}

}  // namespace
