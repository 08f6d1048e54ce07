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
#include "SipMessageModule.h"
#include "ZR450P.h"

namespace {

void logMc(const std::string& text)
{
	LoggerManager::getInstance()->log(KorvaneLogCategory::MULTICAST, text);
}

}  // namespace

bool ZR450P::OnRxMsgHandler(SipRxData* rdata)
{
	return NotifyDispatch::HandleAmplifier(rdata, *moduleHandler_, *this, lineInputActive_, *configuration_);
}

void ZR450P::MutePagesForExtension(const std::string& extension)
{
	const unsigned port = LookupPortFromExtension(*configuration_, extension);
	logMc("Muting pages for extension " + extension + " (port " + std::to_string(port) + ")");
	std::lock_guard<std::mutex> lock(recordsMutex_);
	if (std::find(pageMuteVector_.begin(), pageMuteVector_.end(), port) == pageMuteVector_.end())
		pageMuteVector_.push_back(port);
	std::sort(pageMuteVector_.begin(), pageMuteVector_.end());
	timeSinceSIPNotify_ = 0;
	mutedCount_ = pageMuteVector_.size();
}

void ZR450P::UnmutePagesForExtension(const std::string& extension)
{
	const unsigned port = LookupPortFromExtension(*configuration_, extension);
	logMc("Unmuting pages for extension " + extension + " (port " + std::to_string(port) + ")");
	std::lock_guard<std::mutex> lock(recordsMutex_);
	pageMuteVector_.erase(std::remove(pageMuteVector_.begin(), pageMuteVector_.end(), port), pageMuteVector_.end());
	timeSinceSIPNotify_ = 0;
	mutedCount_ = pageMuteVector_.size();
}

void ZR450P::CheckForSIPNotifyTimeout()
{
	std::lock_guard<std::mutex> lock(recordsMutex_);
	KorvaneAppliance::CheckForSIPNotifyTimeout();
	mutedCount_ = pageMuteVector_.size();
}
