#pragma once
// The station bridge ("kr-hbx"): up to 24 analog intercom stations, each
// with a SIP account of its own, on two audio channels. Stations hear a
// channel through their relay; pages take a channel each, calls one.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HBXChannels.h"
#include "HBXCallQueue.h"
#include "HBXCheckin.h"
#include "HBXIntercom.h"
#include "HBXIntercomDevice.h"
#include "HBXNotify.h"
#include "HBXTalkback.h"
#include "HookRouter.h"
#include "KorvaneAppliance.h"
#include "KorvaneShared.h"
#include "PortController.h"

class CallController;
class GainController;
class HBXPortController;
class ModuleHandler;
class ToneScheduler;
class MediaStream;
class MediaPort;
class SoundPort;
struct MediaFrame;

// What the bridge needs of the CAN bus manager and its station ports.
class HBXStationBus {
public:
	virtual ~HBXStationBus() = default;
	// Builds the bus from the CAN configuration text; may raise `modified`.
	virtual void Load(const std::string& xml, bool& modified) = 0;
	virtual void ApplyCallInLevels(unsigned port, unsigned dayCOS, unsigned nightCOS) = 0;
	// The station has a speaker only: its call switch is disabled and the
	// port leaves the bus.
	virtual void SpeakerOnly(unsigned port, bool& modified) = 0;
	virtual void AddAnalogSwitch(unsigned port, bool exclusive, bool& modified) = 0;
	virtual void SetRegistered(unsigned port, bool registered) = 0;
	virtual void KickOffNonExclusive() = 0;
	virtual std::string ToXML() = 0;
	// Waits at most `ms` for station input; paces the run loop.
	virtual void Process(int ms) = 0;

	// The station's side of a call.
	virtual void CallConnected(unsigned) {}
	virtual void CallDisconnected(unsigned) {}
	virtual bool EscalatedAndConnected(unsigned) { return false; }
	virtual bool Privacy(unsigned) { return false; }
	// The station's request leaves the call queue (an escalated one stays).
	virtual void Dequeue(unsigned) {}
	virtual void ClearCallRequestIndicator(unsigned) {}
	// The call-request queue: its head (false when empty) and the removal
	// of a connected Normal or Urgent call for an emergency.
	virtual bool QueueHead(StationCall&) { return false; }
	virtual void BumpActiveCallForEmergency() {}
	// Sets or clears the station's call-request indicator.
	virtual void SetCallRequestIndicator(unsigned, bool) {}
};

class HBX : public KorvaneAppliance, public ApplianceHooks {
public:
	static constexpr unsigned kStations = 24;
	static constexpr int PLAY_DEV_CH1 = 0, PLAY_DEV_CH2 = 1, PLAY_DEV_CH1_M = 7, PLAY_DEV_CH2_M = 9;
	static constexpr int CAP_DEV_CH1 = 2, CAP_DEV_CH2 = 3, INTERCOM_DEV_CH1 = 12, INTERCOM_DEV_CH2 = 13;

	static KorvaneAppliance* Create();
	static HBX* Instance();
	~HBX() override;

	void Run() override;
	void Startup() override;
	void InitializeDevice() override;
	void RegisterDevice() override;
	void ReadDeviceType() override;
	void RenewConfiguration() override;
	void ForgetSipSide() override;
	[[nodiscard]] sm_status_t InitializeApp() override;
	void CheckRegistrationStatus(bool write_sip_state) override;
	int GetBaseVolume(unsigned port) override;
	void SetBaseVolume(int bV, unsigned port) override;
	void CheckForSIPNotifyTimeout() override;

	// The SIP and media hooks, through the hook router (its page gate
	// first, on the page path).
	void OnRegState(int acc_id) override;
	[[nodiscard]] sm_status_t OnSoundDevOperation(int operation) override;
	int OnPagePacket(MediaStream* stream) override;
	int OnPageFinished(unsigned channel) override;
	void OnSoundReset() override;
	bool OnRxMessage(SipRxData* rdata) override;
	void DisableAudio();
	void EnableAudio();
	void MutePagesForExtension(const std::string& extension);
	void UnmutePagesForExtension(const std::string& extension);
	// Run loop: the call-request indicator a NOTIFY asked for, once no call runs.
	void HandleCRI();
	void SetCallRequestIndicator(unsigned port);
	void OnIncomingCall(int acc_id, int call_id, SipRxData* rdata) override;
	void OnCallState(int call_id, SipEvent* event) override;
	void OnCallMediaState(int call_id) override;
	void OnDTMFdigit(int call_id, int digit) override;
	void OnStreamDestroyed(int call_id, void* strm, unsigned stream_idx) override;

	// Account look-ups: first match in configuration order, 0 (with a
	// warning) when none.
	// The stack's id of the station's account; below 0 when the station
	// has none or the stack refused it.
	int StationAccountId(unsigned port) const;
	unsigned LookupPJAccountIndexFromPort(unsigned port);
	int LookupAccountIdFromPort(unsigned port);
	unsigned LookupPortFromPJAccountId(unsigned accId);
	unsigned LookupPortFromAccountId(unsigned accId);
	std::string LookupExtensionFromPort(unsigned port);
	int LookupPortFromExtension(const std::string& extension);

