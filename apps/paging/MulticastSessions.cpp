/*
 * Starts, pauses, resumes and ends the multicast streams kept in the rows of g_krv_mc_cfg. A start
 * creates the stream and records it in its row, and priorities are turned into row indexes to
 * choose which rows to pause or resume. Pausing stops decoding and leaves the multicast group but
 * keeps the stream, so resuming needs no new one. Bulk calls reach rows up to g_max_index and do
 * nothing until a start has set g_stream_running. Ending a session clears the handles to the
 * stream before destroying it.
 */
#include "MulticastSessions.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>

#include "DeviceFacts.h"
#include "KorvaneExit.h"
#include "KorvaneMulticast.h"
#include "KorvaneShared.h"
#include "SipLog.h"
#include "media/AudioCodec.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStream.h"
#include "media/MediaTransport.h"
#include "media/SoundPorts.h"
#include "media/StreamSetup.h"
#include "platform/Command.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"paging"};
}  // namespace

// Guards the stream handles in the rows and g_secondary_ad_stream. It is not recursive: pause()
// and resume() take no lock and may be called with it held, while MulticastSessionEnd and
// forStartedRows lock it themselves and must be called without it.
std::mutex g_mc_stream_mutex;

namespace {

const char* const kSender = "Multicast";
// What an intercom call does to the pages is logged as the call side's.
const char* const kCallSender = "Call";

// Sets the codec's defaults for every later stream and call of it.
void applyCodecDefaults(const CodecInfo* codec)
{
	kLog.printf("Get default parameters for PJMEDIA Codec\n");
	CodecParam p{};
	sm_check("media", "Unable to read codec parameters", media_codec_get_default_param(codec, &p));
	kLog.printf("Codec ID: %s\n", codec->id);
	// Both branches start from the codec's own defaults and change only the fields set here. Opus
	// is forced to 48 kHz mono at 64000 bit/s and keeps its default loss concealment; other codecs
	// keep rate and channels but lose concealment.
	if (std::string(codec->id) == "opus/48000") {
		kLog.printf("Get default parameters for OPUS Codec\n");
		p.setting.vad = false;
		p.info.clockRate = 48000;
		p.info.channelCount = 1;
		p.info.avgBps = 64000;
		kLog.printf("OPUS PARAMS:\n");
		kLog.printf("  Sample Rate: %d\n", int(p.info.clockRate));
		kLog.printf("  Channel Count: %d\n", int(p.info.channelCount));
		kLog.printf("  Bit Rate: %d\n", int(p.info.avgBps));
		sm_check("media", "Unable to set codec parameters", media_codec_set_default_param(codec, &p));
		return;
	}
	p.setting.vad = false;
	p.setting.plc = false;
	sm_check("media", "Unable to set codec parameters", media_codec_set_default_param(codec, &p));
	kLog.printf("Codec Parameter Info:\n");
	kLog.printf("  Sample (clock) Rate: %d\n", int(p.info.clockRate));
	kLog.printf("  Channel Count: %d\n", int(p.info.channelCount));
	kLog.printf("  Avg BPS: %d\n", int(p.info.avgBps));
	kLog.printf("  Max BPS: %d\n", int(p.info.maxBps));
	kLog.printf("  Max RX Frame Size: %d\n", int(p.info.maxRxFrameSize));
	kLog.printf("  Decoder Frame pTime: %d\n", int(p.info.frmPtime));
	kLog.printf("  Encoder Frame pTime: %d\n", int(p.info.encPtime));
	kLog.printf("  PCM Bits/Sample: %d\n", int(p.info.pcmBitsPerSample));
	kLog.printf("  Payload Type: %d\n", int(p.info.pt));
	kLog.printf("Codec Parameter Settings:\n");
	kLog.printf("  Frames/Packet: %d\n", int(p.setting.frmPerPkt));
	kLog.printf("  Voice Activation Detection: %d\n", int(p.setting.vad));
	kLog.printf("  Comfort Noise Generator: %d\n", int(p.setting.cng));
	kLog.printf("  Perceptual Enhancement: %d\n", int(p.setting.penh));
	kLog.printf("  Packet Loss Concealment: %d\n", int(p.setting.plc));
}

// Accepts null, so rows without a stream can be passed straight in.
void pause(MediaStream* stream)
{
	if (!stream)
		return;
	sm_check("media", "Unable to pause stream", media_stream_pause(stream, SM_MEDIA_DIR_DECODING));
	// Nothing is left to do when it fails.
	(void)media_transport_multicast_stop(media_stream_get_transport(stream));
}

void resume(MediaStream* stream)
{
	if (!stream)
		return;
	// Resumes in this file pass through here, so a bulk resume cannot bring the secondary stream
	// back while its flag is off.
	if (stream == g_secondary_ad_stream.load() && !g_enable_secondary_ad_stream) {
		sm_log(3, kSender, "Secondary AD Channel: Not resumed, flag = %d", int(g_enable_secondary_ad_stream.load()));
		return;
	}
	sm_check("media", "Unable to resume stream", media_stream_resume(stream, SM_MEDIA_DIR_DECODING));
	sm_check("Multicast", "Unable to join multicast group",
		 media_transport_multicast_start(media_stream_get_transport(stream)));
}

// Applies `op` to every started row from `first` on that `pick` selects.
// The stream handles cannot change meanwhile: ending a session takes the
// same lock.
template <class Pick>
void forStartedRows(size_t first, Pick pick, void (*op)(MediaStream*))
{
	std::lock_guard<std::mutex> lock(g_mc_stream_mutex);
	if (!g_stream_running)
		return;
	// Bounded by both the last started index and the table: with g_max_index 9 and 4 rows, last is
	// min(9, 3) = 3. The size is converted to int before subtracting, so an empty table gives -1
	// and not a huge number.
	int last = std::min<int>(g_max_index.load(), int(g_krv_mc_cfg.size()) - 1);
	for (int i = int(first); i <= last; ++i)
		if (pick(g_krv_mc_cfg[size_t(i)]))
			op(g_krv_mc_cfg[size_t(i)].stream_config.stream);
}

void recoverAndExit(sm_status_t status)
{
	// The trailing & puts the script in the background, so the exit does not wait for the recovery
	// to finish.
	sm_perror(kSender, "Error creating stream", status);
	platform::commands().shell("/usr/local/bin/recover_multicast_network.sh &");
	KorvaneExit(1);
}

}  // namespace

