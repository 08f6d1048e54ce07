// Intercom calls run on the call owner (AmplifierCalls): a call takes
// priority 3 on the port of the account it was addressed to, through a
// free channel (or the one that feeds only that port), and plays on the
// speaker side of the channel's sound device. Here is what the amplifier
// does for them.
#include "PW.h"

#include <cstdlib>

#include "KorvaneConfiguration.h"
#include "KorvaneLogger.h"
#include "PTTController.h"
#include "PersonalityCalls.h"
#include "PressMicrophone.h"
#include "SipLog.h"

const AmplifierCallPolicy PW::kCallPolicy = {
	.sender = kSender,
	.channelLine = true,
	.busyText = "Incoming intercom, Current Stream Priority ",
	.busyEnd = " - ignoring",
	.busyPrinted = true,
	.callUpText = "Normal intercom call in progress, channel",
	.deviceFailText = "Error setting snd_dev",
	// The caller is heard; the unit has no microphone for the call.
	.audioText = "Incoming station-based call...microphone not connected to call",
	// The give-back connects the paused page again; no restart line.
	.restartsPagesAfterCall = false,
};

unsigned PW::GetPortFromExtension(const std::string& extension)
{
	return personality::PortOfExtension(*configuration_, extension, kChannels);
}

unsigned PW::PortOfCall(const sua_call_info& info)
{
	return GetPortFromExtension(personality::CalledExtension(*configuration_, info));
}

void PW::CallStateSeen(int callId, const sua_call_info& info)
{
	sm_log(3, kSender, "Call %d state=%s", callId, info.state_text.c_str());
	if (info.state != SUA_INV_STATE_DISCONNECTED)
		return;
	if (const unsigned channel = pages_->Channels().ChannelOfCall(callId))
		sm_log(3, kSender, "Finishing call on channel %u with priority %u", channel, ChannelPriority(channel));
}

void PW::CallMediaActive(int callId, int slot)
{
	// The microphone joins the press's page call on the device the press
	// holds, in order with that path's page work.
	PostCallWork([this, callId, slot] { microphone_->MediaUp(callId, slot); });
}

void PW::OtherCallEnded(int callId)
{
	// The press's page call ended while the button is held: the press has
	// nothing to hold its path for.
	PostCallWork([this, callId] {
		if (microphone_->CallEnded(callId))
			EndPTT();
	});
}

void PW::CallTakesOutput(const AmplifierCall& call)
{
	Mute(call.port);
	SetPortMode(call.port, KRPWNetSw_NETWORK);
	MapRouterInput(call.channel, call.port);
	const unsigned volumePort = configuration_->GetNumAccounts() == 1 ? 1 : call.port;
	const int volume = std::atoi(configuration_->GetIntercomVolume(volumePort).c_str());
	SetVolume(volume, call.port, 0);
	SetBaseVolume(volume, call.port);
}

std::optional<AmplifierCallUnit::CallDevice> PW::CallDeviceOf(const AmplifierCall& call)
{
	// Channel c plays on playback device c - 1.
	return CallDevice{static_cast<int>(call.channel) - 1, static_cast<int>(call.channel)};
}

void PW::CallLeavesOutput(const AmplifierCall& call, const CallReturn& back)
{
	if (back.output)
		Mute(call.port);
	if (back.channel)
		ResetChannel(call.channel);
}
