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

namespace {

void info(const std::string& text)
{
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, text);
}

void call(const std::function<void()>& f)
{
	if (f)
		f();
}

}  // namespace

bool PW::OnRxMsgHandler(SipRxData* rdata)
{
	if (!rdata)
		return false;
	return NotifyDispatch::HandleAmplifier(rdata, *moduleHandler_, *this, lineInputActive_, *configuration_);
}

void PW::DisableAudio()
{
	audioDisabled_ = true;
	info(" Disabling Audio (this device will only receive emergency all-call pages)");
	call(notifyActions().disableOpusMulticasts);
	DisableDefaultRoute();
}

void PW::EnableAudio()
{
	info(" Enabling Audio");
	audioDisabled_ = false;
	EnableHigherPriorityMulticasts(3);
	EnableDefaultRoute();
}

void PW::MutePagesForExtension(const std::string& extension)
{
	SetPagesMuted(extension, true);
}

void PW::UnmutePagesForExtension(const std::string& extension)
{
	SetPagesMuted(extension, false);
}

void PW::SetPagesMuted(const std::string& extension, bool muted)
{
	const unsigned port = LookupPortFromExtension(*configuration_, extension);
	// The lookup has warned of an extension no port has.
	if (port == 0)
		return;
	LoggerManager::getInstance()->log(KorvaneLogCategory::MULTICAST, std::string(muted ? "Muting" : "Unmuting") +
										 " pages for extension " + extension + " (port " +
										 std::to_string(port) + ")");
	std::lock_guard<std::mutex> lock(pageMuteMutex_);
	auto& list = pageMuteVector_;
	list.erase(std::remove(list.begin(), list.end(), port), list.end());
	if (muted)
		list.push_back(port);
	std::sort(list.begin(), list.end());
	timeSinceSIPNotify_ = 0;
}