[[nodiscard]] sm_status_t MulticastSessionStart(const std::string& codecId, const std::string& address, uint16_t port,
				  sm_media_dir dir, unsigned index)
{
	if (index >= g_krv_mc_cfg.size())
		return SM_EINVAL;
	// An empty id selects RTP payload type 0, which is PCMU.
	const CodecInfo* codec = codecId.empty() ? media_find_codec_by_pt(0) : media_find_codec(codecId.c_str());
	if (!codec) {
		kLog.printf("Error: unable to find codec %s\n", codecId.c_str());
		return SM_ENOTFOUND;
	}
	in_addr group{};
	if (inet_pton(AF_INET, address.c_str(), &group) != 1) {
		sm_log(4, kSender, "Invalid mcast address");
		return 1;
	}
	MediaStream* stream = nullptr;
	sm_status_t status = create_stream(codec, dir, port, nullptr, true, &group, &stream);
	if (status != SM_SUCCESS) {
		// Bad arguments are only returned to the caller, but a stream that cannot be created takes
		// the whole process down.
		recoverAndExit(status);
		return status;
	}
	applyCodecDefaults(codec);
	MediaPort* mediaPort = nullptr;
	if ((status = media_stream_get_port(stream, &mediaPort)) != SM_SUCCESS || !mediaPort) {
		// The transport has to be fetched while the stream still exists, since it is closed after
		// the stream is destroyed.
		MediaTransport* tp = media_stream_get_transport(stream);
		// Nothing is left to do when it fails.
		(void)media_stream_destroy(stream);
		(void)media_transport_close(tp);
		// A successful status with a null port becomes SM_ENOTFOUND, so the caller does not take
		// it for a started session.
		return status != SM_SUCCESS ? status : SM_ENOTFOUND;
	}
	unsigned priority = GetPriorityFromIndex(index);
	kLog.printf("    INDEX: %d   PRIORITY: %d\n", int(index), int(priority));
	{
		std::lock_guard<std::mutex> lock(g_mc_stream_mutex);
		// This is the latest index started, not the highest, so rows are to be started in
		// ascending order. Starting row 2 after row 5 would leave rows 3 to 5 out of reach of the
		// bulk calls.
		g_max_index = int(index);
		s_multicast_channel_cfg& row = g_krv_mc_cfg[index];
		row.stream_config.stream_info = KorvaneStreamInfo(mediaPort->name(), priority);
		row.stream_config.stream = stream;
		g_stream_running = true;
	}
	// create_stream hands the stream over started.
	return SM_SUCCESS;
}

