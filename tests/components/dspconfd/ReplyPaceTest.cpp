// How much of a long reply goes out at a time, on a fake timeline with a
// model of a client reading its socket: whatever the client's pace, a pong
// written at any moment reaches it within a second once its pace is known,
// while the client still gets all it can read once its gulps are known.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ReplyPace.h"

namespace {

using dspconfd::ReplyPace;
using namespace std::chrono_literals;
using Clock = ReplyPace::Clock;

// A client that reads up to `chunk` bytes every `period`, as the slow
// readers of the service tests do (0: nothing at all).
struct Reader {
	const char* name;
	uint64_t chunk;
	Clock::duration period;
	// The longest a pong may wait once its pace is known (none: not
	// asked, as for a client that reads once in four seconds).
	std::optional<Clock::duration> pong;
	// What it must get of what it could read, in parts of a thousand
	// (0: not asked).
	unsigned share;
};

// From the third second on, the longest a pong waited; in the last ten,
// what the client read of what it could have.
struct Outcome {
	Clock::duration longestPong{};
	uint64_t consumed = 0;
	uint64_t possible = 0;
	// When the most was first let ahead of it.
	std::optional<Clock::duration> mostAfter;
};

// Twenty seconds of an endless reply, 1 ms a step: the session's side
// writes 16 KB frames while the pace lets it and looks again when it says;
// a pong written each 100 ms is timed until the client has read up to it.
Outcome simulate(const Reader& r)
{
	ReplyPace pace;
	const Clock::time_point start{};
	uint64_t written = 0, consumed = 0;
	Clock::time_point look = start, nextRead = start;
	struct Pong {
		Clock::time_point at;
		uint64_t behind;
	};
	std::vector<Pong> pongs;
	Outcome out;
	for (auto now = start; now < start + 20s; now += 1ms) {
		if (r.chunk > 0 && now >= nextRead) {
			const uint64_t took = std::min(r.chunk, written - consumed);
			consumed += took;
			if (now >= start + 10s) {
				out.consumed += took;
				out.possible += r.chunk;
			}
			nextRead = now + r.period;
		}
		while (now >= look) {
			const size_t want = 16 * 1024;
			size_t n = want;
			if (!pace.fits(n))
				n = pace.grant(now, consumed, written - consumed, want);
			if (n == 0) {
				look = now + pace.recheck();
				break;
			}
			pace.wrote(n);
			written += n;
		}
		if (!out.mostAfter && pace.budget() == ReplyPace::kMaxAhead)
			out.mostAfter = now - start;
		if ((now - start) % 100ms == 0ms)
			pongs.push_back({now, written});
		// Pongs from the third second on: its pace is known by then.
		while (!pongs.empty() && consumed >= pongs.front().behind) {
			if (pongs.front().at >= start + 3s)
				out.longestPong = std::max(out.longestPong, now - pongs.front().at);
			pongs.erase(pongs.begin());
		}
	}
	for (const Pong& p : pongs)
		if (p.at >= start + 3s)
			out.longestPong = std::max(out.longestPong, start + 20s - p.at);
	return out;
}

TEST(ReplyPace, APongWaitsUnderASecondWhateverThePaceAndTheClientGetsWhatItCanRead)
{
	const std::vector<Reader> readers = {
		{"16 KB/s, steadily", 1638, 100ms, 1s, 950},
		{"160 KB/s, steadily", 16384, 100ms, 1s, 950},
		{"64 KB/s in gulps of 16 KB", 16384, 250ms, 1s, 950},
		{"a fast local client", 256 * 1024, 1ms, 1s, 950},
		// Its pongs wait up to a gulp: the client's own doing.
		{"16 KB every 4 s", 16384, 4s, std::nullopt, 950},
	};
	for (const Reader& r : readers) {
		SCOPED_TRACE(r.name);
		const Outcome got = simulate(r);
		if (r.pong) {
			EXPECT_LT(got.longestPong, *r.pong);
		}
		if (r.share > 0) {
			EXPECT_GE(got.consumed * 1000, got.possible * r.share) << got.consumed << " of " << got.possible;
		}
	}
}

// A fast client is given the most within milliseconds, not after seconds:
// its replies are not slowed by the pace.
TEST(ReplyPace, AFastClientIsGivenTheMostWithinMilliseconds)
{
	const Outcome got = simulate({"fast", 1024 * 1024, 1ms, std::nullopt, 0});
	ASSERT_TRUE(got.mostAfter);
	EXPECT_LT(*got.mostAfter, 50ms);
}

// A client that reads nothing is given no more than the least.
TEST(ReplyPace, AClientThatReadsNothingIsGivenTheLeast)
{
	ReplyPace pace;
	const Clock::time_point start{};
	uint64_t written = 0;
	for (auto now = start; now < start + 5s; now += pace.recheck()) {
		const size_t n = pace.grant(now, 0, written, 16 * 1024);
		pace.wrote(n);
		written += n;
	}
	EXPECT_LE(written, ReplyPace::kMinAhead);
	EXPECT_EQ(pace.recheck(), ReplyPace::kMaxRecheck);
}

}  // namespace
