// The paging server's NOTIFY commands, audio disable and page muting by
// extension. Runs on the SIP thread; every request gets one final answer.
#include "PW.h"

#include <algorithm>
#include <functional>
#include <string>

#include "AccountRegistration.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "ModuleHandler.h"
#include "NotifyDispatch.h"
#include "MulticastSessions.h"
#include "NotifyActions.h"
#include "SipLog.h"
#include "SipMessageModule.h"

bool PW::OnRxMsgHandler(SipRxData* rdata)
{
	if (!rdata)
		return false;
	return NotifyDispatch::HandleAmplifier(rdata, *moduleHandler_, *this, pages_->LineInputActive(), *configuration_);
}

void PW::DisableAudio()
{
	pages_->DisableAudio();
}

void PW::EnableAudio()
{
	pages_->EnableAudio();
}

// The ports' sources are switched on the run loop, which also owns the
// page ends that apply a disable again. It applies the state as it is when
// it runs, so one queued serves any number of commands.
void PW::AudioDisableChanged(bool)
{
	PostToRunLoopOnce(audioChangePending_, [this] {
		if (AudioDisabled()) {
			DisableDefaultRoute();
			return;
		}
		// Only an idle port goes back to its local input now: one that
		// plays a page or a call keeps it, and returns once it is idle.
		for (unsigned p = 1; p <= kChannels; ++p)
			if (PortPriority(p) == LOWEST_PRIORITY)
				SetPortMode(p, KRPWNetSw_DEFAULT);
	});
}

void PW::MutePagesForExtension(const std::string& extension)
{
	pages_->MutePages(extension, LookupPortFromExtension(*configuration_, extension), true);
}

void PW::UnmutePagesForExtension(const std::string& extension)
{
	pages_->MutePages(extension, LookupPortFromExtension(*configuration_, extension), false);
}
