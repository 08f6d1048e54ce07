#include "IdleWatch.h"

namespace dspconfd {

void IdleWatch::alive(Clock::time_point now)
{
	if (now > last_)
		last_ = now;
	pinged_.reset();
}

IdleWatch::Step IdleWatch::due(Clock::time_point now)
{
	if (pinged_)
		return now - *pinged_ >= interval_ ? Step::Drop : Step::Wait;
	if (now - last_ < interval_)
		return Step::Wait;
	pinged_ = now;
	return Step::Ping;
}

}  // namespace dspconfd
