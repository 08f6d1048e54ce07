// The page gate: pages pass while paging is open; closing waits for the
// page in hand, and no page passes until it opens again.
#include "PageGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "OrderMarks.h"
#include "support/PrivateNetwork.h"

using namespace std::chrono_literals;

namespace {

class Gate : public ::testing::Test {
protected:
	void TearDown() override { PageGate::Paging().Open(); }
	PageGate& gate = PageGate::Paging();
};

}  // namespace

TEST_F(Gate, PagesPassOnlyWhileOpen)
{
	int passed = 0;
	EXPECT_EQ(gate.Pass([&] { return ++passed; }, -1), 1);
	gate.Close();
	EXPECT_FALSE(gate.IsOpen());
	EXPECT_EQ(gate.Pass([&] { return ++passed; }, -1), -1);
	EXPECT_EQ(passed, 1);
	gate.Open();
	EXPECT_EQ(gate.Pass([&] { return ++passed; }, -1), 2);
}

// The order the way out depends on: a page in hand (its sound port half
// made) when paging closes finishes before Close comes back, and a page
// that comes after is refused.
TEST_F(Gate, CloseWaitsForThePageInHand)
{
	std::atomic<bool> inHand{false}, release{false}, closed{false};
	std::thread media([&] {
		gate.Pass([&] {
			inHand = true;
			while (!release)
				std::this_thread::sleep_for(1ms);
			return 0;
		});
	});
	ASSERT_TRUE(testsupport::waitUntil([&] { return inHand.load(); }, 10s));
	std::thread runLoop([&] {
		gate.Close();
		closed = true;
	});
	// The run loop is held by the page in hand: give it every chance to
	// come back early before the page ends.
	std::this_thread::sleep_for(100ms);
	EXPECT_FALSE(closed) << "paging closed under a page in hand";
	release = true;
	media.join();
	runLoop.join();
	EXPECT_TRUE(closed);
	bool ran = false;
	gate.Pass([&] {
		ran = true;
		return 0;
	});
	EXPECT_FALSE(ran);
}

namespace {

// What a test's hook on the order marks sees, in order.
class Seen : public OrderHook {
public:
	void Reached(OrderMark mark) override { marks.push_back(mark); }
	std::vector<OrderMark> marks;
};

}  // namespace

// A test holds a page packet at the gate by its marks: each packet, let
// through or refused, arrives before its page runs and is dealt with after.
TEST_F(Gate, EveryPacketIsMarkedAroundItsPage)
{
	Seen seen;
	OrderMarks::Install(&seen);
	std::vector<size_t> marksWhenRun;
	const auto page = [&] {
		marksWhenRun.push_back(seen.marks.size());
		return 0;
	};
	gate.Pass(page);
	gate.Close();
	gate.Pass(page);
	OrderMarks::Install(nullptr);
	gate.Pass(page);
	using M = OrderMark;
	EXPECT_EQ(seen.marks, (std::vector<M>{M::PagePacketArrives, M::PagePacketDealtWith, M::PagePacketArrives,
					      M::PagePacketDealtWith}));
	EXPECT_EQ(marksWhenRun, std::vector<size_t>{1});
}
