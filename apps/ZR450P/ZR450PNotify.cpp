// The server's NOTIFY commands. The sending tool runs on the tool worker
// with the server's argument text as its one argument, after the answer:
// the SIP thread never waits for it. Each request gets one final answer.
#include <algorithm>

#include "KorvaneAccountConfiguration.h"
#include "KorvaneConfiguration.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "ModuleHandler.h"
#include "NotifyDispatch.h"
#include "MulticastSessions.h"
#include "PageMuteList.h"
#include "SipMessageModule.h"
#include "ZR450P.h"

bool ZR450P::OnRxMsgHandler(SipRxData* rdata)
{
	return NotifyDispatch::HandleAmplifier(rdata, *moduleHandler_, *this, pages_->LineInputActive(), *configuration_);
}

// An extension that no account has mutes nothing.
void ZR450P::MutePagesForExtension(const std::string& extension)
{
	pages_->MutePages(extension, LookupPortFromExtension(*configuration_, extension), true);
}

void ZR450P::UnmutePagesForExtension(const std::string& extension)
{
	pages_->MutePages(extension, LookupPortFromExtension(*configuration_, extension), false);
}

void ZR450P::CheckForSIPNotifyTimeout()
{
	pages_->CountNotifyPass(PageMuteList::kLapsePasses);
}
