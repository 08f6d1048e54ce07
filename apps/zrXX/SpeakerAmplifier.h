#pragma once
// The network amplifiers without a microphone port or peripherals
// (kr-zr25p2, and kr-zr45p3 with its line input): pages and intercom calls
// on the one output, calls speaker-only, the remote ambient-noise sensors'
// boost in server mode and local backup tones. No push-to-talk, relays,
// talkback or CAN.
//
// Threads: as NetworkAmplifier. The call callbacks (SIP thread) only touch
// the call controller, the gain controller, the shared page globals and
// the atomics below; the sound device's close after a call reaches the run
// loop through g_comms_ended, and the next page packet re-attaches the
// interrupted page.
#include <atomic>
#include <memory>

#include "ModuleHandler.h"
#include "NetworkAmplifier.h"
#include "NotifyDispatch.h"

class ANSListener;

class SpeakerAmplifier : public NetworkAmplifier {
public:
	// The pages of these models; `reportEndFirst`: a page's end is
	// reported before its port is let go.
	static PagePolicy PolicyFor(const char* sender, bool reportEndFirst);

	~SpeakerAmplifier() override;

	void CheckRegistrationStatus(bool writeSipState) override;

	// Pages: the output's own level, no relays; a page takes the output
	// at its level without closing it first.
	void QuietForPage() override {}
	void SetPageVolume(int volume, unsigned fadeMs) override;
	void PageStarted(int volume) override;
	void PageEnding() override;
	void PageEnded() override {}

	// Intercom calls, speaker only.
	void OnIncomingCall(int accId, int callId, SipRxData* rdata) override;
	void OnCallMediaState(int callId) override;
	sm_status_t OnSoundDevOperation(int operation) override;
	// The call's sound device; `take`: the output the call took.
	sm_status_t SetupCall(const CallTake* take = nullptr);

	// The server's commands (SIP thread).
	bool OnRxMessage(SipRxData* rdata) override;
	// Output 1 closes before the reboot tool runs.
	void BeforeReboot() override;

	// The remote sensors' boost over the base volume, which stays.
	void HandleANSAdjustment();
	void HandleScheduledTones();
	void PlayBackupTone(int gain);

protected:
	explicit SpeakerAmplifier(const PagePolicy& pages);

	void QuietOutputAtStart() override;
	void SipSideStarted() override {}
	void ReadBoardSettings(HD::ConfigFile& device) override;
	void ServeRunningPass() override;
	void ApplyVolumeChanges() override;
	void EndCallOutput(const sua_call_info& info, unsigned priority) override;
	void ResumeAfterCall(uint64_t turn) override;

	// The differences of the line-input model.
	// Each RUNNING pass, after the ambient-noise boost.
	virtual void SuperviseLineInput() {}
	// The call's sound device has closed after its end (run loop).
	virtual void CallSoundClosed() {}
	// Run loop: the interrupted page comes back at its next packet.
	void SoundClosedAfterCall();
	virtual bool TonesWhenStandalone() const { return false; }
	// The fade of the level set again after a configuration change.
	virtual unsigned VolumeChangeFadeMs() const { return 0; }
	// The server's commands beyond those every unit carries out.
	virtual NotifyDispatch::Outcome NotifyCommand(ModuleHandler::sip_event_type type, SipRxData* rdata);

	// The output at `volume`, kept as the base volume.
	void SetOutputVolume(int volume, unsigned fadeMs);
	void SilenceOutput();

	std::unique_ptr<ANSListener> ansListener_;
	// A call has ended and its sound device is not yet closed (the
	// decision of its give-back is callEndTurn_).
	std::atomic<bool> waitForHangup_{false};
	// A call's media connect says the microphone stays out of it.
	bool logsNoMicrophone_ = false;
};
