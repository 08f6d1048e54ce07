// How much of a long reply goes out at a time, on a fake timeline with a
// model of a loopback connection and a client reading its socket:
// whatever the client's pace, a pong written at any moment reaches it
// within a second once its pace is known, while the client still gets
// what it can read, and the client is looked at a few times a second, not
// for every frame. Also where its socket cannot be looked up: then only
// what it acknowledged and the window it offers show, and its window opens
// again only once half its buffer is free.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PeerTaken.h"
#include "ReplyPace.h"

namespace {

using dspconfd::PeerProgress;
using dspconfd::ReplyPace;
using namespace std::chrono_literals;
using Clock = ReplyPace::Clock;

// A loopback connection as the kernel runs it: what is written reaches
// the client's buffer at once as far as the window it offers lets it, and
// is acknowledged then. The client offers what is free of its buffer when
// it acknowledges, and after a read only once that is at least half its
// buffer and twice what it offered (the kernel's rules against small
// windows).
struct Link {
	explicit Link(uint64_t buffer) : space(buffer), right(buffer) {}

	void write(uint64_t n)
	{
		written += n;
		deliver();
	}
	void read(uint64_t most)
	{
		consumed += std::min(most, delivered - consumed);
		const uint64_t offered = right - delivered;
		if (2 * offered <= space && free() * 2 >= space && free() >= 2 * offered) {
			right = delivered + free();
			deliver();
		}
	}
	// Bytes written that the kernel holds unsent.
	uint64_t unsent() const { return written - delivered; }
	PeerProgress seen(bool blind) const
	{
		PeerProgress p;
		p.acked = delivered;
		p.unacked = written - delivered;
		p.window = static_cast<uint32_t>(right - delivered);
		p.unread = blind ? -1 : static_cast<int64_t>(delivered - consumed);
		return p;
	}

