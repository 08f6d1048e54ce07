/*
 * Keeps one process-wide set of operations that starts as the media layer's defaults. A
 * replacement takes the place of the whole set, so a caller that wants to add only the mixer's
 * gain starts from Defaults().
 */
#include "NotifyActions.h"

#include "KorvaneMulticast.h"
#include "MulticastSessions.h"
#include "media/SoundPorts.h"
#include "media/StreamSetup.h"

namespace {

NotifyActions& current()
{
	static NotifyActions actions = NotifyActions::Defaults();
	return actions;
}

}  // namespace

NotifyActions NotifyActions::Defaults()
{
	NotifyActions a;
	a.enableOpusMulticasts = [] { EnableOpusMulticasts(); };
	a.disableOpusMulticasts = [] { DisableOpusMulticasts(); };
	a.stationBasedADMulticastChannel = [](bool on) { StationBasedADMulticastChannel(on); };
	a.releaseSoundPort = [] {
		// Logs its own failure.
		(void)SoundPortDisconnect();
		(void)SoundPortDestroy();
	};
	a.endAllSessions = [] { MulticastEndAllSessions(); };
	a.closeStreamSocket = [] { (void)close_socket(); };  // nothing to do when it fails
	return a;
}

const NotifyActions& notifyActions()
{
	return current();
}

void SetNotifyActions(NotifyActions actions)
{
	// Assigns into the same object, so references that notifyActions() handed out earlier see the
	// new operations.
	current() = std::move(actions);
}
