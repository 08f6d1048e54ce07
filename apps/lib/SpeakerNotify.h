#pragma once
// The server's NOTIFY commands as the one-output units carry them out: the
// repeat check, the commands they share and the one final answer. What a
// unit adds (display tools) is its own step, passed in.
//
// Threads: runs on the SIP thread that received the request; slow work
// goes to the tool worker or the run loop, never here.
#include <functional>
#include <string>

#include "ModuleHandler.h"
#include "SipLayer.h"

struct SpeakerNotifySteps {
	std::function<void()> disableAudio;
	std::function<void()> enableAudio;
	std::function<void(const std::string& extension)> mutePages;
	std::function<void(const std::string& extension)> unmutePages;

	// The outcome of a command the unit adds.
	struct Outcome {
		bool handled = false;
		// The step sent the final answer itself.
		bool answered = false;
	};
	// The unit's own commands (event types the shared ones leave); null or
	// an unhandled outcome: answered 400.
	std::function<Outcome(ModuleHandler::sip_event_type type, SipRxData& rdata)> own;
};

// The page commands of `unit`: its DisableAudio, EnableAudio and
// (Un)MutePagesForExtension.
template <class Unit>
SpeakerNotifySteps PageCommandsOf(Unit& unit)
{
	SpeakerNotifySteps steps;
	steps.disableAudio = [&unit] { unit.DisableAudio(); };
	steps.enableAudio = [&unit] { unit.EnableAudio(); };
	steps.mutePages = [&unit](const std::string& extension) { unit.MutePagesForExtension(extension); };
	steps.unmutePages = [&unit](const std::string& extension) { unit.UnmutePagesForExtension(extension); };
	return steps;
}

// False for any request but a NOTIFY (left unanswered). A NOTIFY gets
// exactly one final answer: 200 when handled or repeated, 400 otherwise.
bool HandleSpeakerNotify(SipRxData* rdata, ModuleHandler& module, const SpeakerNotifySteps& steps);