// Ends one stream and leaves g_stream_running set, since other rows may still be active. The lock
// covers only the clearing of handles and is released before the sound port and media calls.
void MulticastSessionEnd(MediaStream* stream)
{
	kLog.printf("Tearing down multicast transport\n");
	if (!g_stream_running) {
		kLog.printf("There is no multicast transport currently running\n");
		return;
	}
	if (!stream) {
		kLog.printf("No multicast stream was found, has it been created?\n");
		return;
	}
	{
		// No row may keep a handle of a stream that is gone.
		std::lock_guard<std::mutex> lock(g_mc_stream_mutex);
		for (s_multicast_channel_cfg& row : g_krv_mc_cfg)
			if (row.stream_config.stream == stream)
				row.stream_config.stream = nullptr;
		if (g_secondary_ad_stream.load() == stream)
			g_secondary_ad_stream = nullptr;
	}
	// Logs its own failure.
	(void)SoundPortDisconnect();
	kLog.printf(" --Destroying PJMEDIA Stream\n");
	MediaTransport* tp = media_stream_get_transport(stream);
	// Nothing is left to do when it fails.
	(void)media_stream_destroy(stream);
	(void)media_transport_close(tp);
	// Logs its own failure.
	(void)SoundPortDestroy();
}

void MulticastEndAllSessions()
{
	if (g_krv_mc_cfg.empty())
		return;
	int last = std::min<int>(g_max_index.load(), int(g_krv_mc_cfg.size()) - 1);
	for (int i = 0; i <= last; ++i) {
		s_multicast_channel_cfg& row = g_krv_mc_cfg[size_t(i)];
		kLog.printf("Ending Multicast stream %p\n", static_cast<void*>(&row.stream_config.stream));
		MediaStream* stream;
		{
			// Held only for the read, because MulticastSessionEnd takes the same mutex.
			std::lock_guard<std::mutex> lock(g_mc_stream_mutex);
			stream = row.stream_config.stream;
		}
		MulticastSessionEnd(stream);
		std::lock_guard<std::mutex> lock(g_mc_stream_mutex);
		row.stream_config.stream = nullptr;
		row.stream_config.stream_info = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
	}
	// Cleared last: MulticastSessionEnd returns early when this is false, so clearing it before
	// the loop would leave the streams undestroyed.
	g_stream_running = false;
}

// Takes no lock, so the caller has to make sure the stream is not being ended meanwhile.
void MulticastSessionPause(MediaStream* stream)
{
	pause(stream);
}

void MulticastSessionResume(MediaStream* stream)
{
	resume(stream);
}

void DisableOpusMulticasts()
{
	sm_log(3, kSender, "%s: Disabling OPUS Multicasts", __func__);
	forStartedRows(0, [](const s_multicast_channel_cfg& r) { return IsOpusStream(r.st); }, pause);
}

void EnableOpusMulticasts()
{
	sm_log(3, kSender, "%s: Enabling OPUS Multicasts", __func__);
	forStartedRows(0, [](const s_multicast_channel_cfg& r) { return IsOpusStream(r.st); }, resume);
}

// Resumes matching rows whatever paused them. No record of the reason is kept, so a row held by
// DisableLowerPriorityMulticasts starts again too.
void EnableG722Multicasts()
{
	sm_log(3, kSender, "%s: Enabling G722 Multicasts", __func__);
	forStartedRows(0, [](const s_multicast_channel_cfg& r) { return IsG722Stream(r.st); }, resume);
}

