// The station bridge's pages: each page takes one of the two channels,
// switches its stations to it, plays through the channel's own sound port
// and ends when its packets stop.
#include <cstdio>

#include "CallController.h"
#include "HBX.h"
#include "GainController.h"
#include "HBXPortController.h"
#include "KorvaneCall.h"
#include "KorvaneConfiguration.h"
#include "KorvaneExit.h"
#include "KorvaneLogger.h"
#include "KorvaneMulticast.h"
#include "KorvaneShared.h"
#include "MulticastCheckTimer.h"
#include "MulticastSessions.h"
#include "StatusReport.h"
#include "ToneScheduler.h"
#include "media/ConferenceBridge.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "media/MediaStream.h"
#include "media/SoundPort.h"
#include "media/StreamSetup.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"HBX"};
}  // namespace

namespace {

constexpr const char* kSender = "apps/HBX/HBX";

std::string hex(const void* p)
{
	char buf[32];
	std::snprintf(buf, sizeof buf, "%p", p);
	return buf;
}
// Looks the channel up through the singleton because the timer callbacks below take no argument
// and so carry no object.
unsigned priorityOf(unsigned channel)
{
	HBX* h = HBX::Instance();
	return h->channels().channel(channel).GetPriority();
}
// One function for each channel: the callback type has no parameter that could tell the channels
// apart.
unsigned priorityCh1()
{
	return priorityOf(1);
}
unsigned priorityCh2()
{
	return priorityOf(2);
}
// Null when the priority has no row in the table; callers then use volume 0 and, unless it is
// audio distribution, an empty port list. The pointer leads into g_krv_mc_cfg itself, so it holds
// only as long as that table is not resized.
const s_multicast_channel_cfg* rowOf(int priority)
{
	int i = GetIndexFromPriority(priority);
	if (i < 0 || static_cast<size_t>(i) >= g_krv_mc_cfg.size())
		return nullptr;
	return &g_krv_mc_cfg[i];
}

}  // namespace

// Decides whether a packet's stream needs a channel. Every way out returns 0, so the caller can't
// tell a dropped packet from a connected one.
int HBX::OnPagePacket(MediaStream* stream)
{
	if (!stream || !IsMulticastReady())
		return 0;
	// Nothing is connected while every station is muted. The test for 0 comes first so that 0
	// muted of 0 accounts does not count as all muted; 4 of 4 does.
	size_t muted = mutedPorts_.load();
	if (muted != 0 && muted >= configuration_->GetNumAccounts())
		return 0;
	std::string name = stream->name() ? stream->name() : "";
	// A stream that already holds a channel stops here, so its connect work is not repeated for
	// each further packet.
	for (unsigned c = 1; c <= 2; ++c)
		if (channels_->channel(c).GetStreamPortName() == name)
			return 0;
	MulticastStreamConnect(stream);
	return 0;
}

// Works on its own copy, so the configured list keeps its muted ports. MulticastStreamConnect
// calls this with pageMutex_ held: the order of the locks is pageMutex_, then pageMuteMutex_.
std::vector<unsigned> HBX::PagePorts(std::vector<unsigned> ports)
{
	std::lock_guard lock(pageMuteMutex_);
	RemoveMutedPorts(ports);
	return ports;
}