	void Mute(unsigned channel);
	void SetVolume(int volume, unsigned fade_ms, unsigned channel, bool updateSlider);
	void UpdateVolume();
	void GetNewVolumeFromSlider();
	unsigned GetIntercomPort() const { return channels_->intercomPort(); }
	bool IsMulticastReady() const { return multicastReady_; }

	// Pages.
	void MulticastStreamConnect(MediaStream* stream);
	// The stations a page starting now plays to: `ports` without the muted.
	std::vector<unsigned> PagePorts(std::vector<unsigned> ports);
	void HandleIncomingMulticast(std::vector<unsigned> portVector, int priority, unsigned channel);
	void FinishChannel(unsigned channel);
	void ResumeStreams();
	void SetupMulticastTimer() override;
	void SetupMulticastCheckTimer(unsigned channel);
	[[nodiscard]] sm_status_t CreateSoundPort(eCodecType codecType, int channel);
	[[nodiscard]] sm_status_t SoundPortAttach(MediaPort* stream_port, SoundPort* sp);
	[[nodiscard]] sm_status_t SoundPortDisconnect(unsigned channel);
	[[nodiscard]] sm_status_t SoundPortDestroy(SoundPort* snd_port);
	void UpdateStreamName(unsigned channel, const char* streamPortName);
	void ClearStreamName(unsigned channel);
	void HandleScheduledTones();
	void PlayBackupTone(int gain, std::vector<unsigned> port_vector);

	// The configuration step: accounts, output power, the stations' switches.
	void GetConfig();

	HBXChannels& channels() { return *channels_; }
	HBXTalkback& talkback() { return *talkback_; }
	HBXPortController& portController() { return *hbxPortController_; }
	KorvaneConfiguration& configuration() { return *configuration_; }
	CallController& callController() { return *callController_; }
	HBXIntercom& intercom() { return *intercom_; }
	HBXCallQueue& callQueue() { return *callQueue_; }
	HBXCheckin& checkin() { return *checkin_; }
	void SetStationBus(std::unique_ptr<HBXStationBus> bus) { bus_ = std::move(bus); }
	SoundPort* G722SoundPort(unsigned channel) const { return g722SndPort_[channel - 1]; }
	SoundPort* OpusSoundPort(unsigned channel) const { return opusSndPort_[channel - 1]; }

protected:
	bool ReadConfiguration() override;
	void LoadScheduledTones() override;
	void ServeRunningPass() override;
	// A NOTIFY's intercom call, from the station of its extension.
	void PlaceRequestedCall(const NotifyRunLoop::IntercomCall& call) override;
	void ApplyVolumeChanges() override;
	void BeforeConfigurationRestart() override;
	void ReleasePageSoundPorts() override;

private:
	HBX();
	void StartListeners();
	bool RegistrationFailed();
	void writeVolumeFile(const std::string& text);
	void CreateIntercom();

	static HBX* _instance;

	std::unique_ptr<CallController> callController_;
	std::unique_ptr<GainController> gainController_;
	unsigned standbyPriority_ = LOWEST_PRIORITY;
	bool waitForHangup_ = false;
	bool audioDisabled_ = false;
	std::array<SoundPort*, 2> g722SndPort_{};
	std::array<SoundPort*, 2> opusSndPort_{};
	std::array<int, 2> playDevDevice_{PLAY_DEV_CH1, PLAY_DEV_CH2};
	std::array<int, 2> intercomSndDevice_{INTERCOM_DEV_CH1, INTERCOM_DEV_CH2};
	std::vector<std::string> baseCheckinInclusionList_;
	std::atomic<int> baseVolume_{0};
	std::atomic<bool> commsEnded_{false};
	std::atomic<int> resumeAfterChannelFinished_{-1};
	std::unique_ptr<HBXPortController> hbxPortController_;
	std::unique_ptr<HBXChannels> channels_;
	std::unique_ptr<HBXTalkback> talkback_;
	std::unique_ptr<ToneScheduler> toneScheduler_;
	std::unique_ptr<HBXStationBus> bus_;
	std::unique_ptr<HBXIntercomDevice> intercomDevice_;
	class IntercomHost;
	std::unique_ptr<HBXIntercom::Host> intercomHost_;
	std::unique_ptr<HBXIntercom> intercom_;
	class QueueHost;
	std::unique_ptr<HBXCallQueue::Host> queueHost_;
	std::unique_ptr<HBXCallQueue> callQueue_;
	class NotifyHost;
	std::unique_ptr<ModuleHandler> moduleHandler_;
	std::unique_ptr<HBXNotify::Host> notifyHost_;
	std::unique_ptr<HBXNotify> notify_;
	class CheckinHost;
	std::unique_ptr<HBXCheckin::Host> checkinHost_;
	std::unique_ptr<HBXCheckin> checkin_;
	int channelFd_ = -1;
	// Pages start on media threads and end on the run loop; one at a time.
	std::recursive_mutex pageMutex_;
	// The page-mute list and its time-out: NOTIFYs change them on the SIP
	// thread, page starts read them on media threads, the run loop lets
	// them lapse. Taken after pageMutex_, never the other way round; the
	// count lets a stream start look without the lock.
	std::mutex pageMuteMutex_;
	std::atomic<size_t> mutedPorts_{0};
};
