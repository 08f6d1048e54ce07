// For the pacing's figures only: dspconfd with replies going out as the
// kernel takes them, the pace never holding a frame back (linked in
// place of the pace's own definitions).
#include "ReplyPace.h"

namespace dspconfd {

void ReplyPace::saw(Clock::time_point, const PeerProgress&) {}

bool ReplyPace::lookDue(Clock::time_point) const
{
	return false;
}

size_t ReplyPace::grant(Clock::time_point, size_t want)
{
	return want;
}

void ReplyPace::idle() {}

ReplyPace::Clock::time_point ReplyPace::wake(Clock::time_point now, size_t) const
{
	return now + kLookEvery;
}

}  // namespace dspconfd
