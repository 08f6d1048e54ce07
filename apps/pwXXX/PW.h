#pragma once
// The power amplifiers ("KR-PW100", "KR-PW200", "KR-PW500"): two output
// ports (1 the line output, 2 the speaker output) fed by two playback
// channels through the DSP router; pages and intercom calls take a channel
// by priority and the ports of their list that play nothing more urgent.
//
// Threads: the run loop owns the object and calls every step. The SIP and
// media hooks (pages, calls, NOTIFY) run on other threads. Pages play on
// the multi-channel page output, which keeps the records of the channels,
// the ports and their sound paths and decides who holds them, and calls
// on the call owner (AmplifierCalls). What a port's source is is changed
// only through ports_ (PWOutputPorts), which has its own lock.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AmplifierCallHooks.h"
#include "AmplifierCalls.h"
#include "KorvaneAppliance.h"
#include "KRPWNetSw.h"
#include "MultiChannelPageOutput.h"
#include "NotifyDispatch.h"

class ANSListener;
class CallController;
class GainController;
class MediaStream;
class ModuleHandler;
class PortController;
class PressMicrophone;
class PTTController;
class PWOutputPorts;
class ToneScheduler;

class PW : public KorvaneAppliance,
	   public AmplifierCallHooks,
	   public AmplifierCallUnit,
	   public NotifyDispatch::AudioCommands,
	   public MultiChannelPageOwner {
public:
	static constexpr unsigned kChannels = 2;
	static constexpr const char* kSender = "apps/pwXXX/pw";
	static const MultiChannelPagePolicy kPagePolicy;
	static const AmplifierCallPolicy kCallPolicy;
	// The board's audio configuration: channel c plays on playback device
	// c - 1 (the page output's sound path c - 1); a call's microphone is
	// capture device 5. Push-to-talk plays on playback device 1, channel
	// 2's.
	static constexpr int kPortCaptureDevice = 0;
	static constexpr int kCallCaptureDevice = 5;
	static constexpr unsigned kPttPlaybackDevice = 1;

	static KorvaneAppliance* Create();
	static PW* Instance();
	~PW() override;

	void Startup() override;
	void InitializeDevice() override;
	void RegisterDevice() override;
	void ReadDeviceType() override;
	[[nodiscard]] sm_status_t InitializeApp() override;
	void CheckRegistrationStatus(bool writeSipState) override;
	int GetBaseVolume(unsigned port) override;
	void SetBaseVolume(int volume, unsigned port) override;
	// The mute list is the NOTIFY thread's too: cleared under its lock.
	void CheckForSIPNotifyTimeout() override;

	void GetConfig();
	void UpdateVolume();
	void HandleANSAdjustment();
	void HandleScheduledTones();
	void PlayBackupTone(int gain, const std::vector<unsigned>& ports);

	// Output ports (each forwards to ports_).
	void SetVolume(int volume, unsigned port, unsigned fadeMs);
	void Mute(unsigned port);
	void SetLineOutMode(eKRPWNetSw mode);
	void SetSpeakerMode(eKRPWNetSw mode);
	// Port 1's source for port 1, port 2's for port 2.
	void SetPortMode(unsigned port, eKRPWNetSw mode);
	eKRPWNetSw LineOutMode() const;
	eKRPWNetSw SpeakerMode() const;
	void DisableDefaultRoute();
	void MapRouterInput(unsigned channel, unsigned port);
	void ResetChannel(unsigned channel);
	void ResetRouter();

	// Pages on the multi-channel page output (PWPages.cpp): the media
	// thread's packets, the end check's page end on the run loop.
	int OnPagePacket(MediaStream* stream) override { return pages_->OnPacket(stream); }
	int OnPageFinished(unsigned channel) override { return pages_->Finished(channel); }
	void SetupMulticastTimer() override { pages_->SetUpEndChecks("SetupMulticastTimer"); }
	unsigned ChannelPriority(unsigned channel) const { return pages_->Channels().Priority(channel); }
	bool AudioDisabled() const { return pages_->AudioDisabled(); }

	// What the page output asks of the amplifier.
	void PostPageWork(std::function<void()> work) override { PostToRunLoop(std::move(work)); }
	unsigned PortPriority(unsigned port) const { return pages_->PortPriority(port); }
	// Channel c plays on the sound port of controller c.
	unsigned SoundPathOf(unsigned channel, const std::vector<unsigned>&) override { return channel - 1; }
	void QuietPort(unsigned port, bool rerouted) override;
	void RoutePort(unsigned channel, unsigned port) override;
	void SetPortLevel(unsigned port, int volume, unsigned fadeMs) override;
	void PortLeft(unsigned channel, unsigned port) override;
	void AudioDisableChanged(bool disabled) override;
	// The push-to-talk microphone's device, as the page output's device
	// work of the press's hold on its path, and the path's return to the
	// press after an emergency all-call or a call.
	sm_status_t OpenHeldDevice(unsigned path) override;
	void CloseHeldDevice(unsigned path) override;
	void HeldPathBack(unsigned path, bool opened) override;

	// NOTIFY commands (PWNotify.cpp, SIP thread).
	bool OnRxMessage(SipRxData* rdata) override { return OnRxMsgHandler(rdata); }
	bool OnRxMsgHandler(SipRxData* rdata);
	void DisableAudio() override;
	void EnableAudio() override;
	void MutePagesForExtension(const std::string& extension) override;
	void UnmutePagesForExtension(const std::string& extension) override;

	// Intercom calls, on the call owner; what the amplifier does for them
	// (PWCalls.cpp): the SIP loop's hooks, then the run loop's.
	unsigned PortOfCall(const sua_call_info& info) override;
	void CallStateSeen(int callId, const sua_call_info& info) override;
	void CallMediaActive(int callId, int slot) override;
	void OtherCallEnded(int callId) override;
	void PostCallWork(std::function<void()> work) override { PostToRunLoop(std::move(work)); }
	void CallTakesOutput(const AmplifierCall& call) override;
	std::optional<CallDevice> CallDeviceOf(const AmplifierCall& call) override;
	void CallLeavesOutput(const AmplifierCall& call, const CallReturn& back) override;
	// The port of the account with `extension`; 0 when none has it.
	unsigned GetPortFromExtension(const std::string& extension);

	// Line inputs (PWLineIn.cpp, run loop).
	bool IsLineSignalPresent();
	void CheckForPriorityLineIn();
	void MonitorLineIn();

	// Push-to-talk (PWPtt.cpp, run loop). `callId`: the page call of
	// this pass (-1 at its start). The press's sound device is the page
	// output's sound path of its playback device, held from the press to
	// the release (or until a call or an emergency all-call takes it).
	void ProcessInputSignals(int& callId);
	unsigned GetPTTCallingAccount();
	int SetupCall(unsigned channel);
	void SetRouterToPTT();
	void UpdateRouterForPTT();
	void HandleStandalonePTT();
	void StartSpeakerPTT();
	void StartLineOutPTT();

	void OnRegState(int accId) override;

	const std::string& LineOutExtension() const { return lineOutExtension_; }
	const std::string& SpeakerExtension() const { return speakerExtension_; }
	bool LineInPriority() const { return lineInPriority_; }

protected:
	PW();

	bool ReadConfiguration() override;
	void LoadScheduledTones() override;
	void ServeRunningPass() override;
	void ApplyVolumeChanges() override;
	void RenewConfiguration() override;
	void ReleasePageSoundPorts() override;
	AmplifierCalls& Calls() override { return *calls_; }

private:
	// The microphone goes onto the outputs (not into a call).
	bool PTTAnalog() const;
	// Push-to-talk ends: the ports it took back to their input, and the
	// page it interrupted is routed again at its next packet.
	void EndPTT();
	void StartPortPTT(unsigned port);

	std::unique_ptr<MultiChannelPageOutput> pages_;
	std::array<std::unique_ptr<CallController>, kChannels> callController_;
	std::unique_ptr<AmplifierCalls> calls_;
	std::unique_ptr<PTTController> pttController_;
	std::unique_ptr<PressMicrophone> microphone_;
	std::unique_ptr<ANSListener> ansListener_;
	std::unique_ptr<ModuleHandler> moduleHandler_;
	std::unique_ptr<GainController> gainController_;
	std::unique_ptr<ToneScheduler> toneScheduler_;
	std::unique_ptr<PWOutputPorts> ports_;
	std::string speakerExtension_ = "0";
	std::string lineOutExtension_ = "0";
	bool lineInPriority_ = false;
	bool lastLineInSignalValue_ = false;
	unsigned numLineInputs_ = 4;
	// Per port: the idle time stamp its return to the local input was
	// made for.
	std::array<uint64_t, kChannels> idleReturned_{};

	static std::atomic<PW*> pw_Instance;
	// An audio disable or enable is queued for the run loop.
	std::atomic<bool> audioChangePending_{false};
};
