#pragma once
// The SIP hooks of a unit whose intercom calls run on its call owner
// (AmplifierCalls): each goes to the owner as it comes, on the SIP loop.
#include "AmplifierCalls.h"
#include "HookRouter.h"

class AmplifierCallHooks : public ApplianceHooks {
public:
	void OnIncomingCall(int, int callId, SipRxData* rdata) override { Calls().OnIncomingCall(callId, rdata); }
	void OnCallState(int callId, SipEvent*) override { Calls().OnCallState(callId); }
	void OnCallMediaState(int callId) override { Calls().OnCallMediaState(callId); }
	void OnDTMFdigit(int callId, int) override { Calls().OnDtmfDigit(callId); }

protected:
	virtual AmplifierCalls& Calls() = 0;
};
