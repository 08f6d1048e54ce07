#pragma once
// The network speaker: one SIP account, one output channel and one station
// port. Plays the best multicast page it hears, and takes its volume from
// the page, the volume controller and the volume slider.
//
// Threads: the run loop owns the object; the media hooks (OnPagePacket,
// OnSoundReset) and SIP callbacks run on other threads and only touch the
// shared page globals and the atomics below.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DisplayTypes.h"
#include "HookRouter.h"
#include "KorvaneAppliance.h"
#include "NotifyDispatch.h"
#include "SingleOutputPersonality.h"
#include "PersonalityCalls.h"
#include "SipLayer.h"
#include "StationInputs.h"
#include "VoIPCanStation.h"
#include "media/MediaPort.h"

class EventInfo;
class KorvanePort;

class ANSListener;
class DisplayCoordinator;
class CallController;
class ExternalRelay;
class GainController;
class MediaStream;
class ModuleHandler;
class ToneScheduler;
class VCtrl;


// The speaker's station inputs are the shared ones.
using VoIPStationBus = StationBus;

class VoIP : public SingleOutputPersonality, public PersonalityInstance<VoIP> {
	friend class PersonalityInstance<VoIP>;

public:
	static constexpr unsigned RELAY_GPIO_1 = 68;
	static constexpr unsigned NUM_RELAYS = 1;

	~VoIP() override;

	void Startup() override;
	void InitializeDevice() override;
	void RegisterDevice() override;
	void ReadDeviceType() override;
	[[nodiscard]] sm_status_t InitializeApp() override;
	void CheckRegistrationStatus(bool writeSipState) override;
	int GetBaseVolume(unsigned port) override;
	void SetBaseVolume(int volume, unsigned port) override;
	void CheckForSIPNotifyTimeout() override;

	void GetConfig() override;
	void ReadPLXConfigurationItems();
	static eDisBrightness stringToDisplayBrightness(const std::string& word);
	static eFlashBrightness stringToFlasherBrightness(const std::string& word);
	void changeHostname(std::string currenthostname, const std::string& newhostname);
	bool checkGoodRegistration();

	// Pages and output volume.
	static const PagePolicy kPagePolicy;
	void OnSoundReset() override;
	void QuietForPage() override { Mute(1); }
	void SetPageVolume(int volume, unsigned fadeMs) override;
	void PageStarted(int volume) override;
	void PageEnded() override;
	void Mute(unsigned channel);
	void SetVolume(int volume, unsigned fade_ms, bool updateSlider);
	void UpdateVolume(int volume, int fadetime_ms);
	void GetNewVolumeFromSlider();

	// SIP callbacks (SIP and media threads).
	void OnRegState(int accId) override;
	void OnIncomingCall(int accId, int callId, SipRxData* rdata) override;
	void OnCallState(int callId, SipEvent* event) override;
	void OnCallMediaState(int callId) override;
	void OnStreamDestroyed(int callId, void* strm, unsigned streamIdx) override;
	void OnDTMFdigit(int callId, int digit) override;
	[[nodiscard]] sm_status_t OnSoundDevOperation(int operation) override;
	void OnTalkback(MediaFrame* output, size_t count, const MediaFrame* input) override;
	bool OnRxMessage(SipRxData* rdata) override { return OnRxMsgHandler(rdata); }
	// The call's sound device; `take`: the output the call took.
	[[nodiscard]] sm_status_t SetupCall(const CallTake* take = nullptr);
	void PlaceRequestedCall(const NotifyRunLoop::IntercomCall& call) override;
	void MakeIntercomCall(const std::string& dial);
	bool OnRxMsgHandler(SipRxData* rdata);

	// Station inputs, indicator, tones and ambient noise (run loop).
	// The bus and the station port stay owned by the caller.
	void AttachStation(VoIPStationBus* bus, KorvanePort* port);
	void ProcessInputSignals(int& callId);
	void SetCallRequestIndicator();
	void ClearCallRequestIndicator();
	void HandleScheduledTones();
	void PlayBackupTone(int gain, std::vector<unsigned> port_vector);
	void HandleANSAdjustment();

protected:
	VoIP();

