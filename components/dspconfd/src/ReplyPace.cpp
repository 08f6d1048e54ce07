#include "ReplyPace.h"

#include <algorithm>

namespace dspconfd {

size_t ReplyPace::grant(Clock::time_point now, uint64_t consumed, uint64_t ahead, size_t want)
{
	if (ahead == 0 && held_) {
		// It read everything while more waited: it takes more at a time
		// than it was given.
		gulp_ = std::min(kMaxAhead, std::max(gulp_, 2 * budget_));
		gulpAt_ = now;
		budget_ = std::max(budget_, gulp_);
		mark_.reset();
	}
	if (!mark_ || ahead * 2 < budget_) {
		// It keeps up with what it is given: what it reads is not yet
		// its own pace.
		mark_ = Mark{now, consumed};
	} else if (now - mark_->at >= kWindow) {
		const double seconds = std::chrono::duration<double>(now - mark_->at).count();
		const double rate =
			consumed > mark_->consumed ? static_cast<double>(consumed - mark_->consumed) / seconds : 0.0;
		rate_ = rate;
		// Halved once a hold: a client still reading in gulps that
		// large shows it again before it gets less than a gulp.
		if (gulpAt_ && now - *gulpAt_ >= kGulpHold) {
			gulp_ = std::max(kMinAhead, gulp_ / 2);
			gulpAt_ = now;
		}
		const auto paced = static_cast<size_t>(rate * std::chrono::duration<double>(kAhead).count());
		budget_ = std::clamp(paced, std::max(kMinAhead, gulp_), kMaxAhead);
		mark_ = Mark{now, consumed};
	}
	guess_ = ahead;
	const size_t room = budget_ > ahead ? budget_ - ahead : 0;
	const size_t n = std::min(want, room);
	held_ = n < std::min(want, kMinFrame);
	return held_ ? 0 : n;
}

void ReplyPace::idle()
{
	mark_.reset();
	held_ = false;
}

ReplyPace::Clock::duration ReplyPace::recheck() const
{
	using namespace std::chrono;
	if (!rate_)
		return milliseconds(2);
	if (*rate_ <= 0)
		return kMaxRecheck;
	const auto half = duration_cast<Clock::duration>(duration<double>(static_cast<double>(budget_) / 2 / *rate_));
	return std::clamp<Clock::duration>(half, milliseconds(1), kMaxRecheck);
}

}  // namespace dspconfd
