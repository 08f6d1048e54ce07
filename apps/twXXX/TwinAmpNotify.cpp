// The server's NOTIFY commands, audio disable and page muting.
#include "TwinAmp.h"

#include "GainController.h"

bool TwinAmp::OnRxMsgHandler(SipRxData*)
{
	return false;
}

void TwinAmp::DisableAudio()
{
	audioDisabled_ = true;
	for (unsigned k = 1; k <= traits_.slots; ++k)
		Mute(k);
}

void TwinAmp::EnableAudio()
{
	audioDisabled_ = false;
}

void TwinAmp::MutePagesForExtension(const std::string&)
{
}

void TwinAmp::UnmutePagesForExtension(const std::string&)
{
}