// With a channel unused, the stream is set up on it here. With both in use, a channel may only be
// taken from its present user; the new stream is not attached in that pass and its name is not
// stored, so its next packet leads here again.
void HBX::MulticastStreamConnect(MediaStream* stream)
{
	if (!stream) {
		kLog.error("MulticastStreamConnect: PJMEDIA Stream is NULL");
		return;
	}
	MediaPort* port = nullptr;
	sm_status_t status = media_stream_get_port(stream, &port);
	if (status != SM_SUCCESS || !port) {
		kLog.error("MulticastStreamConnect: Error pjmedia_stream_get_port (status = " + std::to_string(status) + ")");
		return;
	}
	std::string name = port->name();
	// The intercom call's own stream is not a page and must not take a channel here.
	const char* intercom = g_channel_info.intercom.stream_info.stream_port_name.load();
	if (intercom && name == intercom)
		return;

	// Chosen under the page lock and acted on after it; -1 means that no call has to end.
	sua_call_id hangup = -1;
	{
		std::lock_guard lock(pageMutex_);
		kLog.log(KorvaneLogCategory::MULTICAST, "Stream CH1:      " + channels_->channel(1).GetStreamPortName());
		kLog.log(KorvaneLogCategory::MULTICAST, "Stream CH2:      " + channels_->channel(2).GetStreamPortName());
		kLog.log(KorvaneLogCategory::MULTICAST, "Incoming Stream: " + name);
		unsigned c = channels_->GetUnusedChannel();
		KorvaneStreamInfo si;
		// A stream without known info claims nothing, so a later packet can try again.
		if (!GetStreamInfo(&si, name.c_str()))
			return;
		int p = static_cast<int>(si.priority.load());
		const s_multicast_channel_cfg* row = rowOf(p);
		bool audioDist = IsAudioDistribution(si);
		bool secondary = audioDist && row && row->st == AUDIO_DIST_SECONDARY;
		// Audio distribution is treated as Opus even without a table row; any other stream without
		// a row falls back to G722.
		bool opus = audioDist || (row && IsOpusChannel(*row));
		std::vector<unsigned> ports;
		if (secondary) {
			// Held just for the copy, as the station list is shared and can change meanwhile.
			std::lock_guard l(g_secondary_ad_port_mutex);
			ports = g_secondary_ad_port_list;
		} else if (audioDist) {
			ports = g_krv_sip_cfg.audio_dist_port_list;
		} else if (row) {
			ports = row->port_list;
		}

		if (c != 0) {
			if (secondary)
				kLog.log(KorvaneLogCategory::MULTICAST, "  Secondary (Station-based) Audio Distribution, FLAG=" +
				     std::to_string(g_enable_secondary_ad_stream.load()));
			else if (audioDist)
				kLog.log(KorvaneLogCategory::MULTICAST, "  Primary Audio Distribution");
			else if (opus)
				kLog.log(KorvaneLogCategory::MULTICAST, "  OPUS Channel - Setting volume to Zone Level with fading on");
			else
				kLog.log(KorvaneLogCategory::MULTICAST, "  G722 Channel - Setting volume to Zone Level");
			ports = PagePorts(std::move(ports));
			// With no station left the page returns before it touches the channel or stores its
			// name. The channel stays unused, and the page can still join later, once one of its
			// stations is unmuted.
			if (ports.empty())
				return;
			// The channel is muted before its relay, volume and stations are changed under it.
			Mute(c);
			talkback_->SetTalkbackRelay(c, 1);
			SetVolume(row ? row->volume : 0, 0, c, true);
			HandleIncomingMulticast(ports, p, c);
			// Opening the stations can leave the channel inactive; then it needs neither a sound
			// port nor a check timer.
			if (channels_->channel(c).IsChannelActive()) {
				kLog.log(KorvaneLogCategory::MULTICAST, "  Channel " + std::to_string(c) + " available...");
				// A failed create leaves no port, which is checked next.
				(void)CreateSoundPort(opus ? CODEC_OPUS : CODEC_G722, static_cast<int>(c));
				// Tests the slot and not the result of the create, so a port left from before is
				// attached as well.
				SoundPort* sp = opus ? opusSndPort_[c - 1] : g722SndPort_[c - 1];
				if (sp) {
					sm_status_t st = SoundPortAttach(port, sp);
					if (st != SM_SUCCESS)
						kLog.warning("SoundPortAttach failed (status = " + std::to_string(st) + ")");
				}
				SetupMulticastCheckTimer(c);
			}
			// Stored even if the channel did not become active or the attach failed: from now on
			// OnPagePacket drops this stream's packets instead of connecting it again.
			UpdateStreamName(c, name.c_str());
			return;
		}

		if (secondary)
			kLog.log(KorvaneLogCategory::MULTICAST, "Secondary (Station-based) Audio Distribution");
		else if (audioDist)
			kLog.log(KorvaneLogCategory::MULTICAST, "Primary Audio Distribution");
		bool overwrite = false;
		unsigned f = channels_->GetAvailableChannel(p, ports, &overwrite);
		// 0 means that neither channel gives way to this priority and these ports.
		if (f == 0) {
			kLog.log(KorvaneLogCategory::MULTICAST, "Two channels used, no free channel");
			return;
		}
		kLog.log(KorvaneLogCategory::MULTICAST, "Two channels used, free channel = " + std::to_string(f));
		// A lower number is the higher priority, and 3 is the normal intercom. A page of priority
		// 2 that meets a call of priority 3 has the call hung up; if it meets another page, that
		// channel is interrupted. From 3 upward, the channel is interrupted in either case.
		if (p <= 2) {
			kLog.log(KorvaneLogCategory::MULTICAST, "  Priority " + std::to_string(p) + " is higher than Normal Intercom priority");
			if (channels_->channel(f).GetPriority() == 3)
				hangup = channels_->channel(f).GetCallId();
			else
				channels_->InterruptChannel(f, overwrite);
		} else {
			channels_->InterruptChannel(f, overwrite);
		}
	}
	// Outside the page lock: the call's end comes back to us through the
	// SIP layer and frees the channel.
	if (hangup >= 0)
		krv_call_hangup(&hangup);
}

