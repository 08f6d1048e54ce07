// Pages and output volume of the network speaker.
#include "VoIP.h"

#include <cerrno>
#include <cstdint>
#include <unistd.h>

#include "CallController.h"
#include "ExternalRelay.h"
#include "GainController.h"
#include "KorvaneLogger.h"
#include "KorvaneMulticast.h"
#include "KorvaneShared.h"
#include "MulticastCheckTimer.h"
#include "MulticastSessions.h"
#include "PageStream.h"
#include "StatusReport.h"
#include "VCtrl.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "media/MediaStream.h"
#include "media/SoundPorts.h"
#include "media/StreamSetup.h"

namespace {

void logMc(const std::string& text)
{
	LoggerManager::getInstance()->log(KorvaneLogCategory::MULTICAST, text);
}

void info(const std::string& text)
{
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, text);
}

constexpr int kSliderMin = -89;
constexpr int kSliderMax = 0;

}  // namespace

int VoIP::MulticastCallback(MediaStream* stream)
{
	VoIP* self = voip_Instance.load();
	if (!stream || !self)
		return 0;
	// Every output muted: >= so that a longer list cannot unmute.
	if (self->mutedPages_.load() >= self->numChannels_)
		return 0;
	MediaPort* port = nullptr;
	sm_status_t status = media_stream_get_port(stream, &port);
	if (self->commsEnded_.exchange(false)) {
		logMc("Communication ended, be sure to restart any comms in progress");
		self->MulticastStreamConnect(stream);
	}
	if (status != SM_SUCCESS || !port) {
		sm_perror("VoIP", "Error getting stream_port in multicast_callback", status);
		return 0;
	}
	if (port->name() != g_current_stream.stream_port_name.load())
		self->MulticastStreamConnect(stream);
	else
		PageKeepSoundDevice(port);
	return 0;
}

int VoIP::MulticastStreamConnect(MediaStream* stream)
{
	KorvaneStreamInfo si;
	MediaPort* port = PageStreamPort(stream, "VoIP", si);
	const unsigned priority = si.priority;
	const unsigned current = g_current_stream.priority;
	if (!port || !PageMayTakeOutput(priority, current, *callController_))
		return 0;

	unsigned fade = 50;
	Mute(1);
	const bool intercomPlaying = current == NORM_INTERCOM_PRIORITY;
	// The outranked audio lets go of the sound card for the page's own
	// sound port (PageTakeSoundDevice).
	if (priority < current)
		sm_close_snd_dev();
	g_current_stream.priority = priority;
	const unsigned i = static_cast<unsigned>(GetIndexFromPriority(static_cast<int>(priority)));
	const s_multicast_channel_cfg* row = i < g_krv_mc_cfg.size() ? &g_krv_mc_cfg[i] : nullptr;

	if (IsAudioDistribution(si)) {
		fade = 2500;
		logMc(stream == g_secondary_ad_stream.load() ? "Secondary (Station-based) Audio Distribution"
							      : "Primary Audio Distribution");
	} else if (priority == E_ALL_CALL_PRIORITY) {
		logMc("Emergency All-Call");
		if (intercomPlaying) {
			if (CallMedia* media = sua_call_get_media(g_current_call_id))
				if (auto* call = static_cast<MediaStream*>(media->stream()))
					media_stream_pause(call, SM_MEDIA_DIR_ENCODING_DECODING);
			resumeIntercomFromEAllCall_ = true;
		}
	} else if (row && IsOpusChannel(*row)) {
		logMc("  OPUS Channel - Setting volume to Zone Level with fading on");
		fade = 2500;
	} else {
		logMc("  G722 Channel - Setting volume to Zone Level");
	}

	PageTakeSoundDevice(port, "VoIP", "");

	if (!KrvUtils::ArmSingleOutputCheck("VoIP", "pj_timer_heap_schedule failed"))
		return 0;

	g_current_stream = KorvaneStreamInfo(port->name(), priority);
	DisableLowerPriorityMulticasts(priority + 1);

	const int volume = row ? row->volume : 0;
	SetBaseVolume(volume, 1);
	SetVolume(volume, fade, false);

	// The media thread only moves audio: the slider file, the relay and
	// the report with its pauses are the run loop's.
	PostToRunLoop([this, volume] {
		if (sliderEnabled_)
			vctrl->WriteVolumeToSliderFile(volume);
		externalRelay_[0]->Set(1);
		sr_report(1, SR_EVENT_PAGE, SR_STATE_IN_PROGRESS);
	});
	return 0;
}

