// Pages on the two playback channels: channel choice by priority, the
// connect of a page to the ports of its list, its end, and the end checks.
#include "PW.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <chrono>
#include <thread>

#include "ChannelController.h"
#include "ChannelPages.h"
#include "GainController.h"
#include "KorvaneCall.h"
#include "KorvaneLogger.h"
#include "KorvaneMulticast.h"
#include "KorvaneShared.h"
#include "MulticastSessions.h"
#include "PageStream.h"
#include "PTTController.h"
#include "PWOutputPorts.h"
#include "PortController.h"
#include "StatusReport.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStream.h"
#include "media/MulticastTable.h"
#include "media/StreamSetup.h"

namespace {

constexpr unsigned kIdle = LOWEST_PRIORITY;
constexpr unsigned kOpusFadeMs = 2500;
constexpr unsigned kPageFadeMs = 250;
constexpr unsigned kReroutedFadeMs = 50;
constexpr const char* kIntercomText = "Normal intercom call in progress, channel";

void logMc(const std::string& text)
{
	LoggerManager::getInstance()->log(KorvaneLogCategory::MULTICAST, text);
}

void info(const std::string& text)
{
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, text);
}

template <unsigned K>
unsigned channelPriority()
{
	PW* pw = PW::Instance();
	return pw ? pw->ChannelPriority(K) : kIdle;
}

}  // namespace

unsigned PW::PortPriority(unsigned port)
{
	std::lock_guard<std::mutex> lock(recordsMutex_);
	if (port < 1 || port > kChannels)
		return kIdle;
	return portController_[port - 1]->GetPriority();
}

void PW::SetupMulticastTimer()
{
	static const channelpages::PriorityReader readers[kChannels] = {&channelPriority<1>, &channelPriority<2>};
	channelpages::SetupChannelPageTimers(kChannels, readers, "SetupMulticastTimer");
}

unsigned PW::GetFreeChannel(unsigned priority)
{
	const unsigned p1 = ChannelPriority(1), p2 = ChannelPriority(2);
	if (p1 == kIdle)
		return 1;
	if (p2 == kIdle)
		return 2;
	if (p1 == p2)
		return 0;
	// The less urgent of the two, when the request outranks it.
	const unsigned c = p1 > p2 ? 1 : 2;
	return priority < std::max(p1, p2) ? c : 0;
}

bool PW::IsPortBeingInterrupted(const std::vector<unsigned>& ports, unsigned priority, unsigned* channel)
{
	if (ports.size() != 1 || ports[0] < 1 || ports[0] > kChannels)
		return false;
	const unsigned p = ports[0], q = p == 1 ? 2 : 1;
	unsigned pPriority, qPriority;
	std::vector<unsigned> maps[kChannels];
	{
		std::lock_guard<std::mutex> lock(recordsMutex_);
		pPriority = portController_[p - 1]->GetPriority();
		qPriority = portController_[q - 1]->GetPriority();
		for (unsigned c = 0; c < kChannels; ++c)
			maps[c] = channels_[c + 1].GetPortMap();
	}
	if (priority >= pPriority || pPriority == qPriority)
		return false;
	info("Port " + std::to_string(p) + " is already playing a lower priority stream (not shared with port " +
	     std::to_string(q) + ")");
	for (unsigned c = 1; c <= kChannels; ++c)
		if (maps[c - 1] == std::vector<unsigned>{p}) {
			info(" Using channel " + std::to_string(c) + " instead");
			*channel = c;
			DisableMulticastPriority(pPriority);
			return true;
		}
	return false;
}

bool PW::IntercomCallInProgress() const
{
	return channelpages::IntercomCallInProgress(channels_, kIntercomText);
}

int PW::OnPagePacket(MediaStream* stream)
{
	if (!stream)
		return 0;
	{
		std::lock_guard<std::mutex> lock(pageMuteMutex_);
		if (pageMuteVector_.size() >= kChannels)
			return 0;
	}
	MediaPort* port = nullptr;
	if (media_stream_get_port(stream, &port) != SM_SUCCESS || !port) {
		sm_perror(kSender, "Error getting stream_port in multicast_callback", SM_EINVAL);
		return 0;
	}
	if (resumeAfterHangup_.exchange(false)) {
		logMc("Communication ended, be sure to restart any comms in progress");
		MulticastStreamConnect(stream);
		return 0;
	}
	// Nearly every packet is of a page already connected: nothing to do.
	if (!channels_.IsConnected(port->name()))
		MulticastStreamConnect(stream);
	return 0;
}

