#include "ReplyPace.h"

#include <algorithm>
#include <cstdint>

namespace dspconfd {

void ReplyPace::saw(Clock::time_point now, const PeerProgress& p)
{
	lookedAt_ = now;
	if (p.unread >= 0) {
		blind_.reset();
		learn({now, p.consumed(), p.ahead()}, p.ahead() == 0);
		return;
	}
	// Bytes reached it since the last look: it is taking them.
	busy_ = blind_ && p.acked > blind_->acked;
	blind_ = p;
	widest_ = std::max(widest_, p.window);
	written_ = 0;
	// While its window held the frames back, what reached it is what it
	// read: its pace.
	if (p.window <= keep() + kMinFrame)
		windowHeld_ = true;
	if (!ackMark_) {
		ackMark_ = Mark{now, p.acked, false};
	} else if (now - ackMark_->at >= kBlindWindow) {
		const double seconds = std::chrono::duration<double>(now - ackMark_->at).count();
		const double read = static_cast<double>(p.acked - ackMark_->consumed) / seconds;
		// No slower than kMinAhead a second: its window holds the frames
		// back where it reads slower.
		if (windowHeld_)
			rate_ = std::max(read, static_cast<double>(kMinAhead));
		ackMark_ = Mark{now, p.acked, false};
		windowHeld_ = false;
	}
	// All it was given reached it and its window is three quarters open
	// while its pace held the frames back: it reads faster than that.
	if (rate_ && held_ && p.unacked == 0 && 4 * static_cast<uint64_t>(p.window) >= 3 * static_cast<uint64_t>(widest_)) {
		*rate_ *= 1.25;
		held_ = false;
	}
}

uint64_t ReplyPace::keep() const
{
	return widest_ / 2 > kMinFrame ? widest_ / 2 - kMinFrame : 0;
}

size_t ReplyPace::tokensAt(Clock::time_point now) const
{
	const double bucket = std::max<double>(kMinAhead, *rate_ * std::chrono::duration<double>(kAhead).count());
	const double since = tokensAt_ ? std::chrono::duration<double>(now - *tokensAt_).count() : 1e9;
	return static_cast<size_t>(std::min(bucket, tokens_ + *rate_ * since));
}

void ReplyPace::learn(const Sight& s, bool drained)
{
	const uint64_t took = last_ && s.consumed > last_->consumed ? s.consumed - last_->consumed : 0;
	if (drained && held_) {
		// It read all it was given while more waited: it reads faster
		// than it was thought to, and where that was more than may be
		// ahead of it, it takes more at a time than it was given.
		if (!rate_) {
			// Its pace not known yet: twice as much at each look.
			budget_ = std::min(kMaxAhead, 2 * budget_);
			firstLooks_ = kFirstLooks;
		} else {
			*rate_ *= 1.25;
			if (took >= budget_) {
				gulp_ = std::min(kMaxAhead, std::max(gulp_, 2 * budget_));
				gulpAt_ = s.at;
			}
			budget_ = paced();
		}
	}
	// One that has not taken all it was given is looked at less and less
	// often until its pace is known: it shows nothing new meanwhile.
	if (!rate_ && !drained)
		firstLooks_ = std::min<Clock::duration>(2 * firstLooks_, kLongestFirstLook);
	held_ = false;
	if (!mark_) {
		mark_ = Mark{s.at, s.consumed, true};
	} else {
		mark_->behind = mark_->behind && !drained;
		if (s.at - mark_->at >= kWindow) {
			const double seconds = std::chrono::duration<double>(s.at - mark_->at).count();
			const double read =
				s.consumed > mark_->consumed ? static_cast<double>(s.consumed - mark_->consumed) / seconds : 0.0;
			// Bytes waited for it all along: its own pace; one that kept
			// up read at least that fast.
			rate_ = mark_->behind ? read : std::max(read, rate_.value_or(0.0));
			// Halved once a hold: a client still reading in gulps that
			// large shows it again before it gets less than a gulp.
			if (gulpAt_ && s.at - *gulpAt_ >= kGulpHold) {
				gulp_ = std::max(kMinAhead, gulp_ / 2);
				gulpAt_ = s.at;
			}
			budget_ = paced();
			mark_ = Mark{s.at, s.consumed, true};
		}
	}
	last_ = s;
	written_ = 0;
}

size_t ReplyPace::paced() const
{
	const double rate = rate_.value_or(0.0);
	const double fast = rate * std::chrono::duration<double>(kAhead).count();
	const double slow = std::min(static_cast<double>(kFrame), rate * std::chrono::duration<double>(kSlowAhead).count());
	return std::clamp(static_cast<size_t>(std::max(fast, slow)), std::max(kMinAhead, gulp_), kMaxAhead);
}

bool ReplyPace::lookDue(Clock::time_point now) const
{
	if (!lookedAt_)
		return true;
	// Where nothing is looked up, a look costs little: after any write.
	if (blind_)
		return written_ > 0 || now - *lookedAt_ >= (busy_ ? Clock::duration(kFirstLooks) : Clock::duration(kBlindLooks));
	return now - *lookedAt_ >= lookEvery();
}

uint64_t ReplyPace::aheadAt(Clock::time_point now) const
{
	if (!last_)
		return written_;
	const uint64_t total = last_->ahead + written_;
	if (!rate_)
		return total;
	const double read = *rate_ * std::chrono::duration<double>(now - last_->at).count();
	return read >= static_cast<double>(total) ? 0 : total - static_cast<uint64_t>(read);
}

size_t ReplyPace::chunk(size_t want) const
{
	// Three quarters of what may be ahead: a few writes a second,
	// whatever the pace.
	return std::min(want, std::max(kMinFrame, budget_ * 3 / 4));
}

size_t ReplyPace::grant(Clock::time_point now, size_t want)
{
	if (blind_) {
		// Only while all written has reached it, and no further than
		// leaves it offering a little less than half its widest window:
		// a read offers the rest again only below half, and a pong waits
		// behind about half of it at most.
		uint64_t room = blind_->unacked == 0 && blind_->window > keep() + written_
					? blind_->window - keep() - written_
					: 0;
		// Within that, at its pace once known (one that read nothing
		// lately is held by its window alone).
		const bool paced = rate_ && *rate_ > 0;
		const size_t tokens = paced ? tokensAt(now) : SIZE_MAX;
		if (tokens < room)
			room = tokens;
		if (want == 0 || room < std::min<uint64_t>(want, kMinFrame)) {
			held_ = held_ || tokens == room;
			return 0;
		}
		const size_t n = static_cast<size_t>(std::min<uint64_t>(want, room));
		if (paced) {
			tokens_ = static_cast<double>(tokens - n);
			tokensAt_ = now;
		}
		return n;
	}
	const uint64_t ahead = aheadAt(now);
	const size_t room = budget_ > ahead ? static_cast<size_t>(budget_ - ahead) : 0;
	// A little short of a frame's worth is near enough: the wake-up was
	// meant for it. A slow client (what may be ahead of it less than
	// `want`) that read less than its pace said gets half a frame rather
	// than another wake-up.
	const size_t frame = chunk(want);
	if (want > 0 && (room + room / 16 >= frame || (rate_ && budget_ < want && room >= std::max(kMinFrame, frame / 2))))
		return std::min(want, room);
	held_ = true;
	return 0;
}

void ReplyPace::idle()
{
	if (mark_)
		mark_->behind = false;
	held_ = false;
}

ReplyPace::Clock::time_point ReplyPace::wake(Clock::time_point now, size_t want) const
{
	const auto soonest = now + std::chrono::milliseconds(1);
	if (blind_) {
		auto look = *lookedAt_ + (busy_ ? Clock::duration(kFirstLooks) : Clock::duration(kBlindLooks));
		// When its pace lets the next frame go.
		if (rate_ && *rate_ > 0) {
			const size_t frame = std::min(want, std::max(kMinFrame, tokensAt(now) / 2 + kMinFrame));
			const size_t have = tokensAt(now);
			if (have < frame)
				look = std::min(look, now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
								    static_cast<double>(frame - have) / *rate_)));
		}
		return std::max(soonest, look);
	}
	if (!rate_)
		return std::max(soonest, lookedAt_ ? *lookedAt_ + lookEvery() : now);
	if (*rate_ <= 0)
		return std::max(soonest, *lookedAt_ + kLookEvery);
	// When what it reads leaves room for the next frame.
	const uint64_t ahead = aheadAt(now);
	const uint64_t fits = budget_ - std::min<uint64_t>(budget_, chunk(want));
	if (ahead <= fits)
		return now;
	const auto until = std::chrono::duration_cast<Clock::duration>(
		std::chrono::duration<double>(static_cast<double>(ahead - fits) / *rate_));
	// A pace that slowed is looked at again, not waited out.
	return std::max(soonest, std::min(now + until, *lookedAt_ + kLongestWait));
}

}  // namespace dspconfd
