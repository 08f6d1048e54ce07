// The power amplifier's router, source switches and line-input flags: the
// words they leave on the simulated chip.
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ChipRoot.h"
#include "KRPWNetSw.h"
#include "KRPWRouter.h"

using ::testing::IsEmpty;
using zeltadsp::DspRequest;

namespace {

constexpr uint32_t kOne = 0x01000000;  // 1.0 and 0 dB in 8.24
// 10^(-144/20) is about 6.3e-8, and times 2^24 that is about 1.06. A closed cross point is
// therefore compared with this word and not with 0.
const uint32_t kOff = gainWord(-144, false);  // -144 dB: about one lsb

// Router words: outputs at 36 and 37, cross point (channel c, output o) at
// 38 + 2 * (o - 1) + (c - 1).
uint16_t cross(unsigned channel, unsigned output)
{
	// The channel varies fastest: (1,1) is 38, (2,1) is 39, (1,2) is 40 and (2,2) is 41.
	return static_cast<uint16_t>(38 + 2 * (output - 1) + (channel - 1));
}

class PowerAmpBlocks : public ::testing::Test {
protected:
	uint32_t at(uint16_t address) const { return r.chip->word(address); }
	// Set up with the fixture, before a test builds its router or switch, because their
	// constructors already write start words to the chip.
	ChipRoot r;
};

TEST_F(PowerAmpBlocks, RouterStartsWithNothingRoutedAndOutputsAtZeroDb)
{
	KRPWRouter router;
	EXPECT_EQ(at(36), kOne);
	EXPECT_EQ(at(37), kOne);
	for (unsigned c : {1u, 2u})
		for (unsigned o : {1u, 2u})
			EXPECT_EQ(at(cross(c, o)), kOff) << "channel " << c << " output " << o;
	// Detectors of inputs 1 to 4: trigger time then threshold two words on.
	for (uint16_t d : {49, 53, 57, 61}) {
		// For input 1 the trigger time is at 49 and the threshold at 51. The time need only be
		// set; the threshold must be exactly -50 dB.
		EXPECT_NE(at(d), 0u) << d;
		EXPECT_EQ(at(static_cast<uint16_t>(d + 2)), gainWord(-50, false)) << d;
	}
}

TEST_F(PowerAmpBlocks, MappingAChannelFeedsOnlyThatOutputFromOnlyThatChannel)
{
	KRPWRouter router;
	// The channel comes first, then the output.
	EXPECT_EQ(router.mMapInput(2, 1), 0);
	EXPECT_EQ(router.mMapInput(1, 2), 0);
	EXPECT_EQ(at(cross(2, 1)), kOne);
	EXPECT_EQ(at(cross(1, 1)), kOff);
	EXPECT_EQ(at(cross(1, 2)), kOne);
	EXPECT_EQ(at(cross(2, 2)), kOff);

	// An output has one source at a time: opening word 38 for channel 1 must close word 39, which
	// channel 2 held.
	EXPECT_EQ(router.mMapInput(1, 1), 0);
	EXPECT_EQ(at(cross(1, 1)), kOne);
	EXPECT_EQ(at(cross(2, 1)), kOff);
	EXPECT_EQ(at(cross(1, 2)), kOne) << "the other output is not touched";

	EXPECT_EQ(router.mResetChannel(1), 0);
	for (unsigned o : {1u, 2u})
		EXPECT_EQ(at(cross(1, o)), kOff);

	EXPECT_EQ(router.mSetOutputGain(2, -6), 0);
	EXPECT_EQ(at(37), gainWord(-6, false));
	// Gives the reset a route to undo, besides the -6 dB gain it must put back to 0 dB.
	router.mMapInput(2, 2);
	EXPECT_EQ(router.mResetInputMap(), 0);
	EXPECT_EQ(at(37), kOne);
	EXPECT_EQ(at(cross(2, 2)), kOff);
}

TEST_F(PowerAmpBlocks, OutOfRangeArgumentsWriteNothingAndAreRefused)
{
	KRPWRouter router;
	// Taken after the constructor, whose own writes would otherwise count.
	const auto mark = r.chip->mark();
	EXPECT_EQ(router.mResetChannel(0), 2);
	EXPECT_EQ(router.mResetChannel(3), 2);
	// Here the gain is out of range, above 0 dB or below -144 dB; in the next call but one it is
	// the output.
	EXPECT_EQ(router.mSetOutputGain(1, 1), 2);
	EXPECT_EQ(router.mSetOutputGain(1, -145), 2);
	EXPECT_EQ(router.mSetOutputGain(3, -6), 2);
	EXPECT_EQ(router.mMapInput(3, 1), 2);
	EXPECT_EQ(router.mMapInput(1, 0), 2);
	EXPECT_THAT(r.chip->writesSince(mark), IsEmpty());
}

TEST_F(PowerAmpBlocks, SignalFlagsReadInvertedAndOnlyForInputsOneToFour)
{
	KRPWRouter router;
	const uint16_t flags[] = {64, 65, 66, 67};
	for (uint16_t f : flags)
		r.chip->setWord(f, kOne);
	// Input n has its flag at 63 + n, so this clears input 3, and a zero flag means a signal is
	// present.
	r.chip->setWord(66, 0);
	const auto reads = r.chip->requests(DspRequest::ReadParam);
	EXPECT_FALSE(router.mGetSignalPresent(0));
	EXPECT_FALSE(router.mGetSignalPresent(5));
	EXPECT_EQ(r.chip->requests(DspRequest::ReadParam), reads) << "no read outside 1 to 4";
	EXPECT_FALSE(router.mGetSignalPresent(1));
	EXPECT_FALSE(router.mGetSignalPresent(2));
	EXPECT_TRUE(router.mGetSignalPresent(3));
	EXPECT_FALSE(router.mGetSignalPresent(4));
	// One chip read for each valid call, so the answer comes from the chip every time.
	EXPECT_EQ(r.chip->requests(DspRequest::ReadParam), reads + 4);
}

TEST_F(PowerAmpBlocks, SourceSwitchesStartAtTheLocalInputAndSelectOnePosition)
{
	KRPWNetSw sw;
	// Position p of a switch is the word at base + p: 0 local input, 1 push-to-talk, 2 network.
	for (uint16_t base : {KRPWNetSw::kLineSwitch, KRPWNetSw::kSpeakerSwitch}) {
		EXPECT_EQ(at(base), kOne);
		EXPECT_EQ(at(static_cast<uint16_t>(base + 1)), 0u);
		EXPECT_EQ(at(static_cast<uint16_t>(base + 2)), 0u);
	}
	EXPECT_EQ(sw.mSetModeLine(KRPWNetSw_NETWORK), 0);
	// Choosing the position already set returns 1, where a change returns 0 and a refusal 2.
	EXPECT_EQ(sw.mSetModeLine(KRPWNetSw_NETWORK), 1);
	EXPECT_EQ(sw.mSetModeSpeaker(KRPWNetSw_PTT), 0);
	EXPECT_EQ((std::vector<uint32_t>{at(2206), at(2207), at(2208)}), (std::vector<uint32_t>{0, 0, kOne}));
	EXPECT_EQ((std::vector<uint32_t>{at(2199), at(2200), at(2201)}), (std::vector<uint32_t>{0, kOne, 0}));

	const auto mark = r.chip->mark();
	// Positions end at 2, so 3 is the first one refused.
	EXPECT_EQ(sw.mSetModeLine(3), 2);
	EXPECT_EQ(sw.mSetModeSpeaker(3), 2);
	EXPECT_THAT(r.chip->writesSince(mark), IsEmpty());
}

}  // namespace
