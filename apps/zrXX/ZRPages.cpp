// Pages and the output volume of the network amplifier.
#include "ZR.h"

#include "ExternalRelay.h"
#include "GainController.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "StatusReport.h"
#include "VCtrl.h"
#include "media/KorvaneMedia.h"

const PagePolicy ZR::kPagePolicy = {
	.sender = "apps/zrXX/zr",
	.errorPrefix = "Error: ",
	.primaryAdText = "Primary Audio Distribution",
	.secondaryAdText = "Secondary (Station-based) Audio Distribution",
	.allCallText = "Emergency All-Call",
	.opusText = "  OPUS Channel - Setting volume to Zone Level with fading on",
	.g722Text = "  G722 Channel - Setting volume to Zone Level",
	.plainFadeMs = 0,
	.restartText = "Communication ended, be sure to restart any comms in progress",
	.holdCallUnderAllCall = false,
	.finishedText = "MulticastFinished: priority ",
	.finishedWithChannel = false,
	.quietEndWhileCallPlays = true,
	.reportEndDuringCall = true,
	.lastPriorityText = nullptr,
	.priorityResetText = "  Setting stream priority to ",
	.handBackPriorityText = nullptr,
	.keepPortForIncomingCall = false,
	.finishedWithPriority = true,
	.callOwnsOutputText = "MulticastFinished: Priority matches an intercom stream",
};

int ZR::OnPagePacket(MediaStream* stream)
{
	// A push-to-talk microphone pages others; it plays none.
	if (portType_.load() == PORT_TYPE_PTT_MICROPHONE)
		return 0;
	return pages_->OnPacket(stream);
}

void ZR::OnSoundReset()
{
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, "SoundReset");
	// The next packet brings the page back on a fresh sound port.
	pages_->RestartAfterSoundReset();
}

void ZR::SetPageVolume(int volume, unsigned fadeMs)
{
	SetBaseVolume(volume, 1);
	UpdateVolume(volume, static_cast<int>(fadeMs));
}

void ZR::PageStarted(int)
{
	externalRelay_->Set(1);
	SetTalkbackRelay(false);
	sr_report(1, SR_EVENT_PAGE, SR_STATE_IN_PROGRESS);
}

void ZR::PageEnding()
{
	Mute(1);
	SetTalkbackRelay(true);
	SetBaseVolume(0, 1);
}

void ZR::PageEnded()
{
	externalRelay_->Set(0);
}

void ZR::MutePagesForExtension(const std::string& extension)
{
	if (extension != OwnExtension()) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING,
						  "Muting pages: no port has extension " + extension + "; ignored");
		return;
	}
	pages_->MutePages(extension, true);
}

bool ZR::SetTalkbackRelay(bool enable)
{
	// A board without the line has no talkback; nothing to switch.
	return WritePathFD(kTalkbackRelayFile, enable ? "0" : "1") == 0;
}

void ZR::Mute(unsigned channel)
{
	gainController_->Mute(channel);
}

int ZR::GetBaseVolume(unsigned port)
{
	return vctrl->GetBaseVolume(port);
}

void ZR::SetBaseVolume(int volume, unsigned port)
{
	vctrl->SetBaseVolume(volume, port);
}

void ZR::UpdateVolume(int volume, int fadetime_ms)
{
	// One dB above the level asked for, as the units in the field play.
	vctrl->UpdateVolume(volume + 1, fadetime_ms, static_cast<int>(g_current_stream.priority.load()));
}
