// Gain matrices: word addresses, index checks and the owner's notice.
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ChipRoot.h"
#include "zeltadsp/Router.h"
#include "zeltadsp/RouterSimple.h"

using ::testing::IsEmpty;
using zeltadsp::DspWordWrite;

namespace {

// Checks where the two gain matrices put their words and how they treat bad indexes. Router counts
// channels from one, has input, output and cross gains, and tells its owner about setter calls
// through a visitor; RouterSimple counts from zero, has no input gains and takes no visitor. The
// recording visitor collects those notices, while the fixture runs a setter and collects the
// addresses written.
struct RecordingModel : Visitor {
	std::vector<Element*> visits;
	void visit(Element* e) override { visits.push_back(e); }
};

class Routers : public ::testing::Test {
protected:
	// Sets one gain to -6 dB and returns the address that took the word.
	template <class Set>
	std::vector<uint16_t> addressesOf(Set set)
	{
		const auto mark = r.chip->mark();
		set();
		std::vector<uint16_t> out;
		for (const DspWordWrite& w : r.chip->writesSince(mark)) {
			EXPECT_EQ(w.value, 0x00804DCEu);
			out.push_back(w.address);
		}
		return out;
	}

	ChipRoot r;
	static constexpr uint16_t A = 0x0400;
};

// The layout is inputs, outputs, then cross gains grouped by output. With two inputs and two
// outputs the cross word is at A + 4 + 2 * (out - 1) + (in - 1), so input 1 to output 2 lands on A
// + 6. Construction writes all 2 + 2 + 4 words at 0 dB without a notice.
TEST_F(Routers, RouterOneBasedAddressesAndZeroDbAtConstruction)
{
	RecordingModel model;
	const auto mark = r.chip->mark();
	Router router(A, 2, 2, &model);
	const auto writes = r.chip->writesSince(mark);
	ASSERT_EQ(writes.size(), 8u);
	for (unsigned n = 0; n < 8; n++)
		EXPECT_EQ(writes[n], (DspWordWrite{static_cast<uint16_t>(A + n), 0x01000000}));
	EXPECT_THAT(model.visits, IsEmpty());

	struct {
		uint8_t in, out;
		uint16_t address;
	} const cross[] = {{1, 1, A + 4}, {2, 1, A + 5}, {1, 2, A + 6}, {2, 2, A + 7}};
	for (const auto& c : cross) {
		EXPECT_EQ(addressesOf([&] { EXPECT_EQ(router.mSetCrossGain(c.in, c.out, -6), 0); }),
			  std::vector<uint16_t>{c.address});
		EXPECT_EQ(router.mGetCrossGain(c.in, c.out), -6);
	}
	EXPECT_EQ(addressesOf([&] { router.mSetInputGain(1, -6); }), std::vector<uint16_t>{A});
	EXPECT_EQ(addressesOf([&] { router.mSetInputGain(2, -6); }), std::vector<uint16_t>{A + 1});
	EXPECT_EQ(addressesOf([&] { router.mSetOutputGain(1, -6); }), std::vector<uint16_t>{A + 2});
	EXPECT_EQ(addressesOf([&] { router.mSetOutputGain(2, -6); }), std::vector<uint16_t>{A + 3});
	// Four cross, two input and two output setters ran; the getters in between add no visits.
	EXPECT_EQ(model.visits.size(), 8u);
	for (Element* e : model.visits)
		EXPECT_EQ(e, &router);
}

// Indexes run from 1 to the channel count, so 0 and count + 1 are the edges. Getters answer -200
// for a bad index, a value outside the gain range of -144 to 24 dB and so distinct from a real
// setting.
TEST_F(Routers, RouterBadIndexWritesNothingReturnsOneAndStillNotifies)
{
	RecordingModel model;
	Router router(A, 2, 3, &model);
	const auto mark = r.chip->mark();
	EXPECT_EQ(router.mSetCrossGain(0, 1, 0), 1);
	EXPECT_EQ(router.mSetCrossGain(1, 4, 0), 1);
	EXPECT_EQ(router.mSetInputGain(3, 0), 1);
	EXPECT_EQ(router.mSetOutputGain(0, 0), 1);
	EXPECT_THAT(r.chip->writesSince(mark), IsEmpty());
	EXPECT_EQ(model.visits.size(), 4u);

	EXPECT_EQ(router.mGetInputGain(3), -200);
	EXPECT_EQ(router.mGetInputGain(0), -200);
	EXPECT_EQ(router.mGetOutputGain(4), -200);
	EXPECT_EQ(router.mGetCrossGain(1, 0), -200);
	EXPECT_EQ(router.mGetInputChannels(), 2);
	EXPECT_EQ(router.mGetOutputChannels(), 3);

	// An out-of-range gain reaches the block and is refused there.
	EXPECT_EQ(router.mSetOutputGain(1, 30), 2);
	// Output 1 sits at A + 2, behind the two inputs. The refused 30 dB silences it on the chip
	// while the stored gain stays at 0 dB.
	EXPECT_EQ(r.chip->word(A + 2), 0u);
	EXPECT_EQ(router.mGetOutputGain(1), 0);
}

TEST_F(Routers, RouterAcceptHandsItselfToTheVisitor)
{
	RecordingModel model, other;
	Router router(A, 1, 1, &model);
	router.accept(other);
	EXPECT_EQ(other.visits, std::vector<Element*>{&router});
}

// The settings-file counts start at the constructed size and may be lowered. Zero or more than the
// constructed size is refused with 2 and leaves the last accepted count.
TEST_F(Routers, RouterSettingsFileCounts)
{
	RecordingModel model;
	Router router(A, 4, 2, &model);
	EXPECT_EQ(router.mGetJSONInput(), 4);
	EXPECT_EQ(router.mGetJSONOutput(), 2);
	EXPECT_EQ(router.mSetJSONInput(1), 0);
	EXPECT_EQ(router.mSetJSONOutput(2), 0);
	EXPECT_EQ(router.mSetJSONInput(0), 2);
	EXPECT_EQ(router.mSetJSONInput(5), 2);
	EXPECT_EQ(router.mSetJSONOutput(3), 2);
	EXPECT_EQ(router.mGetJSONInput(), 1);
	EXPECT_EQ(router.mGetJSONOutput(), 2);
}

// Output gains come first, then the cross gains grouped by output: 2 + 4 * 2 = 10 words. Input 3
// to output 1 is therefore at A + 2 + 4 * 1 + 3 = A + 9.
TEST_F(Routers, RouterSimpleZeroBasedAddressesAndNoNotice)
{
	const auto mark = r.chip->mark();
	RouterSimple router(A, 4, 2);
	EXPECT_EQ(r.chip->writesSince(mark).size(), 10u);
	EXPECT_EQ(addressesOf([&] { EXPECT_EQ(router.mSetOutputGain(0, -6), 0); }), std::vector<uint16_t>{A});
	EXPECT_EQ(addressesOf([&] { router.mSetOutputGain(1, -6); }), std::vector<uint16_t>{A + 1});
	for (uint8_t o = 0; o < 2; o++)
		for (uint8_t i = 0; i < 4; i++) {
			const uint16_t expected = static_cast<uint16_t>(A + 2 + 4 * o + i);
			EXPECT_EQ(addressesOf([&] { router.mSetCrossGain(i, o, -6); }),
				  std::vector<uint16_t>{expected});
			EXPECT_EQ(router.mGetCrossGain(i, o), -6);
		}

	const auto before = r.chip->mark();
	EXPECT_EQ(router.mSetOutputGain(2, 0), 1);
	EXPECT_EQ(router.mSetCrossGain(4, 0, 0), 1);
	EXPECT_EQ(router.mSetCrossGain(0, 2, 0), 1);
	EXPECT_THAT(r.chip->writesSince(before), IsEmpty());
	EXPECT_EQ(router.mGetOutputGain(2), -200);
	EXPECT_EQ(router.mGetCrossGain(4, 0), -200);
	EXPECT_EQ(router.mGetInputChannels(), 4);
	EXPECT_EQ(router.mGetOutputChannels(), 2);
}

}  // namespace
