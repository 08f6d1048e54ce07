// Pages on the two playback channels and three output paths.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "ChannelPages.h"
#include "CallController.h"
#include "ChannelChoice.h"
#include "ChannelController.h"
#include "KorvaneCall.h"
#include "KorvaneExit.h"
#include "KorvaneLogger.h"
#include "KorvaneMulticast.h"
#include "KorvaneShared.h"
#include "MulticastCheckTimer.h"
#include "MulticastSessions.h"
#include "PageStream.h"
#include "PortController.h"
#include "SipLog.h"
#include "StatusReport.h"
#include "ZR450P.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStream.h"
#include "media/MulticastTable.h"
#include "media/StreamSetup.h"
#include "platform/Clock.h"

namespace {

constexpr const char* kSender = "apps/ZR450P/zr450p";
constexpr unsigned kMono = 2;
constexpr const char* kIntercomText = "NORMAL intercom call in progress, channel";

void logMc(const std::string& text)
{
	LoggerManager::getInstance()->log(KorvaneLogCategory::MULTICAST, text);
}

void info(const std::string& text)
{
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, text);
}

template <unsigned C>
unsigned channelPriority()
{
	return ZR450P::Instance()->ChannelPriority(C);
}

}  // namespace

void ZR450P::SetupMulticastTimer()
{
	static const channelpages::PriorityReader readers[] = {&channelPriority<1>, &channelPriority<2>};
	channelpages::SetupChannelPageTimers(2, readers, "SetupMulticastTimer");
}

unsigned ZR450P::GetFreeChannel(unsigned priority)
{
	return channelchoice::TwoChannelFree({ChannelPriority(1), ChannelPriority(2)}, priority);
}

bool ZR450P::IsPortBeingInterrupted(const std::vector<unsigned>& ports, unsigned priority, unsigned* channel)
{
	if (ports.size() != 1 || (ports[0] != 1 && ports[0] != 2))
		return false;
	const unsigned p = ports[0], q = 3 - p;
	const unsigned held = PathPriority(p - 1);
	if (!(priority < held && held != PathPriority(q - 1)))
		return false;
	info("Port " + std::to_string(p) + " is already playing a lower priority stream (not shared with port " +
	     std::to_string(q) + ")");
	for (unsigned c = 1; c <= 2; ++c) {
		const std::vector<unsigned> map = channels_[c].GetPortMap();
		if (map.size() == 1 && map[0] == p) {
			info(" Use channel " + std::to_string(c) + " instead");
			*channel = c;
			DisableMulticastPriority(held);
			return true;
		}
	}
	return false;
}

std::vector<unsigned> ZR450P::RemoveHigherPriorityPorts(const std::vector<unsigned>& ports, unsigned priority,
							unsigned channel)
{
	std::vector<unsigned> out = ports;
	if (channel != 1 && channel != 2)
		return out;
	const unsigned other = 3 - channel;
	const unsigned held = channels_.Priority(other);
	const std::vector<unsigned> map = channels_[other].GetPortMap();
	if (held == kIdle) {
		std::printf(" Channel %u is not active\n", channel);
		return out;
	}
	if (held < priority) {
		for (unsigned p : map)
			out.erase(std::remove(out.begin(), out.end(), p), out.end());
		std::string line = "Modified port vector: ";
		for (unsigned p : out)
			line += std::to_string(p) + " ";
		std::printf("%s\n", line.c_str());
		std::fflush(stdout);
	}
	return out;
}

bool ZR450P::IntercomCallInProgress() const
{
	return channelpages::IntercomCallInProgress(channels_, kIntercomText);
}

int ZR450P::MulticastCallback(MediaStream* stream)
{
	if (!stream || mutedCount_ >= 2)
		return 0;
	MediaPort* port = nullptr;
	const sm_status_t status = media_stream_get_port(stream, &port);
	if (status != SM_SUCCESS || !port) {
		sm_perror(kSender, "Error getting stream_port in multicast_callback", status);
		return 0;
	}
	const char* name = port->name();
	if (name && name == unicastStreamName_.load()) {
		ProcessUnicastStream(stream, port);
		return 0;
	}
	if (name && intercomStreamName_.load() == name)
		return 0;
	if (resumeAfterHangup_ && portWaitForHangup_ != 0) {
		resumeAfterHangup_ = false;
		ResumeAfterHangup();
		MulticastStreamConnect(stream, port);
		return 0;
	}
	if (channels_.IsConnected(name))
		return 0;
	MulticastStreamConnect(stream, port);
	return 0;
}

void ZR450P::ResumeAfterHangup()
{
	logMc("Communication ended, be sure to restart any comms in progress");
	// Only the hung-up port's path: the others may still play.
	const unsigned port = portWaitForHangup_.exchange(0);
	if (port != 1 && port != 2)
		return;
	{
		std::lock_guard<std::mutex> lock(recordsMutex_);
		portController_[port - 1]->SetPriority(kIdle);
	}
	SetVolume(kMuted, port, 0);
	channels_.Release();
	ClearStreamPortName(1);
	ClearStreamPortName(2);
}