	uint64_t space;
	uint64_t right;
	uint64_t written = 0, delivered = 0, consumed = 0;

private:
	uint64_t free() const { return space - (delivered - consumed); }
	void deliver()
	{
		const uint64_t n = std::min(written - delivered, right - delivered);
		delivered += n;
		if (n > 0 && free() * 2 >= space)
			right = std::max(right, delivered + free());
	}
};

// A client that reads up to `chunk` bytes every `period`, as the slow
// readers of the service tests do (0: nothing at all).
struct Reader {
	const char* name;
	uint64_t chunk;
	Clock::duration period;
	uint64_t buffer;
	// The longest a pong may wait once its pace is known (none: not
	// asked, as for a client that reads once in four seconds), and what
	// it must get of what it could read, in parts of a thousand; where
	// its socket is looked up and where it is not.
	std::optional<Clock::duration> pong;
	unsigned share;
	std::optional<Clock::duration> blindPong;
	unsigned blindShare;
};

// From the third second on, the longest a pong waited and how often the
// client was looked at and written to; in the last ten, what the client
// read of what it could have.
struct Outcome {
	Clock::duration longestPong{};
	uint64_t consumed = 0;
	uint64_t possible = 0;
	double looksPerSecond = 0;
	double writesPerSecond = 0;
	// Each a wait for the time the pace gave.
	double wakeupsPerSecond = 0;
	// When the most was first let ahead of it.
	std::optional<Clock::duration> mostAfter;
};

// Twenty seconds of an endless reply, 1 ms a step: the session writes up
// to 16 KB at a time while the pace lets it and the kernel takes it (no
// more than 16 KB unsent), looks at the client when the pace asks, and
// wakes when it says; a pong written each 100 ms is timed until the client
// has read up to it.
Outcome simulate(const Reader& r, bool blind)
{
	constexpr uint64_t kWrite = 16 * 1024;
	ReplyPace pace;
	Link link(r.buffer);
	const Clock::time_point start{};
	Clock::time_point wake = start, nextRead = start;
	struct Pong {
		Clock::time_point at;
		uint64_t behind;
	};
	std::vector<Pong> pongs;
	Outcome out;
	unsigned looks = 0, writes = 0, wakeups = 0;
	for (auto now = start; now < start + 20s; now += 1ms) {
		if (r.chunk > 0 && now >= nextRead) {
			const uint64_t before = link.consumed;
			link.read(r.chunk);
			if (now >= start + 10s) {
				out.consumed += link.consumed - before;
				out.possible += r.chunk;
			}
			nextRead = now + r.period;
		}
		// The kernel takes a write once less than 16 KB is unsent.
		for (int turn = 0; turn < 256 && now >= wake && link.unsent() < kWrite; turn++) {
			if (pace.lookDue(now)) {
				pace.saw(now, link.seen(blind));
				looks += now >= start + 3s;
			}
			const size_t n = pace.grant(now, kWrite);
			if (n == 0) {
				wake = pace.wake(now, kWrite);
				wakeups += now >= start + 3s;
				break;
			}
			pace.wrote(n);
			link.write(n);
			writes += now >= start + 3s;
		}
		if (!out.mostAfter && pace.budget() == ReplyPace::kMaxAhead)
			out.mostAfter = now - start;
		if ((now - start) % 100ms == 0ms)
			pongs.push_back({now, link.written});
		// Pongs from the third second on: its pace is known by then.
		while (!pongs.empty() && link.consumed >= pongs.front().behind) {
			if (pongs.front().at >= start + 3s)
				out.longestPong = std::max(out.longestPong, now - pongs.front().at);
			pongs.erase(pongs.begin());
		}
	}
	for (const Pong& p : pongs)
		if (p.at >= start + 3s)
			out.longestPong = std::max(out.longestPong, start + 20s - p.at);
	out.looksPerSecond = looks / 17.0;
	out.writesPerSecond = writes / 17.0;
	out.wakeupsPerSecond = wakeups / 17.0;
	return out;
}

const std::vector<Reader>& readers()
{
	static const std::vector<Reader> all = {
		// Its window opens again in steps of half its buffer: what it
		// has read shows late.
		{"16 KB/s, steadily", 1638, 100ms, 16 * 1024, 1s, 950, 1s, 800},
		{"160 KB/s, steadily", 16384, 100ms, 64 * 1024, 1s, 950, 1s, 950},
		// Where its socket is not looked up, a gulp of a quarter of its
		// buffer shows only at the next frame.
		{"64 KB/s in gulps of 16 KB", 16384, 250ms, 64 * 1024, 1s, 950, std::nullopt, 950},
		// Where its socket is not looked up: half its buffer each 10 ms,
		// 50 MB/s here.
		{"a fast local client", 256 * 1024, 1ms, 1024 * 1024, 1s, 950, 1s, 150},
		{"1 KB/s", 1024, 1s, 64 * 1024, std::nullopt, 950, std::nullopt, 950},
		// Its pongs wait up to a gulp: the client's own doing.
		{"16 KB every 4 s", 16384, 4s, 64 * 1024, std::nullopt, 950, std::nullopt, 950},
	};
	return all;
}

TEST(ReplyPace, APongWaitsUnderASecondWhateverThePaceAndTheClientGetsWhatItCanRead)
{
	for (bool blind : {false, true}) {
		SCOPED_TRACE(blind ? "its socket not looked up" : "its socket looked up");
		for (const Reader& r : readers()) {
			SCOPED_TRACE(r.name);
			const Outcome got = simulate(r, blind);
			if (const auto pong = blind ? r.blindPong : r.pong) {
				EXPECT_LT(got.longestPong, *pong);
			}
			const unsigned share = blind ? r.blindShare : r.share;
			EXPECT_GE(got.consumed * 1000, got.possible * share) << got.consumed << " of " << got.possible;
		}
	}
}

// Once its pace is known the client's socket is looked up a few times a
// second, and a slow one is written to about as often: the pace costs
// about what the frames cost.
TEST(ReplyPace, AClientIsLookedAtAFewTimesASecondNotForEveryFrame)
{
	const double most = 1000.0 / std::chrono::milliseconds(ReplyPace::kLookEvery).count() + 1;
	for (const Reader& r : readers()) {
		SCOPED_TRACE(r.name);
		EXPECT_LE(simulate(r, false).looksPerSecond, most);
	}
	// 16 KB/s: a write each third of a second, or so.
	EXPECT_LE(simulate(readers()[0], false).writesPerSecond, 3.5);
	EXPECT_LE(simulate(readers()[0], true).writesPerSecond, 3.5);
}

// A client reading a steady 16 KB/s in small reads from a 64 KB buffer
// wakes the session about as often as the kernel would take a 16 KB frame
// from it unpaced (once a second), not several times for each frame.
TEST(ReplyPace, ASteadySlowReaderWakesTheSessionAboutAsOftenAsItsFrames)
{
	const Outcome got = simulate({"16 KB/s in small reads", 164, 10ms, 64 * 1024, 1s, 950, 1s, 950}, false);
	EXPECT_LE(got.wakeupsPerSecond, 2.0);
	EXPECT_LE(got.writesPerSecond, 2.0);
	EXPECT_LT(got.longestPong, 1s);
	EXPECT_GE(got.consumed * 1000, got.possible * 950);
}

// A fast client is given the most within milliseconds, not after seconds:
// its replies are not slowed by the pace.
TEST(ReplyPace, AFastClientIsGivenTheMostWithinMilliseconds)
{
	const Outcome got =
		simulate({"fast", 1024 * 1024, 1ms, 4 * 1024 * 1024, std::nullopt, 0, std::nullopt, 0}, false);
	ASSERT_TRUE(got.mostAfter);
	EXPECT_LT(*got.mostAfter, 100ms);
}

// A client that reads nothing is given no more than the least.
TEST(ReplyPace, AClientThatReadsNothingIsGivenTheLeast)
{
	ReplyPace pace;
	Link link(64 * 1024);
	const Clock::time_point start{};
	for (auto now = start; now < start + 5s; now = std::max(now + 1ms, pace.wake(now, 16 * 1024))) {
		if (pace.lookDue(now))
			pace.saw(now, link.seen(false));
		const size_t n = pace.grant(now, 16 * 1024);
		pace.wrote(n);
		link.write(n);
	}
	EXPECT_LE(link.written, ReplyPace::kMinAhead);
}

}  // namespace
