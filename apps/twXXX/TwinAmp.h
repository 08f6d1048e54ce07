#pragma once
// The core of the two- and four-channel DSP amplifiers (TW and QD): one
// class for what the twins share, with a traits record for what differs
// (slot count, accounts, router of each generation, texts). Each model
// opens its amplifier-mode switches, says how many channels run and which
// playback device feeds each, then builds the core.
//
// Threads: the run loop owns the object and calls every step. SIP and
// media hooks (pages, calls) run on other threads. Pages play on the
// multi-channel page output, which keeps the records of the channels,
// the output ports and their sound paths and decides who holds them, and
// calls on the call owner (AmplifierCalls), whose output writes run on
// the run loop like the pages': the router is written on the run loop
// only. The line signals are atomics; the accounts' ports are under
// accountsMutex_.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AmplifierCallHooks.h"
#include "AmplifierCalls.h"
#include "ChannelRecords.h"
#include "KorvaneAppliance.h"
#include "MaskingConfigReload.h"
#include "MaskingRamps.h"
#include "MultiChannelPageOutput.h"
#include "NotifyDispatch.h"
#include "SoundMasking.h"

class AmpChannel;
class AmpRouterSense;
class MediaStream;
class ANSListener;
class CallController;
class GainController;
class ModuleHandler;
class PortController;
class ToneScheduler;

// Output switch positions of the amplifier routers.
enum eAmpNetSw {
	eAmpNetSwDefault = 0,  // the output plays its line-input path
	eAmpNetSwNetwork = 1,  // the output plays the router's network mix
	eAmpNetSwSoundMask = 2,
	eAmpNetSwSoundMaskPhase90 = 3,
	eAmpNetSwMAX = 4,
};

enum ePortType {
	PORT_TYPE_SPEAKER_ONLY = 0,
	PORT_TYPE_PAGING_AUDIO_AMP = 1,
	PORT_TYPE_SOUND_MASKING = 2,
};

// What differs between the two models.
struct TwinAmpTraits {
	// Error sender of the SIP stack's printer.
	const char* sender;
	// N: channel slots and output ports.
	unsigned slots;
	// True for the first-generation device types of the model.
	bool (*firstGeneration)(std::string type);
	// The input router of the generation, with its line-input detectors.
	std::unique_ptr<AmpRouterSense> (*makeRouter)(bool firstGeneration);
	// Line inputs of each generation.
	unsigned lineInputsG1;
	unsigned lineInputsG2;
	// How the server's NOTIFY commands are answered.
	NotifyDispatch::Answer notifyAnswer;
	// The DSP strip of output `port` that plays the masking noise.
	AmpChannel* (*maskingStrip)(bool firstGeneration, unsigned port);
	// The masking pass serves every slot (else the channels in use).
	bool maskAllSlots;
	// The port is muted before the fast ramp that follows a page.
	bool muteBeforeFastRamp;
	// Seconds an enabled port waits at the lowest gain at start-up.
	unsigned restoreWaitS;
	// The page-end resume lines and the ramp file at start-up are shown.
	bool maskingChatty;
	// Seconds to wait after each port's masking set-up.
	unsigned maskingInitSleepS;
	// What the model's pages and calls do differently (the channel rules
	// among them).
	const MultiChannelPagePolicy* pagePolicy;
	const AmplifierCallPolicy* callPolicy;
};

// The pages of a model with `slots` channels and outputs whose new pages
// fade in over `fadeMs` (Opus: 2.5 s); a page routed again after a call
// or another page fades in over 50 ms on every model.
constexpr MultiChannelPagePolicy TwinAmpPagePolicy(const char* sender, unsigned slots, unsigned fadeMs)
{
	return {
		.sender = sender,
		.channels = slots,
		.outputs = slots,
		.pageFadeMs = fadeMs,
		.reroutedFadeMs = 50,
		.refuseBusySinglePort = true,
		.showChannelStreams = true,
		.lastPriorityText = "  last priority = ",
	};
}

