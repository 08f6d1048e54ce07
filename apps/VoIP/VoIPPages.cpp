// Pages and output volume of the network speaker.
#include "VoIP.h"

#include <cerrno>
#include <cstdint>
#include <unistd.h>

#include "ExternalRelay.h"
#include "GainController.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "LogSink.h"
#include "StatusReport.h"
#include "VCtrl.h"
#include "media/KorvaneMedia.h"

namespace {

const ModuleLog kLog{"VoIP"};

// Both ends count as valid slider levels: -89 and 0 are applied, -90 and 1 are dropped.
constexpr int kSliderMin = -89;
constexpr int kSliderMax = 0;

}  // namespace

// Designated initializers must follow the order in which PagePolicy declares its fields, or this
// does not compile.
const PagePolicy VoIP::kPagePolicy = {
	.sender = "VoIP",
	.errorPrefix = "",
	.primaryAdText = "Primary Audio Distribution",
	.secondaryAdText = "Secondary (Station-based) Audio Distribution",
	.allCallText = "Emergency All-Call",
	.opusText = "  OPUS Channel - Setting volume to Zone Level with fading on",
	.g722Text = "  G722 Channel - Setting volume to Zone Level",
	.plainFadeMs = 50,
	.restartText = "Communication ended, be sure to restart any comms in progress",
	.holdCallUnderAllCall = true,
	.finishedText = "MulticastFinished: channel = ",
	.finishedWithChannel = true,
	.quietEndWhileCallPlays = false,
	.reportEndDuringCall = false,
	.lastPriorityText = nullptr,
	.priorityResetText = " Setting stream priority to",
	.handBackPriorityText = " Setting stream priority to ",
	.keepPortForIncomingCall = false,
	.checkTimerFailText = "Failed Multicast Timer memory allocation....exiting",
};

// Sets the base volume as well as the output, but leaves the slider file alone; PageStarted writes
// that. With -20 and 50, the base volume of port 1 becomes -20 and the output fades to it over 50
// ms.
void VoIP::SetPageVolume(int volume, unsigned fadeMs)
{
	SetBaseVolume(volume, 1);
	SetVolume(volume, fadeMs, false);
}

// Switches the relay on for the page; PageEnded must follow to switch it off again.
void VoIP::PageStarted(int volume)
{
	if (slider().Enabled())
		vctrl->WriteVolumeToSliderFile(volume);
	externalRelay_[0]->Set(1);
	sr_report(1, SR_EVENT_PAGE, SR_STATE_IN_PROGRESS);
}

void VoIP::PageEnded()
{
	externalRelay_[0]->Set(0);
}

void VoIP::OnSoundReset()
{
	kLog.info("SoundReset");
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

// The priority of the current stream is loaded at the moment of the call and goes along with the
// level.
void VoIP::UpdateVolume(int volume, int fadetime_ms)
{
	vctrl->UpdateVolume(volume, fadetime_ms, static_cast<int>(g_current_stream.priority.load()));
}

// Changes the output and, on request, the slider file, but never the base volume; callers that
// need both also call SetBaseVolume.
void VoIP::SetVolume(int volume, unsigned fade_ms, bool updateSlider)
{
	if (updateSlider && slider().Enabled())
		vctrl->WriteVolumeToSliderFile(volume);
	UpdateVolume(volume, static_cast<int>(fade_ms));
}

void VoIP::GetNewVolumeFromSlider()
{
	if (channelFd_ < 0)
		return;
	int32_t value = 0;
	ssize_t n;
	// A signal can interrupt the read before data arrives; only that error is retried.
	do {
		n = read(channelFd_, &value, sizeof value);
	} while (n < 0 && errno == EINTR);
	// Only a whole value counts; a torn one would be a wrong level.
	if (n != static_cast<ssize_t>(sizeof value))
		return;
	kLog.info("Received new volume: " + std::to_string(value));
	// An out-of-range value has been logged by now but changes nothing.
	if (value >= kSliderMin && value <= kSliderMax)
		SetVolume(value, 0, true);
}
