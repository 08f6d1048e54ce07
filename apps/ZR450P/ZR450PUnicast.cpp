// Standalone unicast receive: an RTP stream on a local port, played on one
// output path at a fixed level while its packets come.
#include <chrono>
#include <string>
#include <utility>

#include "KorvaneLogger.h"
#include "LogSink.h"
#include "PortController.h"
#include "SipLog.h"
#include "ZR450P.h"
#include "media/AudioCodec.h"
#include "media/MediaStream.h"
#include "media/StreamSetup.h"
#include "platform/Clock.h"

namespace {

constexpr const char* kSender = "apps/ZR450P/zr450p";
// Silence after which the stream is let go of.
constexpr int64_t kInactiveMs = 1499;

const ModuleLog kLog{"ZR450P"};

int64_t nowMs()
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(platform::clock().now().time_since_epoch()).count();
}

// The receive codec's settings, which a stream made afterwards decodes
// with: Opus at 48 kHz, one channel, 64 kbit/s; any codec with voice
// activity detection (and the others with loss concealment).
CodecParam receiveSettings(const CodecInfo& codec, bool opus)
{
	// Starts from the codec's own defaults, so each field not set below keeps the codec's value;
	// the same struct is later applied to the codec and logged.
	CodecParam param{};
	sm_check("media", "Unable to read codec parameters", media_codec_get_default_param(&codec, &param));
	param.setting.vad = true;
	if (opus) {
		param.info.clockRate = 48000;
		param.info.channelCount = 1;
		param.info.avgBps = 64000;
	} else {
		param.setting.plc = true;
	}
	return param;
}

// Opus logs just the three values that receiveSettings fixed and returns early; any other codec
// logs its full info and settings, most of them the codec's defaults.
void logReceiveSettings(const CodecInfo& codec, const CodecParam& param, bool opus)
{
	kLog.info("Receive unicast stream ");
	kLog.info(std::string(" Codec ID: ") + codec.id);
	kLog.info(" Codec Info:   ");
	if (opus) {
		kLog.info("  Sample Rate:   " + std::to_string(param.info.clockRate));
		kLog.info("  Channel Count: " + std::to_string(param.info.channelCount));
		kLog.info("  Bit Rate:      " + std::to_string(param.info.avgBps));
		return;
	}
	// One column for the values.
	const auto line = [](std::string label, unsigned value) {
		// Pads the label's own copy to 31 characters: "  Channel Count:" has 16, so 15 blanks
		// follow. A label longer than 31 would be cut.
		label.resize(31, ' ');
		kLog.info(label + std::to_string(value));
	};
	line("  Sample (clock) Rate:", param.info.clockRate);
	line("  Channel Count:", param.info.channelCount);
	line("  Average Bit Rate:", param.info.avgBps);
	line("  Maximum Bit Rate:", param.info.maxBps);
	line("  Maximum Rx Frame Size:", param.info.maxRxFrameSize);
	line("  Decoder Frame Time:", param.info.frmPtime);
	line("  Encoder Frame Time:", param.info.encPtime);
	line("  PCM Bits Per Sample:", param.info.pcmBitsPerSample);
	line("  Payload Type:", param.info.pt);
	kLog.info(" Codec Parameter Settings:   ");
	line("  Frames Per Packet:", param.setting.frmPerPkt);
	line("  Voice Activity Detection:", param.setting.vad);
	line("  Comfort Noise Generation:", param.setting.cng);
	line("  Perceptual Enhancement:", param.setting.penh);
	line("  Packet Loss Concealment:", param.setting.plc);
}

}  // namespace

sm_status_t ZR450P::UnicastStreamReceive()
{
	// Makes the stream at most once per run, so the run loop can call this on each pass. The flag
	// is set only at the very end, which is why each failure below leads to a fresh attempt.
	if (unicastRunning_)
		return SM_SUCCESS;
	const CodecInfo* codec = media_find_codec(receive_.codec.c_str());
	if (!codec) {
		sm_perror(kSender, "Unable to find codec", SM_ENOTFOUND);
		return SM_ENOTFOUND;
	}
	// Set before the stream is made: a stream takes the codec's settings
	// when it is made.
	const bool opus = std::string(codec->id) == "opus/48000";
	const CodecParam param = receiveSettings(*codec, opus);
	sm_check("media", "Unable to set codec parameters", media_codec_set_default_param(codec, &param));
	MediaStream* stream = nullptr;
	sockaddr_in none{};
	const sm_status_t status = create_unicast_stream(codec, SM_MEDIA_DIR_DECODING,
							 static_cast<uint16_t>(receive_.port), &none, &stream);
	// Receiving stays off; the next pass tries again.
	if (status != SM_SUCCESS || !stream) {
		sm_perror(kSender, "Unable to create unicast receive stream", status);
		return status;
	}
	logReceiveSettings(*codec, param, opus);
	MediaPort* port = nullptr;
	if (media_stream_get_port(stream, &port) != SM_SUCCESS || !port) {
		sm_perror(kSender, "Unable to read the unicast stream's port", SM_EINVAL);
		// The transport is reached through the stream, so it is fetched before the stream is
		// destroyed and closed after it.
		MediaTransport* tp = media_stream_get_transport(stream);
		// Nothing is left to do when it fails.
		(void)media_stream_destroy(stream);
		(void)media_transport_close(tp);
		return SM_EINVAL;
	}
	receiveStream_ = stream;
	// TakeOtherPacket compares this pointer, not the text, to tell the stream's packets from those
	// of pages and calls. It is stored before the packet hook is switched on, so that the first
	// packet is already recognised.
	unicastStreamName_ = port->name();
	stream->setPacketHook(true);
	unicastRunning_ = true;
	return SM_SUCCESS;
}