void PW::MulticastStreamConnect(MediaStream* stream)
{
	if (!stream) {
		sm_perror(kSender, "Error: PJMEDIA Stream is NULL", SM_EINVAL);
		return;
	}
	// The microphone has the outputs.
	if (pttController_->IsActive() && PTTAnalog())
		return;
	std::optional<channelpages::PageChannel> page =
		channelpages::ChoosePageChannel(stream, kSender, channels_, [this](unsigned p) { return GetFreeChannel(p); });
	if (!page)
		return;
	const unsigned priority = page->priority;
	unsigned& channel = page->channel;
	unsigned held = page->held;
	channelpages::EndCallsForAllCall(channels_, priority, kIntercomText);

	std::vector<unsigned> ports = channelpages::PagePorts(stream, page->info);
	const bool interrupted = IsPortBeingInterrupted(ports, priority, &channel);
	if (interrupted)
		held = ChannelPriority(channel);
	// Port numbers outside the unit's outputs are never used as indexes.
	ports.erase(std::remove_if(ports.begin(), ports.end(), [](unsigned p) { return p < 1 || p > kChannels; }),
		    ports.end());
	{
		std::lock_guard<std::mutex> lock(pageMuteMutex_);
		RemoveMutedPorts(ports);
	}
	if (ports.empty())
		return;

	const s_multicast_channel_cfg* row = channelpages::RowOf(priority);
	const CodecType codec = channelpages::CodecOf(row);
	const int volume = row ? row->volume : 0;
	const bool processed = channels_[channel].GetChannelProcessed();
	unsigned portPriority[kChannels + 1] = {kIdle, kIdle, kIdle};
	{
		std::lock_guard<std::mutex> lock(recordsMutex_);
		for (unsigned p = 1; p <= kChannels; ++p)
			portPriority[p] = portController_[p - 1]->GetPriority();
	}
	PortController& sound = *portController_[channel - 1];
	std::vector<unsigned> taken;
	unsigned fade;
	if (priority < held || interrupted) {
		sound.SoundPortDisconnect();
		for (unsigned p : ports)
			if (interrupted || portPriority[p] >= priority) {
				Mute(p);
				taken.push_back(p);
			}
		std::this_thread::sleep_for(std::chrono::milliseconds(8));
		if (sound.CreateSoundPort(codec) != SM_SUCCESS) {
			// The page cannot play: what the ports played goes on.
			for (unsigned p : taken)
				SetVolume(GetBaseVolume(p), p, 0);
			return;
		}
		fade = codec == CODEC_OPUS ? kOpusFadeMs : kPageFadeMs;
	} else if (priority == held && !processed) {
		logMc("  Reprocessed stream - router reconnect with priority " + std::to_string(priority + 1));
		for (unsigned p : ports)
			if (interrupted || portPriority[p] > priority) {
				const eKRPWNetSw mode = p == 1 ? ports_->LineOutMode() : ports_->SpeakerMode();
				if (mode != KRPWNetSw_NETWORK)
					Mute(p);
				taken.push_back(p);
			}
		std::this_thread::sleep_for(std::chrono::milliseconds(8));
		fade = codec == CODEC_OPUS ? kOpusFadeMs : kReroutedFadeMs;
	} else {
		return;
	}
	for (unsigned p : taken)
		SetPortMode(p, KRPWNetSw_NETWORK);
	for (unsigned p : taken)
		MapRouterInput(channel, p);
	for (unsigned p : taken) {
		{
			std::lock_guard<std::mutex> lock(recordsMutex_);
			portController_[p - 1]->SetPriority(priority);
		}
		SetVolume(volume, p, fade);
		SetBaseVolume(volume, p);
	}
	sound.SoundPortAttach(page->port);

	PostToRunLoop([ports] { sr_report(ports, SR_EVENT_PAGE, SR_STATE_IN_PROGRESS); });
	channelpages::RecordPage(channels_, *page, ports, kSender);
	channelpages::ShowChannelStreams(kChannels);
}

void PW::ReleasePageSoundPorts()
{
	for (unsigned c = 1; c <= kChannels; ++c) {
		portController_[c - 1]->SoundPortDisconnect();
		CloseChannel(c);
	}
}

void PW::CloseChannel(unsigned channel)
{
	if (!channels_.valid(channel))
		return;
	std::printf("Closing channel %u\n", channel);
	channels_.Close(channel);
}

int PW::MulticastFinished(unsigned channel)
{
	if (channel < 1 || channel > kChannels)
		return 0;
	const unsigned p = ChannelPriority(channel);
	if (p == 1 || p == 3)
		return 0;
	logMc("MulticastFinished: channel = " + std::to_string(channel) + "  last priority = " + std::to_string(p));
	const std::vector<unsigned> map = channels_[channel].GetPortMap();
	unsigned freed = 0;
	for (unsigned port : map) {
		if (port < 1 || port > kChannels || PortPriority(port) != p)
			continue;
		ResetChannel(channel);
		{
			std::lock_guard<std::mutex> lock(recordsMutex_);
			portController_[port - 1]->SetPriority(kIdle);
		}
		++freed;
	}
	if (freed == kChannels) {
		logMc(" Both ports shutting down");
		const unsigned other = channel == 1 ? 2 : 1;
		const unsigned a = ChannelPriority(other);
		// A less urgent page lost both its ports: it starts over at its
		// next packet.
		if (a > p && a != 3 && a != kIdle) {
			portController_[other - 1]->SoundPortDisconnect();
			CloseChannel(other);
		}
	}
	portController_[channel - 1]->SoundPortDisconnect();
	logMc("MulticastFinished: setting stream priority to " + std::to_string(kIdle));
	CloseChannel(channel);
	channelpages::EndPage(channels_, map, lineInputActive_, p);
	if (audioDisabled_)
		DisableAudio();
	return 0;
}
