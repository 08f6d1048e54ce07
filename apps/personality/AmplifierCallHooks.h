#pragma once
// The SIP hooks of a unit whose intercom calls run on its call owner
// (AmplifierCalls): each goes to the owner as it comes, on the SIP loop.
// `Hooks` is the unit's hooks base: ApplianceHooks, or a base that is one
// already (the mixer's SingleOutputPersonality).
#include "AmplifierCalls.h"
#include "HookRouter.h"

template <class Hooks>
class AmplifierCallHooksOn : public Hooks {
public:
	using Hooks::Hooks;

	void OnIncomingCall(int, int callId, SipRxData* rdata) override { Calls().OnIncomingCall(callId, rdata); }
	void OnCallState(int callId, SipEvent*) override { Calls().OnCallState(callId); }
	void OnCallMediaState(int callId) override { Calls().OnCallMediaState(callId); }
	void OnDTMFdigit(int callId, int) override { Calls().OnDtmfDigit(callId); }

protected:
	virtual AmplifierCalls& Calls() = 0;
};

using AmplifierCallHooks = AmplifierCallHooksOn<ApplianceHooks>;