void ZR450P::ResetUnicastReceive()
{
	// The stream of the run before goes, with its port, so that the new
	// settings' stream can bind it.
	if (receiveUnicastProcessed_)
		pages_->ReleasePath(receive_.path, false);
	// Cleared before the stream is destroyed: the name belongs to the stream's port, and from here
	// on no packet matches it and reaches ProcessUnicastStream.
	unicastStreamName_ = nullptr;
	receiveUnicastStream_ = nullptr;
	if (MediaStream* old = std::exchange(receiveStream_, nullptr)) {
		MediaTransport* tp = media_stream_get_transport(old);
		// Nothing is left to do when it fails.
		(void)media_stream_destroy(old);
		(void)media_transport_close(tp);
	}
	// The defaults come back only now because the release above needs the old receive_.path.
	receive_ = Receive{};
	unicastRunning_ = false;
	receiveUnicastProcessed_ = false;
	std::lock_guard<std::mutex> lock(receiveMutex_);
	receiveUnicastLastPacketCount_ = 0;
	receiveUnicastLastPacketMs_ = 0;
	receiveUnicastPacketTimeValid_ = false;
}

sm_status_t ZR450P::ProcessUnicastStream(MediaStream* stream, MediaPort* port)
{
	// Called for each packet of the stream. The first one connects the path, sets the level and
	// starts the silence clock; later ones stop at receiveUnicastProcessed_. A failed attempt
	// leaves that flag false, so the next packet tries again.
	if (!receive_.enabled)
		return SM_SUCCESS;
	if (!stream || !port) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::ERROR, "ProcessUnicastStream: NULL unicast stream or stream port");
		return SM_EINVAL;
	}
	receiveUnicastStream_ = stream;
	if (receiveUnicastProcessed_)
		return SM_SUCCESS;
	kLog.info(" Received Unicast Codec:     " + receive_.codec);
	const unsigned path = receive_.path;
	const MultiChannelPageOutput::PathPlay played =
		pages_->PlayOnPath(path, port, receive_.codec == "g722" ? CODEC_G722 : CODEC_OPUS);
	if (played.created != SM_SUCCESS) {
		sm_perror(kSender, "Unable to create unicast sound port", played.created);
		return played.created;
	}
	if (played.attached != SM_SUCCESS) {
		sm_perror(kSender, "Unable to attach unicast stream", played.attached);
		return played.attached;
	}
	// Path 0 sets port 1, path 1 sets port 2, and path 2, the mono mix, sets both. SetVolume also
	// closes the relay unless the level is -144.
	for (unsigned p = 1; p <= 2; ++p)
		if (path == 2 || path + 1 == p)
			SetVolume(receive_.cut, p, 0);
	{
		// Silence is counted from the moment of attachment. These values are in place before
		// receiveUnicastProcessed_ turns true, as that flag lets the run loop's check use them.
		std::lock_guard<std::mutex> lock(receiveMutex_);
		receiveUnicastLastPacketCount_ = stream->stats().received;
		receiveUnicastLastPacketMs_ = nowMs();
		receiveUnicastPacketTimeValid_ = true;
	}
	receiveUnicastProcessed_ = true;
	kLog.info("Unicast receive stream is active");
	return SM_SUCCESS;
}

void ZR450P::CheckUnicastReceiveTimeout()
{
	// Polls the received packet count: a changed count restarts the clock, an unchanged one lets
	// the silence grow. If the count last changed at the check at 1020 ms, a check at 2519 finds
	// 1499 ms and keeps the stream, and one at 2520 finds 1500 and ends it.
	MediaStream* stream = receiveUnicastStream_.load();
	if (!receive_.enabled || !receiveUnicastProcessed_ || !stream)
		return;
	const uint64_t count = stream->stats().received;
	// Declared outside the block so that the lock is released before FinishUnicastReceive, which
	// takes receiveMutex_ itself and would otherwise deadlock.
	int64_t silentMs = 0;
	{
		std::lock_guard<std::mutex> lock(receiveMutex_);
		if (count != receiveUnicastLastPacketCount_) {
			receiveUnicastLastPacketCount_ = count;
			receiveUnicastLastPacketMs_ = nowMs();
			receiveUnicastPacketTimeValid_ = true;
			return;
		}
		if (!receiveUnicastPacketTimeValid_)
			return;
		silentMs = nowMs() - receiveUnicastLastPacketMs_;
	}
	if (silentMs <= kInactiveMs)
		return;
	kLog.info("Unicast RTP inactive for " + std::to_string(silentMs) + " ms; ending receive stream");
	FinishUnicastReceive("RTP inactivity timeout");
}

void ZR450P::FinishUnicastReceive(const char* reason)
{
	// Does nothing unless a stream is attached, so a repeated call is harmless. The flag drops
	// last: while it is true, ProcessUnicastStream returns early, so no packet can attach the
	// stream again before the path is released, the ports are muted and the clock is cleared.
	if (!receiveUnicastProcessed_)
		return;
	kLog.info(std::string("Finishing unicast receive: ") + (reason ? reason : "unknown reason"));
	const unsigned path = receive_.path;
	pages_->ReleasePath(path, true);
	for (unsigned p = 1; p <= 2; ++p)
		if (path == 2 || path + 1 == p)
			SetVolume(kMuted, p, 0);
	{
		std::lock_guard<std::mutex> lock(receiveMutex_);
		receiveUnicastLastPacketCount_ = 0;
		receiveUnicastLastPacketMs_ = 0;
		receiveUnicastPacketTimeValid_ = false;
	}
	// The stream stays: its next packet attaches it again.
	receiveUnicastProcessed_ = false;
}