// The range includes the row of the given priority itself and runs on to the last started row.
void DisableLowerPriorityMulticasts(unsigned priority)
{
	sm_log(3, kSender, "Disabling multicasts with priority %d and above", int(priority));
	forStartedRows(size_t(GetIndexFromPriority(int(priority))), [](const s_multicast_channel_cfg&) { return true; },
		       pause);
}

// Covers the same rows as DisableLowerPriorityMulticasts with the same argument and so undoes it,
// except for priority 0, which resumes nothing.
void EnableHigherPriorityMulticasts(unsigned priority)
{
	if (priority == 0)
		return;
	sm_log(3, kSender, "Resuming multicasts with priority %d and above", int(priority));
	forStartedRows(size_t(GetIndexFromPriority(int(priority))), [](const s_multicast_channel_cfg&) { return true; },
		       resume);
}

// Resumes from the row of `priority` up to, but not including, the row of `heldOff`. If they map
// to indexes 3 and 6, rows 3, 4 and 5 resume and 6 stays as it is.
void EnableMulticastsBelow(unsigned priority, unsigned heldOff)
{
	if (priority == 0)
		return;
	const int first = GetIndexFromPriority(int(priority));
	const int end = GetIndexFromPriority(int(heldOff));
	for (int index = first; index < end; ++index) {
		// Taken anew for each row, so the running flag and the bounds are tested again every time
		// round.
		std::lock_guard<std::mutex> lock(g_mc_stream_mutex);
		if (!g_stream_running || index > g_max_index.load() || size_t(index) >= g_krv_mc_cfg.size())
			return;
		sm_log(3, kSender, "Resuming multicasts with priority %d", int(GetPriorityFromIndex(unsigned(index))));
		resume(g_krv_mc_cfg[size_t(index)].stream_config.stream);
	}
}

// Touches a single row, and a priority without a started row is ignored.
void DisableMulticastPriority(unsigned priority)
{
	sm_log(3, kSender, "Disabling multicasts with priority %d", int(priority));
	int index = GetIndexFromPriority(int(priority));
	std::lock_guard<std::mutex> lock(g_mc_stream_mutex);
	if (!g_stream_running || index < 0 || index > g_max_index.load() || size_t(index) >= g_krv_mc_cfg.size())
		return;
	pause(g_krv_mc_cfg[size_t(index)].stream_config.stream);
}

void ShutdownIncomingStreams()
{
	ShutdownIncomingStreams(g_current_stream.stream_port_name.load(), g_current_stream.priority.load());
}

void ShutdownIncomingStreams(const char* name, unsigned priority)
{
	if (!DeviceFacts::Of(g_device_type).callEndsPage)
		return;
	// Priorities 0 to 3 are left alone by the call; 4 and up go on. The value only decides this
	// and is logged: the rows to pause are chosen by NORM_INTERCOM_PRIORITY.
	if (!name || priority < 4)
		return;
	sm_log(3, kCallSender, "Multicast stream priority %d is shutting down for this intercom call", int(priority));
	DisableLowerPriorityMulticasts(NORM_INTERCOM_PRIORITY);
	// Logs its own failure.
	(void)SoundPortDisconnect();
	(void)SoundPortDestroy();
}

void StationBasedADMulticastChannel(bool enable)
{
	if (enable) {
		sm_log(3, kSender, "Enabling Station-based Audio Distribution Multicast Channel");
		// Has to be set before resume(), which refuses the secondary stream while the flag is off.
		g_enable_secondary_ad_stream = true;
		std::lock_guard<std::mutex> lock(g_mc_stream_mutex);
		resume(g_secondary_ad_stream.load());
	} else {
		sm_log(3, kSender, "Disabling Station-based Audio Distribution Multicast Channel");
		// Cleared before the pause, so a bulk resume that gets the lock afterwards finds it off
		// and does not rejoin the group. With no secondary stream, only the flag changes.
		g_enable_secondary_ad_stream = false;
		std::lock_guard<std::mutex> lock(g_mc_stream_mutex);
		pause(g_secondary_ad_stream.load());
	}
}
