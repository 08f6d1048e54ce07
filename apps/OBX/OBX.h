#pragma once
// The call box: one SIP account, one loudspeaker output, one microphone and
// a call button. A press calls the paging server (or, standalone, the
// configured extension); the box also takes intercom calls and plays pages.
//
// Threads: the run loop owns the object; SIP callbacks and media hooks run
// on other threads and only touch the shared call/page globals, the call
// controller and the atomics below.
#include <atomic>
#include <memory>
#include <string>

#include "CallButton.h"
#include "CallController.h"
#include "HookRouter.h"
#include "KorvaneAppliance.h"
#include "SingleOutputPersonality.h"
#include "PersonalityCalls.h"

class GainController;
class MediaStream;

class OBX : public SingleOutputPersonality, public PersonalityInstance<OBX> {
	friend class PersonalityInstance<OBX>;

public:
	static constexpr const char* kCallButtonFile = "/sys/class/gpio/gpio49/value";
	// The button wait paces the run loop.
	static constexpr int kButtonWaitMs = 100;

	~OBX() override;

	void Run() override;
	void Startup() override;
	void InitializeDevice() override;
	void RegisterDevice() override;
	void ReadDeviceType() override;
	[[nodiscard]] sm_status_t InitializeApp() override;
	void CheckRegistrationStatus(bool writeSipState) override;
	int GetBaseVolume(unsigned port) override;
	void SetBaseVolume(int volume, unsigned port) override;

	void GetConfig() override;

	// Calls.
	void ProcessInputSignals(int& callId);
	void MakeIntercomCall(const std::string& dial);
	// The call's sound device; `take`: the output the call took.
	[[nodiscard]] sm_status_t SetupCall(const CallTake* take = nullptr);
	void PlaceRequestedCall(const NotifyRunLoop::IntercomCall& call) override;
	void UpdateVolume();
	// Day level 2 is urgent, 3 emergency, anything else normal.
	static CallController::eCallType CallTypeForLevel(unsigned level);

	// Pages.
	static const PagePolicy kPagePolicy;
	// A sound-device error: the next packet connects its page again.
	void OnSoundReset() override { pages_->RestartOnNextPacket(); }
	void QuietForPage() override;
	void SetPageVolume(int volume, unsigned fadeMs) override;

	// SIP callbacks.
	void OnIncomingCall(int accId, int callId, SipRxData* rdata) override;
	void OnCallState(int callId, SipEvent* e) override;
	void OnCallMediaState(int callId) override;
	void OnStreamDestroyed(int callId, void* stream, unsigned streamIdx) override;
	void OnDTMFdigit(int callId, int digit) override;
	void OnRegState(int accId) override;

protected:
	OBX();

	void ServeRunningPass() override;
	void ApplyVolumeChanges() override;
	const char* RestartCheckText() const override { return "Checking on appliance restart...."; }

	void RenewConfiguration() override;
	void ForgetSipSide() override;
	// The state change of a call, with the call's facts already fetched.
	void CallStateChanged(sua_call_id callId, const sua_call_info& ci);
	void HandBackIntercomCall();
	// Gain of the output at the intercom volume of port 1, kept as base.
	void ApplyIntercomVolume(unsigned fadeMs);
	int IntercomVolume();

	std::atomic<int> baseVolume_{0};
	bool micEnable_ = false;
	std::atomic<bool> callEstablished_{false};
	CallButton callButton_{kCallButtonFile};
};