void HBX::HandleIncomingMulticast(std::vector<unsigned> portVector, int priority, unsigned channel)
{
	if (channel >= 1 && channel <= 2) {
		std::lock_guard lock(g_iportvector_mutex);
		// The full list is kept before ports are taken out of it, so that ResumeStreams can reopen
		// those as well. If a page for 1, 2 and 3 has to leave 2 to a higher priority, it opens 1
		// and 3 but 1, 2 and 3 are stored.
		g_iportvector[channel - 1] = portVector;
	}
	std::vector<unsigned> s =
		channels_->RemoveHigherPriorityPorts(portVector, static_cast<unsigned>(priority), channel);
	// Without a channel nothing is opened or reported.
	if (channel != 0) {
		channels_->OpenAnalogPorts(s, channel, priority);
		sr_report(s, SR_EVENT_PAGE, SR_STATE_IN_PROGRESS);
	}
}

int HBX::OnPageFinished(unsigned channel)
{
	FinishChannel(channel);
	return 0;
}

// Undoes what MulticastStreamConnect set up, then gives an intercom call that is still in progress
// its audio and station back.
void HBX::FinishChannel(unsigned channel)
{
	std::lock_guard lock(pageMutex_);
	if (channel < 1 || channel > 2)
		return;
	kLog.log(KorvaneLogCategory::MULTICAST, "MulticastFinished: channel = " + std::to_string(channel) +
	     "  standby priority = " + std::to_string(standbyPriority_));
	kLog.log(KorvaneLogCategory::MULTICAST, "  Channel Streams:  " + channels_->channel(1).GetStreamPortName() + "      " +
	     channels_->channel(2).GetStreamPortName());
	// NONE marks a channel without a stream, so there is no page to end and nothing is reported.
	if (channels_->channel(channel).GetStreamPortName() == "NONE")
		return;
	Mute(channel);
	// Reads the channel's port map, so it comes before the ports are closed.
	sr_report(channels_->channel(channel).GetPortMap(), SR_EVENT_PAGE, SR_STATE_TERMINATED);
	channels_->CloseAnalogPorts(channel);
	// Logs its own failure.
	(void)SoundPortDisconnect(channel);
	talkback_->SetTalkbackRelay(channel, 0);
	int callId = callController_->GetCallId();
	if (callId != -1) {
		unsigned cc = channels_->GetChannelFromCallId(callId);
		unsigned q = channels_->intercomPort();
		kLog.log(KorvaneLogCategory::MULTICAST, "Intercom call " + std::to_string(callId) + " is in progress, reattach audio and open port");
		// A call without media or stream skips just the resume; its station is still opened below.
		if (CallMedia* media = sua_call_get_media(callId))
			if (auto* stream = static_cast<MediaStream*>(media->stream()))
				sm_check("media", "Unable to resume stream",
					 media_stream_resume(stream, SM_MEDIA_DIR_ENCODING_DECODING));
		// 0 stands for a call that has no channel, or for no intercom station; either leaves
		// nothing to reopen.
		if (cc != 0 && q != 0) {
			// Without a page port of its own the channel's call plays through
			// the intercom device, which stays on the master port.
			SoundPort* sp = g722SndPort_[cc - 1];
			ConferenceBridge* conf = sm_conf();
			bool attached = !sp || (conf && media_snd_port_connect(sp, conf->masterPort()) == SM_SUCCESS);
			// If the connect fails the volume stays as it is, but the station is opened all the
			// same.
			if (attached) {
				int volume = std::atoi(configuration_->GetIntercomVolume(q).c_str());
				SetVolume(volume, 0, cc, true);
				SetBaseVolume(volume, cc);
			}
			channels_->OpenAnalogPorts({q}, cc, static_cast<int>(channels_->channel(cc).GetPriority()));
		}
	}
	resumeAfterChannelFinished_ = 0;
}

