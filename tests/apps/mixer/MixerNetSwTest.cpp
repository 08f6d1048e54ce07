// The mixer amplifier's source switch and input flags on the simulated chip.
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ChipRoot.h"
#include "MixerNetSw.h"

using ::testing::IsEmpty;
using zeltadsp::DspRequest;

namespace {

// Checks the mixer switch against a simulated chip by reading chip words back after calls. Both
// tests create the chip first, then the switch object, whose starting values are checked before
// anything else is called.
constexpr uint32_t kOne = 0x01000000;

TEST(MixerNetSw, SwitchStartsAtTheLocalMixAndSelectsOnePosition)
{
	ChipRoot r;
	MixerNetSw sw;
	auto words = [&] { return std::vector<uint32_t>{r.chip->word(1858), r.chip->word(1859), r.chip->word(1860)}; };
	EXPECT_EQ(words(), (std::vector<uint32_t>{kOne, 0, 0}));
	EXPECT_EQ(sw.mSetMode(MixerNetSw_PTT), 0);
	EXPECT_EQ(words(), (std::vector<uint32_t>{0, kOne, 0}));
	// Selecting the position already active returns 1 instead of 0 and leaves the words as they
	// were.
	EXPECT_EQ(sw.mSetMode(MixerNetSw_PTT), 1);
	const auto mark = r.chip->mark();
	// Mode 3 is refused with 2; the mark proves that nothing was written, not even the same values
	// again.
	EXPECT_EQ(sw.mSetMode(3), 2);
	EXPECT_THAT(r.chip->writesSince(mark), IsEmpty());
	EXPECT_EQ(words(), (std::vector<uint32_t>{0, kOne, 0}));
}

TEST(MixerNetSw, InputFlagsFollowTheProgramsOrderAndReadInverted)
{
	ChipRoot r;
	MixerNetSw sw;
	for (uint16_t d : {292, 296, 300, 304})
		EXPECT_EQ(r.chip->word(static_cast<uint16_t>(d + 2)), gainWord(-50, false)) << d;
	// Input n's flag: 326, 324, 327, 325. A clear flag means a signal.
	const uint16_t flagOf[] = {326, 324, 327, 325};
	for (unsigned n = 1; n <= 4; ++n) {
		SCOPED_TRACE("input " + std::to_string(n));
		// Setting all four flags first leaves one clear: for n = 1 only 326 is 0, so only k = 1
		// may report a signal.
		for (uint16_t f : flagOf)
			r.chip->setWord(f, kOne);
		r.chip->setWord(flagOf[n - 1], 0);
		for (unsigned k = 1; k <= 4; ++k)
			EXPECT_EQ(sw.mGetSignalPresent(static_cast<uint8_t>(k)), k == n) << "asked " << k;
	}
	const auto reads = r.chip->requests(DspRequest::ReadParam);
	// Inputs 0 and 5 lie outside 1 to 4 and must answer false without a chip read, so the request
	// count stays equal.
	EXPECT_FALSE(sw.mGetSignalPresent(0));
	EXPECT_FALSE(sw.mGetSignalPresent(5));
	EXPECT_EQ(r.chip->requests(DspRequest::ReadParam), reads);
}

}  // namespace
