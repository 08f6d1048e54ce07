#include "SpeakerAmplifier.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ANSListener.h"
#include "BoardFiles.h"
#include "CallController.h"
#include "ConfigFile.h"
#include "GainController.h"
#include "KorvaneCall.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "LogSink.h"
#include "ModuleHandler.h"
#include "MulticastSessions.h"
#include "StatusReport.h"
#include "ToneScheduler.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "media/MulticastTable.h"
#include "media/SoundDevice.h"

namespace {

constexpr const char* kSender = "apps/zrXX/zr25";
constexpr int kSilent = -144;
// The intercom level fades in over this.
constexpr unsigned kCallFadeMs = 50;

const ModuleLog kLog{"zrXX"};

}  // namespace

PagePolicy SpeakerAmplifier::PolicyFor(const char* sender, bool reportEndFirst)
{
	PagePolicy p = kPagePolicy;
	p.sender = sender;
	p.finishedText = "MulticastFinished: channel = ";
	p.finishedWithChannel = true;
	p.finishedWithPriority = false;
	p.reportEndDuringCall = reportEndFirst;
	p.priorityResetText = " Setting stream priority to ";
	// An incoming call's media keeps the sound port the page ends on.
	p.keepPortForIncomingCall = true;
	p.callOwnsOutputText = nullptr;
	p.callKeepsPortText = " Intercom call in progress, do not destroy sound port";
	return p;
}

SpeakerAmplifier::SpeakerAmplifier(const PagePolicy& pages)
	: NetworkAmplifier(pages, [] {
		  HookRouter::Options hooks;
		  hooks.notify = true;
		  return hooks;
	  }())
{
	RequireBoardFile("/dev/dsp", "Error accessing DSP device");
	// SIP stays on unless the standalone settings turn it off.
	sipEnabled_ = true;
	// Calls play speaker-only on the output's device.
	captureDevice_ = kNoSoundDevice;
	playbackDevice_ = 0;
	if (!standaloneMode_)
		ansListener_ = std::make_unique<ANSListener>(HD::ConfigFile(sip_config_filename), numChannels_);
}

SpeakerAmplifier::~SpeakerAmplifier() = default;

void SpeakerAmplifier::QuietOutputAtStart()
{
	gainController_->Adjust(kSilent, 1, 0);
}

void SpeakerAmplifier::ReadBoardSettings(HD::ConfigFile& device)
{
	if (standaloneMode_)
		ReadSipEnabled(device);
}

void SpeakerAmplifier::CheckRegistrationStatus(bool writeSipState)
{
	// With SIP off the check runs every pass: no line for it.
	if (!standaloneMode_ || sipEnabled_)
		LoggerManager::getInstance()->log(KorvaneLogCategory::REGISTRATION, "Checking status, write_sip_state = " +
										     std::to_string(writeSipState ? 1 : 0));
	NetworkAmplifier::CheckRegistrationStatus(writeSipState);
}

void SpeakerAmplifier::ServeRunningPass()
{
	HandleANSAdjustment();
	SuperviseLineInput();
	if (callController_->GetCallId() >= 0)
		callController_->ShowCallStatus();
	HandleScheduledTones();
	// The call's sound device has closed: the next packet of the page it
	// interrupted brings that page back.
	if (g_comms_ended.exchange(0))
		pages_->RestartOnNextPacket();
	RunLoopSleep(std::chrono::seconds(1));
}

void SpeakerAmplifier::ApplyVolumeChanges()
{
	RememberAccountFacts();
	const int priority = g_current_stream.priority;
	if (priority == LOWEST_PRIORITY)
		return;
	if (priority == 1 || priority == NORM_INTERCOM_PRIORITY) {
		SetOutputVolume(IntercomVolume(), VolumeChangeFadeMs());
		return;
	}
	const unsigned i = static_cast<unsigned>(GetIndexFromPriority(priority));
	if (i < g_krv_mc_cfg.size())
		SetOutputVolume(g_krv_mc_cfg[i].volume, VolumeChangeFadeMs());
}

void SpeakerAmplifier::SetOutputVolume(int volume, unsigned fadeMs)
{
	gainController_->Adjust(volume, 1, fadeMs);
	SetBaseVolume(volume, 1);
}

void SpeakerAmplifier::SilenceOutput()
{
	gainController_->Adjust(kSilent, 1, 0);
	SetBaseVolume(0, 1);
}

void SpeakerAmplifier::HandleANSAdjustment()
{
	if (!ansListener_ || standaloneMode_ || ansListener_->GetListeningPorts().empty())
		return;
	personality::AmbientBoostSteps steps;
	steps.baseVolume = [this](unsigned port) { return GetBaseVolume(port); };
	steps.apply = [this](int level, unsigned port) { gainController_->Adjust(level, port, 50); };
	steps.logCapped = [](const std::string& text) { kLog.info(text); };
	personality::AdjustForAmbientNoise(*ansListener_, steps);
}

void SpeakerAmplifier::HandleScheduledTones()
{
	personality::PlayDueBackupTone(standaloneMode_ && !TonesWhenStandalone(), *toneScheduler_, ua_.regStatus_,
				       [this](int gain, std::vector<unsigned>) { PlayBackupTone(gain); });
}