// Reopens the stations of each channel that still has a known stream above the lowest priority.
// Intercom priorities take their volume from the station's own setting, pages take it from their
// table row.
void HBX::ResumeStreams()
{
	std::lock_guard lock(pageMutex_);
	for (unsigned c = 1; c <= 2; ++c) {
		std::string name = channels_->channel(c).GetStreamPortName();
		KorvaneStreamInfo si;
		if (!GetStreamInfo(&si, name.c_str()) || si.priority == LOWEST_PRIORITY)
			continue;
		int p = static_cast<int>(si.priority.load());
		kLog.info("Resuming stream channel " + std::to_string(c) + ", priority " + std::to_string(p));
		std::vector<unsigned> list = channels_->channel(c).GetPortMap();
		// Here the first port of the list is the intercom station, and its number selects the
		// volume.
		if (p == 3 || p == 1) {
			if (list.empty()) {
				kLog.warning("  ResumeStreams: intercom vector is empty ");
				continue;
			}
			if (list.front() == 0)
				return;
			kLog.warning("  ResumeStreams: intercom vector = " + std::to_string(list.front()));
			SetVolume(std::atoi(configuration_->GetIntercomVolume(list.front()).c_str()), 0, c, true);
			channels_->OpenAnalogPorts(list, c, p);
			continue;
		}
		const s_multicast_channel_cfg* row = rowOf(p);
		SetVolume(row ? row->volume : 0, 0, c, true);
		channels_->OpenAnalogPorts(list, c, p);
		std::vector<unsigned> full;
		{
			std::lock_guard l(g_iportvector_mutex);
			// Copied out so that the lock is not held while stations are switched. The channel's
			// current map was opened first; this list adds the ports that were withheld from the
			// page when it began.
			full = g_iportvector[c - 1];
		}
		channels_->OpenAnalogPorts(full, c, p);
		kLog.info("  ResumeStreams: OPUS Sound Port " + hex(opusSndPort_[c - 1]) + " (channel " +
						   std::to_string(c) + ")");
		kLog.info("  ResumeStreams: G722 Sound Port " + hex(g722SndPort_[c - 1]) + " (channel " +
						   std::to_string(c) + ")");
		bool opus = row && IsOpusStream(row->st);
		// Without a sound port of the stream's own codec the channel can't play, so it is muted
		// and no longer counts as active.
		if ((opus && !opusSndPort_[c - 1]) || (!opus && !g722SndPort_[c - 1])) {
			Mute(c);
			channels_->ClearActiveChannel(c);
		}
	}
}

