#include "RegistrationSchedule.h"

#include <gtest/gtest.h>

TEST(RegistrationSchedule, RetryDelays)
{
	struct Case {
		RegistrationRetry cfg;
		int code;
		unsigned failures;
		long expected;
	} cases[] = {
		{{60, 10, false}, 503, 1, 10},   // first retry of a streak
		{{60, 10, false}, 503, 2, 60},   // later ones
		{{60, 0, false}, 503, 1, 60},    // no first interval: the retry interval
		{{60, 10, false}, 408, 1, 10},   // time-out
		{{60, 10, false}, 603, 3, 60},   // 6xx counts as temporary
		{{60, 10, false}, 401, 1, -1},   // wrong password: not without always-retry
		{{60, 10, true}, 401, 1, 10},
		{{60, 10, true}, 403, 2, 60},
		{{0, 10, true}, 503, 1, -1},     // retries off
	};
	for (const auto& c : cases)
		EXPECT_EQ(RegistrationSchedule::retryDelay(c.cfg, c.code, c.failures), c.expected)
			<< "code " << c.code << " failures " << c.failures;
}

TEST(RegistrationSchedule, RefreshBeforeExpiry)
{
	EXPECT_EQ(RegistrationSchedule::refreshDelay(120, 5), 115);
	EXPECT_EQ(RegistrationSchedule::refreshDelay(8, 5), 4);  // never past the middle
	EXPECT_EQ(RegistrationSchedule::refreshDelay(1, 5), 1);
	EXPECT_EQ(RegistrationSchedule::refreshDelay(0, 5), -1);
}

// A renewal asked from outside after a refusal waits the interval that a
// retry would, also for refusals that are not retried on their own.
TEST(RegistrationSchedule, RenewalWaitsTheRetryInterval)
{
	struct Case {
		RegistrationRetry cfg;
		unsigned failures;
		long expected;
	} cases[] = {
		{{60, 10, false}, 0, 0},   // registered: no wait
		{{60, 10, false}, 1, 10},  // after the first failure, the first interval
		{{60, 10, false}, 2, 60},
		{{60, 0, false}, 1, 60},
		{{0, 0, false}, 3, 0},     // no interval configured
	};
	for (const auto& c : cases)
		EXPECT_EQ(RegistrationSchedule::renewalHold(c.cfg, c.failures), c.expected) << "failures " << c.failures;
}