void ZR450P::MulticastStreamConnect(MediaStream* stream, MediaPort* port)
{
	std::optional<channelpages::PageChannel> page =
		channelpages::ChoosePageChannel(stream, kSender, channels_, [this](unsigned p) {
			const unsigned c = GetFreeChannel(p);
			if (c == 0)
				logMc("  No free channel");
			return c;
		});
	if (!page)
		return;
	const unsigned priority = page->priority;
	unsigned& channel = page->channel;
	const unsigned held = page->held;
	const bool processed = page->processed;
	if (PathPriority(kMono) != kIdle && priority < PathPriority(kMono))
		portController_[kMono]->SoundPortDisconnect();
	channelpages::EndCallsForAllCall(channels_, priority, kIntercomText);

	const s_multicast_channel_cfg* cfg = channelpages::RowOf(priority);
	std::vector<unsigned> ports = channelpages::PagePorts(stream, page->info);
	const bool interrupted = IsPortBeingInterrupted(ports, priority, &channel);
	{
		std::lock_guard<std::mutex> lock(recordsMutex_);
		RemoveMutedPorts(ports);
	}
	if (ports.empty() || ports == std::vector<unsigned>{0})
		return;
	const std::vector<unsigned> reduced = RemoveHigherPriorityPorts(ports, priority, channel);
	if (reduced.empty())
		return;

	CodecType codec = CODEC_G722;
	unsigned fade = 250;
	if (cfg && IsOpusChannel(*cfg)) {
		logMc("  OPUS Channel - Setting volume to Zone Level with fading on");
		codec = CODEC_OPUS;
		fade = 2500;
	} else if (cfg && IsG711Channel(*cfg)) {
		logMc("  G711 Channel - Setting volume to Zone Level with fading off");
		codec = CODEC_G711;
	} else {
		logMc("  G722 Channel - Setting volume to Zone Level");
	}
	const unsigned path = GetPlaybackDeviceFromPort(reduced);
	if (path == kNoPath)
		return;
	if (!(priority < held || interrupted || !processed))
		return;

	PortController& sound = *portController_[path];
	sound.SoundPortDisconnect();
	if (priority < PathPriority(kMono)) {
		for (unsigned p : reduced)
			SetVolume(kMuted, p, 0);
		// An all-call on the mono path leaves what plays on the ports'
		// own paths connected.
		if (path == kMono && priority != static_cast<unsigned>(E_ALL_CALL_PRIORITY)) {
			portController_[0]->SoundPortDisconnect();
			portController_[1]->SoundPortDisconnect();
		}
		if (sound.CreateSoundPort(codec) != SM_SUCCESS)
			return;
		{
			std::lock_guard<std::mutex> lock(recordsMutex_);
			sound.SetPriority(priority);
			if (path == kMono) {
				portController_[0]->SetPriority(priority);
				portController_[1]->SetPriority(priority);
			}
		}
		const int volume = cfg ? cfg->volume : 0;
		for (unsigned p : reduced) {
			SetVolume(volume, p, fade);
			SetBaseVolume(volume, p);
		}
		logMc("  Play Device: " + std::to_string(path));
		logMc("  Priority: " + std::to_string(PathPriority(path)));
		logMc("  Channel: " + std::to_string(channel));
		sound.SoundPortAttach(port);
	}
	PostToRunLoop([reduced] { sr_report(reduced, SR_EVENT_PAGE, SR_STATE_IN_PROGRESS); });
	channelpages::RecordPage(channels_, *page, reduced, kSender);
}

int ZR450P::MulticastFinished(unsigned channel)
{
	if (channel != 1 && channel != 2)
		return 0;
	const unsigned priority = channels_.Priority(channel);
	const std::vector<unsigned> map = channels_[channel].GetPortMap();
	if (priority == 1 || priority == 3)
		return 0;
	logMc("MulticastFinished: channel = " + std::to_string(channel));
	if (map.size() == 2) {
		logMc(" shutting down both ports");
		std::lock_guard<std::mutex> lock(recordsMutex_);
		for (auto& pc : portController_)
			pc->SetPriority(kIdle);
	} else if (map.size() == 1 && (map[0] == 1 || map[0] == 2)) {
		logMc(" shutting down port " + std::to_string(map[0]));
		std::lock_guard<std::mutex> lock(recordsMutex_);
		portController_[map[0] - 1]->SetPriority(kIdle);
	}
	for (unsigned p : map)
		SetRelay(p, false);
	const unsigned path = GetPlaybackDeviceFromPort(map);
	logMc(" shutdown play device " + std::to_string(path));
	if (path != kNoPath)
		portController_[path]->SoundPortDisconnect();
	channels_.Close(channel);
	logMc(" Setting stream priority to " + std::to_string(kIdle));
	ClearStreamPortName(3 - channel);
	channelpages::EndPage(channels_, map, lineInputActive_, priority);
	if (audioDisabled_)
		DisableAudio();
	return 0;
}
