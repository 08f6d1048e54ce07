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
// thread, on the call owner (AmplifierCalls), whose output work runs on
// the run loop. What they share is atomic; who holds the output, and
// which call is up, is the page output's record alone, which a call's
// take, end and give-back each change in one step; the switch position is
// under routerMutex_. Push-to-talk holds the output's sound path through
// the page output (HoldPath), as a call would: its device opens and closes
// in the output's order, and the press's page call is fed by its
// microphone only while the hold stands (PressMicrophone).
#include <atomic>
#include <memory>
#include <mutex>

#include "AmplifierCallHooks.h"
#include "AmplifierCalls.h"
#include "MixerNetSw.h"
#include "PersonalityCalls.h"
#include "PressMicrophone.h"
#include "SingleOutputPersonality.h"

class PTTController;
class ToneScheduler;

class MXPR : public AmplifierCallHooksOn<SingleOutputPersonality>,
	     public AmplifierCallUnit,
	     public AmplifierCallChannels,
	     public PersonalityInstance<MXPR> {
	friend class PersonalityInstance<MXPR>;

public:
	static constexpr const char* kSender = "apps/mixer/mxpr";
	// The board's audio configuration: the push-to-talk microphone.
	static constexpr int kPttCaptureDevice = 4;
	static const PagePolicy kPagePolicy;
	static const AmplifierCallPolicy kCallPolicy;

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
	// The server's mute commands, one at a time in the order they came.
	void MuteRequestedPages(unsigned extension, bool mute) override;

	// Line output and level.
	void SetRouterOutput(eMixerNetSw mode);
	eMixerNetSw RouterOutput() const;
	void InitializeRouterOutput();
	void SetVolume(int dB, unsigned fadeMs);
	void Mute();
	bool IsLineSignalPresent();

	// Pages (PageOutput owner). While a call's sound device is awaited
	// (the page output's wait, its policy), every page's packets are
	// ignored.
	void QuietForPage() override { Mute(); }
	void SetPageVolume(int volume, unsigned fadeMs) override;
	void PageEnded() override { SetRouterOutput(MixerNetSw_DEFAULT); }
	void SetupMulticastTimer() override;
	// A restart while a call's device is awaited is the resume's.
	void OnSoundReset() override { pages_->RestartAfterSoundReset(); }
	// An emergency all-call over a call: the call leaves the bridge.
	void TakeCallAudioOut(int callId) override;

	// Push-to-talk (MXPRCalls.cpp).
	void ProcessInputSignals(int& callId);
	void StartPTT();
	// An incoming call's set-up: speaker only, the line output to the
	// network.
	[[nodiscard]] sm_status_t SetupCall();
	void HandleStandalonePTT();
	// The press's device on the output's sound path (capture device 4 and
	// the output's playback device), as the page output's device work of
	// the press's hold, and the path's return to the press.
	sm_status_t OpenHeldDevice(unsigned path) override;
	void CloseHeldDevice(unsigned path) override;
	void HeldPathBack(unsigned path, bool opened) override;

	// Calls, on the call owner (MXPRCalls.cpp), whose SIP hooks go to it.
	void OnRegState(int accId) override;
	// What the mixer does for its calls: SIP loop, then run loop.
	unsigned PortOfCall(const sua_call_info&) override { return 1; }
	// In standalone mode every call, else those that ask for it.
	bool AnswersAtOnce(const SipRxData* invite) const override;
	void CallStateSeen(int callId, const sua_call_info& info) override;
	void CallMediaActive(int callId, int slot) override;
	void OtherCallEnded(int callId) override;
	void PostCallWork(std::function<void()> work) override { PostToRunLoop(std::move(work)); }
	void CallTakesOutput(const AmplifierCall& call) override;
	// The call plays through the bridge's device, as the pages do.
	std::optional<CallDevice> CallDeviceOf(const AmplifierCall&) override { return std::nullopt; }
	void CallLeavesOutput(const AmplifierCall& call, const CallReturn& back) override;
	// The one output as the calls use it: the page output's record.
	CallTake TakeForCall(AmplifierCall& call) override;
	std::optional<AmplifierCall> CallOf(int callId) const override;
	bool CallSetsUp(int callId) const override;
	bool CallUp() const override;
	std::optional<AmplifierCall> EndCall(int callId) override;
	CallReturn GiveBackFromCall(const AmplifierCall& call) override;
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
	AmplifierCalls& Calls() override { return *calls_; }

private:
	// Push-to-talk ends: the press gives the path back, its device closes,
	// the line output goes back to the mix and the pages it held play
	// again at once.
	void EndPTT();
	// The line output for a press that holds the path: the microphone
	// (PTT), or the network side with no output set.
	void RouteLineOutForPress();
	// The mixer's call `callId`: port, channel and output 1.
	static AmplifierCall TheCall(int callId);
	// The audio of call `callId` on conference slot `slot` joins the
	// bridge (the caller is heard; a call has no microphone).
	void ConnectCallAudio(int callId, int slot);
	// The press's page call on slot `slot`: its audio and the microphone.
	void JoinPressCall(int slot);

	std::unique_ptr<PTTController> pttController_;
	PressMicrophone microphone_;
	// The call whose audio joined the bridge and its slot, in the page
	// output's device work.
	std::atomic<int> bridgedCall_{-1};
	std::atomic<int> bridgedSlot_{-1};
	std::unique_ptr<ToneScheduler> toneScheduler_;
	mutable std::mutex routerMutex_;
	eMixerNetSw routerMode_ = MixerNetSw_DEFAULT;
	std::unique_ptr<MixerNetSw> router_;
	std::atomic<bool> lineInPriority_{false};
	std::atomic<bool> lastLineInSignalValue_{false};
	std::unique_ptr<AmplifierCalls> calls_;
};