// Gives each channel its timer context with a callback that reads the channel's current priority.
// The program exits if one can't be allocated.
void HBX::SetupMulticastTimer()
{
	static unsigned (*const callbacks[2])() = {&priorityCh1, &priorityCh2};
	for (unsigned c = 1; c <= 2; ++c) {
		if (!KrvUtils::AllocateMcTimerCtx(static_cast<int>(c), callbacks[c - 1])) {
			kLog.error("Failed Multicast Timer " + std::to_string(c) + " memory allocation....exiting");
			KorvaneExit(1);
		}
	}
}

void HBX::SetupMulticastCheckTimer(unsigned channel)
{
	KorvaneChannelRecord* rec = media_channel_record(channel);
	if ((channel != 1 && channel != 2) || !rec || !rec->end_timer || !g_timer)
		return;
	// A timer that already runs is left alone, so one entry is never scheduled twice.
	if (sm_timer_entry_running(rec->end_timer))
		return;
	KorvaneTimeVal delay{1, 0};
	sm_status_t status = sm_timer_heap_schedule(g_timer, rec->end_timer, &delay);
	// Starts the count from now; otherwise the first check would measure from the last packet of
	// an earlier page.
	rec->last_ts.store(platform::clock().now());
	if (status != SM_SUCCESS) {
		sm_perror(kSender, channel == 1 ? "Error: pj_timer_heap_schedule failed (ch1)"
						: "Error: pj_timer_heap_schedule failed (ch2)",
			  status);
		KorvaneExit(1);
	}
}

// Fills the channel's slot for this codec. An existing port is kept and counts as success, so the
// call can be repeated.
sm_status_t HBX::CreateSoundPort(eCodecType codecType, int channel)
{
	if (channel != 1 && channel != 2)
		return SM_EINVAL;
	bool opus = codecType == CODEC_OPUS;
	const char* kind = opus ? "OPUS" : "G722";
	// A reference to the member's pointer, so that the create below writes straight into it.
	SoundPort*& slot = opus ? opusSndPort_[channel - 1] : g722SndPort_[channel - 1];
	if (slot) {
		kLog.info(std::string("PLAYBACK_ONLY sound port (") + kind + "), Channel " +
						   std::to_string(channel) + " already exists");
		return SM_SUCCESS;
	}
	int device = playDevDevice_[channel - 1];
	kLog.info(std::string("PLAYBACK_ONLY sound port create (") + kind + "), Channel " +
					   std::to_string(channel) + "  Device: " + std::to_string(device));
	SoundPort::Config cfg;
	cfg.playbackDev = device;
	cfg.dir = SM_MEDIA_DIR_DECODING;
	// Both formats come to 20 ms a frame: 1920 samples over two channels are 960 each at 48000 Hz,
	// and 320 samples of one channel at 16000 Hz last as long.
	if (opus)
		cfg.format = MediaFormat{48000, 2, 1920, 16};
	else
		cfg.format = MediaFormat{16000, 1, 320, 16};
	sm_status_t status = SoundPort::create(cfg, &slot);
	if (status != SM_SUCCESS) {
		// Callers test the slot, and a later create must not take a failed port for an existing
		// one.
		slot = nullptr;
		kLog.error("Failed to create sound port  status = " + std::to_string(status));
	}
	return status;
}

sm_status_t HBX::SoundPortAttach(MediaPort* stream_port, SoundPort* sp)
{
	kLog.info(std::string("Attaching stream port ") + (stream_port ? stream_port->name() : "") +
					   " to sound port " + hex(sp));
	sm_status_t status = media_snd_port_connect(sp, stream_port);
	if (status != SM_SUCCESS)
		sm_perror(kSender, "Error: pjmedia_snd_port_connect failed", status);
	return status;
}

