#pragma once
// The network speaker: one SIP account, one output channel and one station
// port. Plays the best multicast page it hears, and takes its volume from
// the page, the volume controller and the volume slider.
//
// Threads: the run loop owns the object; the media hooks (MulticastCallback,
// SoundReset) and SIP callbacks run on other threads and only touch the
// shared page globals and the atomics below.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "DisplayTypes.h"
#include "KorvaneAppliance.h"

class ANSListener;
class CallController;
class ExternalRelay;
class GainController;
class MediaStream;
class ModuleHandler;
class ToneScheduler;
class VCtrl;

class VoIP : public KorvaneAppliance {
public:
	static constexpr unsigned RELAY_GPIO_1 = 68;
	static constexpr unsigned NUM_RELAYS = 1;
	// Page mutes lapse after this many run-loop passes without a new one.
	static constexpr unsigned kSipNotifyTimeoutPasses = 3600;

	static KorvaneAppliance* Create();
	static VoIP* Instance();

	~VoIP() override;

	void Run() override;
	void Startup() override;
	void InitializeDevice() override;
	void RegisterDevice() override;
	void ReadDeviceType() override;
	sm_status_t InitializeApp() override;
	void CheckRegistrationStatus(bool writeSipState) override;
	int GetBaseVolume(unsigned port) override;
	void SetBaseVolume(int volume, unsigned port) override;
	void CheckForSIPNotifyTimeout() override;

	void GetConfig();
	void ReadPLXConfigurationItems();
	static eDisBrightness stringToDisplayBrightness(const std::string& word);
	static eFlashBrightness stringToFlasherBrightness(const std::string& word);
	void changeHostname(std::string currenthostname, const std::string& newhostname);
	bool checkGoodRegistration();
	void SetupMulticastTimer();

	// Pages and output volume.
	static int MulticastCallback(MediaStream* stream);
	int MulticastStreamConnect(MediaStream* stream);
	static int MulticastFinished(unsigned channel);
	static void SoundReset();
	void Mute(unsigned channel);
	void SetVolume(int volume, unsigned fade_ms, bool updateSlider);
	void UpdateVolume(int volume, int fadetime_ms);
	void GetNewVolumeFromSlider();
	void MutePagesForExtension(const std::string& extension);
	void UnmutePagesForExtension(const std::string& extension);
	void DisableAudio();
	void EnableAudio();

	// SIP callbacks of the life cycle.
	static void OnRegState(int accId);
	static void OnTransportState(SipTransport* tp, sua_transport_state state, const sua_transport_state_info* info);

protected:
	VoIP();

	bool ReadConfiguration() override;
	void LoadScheduledTones() override;
	void ServeRunningPass() override;
	void ApplyVolumeChanges() override;

	// The configuration object of the mode the unit is in; the volume
	// control is moved onto the new one.
	void RenewConfiguration();
	// After a transport loss: the SIP side is rebuilt from start-up.
	void RestartSipSide();
	// The last line `hostname` prints, at most 39 characters.
	std::string ReadHostname();
	// Whether the wall display answered; false while no CAN bus manager
	// serves this build.
	bool WallDisplayDetected();
	bool IsM730() const;
	static int LookupSoundDevice(const char* name);

	std::array<unsigned, NUM_RELAYS> RELAY_GPIO{{RELAY_GPIO_1}};
	std::atomic<bool> unholdIntercomCall_{false};
	int stationMonitorCallId_ = -1;
	std::atomic<bool> m_audio_disabled{false};
	std::unique_ptr<CallController> callController_;
	std::unique_ptr<GainController> gainController_;
	std::unique_ptr<ANSListener> ansListener_;
	std::unique_ptr<ToneScheduler> toneScheduler_;
	std::array<std::unique_ptr<ExternalRelay>, NUM_RELAYS> externalRelay_;
	std::unique_ptr<ModuleHandler> moduleHandler_;
	std::unique_ptr<VCtrl> vctrl;
	bool micEnable_ = false;
	std::atomic<bool> commsEnded_{false};
	std::atomic<bool> callEstablished_{false};
	std::atomic<bool> resumeIntercomFromEAllCall_{false};
	const char* channelFile_ = "/usr/local/bin/extChannel";
	int channelFd_ = -1;
	std::string dialExtension_;
	int captureDevice_ = -1;
	int playbackDevice_ = -1;
	int intercomDevice_ = -1;
	eTIMEFORMAT m_plxTimeFormat = eTIMEFORMAT_12HR;
	eDisBrightness m_plxDisplayBrightness = eDisBriMed;
	eFlashBrightness m_plxFlasherBrightness = eFlashBriMed;
	bool m_plxFlasherEnabled = true;
	bool m_plxClockDisplayEnabled = true;
	bool m_isPLX = false;

	// Kept for the CAN bus manager: stored assignments survive a rewrite.
	std::string canConfigXml_;
	bool dcsEnabled_ = true;
	bool canMissingReported_ = false;
	bool readyNotified_ = false;
	// The mute list is changed by NOTIFY (SIP thread) and the run loop;
	// the packet hook reads only the count.
	std::mutex pageMuteMutex_;
	std::atomic<size_t> mutedPages_{0};
	// Raised on a SIP thread; the run loop rebuilds the SIP side.
	std::atomic<bool> transportLost_{false};

	static std::atomic<VoIP*> voip_Instance;
};
