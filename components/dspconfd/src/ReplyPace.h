#pragma once
// How much of a reply may go out to a client at a time. Everything written
// reaches the client in order, so a pong (written between two frames)
// comes to it behind all it has not read yet of what went before: this
// keeps that to what the client reads in about kAhead, so its pongs keep
// pace at 16 KB/s as at 160 KB/s, and a frame is never larger than what
// may go. A slow client may have up to kSlowAhead of its pace ahead of
// it, at most kFrame: it is woken for and written to about as often as
// the kernel would take a frame from it unpaced, each wake-up with its
// look at the client, and a wake-up that finds a little less room than
// it was meant for writes what there is rather than sleep again.
//
// The client is looked at (PeerTaken.h) every kLookEvery, not for every
// frame: between two looks its pace, learnt from what it read while bytes
// waited for it, says how much it has taken meanwhile, and the next frame
// goes when that leaves room for it. A client that has read all it was
// given while more waited (a fast one, or one that reads in large gulps)
// is given twice as much, and at least that until it has shown no such
// gulp for kGulpHold (then half of it, and so on). Until its pace is
// known, it is looked at every kFirstLooks while it takes all it is given:
// a fast client is given all it can take within milliseconds; a slower one
// is looked at half as often at each look that shows it behind, down to
// every kLongestFirstLook.
//
// Where the client's socket cannot be looked up, only what it acknowledged
// and the window it offers show, and the window opens again only once half
// its buffer is free (see PeerTaken.h): frames go only once all written
// has reached it, and no more than leaves it offering a little less than
// half its widest window, so a pong waits behind about half its buffer. What the kernel shows costs little
// to look at there: after each write, and every kBlindLooks (kFirstLooks
// while it takes what it is given).
//
// Pure: the session tells it what the kernel shows of the client and when;
// one thread, the loop's.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "PeerTaken.h"

namespace dspconfd {

class ReplyPace {
public:
	using Clock = std::chrono::steady_clock;
	static constexpr std::chrono::milliseconds kAhead{500};
	static constexpr std::chrono::milliseconds kSlowAhead{800};
	static constexpr size_t kFrame = 12 * 1024;
	// What may always be ahead, and never more.
	static constexpr size_t kMinAhead = 4 * 1024;
	static constexpr size_t kMaxAhead = 1024 * 1024;
	// A frame smaller than this waits for more room (unless the message
	// ends with it).
	static constexpr size_t kMinFrame = 1024;
	// Over how long the client's pace is measured.
	static constexpr std::chrono::milliseconds kWindow{500};
	// How long twice what a client read in one gulp is given to it at
	// least.
	static constexpr std::chrono::seconds kGulpHold{10};
	// Between two looks at the client once its pace is known, and while
	// it is learnt.
	static constexpr std::chrono::milliseconds kLookEvery{250};
	static constexpr std::chrono::milliseconds kFirstLooks{10};
	static constexpr std::chrono::milliseconds kLongestFirstLook{80};
	// The longest a frame waits on the pace before the client is looked
	// at again.
	static constexpr std::chrono::seconds kLongestWait{1};
	static constexpr std::chrono::milliseconds kBlindLooks{100};
	// Over how long its pace is measured where its socket is not looked
	// up: its window opens in steps.
	static constexpr std::chrono::seconds kBlindWindow{1};

	// What a look at the client showed at `now`.
	void saw(Clock::time_point now, const PeerProgress& p);
	// Whether the client is to be looked at before asking grant().
	bool lookDue(Clock::time_point now) const;
	// How many of `want` bytes ready may go at `now` (at least a frame's
	// worth, or `want` whole); 0: none, ask again at wake().
	size_t grant(Clock::time_point now, size_t want);
	// `bytes` were written.
	void wrote(size_t bytes) { written_ += bytes; }
	// Nothing waits to go out: what the client reads meanwhile is not its
	// pace.
	void idle();
	// When grant() may say more of `want` bytes, or a look is due.
	Clock::time_point wake(Clock::time_point now, size_t want) const;
	// What may be ahead of the next byte written.
	size_t budget() const { return budget_; }

private:
	struct Sight {
		Clock::time_point at;
		// Bytes the client has taken in all, and bytes written that wait
		// for it.
		uint64_t consumed;
		uint64_t ahead;
	};
	struct Mark {
		Clock::time_point at;
		uint64_t consumed;
		// Since then, bytes waited for the client at every look.
		bool behind;
	};

	// `drained`: nothing waited for it of what was ahead of it at the
	// last look (bar the frames written since).
	void learn(const Sight& s, bool drained);
	// What its pace lets be ahead of it.
	size_t paced() const;
	// Where its socket is not looked up: the window it is left to offer,
	// and what its pace lets go at `now`.
	uint64_t keep() const;
	size_t tokensAt(Clock::time_point now) const;
	// What waits for the client at `now`, by the last look and its pace.
	uint64_t aheadAt(Clock::time_point now) const;
	size_t chunk(size_t want) const;
	Clock::duration lookEvery() const
	{
		return rate_ ? Clock::duration(kLookEvery) : firstLooks_;
	}

	size_t budget_ = kMinAhead;
	// Between two looks until its pace is known.
	Clock::duration firstLooks_ = kFirstLooks;
	// What the client last read whole in one gulp, twice over, and when.
	size_t gulp_ = kMinAhead;
	std::optional<Clock::time_point> gulpAt_;
	// The last look, and what was written since.
	std::optional<Sight> last_;
	uint64_t written_ = 0;
	// Where the client's pace is measured from.
	std::optional<Mark> mark_;
	// The last look.
	std::optional<Clock::time_point> lookedAt_;
	// Bytes a second; none before it was first measured.
	std::optional<double> rate_;
	// A grant let nothing go since the last look.
	bool held_ = false;
	// Where the socket cannot be looked up: what the kernel showed at the
	// last look, and the widest window the client offered.
	std::optional<PeerProgress> blind_;
	uint32_t widest_ = 0;
	// What was written reached it since the look before.
	bool busy_ = false;
	// What it acknowledged, from when its pace is measured; its window
	// held the frames back since.
	std::optional<Mark> ackMark_;
	bool windowHeld_ = false;
	// What its pace lets go, as of when.
	double tokens_ = 0;
	std::optional<Clock::time_point> tokensAt_;
};

}  // namespace dspconfd