// The calls of a model whose refusal during an emergency stream reads
// "<busyText><priority><busyEnd>".
constexpr AmplifierCallPolicy TwinAmpCallPolicy(const char* sender, const char* busyText, const char* busyEnd)
{
	return {
		.sender = sender,
		.channelLine = true,
		.busyText = busyText,
		.busyEnd = busyEnd,
		.logsDurations = true,
	};
}

class TwinAmp : public KorvaneAppliance,
		public AmplifierCallHooks,
		public AmplifierCallUnit,
		public NotifyDispatch::AudioCommands,
		public SoundMaskingOutputs,
		public MaskingRamps::Outputs,
		public MaskingConfigReload::Amplifier,
		public MultiChannelPageOwner {
public:
	static constexpr unsigned kMaxSlots = 4;

	~TwinAmp() override;

	void Run() override;
	void Startup() override;
	void InitializeDevice() override;
	void RegisterDevice() override;
	void ReadDeviceType() override;
	[[nodiscard]] sm_status_t InitializeApp() override;
	void CheckRegistrationStatus(bool writeSipState) override;
	int GetBaseVolume(unsigned port) override;
	void SetBaseVolume(int volume, unsigned port) override;

	// Reads the configuration; true when at least one port type is set.
	bool GetConfig();
	void UpdateVolume();

	// Output operations.
	int SetRouterOutput(unsigned output, eAmpNetSw mode, bool printConfirmation);
	int MapRouterInput(unsigned channel, unsigned port);
	void ResetChannel(unsigned channel);
	void EnableDefaultRoute();
	void DisableDefaultRoute();
	void Mute(unsigned port);

	unsigned ChannelPriority(unsigned channel);

	bool HasSoundMasking() const { return hasSoundMasking_; }
	bool LineInPriority() const { return lineInPriority_; }
	bool AudioDisabled() const { return pages_->AudioDisabled(); }
	ePortType PortType(unsigned port) const;
	eAmpNetSw RouterMode(unsigned output) const;
	unsigned LineInputs() const { return numLineInputs_; }

	// SIP hooks of the run-loop side.
	void OnRegState(int accId) override;

	// Pages (media thread; the end on the run loop's timer poll), on the
	// multi-channel page output.
	int OnPagePacket(MediaStream* stream) override { return pages_->OnPacket(stream); }
	int OnPageFinished(unsigned channel) override { return pages_->Finished(channel); }
	void SetupMulticastTimer() override { pages_->SetUpEndChecks("SetupMulticastTimer"); }
	// The page's ports less those whose line input outranks the network
	// (standalone line-input priority, while the line has a signal).
	std::vector<unsigned> RemoveLineInPriorityPorts(const std::vector<unsigned>& ports);

	// What the page output asks of the amplifier.
	void PostPageWork(std::function<void()> work) override { PostToRunLoop(std::move(work)); }
	bool PagesPassWhenAllMuted() const override { return hasSoundMasking_; }
	std::vector<unsigned> PortsPagesMayUse(std::vector<unsigned> ports) override
	{
		return RemoveLineInPriorityPorts(ports);
	}
	std::vector<unsigned> OutputsOf(const std::vector<unsigned>& ports) override;
	// A masking unit gives way to emergency pages only.
	bool TakesPagesOf(unsigned priority) const override { return !hasSoundMasking_ || priority < 3; }
	// Channel k plays on the sound port of controller k.
	unsigned SoundPathOf(unsigned channel, const std::vector<unsigned>&) override { return channel - 1; }
	// A masking unit only silences its ports for a page.
	bool RoutesPageAudio() const override { return !hasSoundMasking_; }
	bool PausesLessUrgentPages() const override { return Bridged(); }
	void QuietPort(unsigned port, bool rerouted) override;
	void RoutePort(unsigned channel, unsigned port) override;
	void SetPortLevel(unsigned port, int volume, unsigned fadeMs) override;
	void PortLeft(unsigned channel, unsigned port) override;
	void AudioDisableChanged(bool disabled) override;

	// NOTIFY commands, audio disable and page muting (TwinAmpNotify.cpp).
	bool OnRxMessage(SipRxData* rdata) override { return OnRxMsgHandler(rdata); }
	bool OnRxMsgHandler(SipRxData* rdata);
	void DisableAudio() override;
	void EnableAudio() override;
	// An extension no account has is ignored.
	void MutePagesForExtension(const std::string& extension) override;
	void UnmutePagesForExtension(const std::string& extension) override;
	// The mute list lapses an hour after the last mute or unmute, outside
	// masking mode.
	void CheckForSIPNotifyTimeout() override;

	// Output gains, line input, ambient noise and backup tones
	// (TwinAmpLineIn.cpp).
	void SetVolume(int volume, unsigned port, unsigned fadeMs, bool printConfirmation);
	void MonitorLineIn();
	void CheckLineSignals();
	bool IsLineSignalPresent();
	bool IsLineSignalPresentChannel(unsigned input);
	void HandleANSAdjustment();
	void HandleScheduledTones();
	void PlayBackupTone(int gain, std::vector<unsigned> ports);

	// Intercom calls, on the call owner; what the amplifier does for them
	// (TwinAmpCalls.cpp).
	void PostCallWork(std::function<void()> work) override { PostToRunLoop(std::move(work)); }
	unsigned PortOfCall(const sua_call_info& info) override;
	void CallTakesOutput(const AmplifierCall& call) override;
	std::optional<CallDevice> CallDeviceOf(const AmplifierCall& call) override;
	void CallLeavesOutput(const AmplifierCall& call, const CallReturn& back) override;
	// The output port of the account with `extension`; 0 when none has it.
	unsigned GetPortFromExtension(const std::string& extension);
	// The two-channel unit in its one-channel (bridged) set-up, whose one
	// channel plays on output 1 whatever port a page or call is for.
	bool Bridged() const { return !FourChannelRules() && GetNumberOfChannels() == 1; }
	unsigned OutputOfPort(unsigned port) const { return Bridged() ? 1 : port; }

	// Sound masking on the outputs (TwinAmpMasking.cpp). The commands run
	// on the run loop: MQTT ones are queued there by the intake.
	void ProcessSoundMaskingCommand(SoundMasking::SoundMaskingData& data, unsigned port) override;
	void AdjustSync(int gain, unsigned port) override;
	bool IsPaused(unsigned port) const override;
	void SetImpedance(const std::string& text, unsigned port) override;
	void SetOutputPower(const std::string& text, unsigned port) override;
	std::string GetCurrentFWVer() const override;
	void PetWatchdog() override { UpdateWatchdogTimer(); }
	void TurnOnSoundMasking(unsigned port);
	void EnableSoundMasking(unsigned port);
	void TurnOffSoundMasking(unsigned port);
	void PauseSoundMasking(unsigned port);
	void ResumeSoundMasking(unsigned port);
	void SetPortToSoundMasking(unsigned port);
	void ApplySoundMaskingPreset(unsigned port);
	void SoundMaskingHandler();
	void ResumeInProgressSoundMasking();
	SoundMasking* Masking() { return soundMasking_.get(); }
	MaskingRamps* Ramps() { return ramps_.get(); }

protected:
	// `running`: the channels the mode runs (their number is the unit's
	// channels in use); `playback[k]`: playback device of channel k+1
	// (slots that do not run still get a record, unused); `volumeSwitch`:
	// the bridged set-up's output 1 volume element.
	TwinAmp(const TwinAmpTraits& traits, std::vector<unsigned> running, const std::vector<int>& playback,
		bool volumeSwitch);

	bool ReadConfiguration() override;
	void InitializeDeviceSteps();
	void LoadScheduledTones() override;
	void ServeRunningPass() override;
	void ApplyVolumeChanges() override;
	void RenewConfiguration() override;
	bool ConsumeConfigurationSignal() override;
	void ReleasePageSoundPorts() override;

	// The log is set up (first start-up): lines of the construction.
	virtual void LogReady() {}
	// A SIGHUP while the unit runs in masking mode; the default only
	// clears it.
	virtual void MaskingModeSighup();
	// Intercom volume text of `port` for UpdateVolume.
	virtual std::string IntercomVolumeText(unsigned port);
	// The masking set-up's first log line.
	virtual std::string MaskingInitText() const;
	void OnMqttStarted() override;
	void TransportReady() override;
	AmplifierCalls& Calls() override { return *calls_; }

	bool IsMaskingPort(unsigned port) const;
	// The ports the masking pass serves and commands may name: QD all
	// four outputs whatever its mode, TW the channels in use.
	unsigned MaskingPorts() const;
	AmpChannel* MaskingStrip(unsigned port) const;
	// Configuration read in masking mode: each port muted, its load and
	// power set and its masking off.
	void InitializeMaskingPorts();
	// A page takes `port` (a hook of the page connect, on the media
	// thread: the pause itself runs on the run loop) / gives it back.
	void PauseMaskingForPage(unsigned port) override;
	void ResumeMaskingAfterPage(unsigned port);

	bool FirstGeneration() const;
	// The page policy's channel rules are those of four channels.
	bool FourChannelRules() const { return traits_.pagePolicy->channelRules == ChannelRules::FourChannel; }
	// What the ports play: all four on the four-channel models, else those
	// in use (the records take no lock to read).
	std::vector<unsigned> PortPriorities() const;


	// Line input (TwinAmpLineIn.cpp). The outputs SetVolume serves and the
	// channels a page reconnect marks: TW those in use, QD all four.
	unsigned ServedPorts() const;
	// The outputs line input `input` acts on.
	std::vector<unsigned> LineInputOutputs(unsigned input) const;
	// The line path of `output` plays at 0 dB.
	void OpenLinePath(unsigned output);
	// A line input that stopped hands `output` back to what waits on it;
	// true when a page has to connect again.
	bool ReleaseLinePath(unsigned output);

	const TwinAmpTraits& traits_;
	std::unique_ptr<MultiChannelPageOutput> pages_;
	std::array<std::unique_ptr<CallController>, kMaxSlots> callController_;
	std::unique_ptr<AmplifierCalls> calls_;
	// Written by the page hooks and the run loop's line and tone steps.
	std::array<std::atomic<eAmpNetSw>, kMaxSlots> routerMode_{};
	std::array<ePortType, kMaxSlots> portType_{};
	// Written by the run loop's line step, read by the page connect.
	std::array<std::atomic<bool>, kMaxSlots> lineInSignalValue_{};
	// The outputs the backup tone playing took (run loop only).
	std::vector<unsigned> tonePorts_;
	std::unique_ptr<ANSListener> ansListener_;
	std::unique_ptr<ModuleHandler> moduleHandler_;
	std::unique_ptr<ToneScheduler> toneScheduler_;
	std::unique_ptr<AmpRouterSense> router_;
	std::unique_ptr<GainController> gainController_;
	std::unique_ptr<SoundMasking> soundMasking_;
	std::unique_ptr<MaskingRamps> ramps_;
	std::unique_ptr<MaskingConfigReload> reload_;
	std::array<bool, kMaxSlots> soundMaskingPaused_{};
	bool lineInPriority_ = false;
	bool mqttIpSent_ = false;
	// Read by the page hooks.
	std::atomic<bool> hasSoundMasking_{true};
	// An audio disable or enable is queued for the run loop.
	std::atomic<bool> audioChangePending_{false};
	unsigned numLineInputs_ = 0;
	// The accounts' extensions and ports (1..N) of the configuration read
	// last, for the NOTIFY commands; under accountsMutex_.
	std::mutex accountsMutex_;
	std::vector<std::pair<std::string, unsigned>> accountPorts_;

private:
	// The port of the account with `extension`; 0 when none has it.
	unsigned AccountPort(const std::string& extension);
};

// Reads the amplifier-mode switch behind `fd`: the first character is '1'.
// A failed read throws with `what` and the system error text.
bool ReadModeSwitch(int fd, const std::string& what);
// Opens a mode switch file read-only, non-blocking; throws the error that
// names the path when it cannot.
int OpenModeSwitch(const std::string& path);
