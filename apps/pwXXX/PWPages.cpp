// Pages on the two playback channels, on the multi-channel page output:
// what the power amplifier does to its ports for them.
#include "PW.h"

#include "PTTController.h"
#include "PWOutputPorts.h"
#include "PortController.h"

const MultiChannelPagePolicy PW::kPagePolicy = {
	.sender = kSender,
	.channels = kChannels,
	.outputs = kChannels,
	.pageFadeMs = 250,
	.reroutedFadeMs = 50,
	.takeoverNamesOtherPort = true,
	.useChannelText = " Using channel ",
	.showChannelStreams = true,
	.lastPriorityText = "  last priority = ",
	.endIdleChannel = true,
	.allPortsEndText = " Both ports shutting down",
	.priorityResetText = "MulticastFinished: setting stream priority to ",
	.closeChannelText = "Closing channel ",
};

void PW::QuietPort(unsigned port, bool rerouted)
{
	// A port the network has already plays on without a cut.
	const eKRPWNetSw mode = port == 1 ? ports_->LineOutMode() : ports_->SpeakerMode();
	if (!rerouted || mode != KRPWNetSw_NETWORK)
		Mute(port);
}

void PW::RoutePort(unsigned channel, unsigned port)
{
	SetPortMode(port, KRPWNetSw_NETWORK);
	MapRouterInput(channel, port);
}

void PW::SetPortLevel(unsigned port, int volume, unsigned fadeMs)
{
	SetVolume(volume, port, fadeMs);
	SetBaseVolume(volume, port);
}

void PW::PortLeft(unsigned channel, unsigned)
{
	ResetChannel(channel);
}

void PW::ReleasePageSoundPorts()
{
	pages_->ReleasePaths();
}
