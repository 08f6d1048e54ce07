#include <gtest/gtest.h>

#include "PassBudget.h"

using namespace std::chrono_literals;

namespace {

// A pass of 1000 ms whose waits each end after `took` on the clock (a wake
// ends most of them early): the pass ends at its time, never later, however
// short each wait, and on a clock that does not move it ends by the planned
// waits.
struct Pace {
	const char* name;
	std::chrono::microseconds took;
	bool countPlanned;
	int rounds;  // the waits the pass makes
};

const Pace kPaces[] = {
	{"waits end within a millisecond", 250us, false, 4000},
	{"waits of a whole millisecond", 1ms, false, 1000},
	{"waits as planned", 10s, false, 1},
	{"clock stands, planned waits counted", 0us, true, 1},
};

void PrintTo(const Pace& p, std::ostream* os)
{
	*os << p.name;
}

class PassBudgetPaces : public testing::TestWithParam<Pace> {};

TEST_P(PassBudgetPaces, EndsAtItsTime)
{
	platform::FakeClock clock;
	const auto start = clock.now();
	PassBudget pass(clock, 1000ms);
	int rounds = 0;
	do {
		const long long wait = pass.Wait(5000);
		ASSERT_LE(wait, 1000);
		clock.advance(std::min<std::chrono::nanoseconds>(GetParam().took, std::chrono::milliseconds(wait)));
		if (GetParam().countPlanned)
			pass.Waited(wait);
		ASSERT_LT(++rounds, 100000) << "the pass never ended";
	} while (!pass.Over());
	EXPECT_EQ(rounds, GetParam().rounds);
	EXPECT_LE(clock.now() - start, 1000ms);
	EXPECT_EQ(pass.Wait(5000), 0);
}

INSTANTIATE_TEST_SUITE_P(Paces, PassBudgetPaces, testing::ValuesIn(kPaces), [](const auto& info) {
	std::string n = info.param.name;
	for (char& c : n)
		if (!isalnum(static_cast<unsigned char>(c)))
			c = '_';
	return n;
});

TEST(PassBudget, WaitIsCappedAndRoundedUp)
{
	platform::FakeClock clock;
	PassBudget pass(clock, 1000ms);
	EXPECT_EQ(pass.Wait(10), 10);
	clock.advance(999500us);
	EXPECT_EQ(pass.Wait(10), 1) << "half a millisecond left";
	EXPECT_FALSE(pass.Over());
	EXPECT_EQ(pass.Wait(-3), 0);
}

}  // namespace
