#include "PageOutput.h"

#include "CallController.h"
#include "KorvaneCall.h"
#include "KorvaneLogger.h"
#include "KorvaneMulticast.h"
#include "KorvaneShared.h"
#include "LogSink.h"
#include "MulticastCheckTimer.h"
#include "MulticastSessions.h"
#include "PageStream.h"
#include "SipLog.h"
#include "SipLoop.h"
#include "StatusReport.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "media/MediaStream.h"
#include "media/SoundPorts.h"
#include "media/StreamSetup.h"

namespace {

const ModuleLog kLog{"paging"};

void logMcIf(const char* text)
{
	if (text)
		kLog.log(KorvaneLogCategory::MULTICAST, text);
}

MediaStream* callStream(int callId)
{
	CallMedia* media = sua_call_get_media(callId);
	return media ? static_cast<MediaStream*>(media->stream()) : nullptr;
}

constexpr unsigned kLongFadeMs = 2500;
// The port the mute list holds for the output.
constexpr unsigned kOutputPort = 1;

}  // namespace

void PageOutputOwner::PageStarted(int)
{
	sr_report(1, SR_EVENT_PAGE, SR_STATE_IN_PROGRESS);
}

PageOutput::PageOutput(const PagePolicy& policy, PageOutputOwner& owner, const CallController& calls)
	: policy_(policy), owner_(owner), calls_(calls)
{
	muted_.SetPagePorts({kOutputPort});
}

int PageOutput::OnPacket(MediaStream* stream)
{
	if (!stream)
		return 0;
	if (muted_.AllMuted())
		return 0;
	MediaPort* port = nullptr;
	sm_status_t status = media_stream_get_port(stream, &port);
	if (status != SM_SUCCESS || !port) {
		sm_perror(policy_.sender, "Error getting stream_port in multicast_callback", status);
		return 0;
	}
	if (restart_.exchange(false)) {
		logMcIf(policy_.restartText);
		return Connect(stream);
	}
	if (port->name() != g_current_stream.stream_port_name.load())
		Connect(stream);
	else if (!awaitingCall_)
		PageKeepSoundDevice(port);
	return 0;
}

int PageOutput::Connect(MediaStream* stream)
{
	KorvaneStreamInfo si;
	MediaPort* port = PageStreamPort(stream, policy_.sender, si);
	const unsigned priority = si.priority;
	const unsigned current = g_current_stream.priority;
	if (!port || !PageMayTakeOutput(priority, current, calls_))
		return 0;
	awaitingCall_ = false;

	owner_.QuietForPage();
	const bool intercomPlaying = current == static_cast<unsigned>(NORM_INTERCOM_PRIORITY);
	// The outranked audio lets go of the sound card for the page's own
	// sound port. That close is this page's doing: no restart of it.
	if (priority < current) {
		sm_close_snd_dev();
		restart_ = false;
	}
	g_current_stream.priority = priority;
	const unsigned i = static_cast<unsigned>(GetIndexFromPriority(static_cast<int>(priority)));
	const s_multicast_channel_cfg* row = i < g_krv_mc_cfg.size() ? &g_krv_mc_cfg[i] : nullptr;

	unsigned fade = policy_.plainFadeMs;
	if (IsAudioDistribution(si)) {
		fade = kLongFadeMs;
		logMcIf(stream == g_secondary_ad_stream.load() ? policy_.secondaryAdText : policy_.primaryAdText);
	} else if (priority == static_cast<unsigned>(E_ALL_CALL_PRIORITY)) {
		logMcIf(policy_.allCallText);
		if (intercomPlaying)
			TakeOutputFromCall();
	} else if (row && IsOpusChannel(*row)) {
		fade = kLongFadeMs;
		logMcIf(policy_.opusText);
	} else {
		logMcIf(policy_.g722Text);
	}

	PageTakeSoundDevice(port, policy_.sender, policy_.errorPrefix);

	const std::string armFailed = std::string(policy_.errorPrefix) + "pj_timer_heap_schedule failed";
	if (!KrvUtils::ArmSingleOutputCheck(policy_.sender, armFailed.c_str()))
		return 0;

	g_current_stream = KorvaneStreamInfo(port->name(), priority);
	DisableLowerPriorityMulticasts(priority + 1);

	const int volume = row ? row->volume : 0;
	owner_.SetPageVolume(volume, fade);
	PageOutputOwner& owner = owner_;
	owner_.PostPageWork([&owner, volume] { owner.PageStarted(volume); });
	return 0;
}

void PageOutput::TakeOutputFromCall()
{
	// The SIP loop may be waiting for this thread's audio: the call side
	// is asked, never waited for. The page has the output from now on;
	// the call's end, when it comes, finds it no longer holds it.
	if (!policy_.holdCallUnderAllCall) {
		takenFrom_ = calls_.GetCallId();
		hungUpCall_ = true;
		krv_call_hangup_all_later();
		return;
	}
	const int id = g_current_call_id;
	NoteCallHeld();
	if (!SipLoop::get().post([id] {
		    if (MediaStream* call = callStream(id))
			    sm_check("media", "Unable to pause stream",
				     media_stream_pause(call, SM_MEDIA_DIR_ENCODING_DECODING));
	    }))
		sm_log(2, policy_.sender, "Call %d not paused: the SIP loop has stopped", id);
}