int VoIP::MulticastFinished(unsigned channel)
{
	logMc("MulticastFinished: channel = " + std::to_string(channel));
	VoIP* self = voip_Instance.load();
	if (channel != 0 || !self)
		return 0;
	const unsigned current = g_current_stream.priority;
	if (self->callController_->IsCallInProgress() || self->callController_->IsCallPending()) {
		if (self->resumeIntercomFromEAllCall_.exchange(false)) {
			EnableHigherPriorityMulticasts(current + 1);
			logMc(" Intercom call in progress, do not destroy sound port");
			int id = g_current_call_id;
			sua_call_info ci;
			if (sua_call_is_active(id) && sua_call_get_info(id, &ci) == SM_SUCCESS &&
			    ci.media_status == SUA_CALL_MEDIA_ACTIVE) {
				self->unholdIntercomCall_ = true;
				g_current_stream = KorvaneStreamInfo(nullptr, NORM_INTERCOM_PRIORITY);
				logMc(" Setting stream priority to " + std::to_string(NORM_INTERCOM_PRIORITY));
			}
		}
		return 0;
	}
	EnableHigherPriorityMulticasts(current + 1);
	if (self->m_audio_disabled)
		self->DisableAudio();
	SoundPortDisconnect();
	SoundPortDestroy();
	g_current_stream.stream_port_name = nullptr;
	logMc(" Setting stream priority to" + std::to_string(LOWEST_PRIORITY));
	self->externalRelay_[0]->Set(0);
	g_current_stream.priority = LOWEST_PRIORITY;
	sr_report(1, SR_EVENT_PAGE, SR_STATE_TERMINATED);
	return 0;
}

void VoIP::SoundReset()
{
	info("SoundReset");
}

void VoIP::Mute(unsigned channel)
{
	gainController_->Mute(channel);
}

int VoIP::GetBaseVolume(unsigned port)
{
	return vctrl->GetBaseVolume(port);
}

void VoIP::SetBaseVolume(int volume, unsigned port)
{
	vctrl->SetBaseVolume(volume, port);
}

void VoIP::UpdateVolume(int volume, int fadetime_ms)
{
	vctrl->UpdateVolume(volume, fadetime_ms, static_cast<int>(g_current_stream.priority.load()));
}

void VoIP::SetVolume(int volume, unsigned fade_ms, bool updateSlider)
{
	if (updateSlider && sliderEnabled_)
		vctrl->WriteVolumeToSliderFile(volume);
	UpdateVolume(volume, static_cast<int>(fade_ms));
}

void VoIP::GetNewVolumeFromSlider()
{
	if (channelFd_ < 0)
		return;
	int32_t value = 0;
	ssize_t n;
	do {
		n = read(channelFd_, &value, sizeof value);
	} while (n < 0 && errno == EINTR);
	// Only a whole value counts; a torn one would be a wrong level.
	if (n != static_cast<ssize_t>(sizeof value))
		return;
	info("Received new volume: " + std::to_string(value));
	if (value >= kSliderMin && value <= kSliderMax)
		SetVolume(value, 0, true);
}

void VoIP::MutePagesForExtension(const std::string& extension)
{
	logMc("Muting pages for extension " + extension);
	{
		std::lock_guard<std::mutex> lock(pageMuteMutex_);
		pageMuteVector_.push_back(1);
		mutedPages_ = pageMuteVector_.size();
		timeSinceSIPNotify_ = 0;
	}
	DisableLowerPriorityMulticasts(1);
}

void VoIP::UnmutePagesForExtension(const std::string& extension)
{
	logMc("Unmuting pages for extension " + extension);
	EnableHigherPriorityMulticasts(E_ALL_CALL_PRIORITY);
	std::lock_guard<std::mutex> lock(pageMuteMutex_);
	pageMuteVector_.clear();
	mutedPages_ = 0;
	timeSinceSIPNotify_ = 0;
}

void VoIP::DisableAudio()
{
	m_audio_disabled = true;
	info(" Disabling Audio (this device will only receive emergency all-call pages)");
	DisableOpusMulticasts();
}

void VoIP::EnableAudio()
{
	info(" Enabling Audio");
	m_audio_disabled = false;
	EnableHigherPriorityMulticasts(NORM_INTERCOM_PRIORITY);
}
