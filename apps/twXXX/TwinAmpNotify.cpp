// The server's NOTIFY commands, audio disable and page muting.
#include "TwinAmp.h"

#include <algorithm>

#include "KorvaneLogger.h"
#include "ModuleHandler.h"
#include "MulticastSessions.h"
#include "NotifyDispatch.h"
#include "NotifyActions.h"
#include "PageMuteList.h"
#include "PortController.h"

namespace {

using M = ModuleHandler;
}  // namespace

bool TwinAmp::OnRxMsgHandler(SipRxData* rdata)
{
	// The message module lets only the configured server's NOTIFYs reach
	// here. None of these commands answers for itself.
	return NotifyDispatch::Handle(rdata, *moduleHandler_, traits_.notifyAnswer, *this,
				      [this](M::sip_event_type type, SipRxData* r) {
		return NotifyDispatch::AmplifierCommands(type, r, *moduleHandler_, pages_->LineInputActive(),
							 [this](const std::string& extension) { return AccountPort(extension); });
	});
}

void TwinAmp::DisableAudio()
{
	pages_->DisableAudio();
}

void TwinAmp::EnableAudio()
{
	pages_->EnableAudio();
}

// The outputs' switches are the chip's: they move on the run loop, which
// also owns the page ends that move them back. It applies the state as it
// is when it runs, so one queued serves any number of commands.
void TwinAmp::AudioDisableChanged(bool)
{
	PostToRunLoopOnce(audioChangePending_, [this] {
		if (AudioDisabled()) {
			// At start-up (/run/mute) the streams did not exist yet.
			DisableOpusMulticasts();
			DisableDefaultRoute();
			return;
		}
		// An output that plays a page keeps the network mix until the
		// page ends.
		const auto playing = PortPriorities();
		for (unsigned k = 1; k <= GetNumberOfChannels(); ++k)
			if (k > playing.size() || playing[k - 1] == LOWEST_PRIORITY)
				SetRouterOutput(k, eAmpNetSwDefault, true);
	});
}

void TwinAmp::MutePagesForExtension(const std::string& extension)
{
	pages_->MutePages(extension, AccountPort(extension), true);
}

void TwinAmp::UnmutePagesForExtension(const std::string& extension)
{
	pages_->MutePages(extension, AccountPort(extension), false);
}

void TwinAmp::CheckForSIPNotifyTimeout()
{
	if (!hasSoundMasking_)
		pages_->CountNotifyPass(PageMuteList::kLapsePasses);
}

unsigned TwinAmp::AccountPort(const std::string& extension)
{
	std::lock_guard<std::mutex> lock(accountsMutex_);
	for (const auto& [ext, port] : accountPorts_)
		if (ext == extension)
			return port;
	return 0;
}
