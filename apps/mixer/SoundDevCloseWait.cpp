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
		resumeFlag_ = true;
		waitForSoundDevClose_ = false;
		numConsecWaitPeriods_ = 0;
	}
	return resumeFlag_.exchange(false);
}
