// Intercom calls run on the call owner (AmplifierCalls): each takes
// priority 3 on the port of the account it was addressed to and plays
// speaker-only on that port's path. Here is what the amplifier does for
// them.
#include <cstdlib>

#include "KorvaneConfiguration.h"
#include "PersonalityCalls.h"
#include "ZR450P.h"

const AmplifierCallPolicy ZR450P::kCallPolicy = {
	.sender = "apps/ZR450P/zr450p",
	.incomingText = "Incoming call",
	.interruptText = " Interrupting port ",
	.busyText = "  Current Stream Priority ",
	.busyEnd = " - ignoring this call",
	.setUpText = nullptr,
	.speakerOnlyNamesPort = true,
	.deviceFailText = "Failed to set up inbound call",
	.audioAtConfirmation = false,
	.audioText = "   -- Microphone not connected to call",
};

unsigned ZR450P::GetPortFromExtension(const std::string& extension)
{
	return personality::PortOfExtension(*configuration_, extension, 2);
}

unsigned ZR450P::PortOfCall(const sua_call_info& info)
{
	return GetPortFromExtension(personality::CalledExtension(*configuration_, info));
}

void ZR450P::CallTakesOutput(const AmplifierCall& call)
{
	SetPortOutput(kMuted, call.port, 0);
	const int volume = std::atoi(configuration_->GetIntercomVolume(call.port).c_str());
	SetPortOutput(volume, call.port, 250);
	SetBaseVolume(volume, call.port);
}

std::optional<AmplifierCallUnit::CallDevice> ZR450P::CallDeviceOf(const AmplifierCall& call)
{
	const unsigned path = GetPlaybackDeviceFromPort({call.port});
	if (path == kNoPath)
		return std::nullopt;
	return CallDevice{playbackDevice_[path], static_cast<int>(path)};
}

void ZR450P::CallLeavesOutput(const AmplifierCall& call, const CallReturn& back)
{
	if (back.output)
		SetPortOutput(kMuted, call.port, 0);
	streams_->ClearActive(call.channel);
}