int PageOutput::Finished(unsigned channel)
{
	const unsigned current = g_current_stream.priority;
	// A call this page hung up may not have ended yet: it holds nothing
	// of the output any more, so the page ends in full.
	const bool hungUpCall = channel == 0 && hungUpCall_.exchange(false);
	if (policy_.quietEndWhileCallPlays && CallHoldsOutput()) {
		if (policy_.callOwnsOutputText)
			LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING, policy_.callOwnsOutputText);
		return 0;
	}
	std::string finished = policy_.finishedText;
	if (policy_.finishedWithPriority)
		finished += std::to_string(current);
	else if (policy_.finishedWithChannel)
		finished += std::to_string(channel);
	kLog.log(KorvaneLogCategory::MULTICAST, finished);
	if (channel != 0)
		return 0;
	if (policy_.reportEndDuringCall)
		sr_report(1, SR_EVENT_PAGE, SR_STATE_TERMINATED);
	if (!hungUpCall && (calls_.IsCallInProgress() || calls_.IsCallPending())) {
		if (!policy_.holdCallUnderAllCall) {
			kLog.log(KorvaneLogCategory::MULTICAST, policy_.callKeepsPortText);
		} else if (holdingCall_.exchange(false)) {
			EnableHigherPriorityMulticasts(current + 1);
			kLog.log(KorvaneLogCategory::MULTICAST, policy_.callKeepsPortText);
			const int id = g_current_call_id;
			sua_call_info ci;
			if (sua_call_is_active(id) && sua_call_get_info(id, &ci) == SM_SUCCESS &&
			    ci.media_status == SUA_CALL_MEDIA_ACTIVE) {
				handBack_ = true;
				g_current_stream = KorvaneStreamInfo(nullptr, NORM_INTERCOM_PRIORITY);
				if (policy_.handBackPriorityText)
					kLog.log(KorvaneLogCategory::MULTICAST, policy_.handBackPriorityText + std::to_string(NORM_INTERCOM_PRIORITY));
			}
		}
		return 0;
	}
	if (policy_.lastPriorityText)
		kLog.log(KorvaneLogCategory::MULTICAST, policy_.lastPriorityText + std::to_string(current));
	owner_.PageEnding();
	EnableHigherPriorityMulticasts(current + 1);
	if (policy_.keepPortForIncomingCall && g_incoming_intercom_call) {
		kLog.log(KorvaneLogCategory::MULTICAST, policy_.callKeepsPortText);
	} else {
		// Logs its own failure.
		(void)SoundPortDisconnect();
		(void)SoundPortDestroy();
	}
	g_current_stream.stream_port_name = nullptr;
	if (policy_.priorityResetText)
		kLog.log(KorvaneLogCategory::MULTICAST, policy_.priorityResetText + std::to_string(LOWEST_PRIORITY));
	g_current_stream.priority = LOWEST_PRIORITY;
	if (audioDisabled_)
		DisableAudio();
	owner_.PageEnded();
	if (!policy_.reportEndDuringCall)
		sr_report(1, SR_EVENT_PAGE, SR_STATE_TERMINATED);
	return 0;
}

bool PageOutput::CallHoldsOutput()
{
	const unsigned current = g_current_stream.priority;
	return current == 1 || current == static_cast<unsigned>(NORM_INTERCOM_PRIORITY);
}

bool PageOutput::HandBackCall(int callId, int captureDevice, int playbackDevice)
{
	if (MediaStream* stream = callStream(callId))
		sm_check("media", "Unable to resume stream",
			 media_stream_resume(stream, SM_MEDIA_DIR_ENCODING_DECODING));
	// The all-call took the sound device; the bridge gets it back.
	return sm_set_snd_dev(captureDevice, playbackDevice) == SM_SUCCESS;
}

void PageOutput::MutePages(const std::string& extension, bool onceEach)
{
	kLog.log(KorvaneLogCategory::MULTICAST, "Muting pages for extension " + extension);
	muted_.Mute(kOutputPort, onceEach);
	DisableLowerPriorityMulticasts(1);
}

void PageOutput::UnmutePages(const std::string& extension)
{
	kLog.log(KorvaneLogCategory::MULTICAST, "Unmuting pages for extension " + extension);
	EnableHigherPriorityMulticasts(E_ALL_CALL_PRIORITY);
	muted_.Clear();
}

void PageOutput::CountNotifyPass(unsigned timeoutPasses)
{
	if (muted_.CountPass(timeoutPasses))
		EnableHigherPriorityMulticasts(E_ALL_CALL_PRIORITY);
}

void PageOutput::DisableAudio()
{
	audioDisabled_ = true;
	kLog.info(" Disabling Audio (this device will only receive emergency all-call pages)");
	DisableOpusMulticasts();
}

void PageOutput::EnableAudio()
{
	kLog.info(" Enabling Audio");
	audioDisabled_ = false;
	EnableHigherPriorityMulticasts(NORM_INTERCOM_PRIORITY);
}
