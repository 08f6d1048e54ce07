#include "CallLevel.h"

#include <gtest/gtest.h>

namespace {

constexpr int N = KorvanePort::CALL_LVL_NORMAL;
constexpr int U = KorvanePort::CALL_LVL_URGENT;
constexpr int E = KorvanePort::CALL_LVL_EMERGENCY;

port_cos_level_t allows(bool normal, bool urgent)
{
	port_cos_level_t l;
	l.bNormal = normal;
	l.bUrgent = urgent;
	l.bEmergency = true;
	return l;
}

}  // namespace

// Only the half of the class of service for the time of day counts, and a
// port that may call Urgent but not Normal is raised; nothing is ever
// lowered below what was asked except an Urgent the port may not make.
TEST(CallLevel, TheHalfOfTheDayDecides)
{
	const port_cos_level_t normalOnly = allows(true, false);
	const port_cos_level_t urgentOnly = allows(false, true);
	const port_cos_level_t both = allows(true, true);
	const port_cos_level_t neither = allows(false, false);
	struct Case {
		int level;
		bool day;
		port_cos_level_t dayHalf, nightHalf;
		int expected;
	} cases[] = {
		{N, true, urgentOnly, normalOnly, U},
		{N, false, urgentOnly, normalOnly, N},
		{N, false, normalOnly, urgentOnly, U},
		{N, true, normalOnly, urgentOnly, N},
		{U, true, normalOnly, normalOnly, N},
		{U, true, both, both, N},
		{U, true, neither, neither, N},
		{N, true, urgentOnly, urgentOnly, U},
		// Emergencies and other levels are not the class of service's to change.
		{E, true, normalOnly, normalOnly, E},
		{E, false, urgentOnly, urgentOnly, E},
		{-1, true, urgentOnly, urgentOnly, -1},
	};
	for (const auto& c : cases) {
		port_cos_t cos;
		cos.day = c.dayHalf;
		cos.night = c.nightHalf;
		EXPECT_EQ(CallLevel::Choose(c.level, c.day, cos), c.expected)
			<< "level " << c.level << (c.day ? " by day" : " by night");
	}
}

TEST(CallLevel, NoPortLeavesTheLevel)
{
	for (int level : {N, U, E})
		EXPECT_EQ(CallLevel::ForPort(level, nullptr, nullptr), level);
}