void HBX::ReleasePageSoundPorts()
{
	// Paging is closed by now; under the page lock no connect or page end
	// is half done with these ports.
	std::lock_guard lock(pageMutex_);
	for (unsigned c = 1; c <= 2; ++c)
		// Logs its own failure; the exit goes on.
		(void)SoundPortDisconnect(c);
}

// Disconnects and destroys whichever of the channel's two ports exist, G722 first. The first
// failure ends the work: that port stays in its slot and the Opus port, if still to come, is not
// touched. An invalid channel is logged but returns success.
sm_status_t HBX::SoundPortDisconnect(unsigned channel)
{
	if (channel != 1 && channel != 2) {
		kLog.warning("HBX::SoundPortDisconnect - channel is not 1 or 2");
		return SM_SUCCESS;
	}
	sm_status_t status = SM_SUCCESS;
	struct Slot {
		// A reference, so that clearing it in the loop clears the member and not a copy.
		SoundPort*& port;
		const char* kind;
	};
	Slot slots[] = {{g722SndPort_[channel - 1], "G722"}, {opusSndPort_[channel - 1], "OPUS"}};
	for (Slot& s : slots) {
		if (!s.port)
			continue;
		kLog.info(std::string("Disconnecting PJMEDIA ") + s.kind + " Sound Port " + hex(s.port) +
						   " (channel " + std::to_string(channel) + ")");
		status = media_snd_port_disconnect(s.port);
		if (status != SM_SUCCESS) {
			kLog.error(std::string("Unable to disconnect ") + s.kind +
							    " sound port with status " + std::to_string(status));
			return status;
		}
		status = SoundPortDestroy(s.port);
		if (status != SM_SUCCESS) {
			kLog.error(std::string("Unable to destroy ") + s.kind + " sound port with status " +
							    std::to_string(status));
			return status;
		}
		// Cleared only once the port is gone; CreateSoundPort would otherwise take the old pointer
		// for a usable port.
		s.port = nullptr;
	}
	return status;
}

// Leaves the caller's pointer as it was; SoundPortDisconnect clears the slot itself.
sm_status_t HBX::SoundPortDestroy(SoundPort* snd_port)
{
	sm_status_t status = media_snd_port_destroy(snd_port);
	if (status != SM_SUCCESS)
		sm_perror(kSender, "Unable to destroy sound port", status);
	return status;
}

// The name is kept in two places, the channel object and the shared stream names, which have to
// agree; the second is written only for a real name and channel 1 or 2.
void HBX::UpdateStreamName(unsigned channel, const char* streamPortName)
{
	channels_->UpdateStreamName(channel, streamPortName);
	if (streamPortName && (channel == 1 || channel == 2))
		SetStreamPortName(channel, streamPortName);
}

void HBX::ClearStreamName(unsigned channel)
{
	channels_->ClearStreamName(channel);
}

// A finished tone is closed before a due one is started; the other way round, the close would hit
// the stations just opened on channel 1.
void HBX::HandleScheduledTones()
{
	std::lock_guard lock(pageMutex_);
	// The backup tone plays on channel 1 only.
	if (toneScheduler_->IsScheduledToneFinished())
		channels_->CloseAnalogPorts(1);
	std::vector<unsigned> ports;
	int gain = 0;
	// Fills ports and gain for the tone that is due.
	if (toneScheduler_->DueBackupTone(ua_.regStatus_, ports, gain))
		PlayBackupTone(gain, ports);
}

// Takes no lock itself: HandleScheduledTones calls it with pageMutex_ held. The gain is set before
// the tone starts, and the stations are opened on channel 1 with priority 2.
void HBX::PlayBackupTone(int gain, std::vector<unsigned> port_vector)
{
	gainController_->Adjust(gain, 1, 0);
	toneScheduler_->PlayBackupTone();
	channels_->OpenAnalogPorts(port_vector, 1, 2);
	kLog.info("Playing backup tone");
}
