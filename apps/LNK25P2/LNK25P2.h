#pragma once
// The link speaker: one SIP account, one amplified output, and station
// peripherals on the CAN bus (call switch, volume controller, large display).
// Serves "kr-lnk25p2" and "kr-rkt07"; the board name tells them apart.
//
// Threads: the run loop owns the object; SIP callbacks and media hooks run
// on other threads and hand work over through the shared flags.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DisplayTypes.h"
#include "HookRouter.h"
#include "KorvaneAppliance.h"
#include "SingleOutputPersonality.h"
#include "PersonalityCalls.h"

class ANSListener;
class KorvanePort;
class MediaStream;
class CallController;
class CanFactory;
class GainController;
class ModuleHandler;
class ToneScheduler;
class VCtrl;
struct MediaFrame;

class LNK25P2 : public SingleOutputPersonality, public PersonalityInstance<LNK25P2> {
	friend class PersonalityInstance<LNK25P2>;

public:

	~LNK25P2() override;

	void Run() override;
	void Startup() override;
	void InitializeDevice() override;
	void RegisterDevice() override;
	// The board name is read at construction.
	void ReadDeviceType() override {}
	[[nodiscard]] sm_status_t InitializeApp() override;
	void CheckRegistrationStatus(bool writeSipState) override;
	int GetBaseVolume(unsigned port) override;
	void SetBaseVolume(int volume, unsigned port) override;

	void GetConfig() override;
	void UpdateVolume(int volume, int fadetime_ms);

	// Large display settings.
	void ReadRKTConfigurationItems();
	static eDisBrightness stringToDisplayBrightness(const std::string& word);
	static eFlashBrightness stringToFlasherBrightness(const std::string& word);
	static eDISMODE stringToClockPosition(const std::string& word);
	static eClockColor stringToClockColor(const std::string& word);

	int GetIntercomVolume() const { return IntercomVolume(); }

	// Calls and pages.
	// The call's sound device; `take`: the output the call took.
	int SetupCall(const CallTake* take = nullptr);
	void PlaceRequestedCall(const NotifyRunLoop::IntercomCall& call) override;
	void MakeIntercomCall(const std::string& dial);
	// The intercom volume is kept for the unit's next start.
	void BeforeReboot() override;
	void CheckForSIPNotifyTimeout() override;

	// Pages.
	static const PagePolicy kPagePolicy;
	void OnSoundReset() override;
	void SetPageVolume(int volume, unsigned fadeMs) override;
	void PageEnding() override;

	// SIP callbacks.
	bool OnRxMessage(SipRxData* rdata) override { return HandleNotify(*rdata); }
	void OnIncomingCall(int accId, int callId, SipRxData* rdata) override;
	void OnCallState(int callId, SipEvent* event) override;
	void OnCallMediaState(int callId) override;
	void OnDTMFdigit(int callId, int digit) override;
	[[nodiscard]] sm_status_t OnSoundDevOperation(int operation) override;
	void OnRegState(int accId) override;

	// Station input, ambient noise and backup tones.
	void ProcessInputSignals(int& callId);
	void ClearCallRequestIndicator();
	void HandleANSAdjustment();
	void HandleScheduledTones();
	void PlayBackupTone(int gain, std::vector<unsigned> port_vector);


protected:
	LNK25P2();

	void LoadScheduledTones() override;
	void ServeRunningPass() override;
	void ApplyVolumeChanges() override;

	// The CAN bus manager; null where none is to be used.
	virtual CanFactory* CanManager();
	// Stores the display settings in the bus manager and sends them out.
	void PushDisplaySettings();
	void RenewConfiguration() override;
	int IntercomVolume() const;
	bool HandleNotify(SipRxData& rdata);
	// The state change of a call, with the call's facts already fetched.
	void CallStateChanged(int callId, const sua_call_info& ci);
	// The administrator call of a station press at `level`.
	void PlaceStationCall(KorvanePort& port, int& callId);

	std::atomic<bool> callEstablished_{false};
	std::unique_ptr<ANSListener> ansListener_;
	std::unique_ptr<ToneScheduler> toneScheduler_;
	std::unique_ptr<ModuleHandler> moduleHandler_;
	std::unique_ptr<VCtrl> vctrl;
	// The CAN manager when this personality made it: its threads end with
	// the personality, not after the program's static objects.
	std::unique_ptr<CanFactory> ownedCan_;
	int m_base_volume = 0;
	eTIMEFORMAT m_rktTimeFormat = eTIMEFORMAT_12HR;
	eDisBrightness m_rktDisplayBrightness = eDisBriMed;
	eFlashBrightness m_rktFlasherBrightness = eFlashBriMed;
	bool m_rktFlasherEnabled = true;
	bool m_rktClockDisplayEnabled = true;
	eDISMODE m_rktClockDisplayPosition = eDISMODE_CLOCK;
	eClockColor m_rktClockColor = eClockColor_Red;

	// Call id of the last administrator call placed from a station press;
	// kept across passes so a second press can be seen as an escalation.
	int runCallId_ = -1;
};
