// When a silent client is pinged and dropped, on a fake timeline: a ping one
// interval after its last sign of life, whatever it did before, and the
// drop one interval after an unanswered ping.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IdleWatch.h"

namespace {

using dspconfd::IdleWatch;
using namespace std::chrono_literals;
using Clock = IdleWatch::Clock;

struct Case {
	const char* name;
	// Seconds after the connection at which the client showed life.
	std::vector<int> alive;
	// When the ping and the drop are due (none: never within ten minutes).
	std::optional<int> ping;
	std::optional<int> drop;
};

TEST(IdleWatch, APingOneIntervalAfterTheLastSignOfLifeAndTheDropOneAfterThePing)
{
	const std::vector<Case> cases = {
		{"silent from the start", {}, 150, 300},
		{"vanishes after a request", {3}, 153, 303},
		{"took its reply, then vanished", {3, 40}, 190, 340},
		{"long busy, then vanished", {10, 100, 200, 290}, 440, 590},
		{"answers the ping", {20, 171}, 170, 471},
		{"a slow reader taking something every two minutes", {120, 240, 360, 480, 600}, std::nullopt,
		 std::nullopt},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const Clock::time_point start{};
		IdleWatch w(150s, start);
		std::optional<int> firstPing, drop;
		size_t next = 0;
		for (int t = 0; t <= 600 && !drop; t++) {
			const auto now = start + std::chrono::seconds(t);
			while (next < c.alive.size() && c.alive[next] == t)
				w.alive(now), next++;
			// Asked only when it says something is due, as the session does.
			if (now < w.next())
				continue;
			switch (w.due(now)) {
			case IdleWatch::Step::Ping:
				if (!firstPing)
					firstPing = t;
				break;
			case IdleWatch::Step::Drop:
				drop = t;
				break;
			case IdleWatch::Step::Wait:
				break;
			}
		}
		EXPECT_EQ(firstPing, c.ping);
		EXPECT_EQ(drop, c.drop);
	}
}

}  // namespace
