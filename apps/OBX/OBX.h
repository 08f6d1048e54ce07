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
#include "KorvaneAppliance.h"

class GainController;
class MediaStream;

class OBX : public KorvaneAppliance {
public:
	static constexpr const char* kCallButtonFile = "/sys/class/gpio/gpio49/value";
	// The button wait paces the run loop.
	static constexpr int kButtonWaitMs = 100;

	static KorvaneAppliance* Create();
	static OBX* Instance();

	~OBX() override;

	void Run() override;
	void Startup() override;
	void InitializeDevice() override;
	void RegisterDevice() override;
	void ReadDeviceType() override;
	sm_status_t InitializeApp() override;
	void CheckRegistrationStatus(bool writeSipState) override;
	int GetBaseVolume(unsigned port) override;
	void SetBaseVolume(int volume, unsigned port) override;

	void GetConfig();
	void SetupMulticastTimer() override;

	// Calls.
	void ProcessInputSignals(int& callId);
	void MakeIntercomCall();
	sm_status_t SetupCall();
	void UpdateVolume();
	// Day level 2 is urgent, 3 emergency, anything else normal.
	static CallController::eCallType CallTypeForLevel(unsigned level);

	// Pages.
	static int MulticastCallback(MediaStream* stream);
	int MulticastStreamConnect(MediaStream* stream);
	static int MulticastFinished(unsigned channel);
	static void SoundReset();

	// SIP callbacks.
	static void OnIncomingCall(sua_acc_id accId, sua_call_id callId, SipRxData* rdata);
	static void OnCallState(sua_call_id callId, SipEvent* e);
	static void OnCallMediaState(sua_call_id callId);
	static void OnStreamDestroyed(sua_call_id callId, void* stream, unsigned streamIdx);
	static void OnDTMFdigit(sua_call_id callId, int digit);
	static void OnRegState(sua_acc_id accId);
	static sm_status_t OnSoundDevOperation(int operation);

protected:
	OBX();

	bool ReadConfiguration() override;
	void ServeRunningPass() override;
	void ApplyVolumeChanges() override;

	void RenewConfiguration() override;
	void ForgetSipSide() override;
	// The state change of a call, with the call's facts already fetched.
	void CallStateChanged(sua_call_id callId, const sua_call_info& ci);
	void HandBackIntercomCall();
	// Gain of the output at the intercom volume of port 1, kept as base.
	void ApplyIntercomVolume(unsigned fadeMs);
	int IntercomVolume();

	std::atomic<bool> unholdIntercomCall_{false};
	std::unique_ptr<CallController> callController_;
	std::unique_ptr<GainController> gainController_;
	std::atomic<int> baseVolume_{0};
	bool micEnable_ = false;
	std::atomic<bool> commsEnded_{false};
	std::atomic<bool> callEstablished_{false};
	std::atomic<bool> resumeIntercomFromEAllCall_{false};
	CallButton callButton_{kCallButtonFile};
	std::string dialExtension_;
	// Raised on a SIP thread; the run loop rebuilds the SIP side.

	static std::atomic<OBX*> obx_Instance;
};
