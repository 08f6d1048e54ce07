#pragma once
// How much of a reply may go out to a client at a time. Everything written
// reaches the client in order, so a pong (written between two frames)
// comes to it behind all it has not read yet of what went before: this
// keeps that to what the client reads in about kAhead, so its pongs keep
// pace at 16 KB/s as at 160 KB/s, and a frame is never larger than what
// may go. The client's pace is learnt from what it reads while bytes wait
// for it; a client that has read all it was given while more waited (a
// fast one, or one that reads in large gulps) is given twice as much, and
// at least that until it has shown no such gulp for kGulpHold (then half
// of it, and so on).
//
// Pure: the session tells it what the kernel shows of the client and when;
// one thread, the loop's.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace dspconfd {

class ReplyPace {
public:
	using Clock = std::chrono::steady_clock;
	static constexpr std::chrono::milliseconds kAhead{250};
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
	// The longest wait before looking again while a reply waits for room.
	static constexpr std::chrono::milliseconds kMaxRecheck{50};

	// Whether `bytes` more may go without looking at the client first.
	bool fits(size_t bytes) const { return guess_ + bytes <= budget_; }
	// A reply waits to go with `want` bytes ready. At `now` the client has
	// read `consumed` bytes in all, and `ahead` bytes written wait for it.
	// How many may go now; 0: none, look again after recheck().
	size_t grant(Clock::time_point now, uint64_t consumed, uint64_t ahead, size_t want);
	// `bytes` were written.
	void wrote(size_t bytes) { guess_ += bytes; }
	// Nothing waits to go out: what the client reads meanwhile is not its
	// pace.
	void idle();
	Clock::duration recheck() const;
	// What may be ahead of the next byte written.
	size_t budget() const { return budget_; }

private:
	struct Mark {
		Clock::time_point at;
		uint64_t consumed;
	};

	size_t budget_ = kMinAhead;
	// What the client last read whole in one gulp, twice over, and when.
	size_t gulp_ = kMinAhead;
	std::optional<Clock::time_point> gulpAt_;
	// What was ahead at the last look, plus what was written since.
	uint64_t guess_ = 0;
	// Since the mark, the client always had at least half of what it may
	// have waiting for it: it reads at its own pace.
	std::optional<Mark> mark_;
	// Bytes a second; none before it was first measured.
	std::optional<double> rate_;
	// The last grant let nothing go.
	bool held_ = false;
};

}  // namespace dspconfd
