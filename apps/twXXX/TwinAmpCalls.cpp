// Intercom calls on the amplifier channels run on the call owner
// (AmplifierCalls); here is what the amplifier does to its outputs for
// them, on the run loop, and which port a call is for, on the SIP loop.
#include "TwinAmp.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "GainController.h"
#include "KorvaneConfiguration.h"
#include "PersonalityCalls.h"
#include "PortController.h"

unsigned TwinAmp::GetPortFromExtension(const std::string& extension)
{
	return personality::PortOfExtension(*configuration_, extension, traits_.slots);
}

unsigned TwinAmp::PortOfCall(const sua_call_info& info)
{
	return GetPortFromExtension(personality::CalledExtension(*configuration_, info));
}

void TwinAmp::CallTakesOutput(const AmplifierCall& call)
{
	// A line input that outranks the network keeps its output.
	if (RemoveLineInPriorityPorts({call.output}).empty())
		return;
	const int volume = std::atoi(IntercomVolumeText(call.port).c_str());
	gainController_->Adjust(volume, call.output, 0);
	SetBaseVolume(volume, call.output);
	SetRouterOutput(call.output, eAmpNetSwNetwork, true);
	MapRouterInput(call.channel, call.output);
}

std::optional<AmplifierCallUnit::CallDevice> TwinAmp::CallDeviceOf(const AmplifierCall& call)
{
	PortController* path = pages_->SoundPath(call.channel - 1);
	if (!path)
		return std::nullopt;
	// The call plays on its channel's playback device; the bridge has no
	// echo canceller to switch off.
	const int playback = path->GetPlaybackDevice();
	return CallDevice{playback, playback};
}

void TwinAmp::CallLeavesOutput(const AmplifierCall& call, const CallReturn& back)
{
	if (back.output) {
		if (!RemoveLineInPriorityPorts({call.output}).empty())
			Mute(call.output);
		SetRouterOutput(call.output, eAmpNetSwDefault, true);
	}
	if (back.channel)
		ResetChannel(call.channel);
}
