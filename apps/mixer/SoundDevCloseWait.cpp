#include "SoundDevCloseWait.h"

#include "KorvaneLogger.h"

void SoundDevCloseWait::SoundDevClosed()
{
	if (waitForSoundDevClose_.exchange(false))
		resumeFlag_ = true;
}

bool SoundDevCloseWait::WaitPeriodPass()
{
	if (!waitForSoundDevClose_) {
		numConsecWaitPeriods_ = 0;
	} else if (++numConsecWaitPeriods_ >= kWaitPasses) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::INFO,
						  "Wait period timeout....re-evaluating incoming multicast streams");
		// A close reported meanwhile has set the flag itself.
		bool waiting = true;
		if (waitForSoundDevClose_.compare_exchange_strong(waiting, false))
			resumeFlag_ = true;
		numConsecWaitPeriods_ = 0;
	}
	return resumeFlag_.exchange(false);
}
