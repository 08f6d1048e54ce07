// Intercom calls on the amplifier channels.
#include "TwinAmp.h"

void TwinAmp::OnIncomingCall(int, int, SipRxData*)
{
}

void TwinAmp::OnCallState(int, SipEvent*)
{
}

void TwinAmp::OnCallMediaState(int)
{
}

void TwinAmp::OnDTMFdigit(int, int)
{
}

sm_status_t TwinAmp::OnSoundDevOperation(int)
{
	return SM_SUCCESS;
}

void TwinAmp::HandleIncomingIntercomCall(int, unsigned, unsigned)
{
}

sm_status_t TwinAmp::SetupCall(unsigned)
{
	return SM_SUCCESS;
}

void TwinAmp::ShutdownIncomingStreams(unsigned)
{
}

unsigned TwinAmp::GetChannelFromCallId(int)
{
	return 0;
}
