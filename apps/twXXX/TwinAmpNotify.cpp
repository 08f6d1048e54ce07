// The server's NOTIFY commands, audio disable and page muting.
#include "TwinAmp.h"

#include <algorithm>

#include "ChannelChoice.h"
#include "KorvaneLogger.h"
#include "ModuleHandler.h"
#include "MulticastSessions.h"
#include "NotifyDispatch.h"
#include "NotifyActions.h"
#include "PortController.h"

namespace {

using M = ModuleHandler;

void log(KorvaneLogLevel level, const std::string& text)
{
	LoggerManager::getInstance()->log(level, text);
}

}  // namespace

bool TwinAmp::OnRxMsgHandler(SipRxData* rdata)
{
	// The message module lets only the configured server's NOTIFYs reach
	// here. None of these commands answers for itself.
	return NotifyDispatch::Handle(rdata, *moduleHandler_, traits_.notifyAnswer, *this,
				      [this](M::sip_event_type type, SipRxData* r) {
		return NotifyDispatch::AmplifierCommands(type, r, *moduleHandler_, lineInputActive_,
							 [this](const std::string& extension) { return AccountPort(extension); });
	});
}

// The outputs' switches are the chip's: they move on the run loop, which
// also owns the page ends that move them back.
void TwinAmp::DisableAudio()
{
	audioDisabled_ = true;
	log(KorvaneLogLevel::INFO, " Disabling Audio (this device will only receive emergency all-call pages)");
	DisableOpusMulticasts();
	PostToRunLoop([this] {
		if (!audioDisabled_)
			return;
		// At start-up (/run/mute) the streams did not exist yet.
		DisableOpusMulticasts();
		DisableDefaultRoute();
	});
}

void TwinAmp::EnableAudio()
{
	log(KorvaneLogLevel::INFO, " Enabling Audio");
	audioDisabled_ = false;
	EnableHigherPriorityMulticasts(3);
	PostToRunLoop([this] {
		if (audioDisabled_)
			return;
		// An output that plays a page keeps the network mix until the
		// page ends.
		const auto playing = PortPriorities();
		for (unsigned k = 1; k <= GetNumberOfChannels(); ++k)
			if (k > playing.size() || playing[k - 1] == channelchoice::kIdle)
				SetRouterOutput(k, eAmpNetSwDefault, true);
	});
}

void TwinAmp::MutePagesForExtension(const std::string& extension)
{
	SetPagesMuted(extension, true);
}

void TwinAmp::UnmutePagesForExtension(const std::string& extension)
{
	SetPagesMuted(extension, false);
}

void TwinAmp::SetPagesMuted(const std::string& extension, bool mute)
{
	const unsigned port = AccountPort(extension);
	if (port == 0) {
		log(KorvaneLogLevel::WARNING, std::string(mute ? "Mute" : "Unmute") + " for extension " + extension +
						      ": no account has it, ignored");
		return;
	}
	LoggerManager::getInstance()->log(KorvaneLogCategory::MULTICAST,
					  std::string(mute ? "Muting" : "Unmuting") + " pages for extension " +
						  extension + " (port " + std::to_string(port) + ")");
	std::lock_guard<std::mutex> lock(recordsMutex_);
	MuteList(pageMuteVector_, port, mute);
	timeSinceSIPNotify_ = 0;
	NoteAllPortsMuted();
}

void TwinAmp::CheckForSIPNotifyTimeout()
{
	if (hasSoundMasking_)
		return;
	std::lock_guard<std::mutex> lock(recordsMutex_);
	KorvaneAppliance::CheckForSIPNotifyTimeout();
	NoteAllPortsMuted();
}

unsigned TwinAmp::AccountPort(const std::string& extension)
{
	std::lock_guard<std::mutex> lock(recordsMutex_);
	for (const auto& [ext, port] : accountPorts_)
		if (ext == extension)
			return port;
	return 0;
}

void TwinAmp::NoteAllPortsMuted()
{
	allPortsMuted_ = !accountPorts_.empty() &&
			 std::all_of(accountPorts_.begin(), accountPorts_.end(), [this](const auto& account) {
				 return std::binary_search(pageMuteVector_.begin(), pageMuteVector_.end(),
							   account.second);
			 });
}
