/*
 * Turns device reports into one resume flag that the run loop collects. The page output holds the
 * wait, and its answer on ending one decides whether a resume is due.
 */
#include "SoundDevCloseWait.h"

#include "KorvaneLogger.h"
#include "PageOutput.h"

void SoundDevCloseWait::StreamDestroyed()
{
	pages_.AwaitCallRelease();
}

void SoundDevCloseWait::SoundDevOpened()
{
	pages_.EndCallRelease();
	resumeFlag_ = false;
}

void SoundDevCloseWait::SoundDevClosed()
{
	if (pages_.EndCallRelease())
		resumeFlag_ = true;
}

bool SoundDevCloseWait::Waiting() const
{
	return pages_.AwaitingCallRelease();
}

bool SoundDevCloseWait::WaitPeriodPass()
{
	if (!Waiting()) {
		numConsecWaitPeriods_ = 0;
	} else if (++numConsecWaitPeriods_ >= kWaitPasses) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::INFO,
						  "Wait period timeout....re-evaluating incoming multicast streams");
		// A close reported meanwhile has set the flag itself.
		if (pages_.EndCallRelease())
			resumeFlag_ = true;
		numConsecWaitPeriods_ = 0;
	}
	// Reading clears the flag, so several requests before one pass give one resume.
	return resumeFlag_.exchange(false);
}
