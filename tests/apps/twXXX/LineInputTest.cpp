// Which outputs the amplifiers' line inputs hold, and which ports of a page
// they leave to it under line-input priority.
#include <gtest/gtest.h>

#include "LineInput.h"

using namespace lineinput;

namespace {

TEST(LineInput, EachInputHoldsItsOwnOutputOrEveryOneOnAUnitThatFeedsAll)
{
	struct Case {
		unsigned input, outputs;
		bool feedsAll;
		std::vector<unsigned> want;
	} cases[] = {
		{1, 2, false, {1}},	     {2, 2, false, {2}},	 {2, 4, false, {2}},
		{4, 4, false, {4}},	     {1, 4, true, {1, 2, 3, 4}}, {2, 4, true, {1, 2, 3, 4}},
		// Never an output the unit does not have.
		{0, 2, false, {}},	     {3, 2, false, {}},		 {0, 4, true, {}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(Outputs(c.input, c.outputs, c.feedsAll), c.want)
			<< "input " << c.input << " of " << c.outputs << (c.feedsAll ? ", feeds all" : "");
}

// The page keeps the ports no signalled line input holds: a signalled
// input's output that the page does not name is never added to it.
TEST(LineInput, APageKeepsOnlyThePortsNoSignalledLineInputHolds)
{
	struct Case {
		std::vector<unsigned> ports;
		std::vector<bool> signalled;
		unsigned outputs;
		bool feedsAll;
		std::vector<unsigned> want;
	} cases[] = {
		{{1, 2}, {false, false}, 2, false, {1, 2}},
		{{1, 2}, {true, false}, 2, false, {2}},
		{{2}, {true, false}, 2, false, {2}},
		{{1}, {true, false}, 2, false, {}},
		{{2, 1}, {false, true}, 2, false, {1}},
		{{1, 2}, {true, true}, 2, false, {}},
		{{3, 1, 4}, {false, false, true, false}, 4, false, {1, 4}},
		// The first-generation four-channel unit: either input holds all.
		{{1, 3}, {false, true}, 4, true, {}},
		{{4}, {true, false}, 4, true, {}},
		{{2, 4}, {false, false}, 4, true, {2, 4}},
		// Ports the unit does not have are the caller's to drop.
		{{5, 1}, {true, false}, 2, false, {5}},
		{{}, {true, true}, 2, false, {}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(PortsWithoutLineSignal(c.ports, c.signalled, c.outputs, c.feedsAll), c.want)
			<< testing::PrintToString(c.ports) << " with " << testing::PrintToString(c.signalled);
}

}  // namespace
