// Pages on the two playback channels and three output paths, on the
// multi-channel page output: which path a page's ports take and what the
// amplifier does to its ports and relays for it.
#include <algorithm>
#include <cstdio>

#include "KorvaneShared.h"
#include "PortController.h"
#include "ZR450P.h"
#include "media/MediaPort.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"ZR450P"};
}  // namespace

namespace {

constexpr unsigned kMono = 2;

}  // namespace

const MultiChannelPagePolicy ZR450P::kPagePolicy = {
	.sender = "apps/ZR450P/zr450p",
	.channels = 2,
	.outputs = 2,
	.pageFadeMs = 250,
	.reroutedFadeMs = 250,
	.noFreeChannelText = "  No free channel",
	.opusText = "  OPUS Channel - Setting volume to Zone Level with fading on",
	.g711Text = "  G711 Channel - Setting volume to Zone Level with fading off",
	.g722Text = "  G722 Channel - Setting volume to Zone Level",
	.takeoverNamesOtherPort = true,
	.connectAnewWhenPortsReturn = true,
	.playDeviceText = "  Play Device: ",
	.playPriorityText = "  Priority: ",
	.playChannelText = "  Channel: ",
	.endIdleChannel = true,
	.allPortsEndText = " shutting down both ports",
	.onePortEndText = " shutting down port ",
	.soundPathEndText = " shutdown play device ",
	.callTakesChannelInIntercomLog = true,
};

std::vector<unsigned> ZR450P::RemoveHigherPriorityPorts(const std::vector<unsigned>& ports, unsigned priority,
							unsigned channel, Sayings& said)
{
	std::vector<unsigned> out = ports;
	if (channel != 1 && channel != 2)
		return out;
	const unsigned held = ChannelPriority(3 - channel);
	if (held == LOWEST_PRIORITY) {
		said.push_back([channel] { kLog.printf(" Channel %u is not active\n", channel); });
		return out;
	}
	if (held < priority) {
		// What the other channel holds is its page's ports, or the port of
		// its call (whose channel feeds no port list): each plays
		// something more urgent than this page.
		out.erase(std::remove_if(out.begin(), out.end(),
					 [&](unsigned p) { return pages_->PortPriority(p) < priority; }),
			  out.end());
		std::string line = "Modified port vector: ";
		for (unsigned p : out)
			line += std::to_string(p) + " ";
		said.push_back([line] {
			kLog.printf("%s\n", line.c_str());
			std::fflush(stdout);
		});
	}
	return out;
}

bool ZR450P::TakeOtherPacket(MediaStream* stream, MediaPort* port)
{
	const char* name = port->name();
	if (name && name == unicastStreamName_.load()) {
		// Logs its own failure.
		(void)ProcessUnicastStream(stream, port);
		return true;
	}
	// The intercom call's own audio is no page.
	return calls_->IsCallStream(name);
}

unsigned ZR450P::SoundPathOf(unsigned, const std::vector<unsigned>& ports)
{
	const unsigned path = GetPlaybackDeviceFromPort(ports);
	return path == kNoPath ? kNoSoundPath : path;
}

std::vector<unsigned> ZR450P::PathsOfCall(unsigned output)
{
	const unsigned path = GetPlaybackDeviceFromPort({output});
	if (path == kNoPath)
		return {kMono};
	return {path, kMono};
}

bool ZR450P::ClearSoundPath(unsigned path, unsigned priority, std::vector<unsigned>& cleared)
{
	// Port 1's and port 2's paths and the mono path all feed the same
	// outputs: what is more urgent on any of them keeps the page out.
	const unsigned mono = PathPriority(kMono);
	if (mono < priority)
		return false;
	if (path == kMono) {
		if (PathPriority(0) < priority || PathPriority(1) < priority)
			return false;
		// An all-call on the mono path leaves what plays on the ports'
		// own paths connected.
		if (priority != static_cast<unsigned>(E_ALL_CALL_PRIORITY))
			for (unsigned own : {0u, 1u})
				if (PathPriority(own) != LOWEST_PRIORITY)
					cleared.push_back(own);
		return true;
	}
	if (PathPriority(path) < priority)
		return false;
	if (mono != LOWEST_PRIORITY)
		cleared.push_back(kMono);
	return true;
}

void ZR450P::QuietPort(unsigned port, bool)
{
	SetPortOutput(kMuted, port, 0);
}

void ZR450P::SetPortLevel(unsigned port, int volume, unsigned fadeMs)
{
	SetPortOutput(volume, port, fadeMs);
	SetBaseVolume(volume, port);
}

void ZR450P::PortLeft(unsigned, unsigned port)
{
	SetRelay(port, false);
}

void ZR450P::ReleasePageSoundPorts()
{
	pages_->ReleasePaths();
}
