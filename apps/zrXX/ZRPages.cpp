// Pages and the output volume of the network amplifier.
#include "ZR.h"

#include "ExternalRelay.h"
#include "GainController.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "StatusReport.h"
#include "VCtrl.h"
#include "media/KorvaneMedia.h"

int ZR::OnPagePacket(MediaStream* stream)
{
	// A push-to-talk microphone pages others; it plays none.
	if (portType_.load() == PORT_TYPE_PTT_MICROPHONE)
		return 0;
	return pages_->OnPacket(stream);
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
