#pragma once
// What NOTIFY commands do to the multicast channels, the sound port and
// the mixer's gain. The commands run on the SIP thread and only call
// through here, so the owners of those components plug their operations
// in once at start-up (before the user agent starts) and tests record
// the calls. An operation left empty does nothing.
#include <functional>

struct NotifyActions {
	std::function<void()> enableOpusMulticasts;
	std::function<void()> disableOpusMulticasts;
	std::function<void(bool)> stationBasedADMulticastChannel;
	// Mixer reboot: release the sound port, end the sessions, reset the
	// stream socket, then silence channel 1.
	std::function<void()> releaseSoundPort;
	std::function<void()> endAllSessions;
	std::function<void()> closeStreamSocket;
	// The mixer's channel 1 gain in dB, without fade.
	std::function<void(int)> mixerGain;
	std::function<void()> mixerMute;

	// The multicast group, sound port, session and socket operations of the
	// media layer, the same for every personality; only the mixer's gain
	// operations are left empty.
	static NotifyActions Defaults();
};

const NotifyActions& notifyActions();
void SetNotifyActions(NotifyActions actions);