	// A call's new state as the SIP side reports it.
	void CallStateChanged(int callId, const sua_call_info& info);
	// `callId` leaves the calls that are up; the ones still up after it.
	std::vector<int> EndLiveCall(int callId);
	// Another call than `callId` is up.
	bool OtherCallUp(int callId);

	void LoadScheduledTones() override;
	void ServeRunningPass() override;
	void ApplyVolumeChanges() override;

	// The configuration object of the mode the unit is in; the volume
	// control is moved onto the new one.
	void RenewConfiguration() override;
	// The calls of the torn-down SIP side are up no more.
	void ForgetSipSide() override;
	// The last line `hostname` prints, at most 39 characters.
	std::string ReadHostname();
	// Gives the wall display its settings and waits for it to answer;
	// false without a bus manager.
	bool WallDisplayDetected();
	// The bus manager's display side; null without one.
	std::shared_ptr<DisplayCoordinator> WallDisplays();
	void BeforeConfigurationRestart() override;
	bool IsM730() const { return m730_; }
	// One talkback decision for a frame level; the media thread's work.
	void TalkbackStep(unsigned level);
	void TakeIntercomCallOffHold();
	// The call request of station port 1 at its level; false when the
	// rest of the batch is dropped (standalone dial request).
	bool StationCallRequest(KorvanePort& port, int& callId);
	bool StationPrivacy() const;
	int IntercomVolume() const;
	// Makes the bus manager on the first call, gives station port 1 its
	// class of service and attaches it; true when the stored CAN
	// configuration should be written back.
	bool AttachCanStation();
	// The first call the SIP stack holds, or -1.
	static int FirstCall();
	// Whether this INVITE is obeyed without ringing.
	bool AutoAnswer(const SipRxData* rdata) const;

	std::array<unsigned, NUM_RELAYS> RELAY_GPIO{{RELAY_GPIO_1}};
	int stationMonitorCallId_ = -1;
	std::unique_ptr<ANSListener> ansListener_;
	std::unique_ptr<ToneScheduler> toneScheduler_;
	std::array<std::unique_ptr<ExternalRelay>, NUM_RELAYS> externalRelay_;
	std::unique_ptr<ModuleHandler> moduleHandler_;
	std::unique_ptr<VCtrl> vctrl;
	std::atomic<bool> micEnable_{false};
	std::atomic<bool> callEstablished_{false};
	const char* channelFile_ = "/usr/local/bin/extChannel";
	int channelFd_ = -1;
	eTIMEFORMAT m_plxTimeFormat = eTIMEFORMAT_12HR;
	eDisBrightness m_plxDisplayBrightness = eDisBriMed;
	eFlashBrightness m_plxFlasherBrightness = eFlashBriMed;
	bool m_plxFlasherEnabled = true;
	bool m_plxClockDisplayEnabled = true;
	bool m_isPLX = false;

	VoIPStationBus* stationBus_ = nullptr;
	// Set by the configuration step (main thread), read by SIP callbacks.
	std::atomic<KorvanePort*> stationPort_{nullptr};
	// Bridge slot of the call whose media is active, -1 without one: the
	// per-frame hook must not ask the SIP loop.
	std::atomic<int> callConfSlot_{-1};

	// Kept for the CAN bus manager: stored assignments survive a rewrite.
	std::string canConfigXml_;
	bool dcsEnabled_ = true;
	// The bus manager and station port 1; null while the bus cannot be
	// opened. Declared after the station pointers it backs.
	std::unique_ptr<VoIPCanStation> canStation_;
	// Calls that are up (answered, not ended), in the order they came: the
	// end of one leaves the others' audio, relay and report alone. SIP
	// thread and run loop.
	std::mutex liveCallsMutex_;
	std::vector<int> liveCalls_;
	// Read once: the talkback hook asks it for every frame.
	const bool m730_;
};