void SpeakerAmplifier::PlayBackupTone(int gain)
{
	SetOutputVolume(gain, 100);
	personality::StartBackupTone(*toneScheduler_);
}

void SpeakerAmplifier::SetPageVolume(int volume, unsigned fadeMs)
{
	SetOutputVolume(volume, fadeMs);
}

void SpeakerAmplifier::PageStarted(int volume)
{
	PageOutputOwner::PageStarted(volume);
}

void SpeakerAmplifier::PageEnding()
{
	SilenceOutput();
}

sm_status_t SpeakerAmplifier::SetupCall(const CallTake* take)
{
	kLog.log(KorvaneLogCategory::INTERCOM, "SetupCall: Playback device = " + std::to_string(playbackDevice_));
	kLog.log(KorvaneLogCategory::INTERCOM, "  Setting speaker only ");
	return personality::SelectCallSoundDevice(kSender, captureDevice_, playbackDevice_, take);
}

void SpeakerAmplifier::OnIncomingCall(int, int callId, SipRxData* rdata)
{
	const bool autoAnswer = GetAutoAnswer(rdata);
	const personality::IncomingCallRule rule{"Current Stream Priority", true};
	CallTake take;
	if (!personality::TakeIncomingCall(*callController_, *pages_, callId, take, rule))
		return;
	g_current_call_id = callId;
	bool failed = false;
	// The level follows the take: the call's only on the output it holds.
	const bool setUp = personality::SetUpIncomingCall(*pages_, take, callId, rule, [&] {
		gainController_->Adjust(kSilent, 1, 0);
		if (SetupCall(&take) != SM_SUCCESS) {
			failed = true;
			return;
		}
		SetOutputVolume(IntercomVolume(), kCallFadeMs);
	});
	if (!setUp)
		return;
	if (failed) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING, "  Failed to set up inbound call");
		// The SIP layer logs a failed answer and ends the call.
		(void)sua_call_answer(callId, 486);
		return;
	}
	(void)sua_call_answer(callId, autoAnswer || standaloneMode_ ? 200 : 180);
	ReportCall(SR_STATE_IN_PROGRESS);
}

void SpeakerAmplifier::EndCallOutput(const sua_call_info& info, unsigned)
{
	personality::LogCallDurations(info);
	waitForHangup_ = true;
	SilenceOutput();
}

void SpeakerAmplifier::ResumeAfterCall(uint64_t turn)
{
	g_incoming_intercom_call = 0;
	// The call lets the sound card go; its close tells the pages. A call
	// that held no device has nothing to close: the pages come back now.
	// Once a page or call has taken the output since, its device is its
	// own: nothing is closed, nothing waited for.
	PostToRunLoop([this, turn] {
		const auto close = [this] {
			sm_close_snd_dev();
			if (waitForHangup_.exchange(false))
				SoundClosedAfterCall();
		};
		if (turn == 0)
			close();
		else if (!pages_->OnOutput(turn, close))
			waitForHangup_ = false;
	});
}

void SpeakerAmplifier::SoundClosedAfterCall()
{
	g_comms_ended = 1;
	CallSoundClosed();
}

void SpeakerAmplifier::OnCallMediaState(int callId)
{
	if (personality::ConnectCallAudio(*pages_, callId, kSender) < 0)
		return;
	if (logsNoMicrophone_)
		kLog.log(KorvaneLogCategory::INTERCOM, "   -- Microphone not connected to call");
	g_incoming_intercom_call = 1;
}

sm_status_t SpeakerAmplifier::OnSoundDevOperation(int operation)
{
	// Only the call's own device: a page or call that took the output
	// since closed it for itself.
	if (operation == 0 && waitForHangup_.exchange(false)) {
		const uint64_t turn = callEndTurn_;
		if (turn == 0 || pages_->StillStands(turn))
			PostToRunLoop([this] { SoundClosedAfterCall(); });
	}
	return SM_SUCCESS;
}

bool SpeakerAmplifier::OnRxMessage(SipRxData* rdata)
{
	return NotifyDispatch::Handle(rdata, *moduleHandler_, NotifyDispatch::Answer::Final, *this,
				      [this](ModuleHandler::sip_event_type type, SipRxData* request) {
					      return NotifyCommand(type, request);
				      });
}

void SpeakerAmplifier::BeforeReboot()
{
	gainController_->Mute(1);
}

NotifyDispatch::Outcome SpeakerAmplifier::NotifyCommand(ModuleHandler::sip_event_type type, SipRxData* rdata)
{
	switch (type) {
	case ModuleHandler::SIP_EVENT_START_AUDIO_DISTRIBUTION:
		kLog.info("SIP Event Start Audio Distribution");
		break;
	case ModuleHandler::SIP_EVENT_STOP_AUDIO_DISTRIBUTION:
		kLog.info("SIP Event Stop Audio Distribution");
		break;
	default:
		// No intercom command or call request indicator on this unit.
		return {};
	}
	return NotifyDispatch::OneOutputCommands(type, rdata, *moduleHandler_);
}
