#pragma once
// The mixer amplifier ("kr-mix"): one output channel that plays pages and
// intercom calls through the SIP stack's single sound port, and a line
// output whose DSP switch carries the local mix, the push-to-talk
// microphone or network audio. The NOTIFY module carries out the server's
// commands for this type itself; its mute requests arrive as flags the
// run loop applies.
//
// Threads: the run loop owns the object; the page hooks run on the media
// thread and the page-end timer (PageOutput), the call hooks on the SIP
// thread. What they share is atomic; the switch position is under
// routerMutex_.
#include <atomic>
#include <memory>
#include <mutex>

#include "MixerNetSw.h"
#include "PersonalityCalls.h"
#include "SingleOutputPersonality.h"
#include "SoundDevCloseWait.h"

class PTTController;
class ToneScheduler;

class MXPR : public SingleOutputPersonality, public PersonalityInstance<MXPR> {
	friend class PersonalityInstance<MXPR>;

public:
	static constexpr const char* kSender = "apps/mixer/mxpr";
	// The board's audio configuration: the push-to-talk microphone.
	static constexpr int kPttCaptureDevice = 4;
	static const PagePolicy kPagePolicy;

	~MXPR() override;

	void Startup() override;
	void InitializeDevice() override;
	void RegisterDevice() override;
	void ReadDeviceType() override;
	[[nodiscard]] sm_status_t InitializeApp() override;
	void CheckRegistrationStatus(bool writeSipState) override;
	int GetBaseVolume(unsigned) override { return 0; }
	void SetBaseVolume(int, unsigned) override {}
	void CheckForSIPNotifyTimeout() override;

	void GetConfig() override;
	void UpdateVolume();
	void SetSIPMute();

	// Line output and level.
	void SetRouterOutput(eMixerNetSw mode);
	eMixerNetSw RouterOutput() const;
	void InitializeRouterOutput();
	void SetVolume(int dB, unsigned fadeMs);
	void Mute();
	bool IsLineSignalPresent();

	// Pages (PageOutput owner). While a call's sound device is awaited,
	// packets are ignored.
	int OnPagePacket(MediaStream* stream) override;
	void QuietForPage() override { Mute(); }
	void SetPageVolume(int volume, unsigned fadeMs) override;
	void PageEnded() override { SetRouterOutput(MixerNetSw_DEFAULT); }
	void SetupMulticastTimer() override;
	void OnSoundReset() override { pages_->RestartOnNextPacket(); }

	// Push-to-talk (MXPRCalls.cpp).
	void ProcessInputSignals(int& callId);
	void StartPTT();
	[[nodiscard]] sm_status_t SetupCall();
	void HandleStandalonePTT();

	// Calls (MXPRCalls.cpp, SIP thread).
	void OnIncomingCall(int accId, int callId, SipRxData* rdata) override;
	void OnCallState(int callId, SipEvent* event) override;
	void OnCallMediaState(int callId) override;
	void OnDTMFdigit(int callId, int digit) override;
	void OnRegState(int accId) override;
	void OnStreamDestroyed(int callId, void* stream, unsigned index) override;
	[[nodiscard]] sm_status_t OnSoundDevOperation(int operation) override;

protected:
	MXPR();

	void LoadScheduledTones() override;
	void ServeRunningPass() override;
	void ApplyVolumeChanges() override;
	const char* RestartCheckText() const override { return "Checking on appliance restart...."; }
	void RenewConfiguration() override;
	void ReleasePageSoundPorts() override;

private:
	// Push-to-talk ends: the line output back to the mix unless the
	// network has it, and the interrupted page connects again.
	void EndPTT();
	// After a call or push-to-talk: the paused pages play again once the
	// sound device is free (or the wait for it has timed out).
	void ResumeAfterCall();
	// A call let the output go: pages wait for its sound device to close.
	void WaitForCallSoundDevice();

	std::unique_ptr<PTTController> pttController_;
	std::unique_ptr<ToneScheduler> toneScheduler_;
	mutable std::mutex routerMutex_;
	eMixerNetSw routerMode_ = MixerNetSw_DEFAULT;
	std::unique_ptr<MixerNetSw> router_;
	std::atomic<bool> lineInPriority_{false};
	std::atomic<bool> lastLineInSignalValue_{false};
	SoundDevCloseWait soundDevWait_;
};
