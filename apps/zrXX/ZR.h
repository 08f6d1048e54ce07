#pragma once
// The one-channel network amplifier with a microphone port (kr-zr12p, and
// kr-zr12pv with the server-fed text display). Pages and intercom calls
// play on its one output by stream priority; the port's type makes it a
// push-to-talk microphone, an ambient-noise sensor, a plain speaker or a
// speaker with CAN call switches and volume controllers.
//
// Threads: the run loop owns the object and calls everything but the
// hooks. The media hooks (pages) and SIP callbacks run on other threads
// and only touch the page output, the call controller, the shared page
// globals and the atomics below.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "HookRouter.h"
#include "KorvaneAppliance.h"
#include "CanStation.h"
#include "NotifyDispatch.h"
#include "SingleOutputPersonality.h"
#include "ZReventHandler.h"
#include "PersonalityCalls.h"

class AmbientNoiseSensor;
class ANSListener;
namespace HD {
class ConfigFile;
}
class CallController;
class ExternalRelay;
class GainController;
class MediaStream;
class ModuleHandler;
class PTTController;
class ToneScheduler;
class VCtrl;

class ZR : public SingleOutputPersonality, public PersonalityInstance<ZR> {
	friend class PersonalityInstance<ZR>;

public:
	// The port types of this unit (the two-channel amplifiers number
	// theirs otherwise).
	enum ePortType {
		PORT_TYPE_SPEAKER_ONLY = 0,
		PORT_TYPE_PTT_MICROPHONE = 1,
		PORT_TYPE_AMBIENT_NOISE_SENSOR = 2,
		PORT_TYPE_DCS_WITH_SPEAKER = 3,
		PORT_TYPE_SOUND_MASKING = 4,
		PORT_TYPE_NONE = 5,
		PORT_TYPE_MAX = PORT_TYPE_NONE,
	};

	static constexpr unsigned RELAY_GPIO_1 = 44;
	static constexpr unsigned NUM_RELAYS = 1;
	static constexpr const char* kNoiseRelayFile = "/sys/class/gpio/gpio26/value";
	// Active low: "0" lets the loudspeaker listen for talkback.
	static constexpr const char* kTalkbackRelayFile = "/sys/class/gpio/gpio46/value";
	static constexpr const char* kPotentiometerFile = "/sys/bus/iio/devices/iio:device0/out_resistance0_raw";
	// Page mutes lapse after this many run-loop passes without a new one.
	static constexpr unsigned kSipNotifyTimeoutPasses = 3600;
	// Underflows of a call's audio above this rebuild its path.
	static constexpr unsigned kUnderflowsBeforeReset = 4;
	// The input step's wait, which paces the run loop.
	static constexpr int kInputWaitMs = 1000;

	~ZR() override;

	void Run() override;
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
	ePortType GetPortType() const { return portType_.load(); }
	// The port type a PORT_TYPE text names; PORT_TYPE_NONE for any other.
	static ePortType PortTypeFromText(const std::string& text);
	// Runs `fn` after `seconds` RUNNING passes; replaces a pending action.
	void Defer(int seconds, std::function<void()> fn);

	// Pages and output volume.
	static const PagePolicy kPagePolicy;
	int OnPagePacket(MediaStream* stream) override;
	void OnSoundReset() override;
	void QuietForPage() override { Mute(1); }
	void SetPageVolume(int volume, unsigned fadeMs) override;
	void PageStarted(int volume) override;
	void PageEnding() override;
	void PageEnded() override;
	void UpdateVolume(int volume, int fadetime_ms);
	// The talkback relay: off while a page plays.
	// False when the line cannot be written.
	bool SetTalkbackRelay(bool enable);
	void Mute(unsigned channel);
	// An extension that is not the unit's own mutes nothing.
	void MutePagesForExtension(const std::string& extension) override;

	// SIP callbacks and the NOTIFY handler (SIP threads).
	void OnRegState(int accId) override;
	void OnStreamDestroyed(int callId, void* strm, unsigned streamIdx) override;
	bool OnRxMessage(SipRxData* rdata) override { return OnRxMsgHandler(rdata); }
	void OnIncomingCall(int accId, int callId, SipRxData* rdata) override;
	void OnCallState(int callId, SipEvent* event) override;
	void OnCallMediaState(int callId) override;
	void OnDTMFdigit(int callId, int digit) override;
	[[nodiscard]] sm_status_t OnSoundDevOperation(int operation) override;
	bool OnRxMsgHandler(SipRxData* rdata);
	// The text of an event-text NOTIFY: from 3 characters after the line
	// feed that ends "Content-Length: ", without its closing line break;
	// none without that header.
	static std::optional<std::string> EventTextBody(const std::string& request);

	// Run loop.
	void ProcessInputSignals(int& callId);
	// The push-to-talk button: a press pages, the release hangs up.
	void ProcessPushToTalk(int& callId);
	void MakeIntercomCall();
	[[nodiscard]] sm_status_t SetupCall();
	// A call switch's request on station port 1 at its level; false for a
	// standalone request, which the run loop dials.
	bool StationCallRequest(KorvanePort& port, int& callId);
	// A call's DISCONNECTED state: the current call (or the push-to-talk
	// page) has ended; the end of any other call is only logged.
	void CallDisconnected(int callId, const sua_call_info& info);
	// The end of the current call: the output quiet, the pages it paused
	// resumed, the one it interrupted back once the call lets go.
	void CallEnded(const sua_call_info& info);
	// The call-request indicator the server asked for, once no call runs.
	void HandleCRI();
	// After repeated underflows: the current call's audio path is built
	// again on the intercom device.
	void ResetIntercomDevice();
	void HandleScheduledTones();
	void PlayBackupTone(int gain);

protected:
	ZR();

	void LoadScheduledTones() override;
	void ServeRunningPass() override;
	void ApplyVolumeChanges() override;
	void RenewConfiguration() override;
	// Counts one RUNNING pass down for the deferred action.
	void RunDeferred();
	// The intercom volume and extension of port 1 as last read; the SIP
	// threads read these, never the configuration object the run loop
	// may replace.
	void RememberAccountFacts();
	int IntercomVolume() const { return intercomVolume_.load(); }
	std::string OwnExtension() const;
	// Ambient-noise-sensor mode has no pages: multicast set-up is skipped.
	bool SensorMode() const { return portType_.load() == PORT_TYPE_AMBIENT_NOISE_SENSOR; }

	std::unique_ptr<PTTController> pttController_;
	std::unique_ptr<ToneScheduler> toneScheduler_;
	std::unique_ptr<ExternalRelay> externalRelay_;
	std::unique_ptr<ModuleHandler> moduleHandler_;
	std::unique_ptr<VCtrl> vctrl;
	// Read by the SIP and media threads, set by the configuration step.
	std::atomic<ePortType> portType_{PORT_TYPE_NONE};
	std::atomic<bool> callEstablished_{false};
	std::atomic<int> intercomVolume_{0};
	mutable std::mutex extensionMutex_;
	std::string ownExtension_;
	int deferredTicks_ = 0;
	std::function<void()> deferredAction_;
	// Opens the bus manager once, with the stored CAN configuration, and
	// sets station port 1's class of service and call switches.
	void AttachCanStation();
	KorvanePort* StationPort() const { return stationPort_.load(); }

	// The bus manager and station port 1; null while the bus cannot be
	// opened or the port has no call switches.
	std::unique_ptr<CanStation<ZReventHandler>> canStation_;
	std::atomic<KorvanePort*> stationPort_{nullptr};
	// The one output's pages; made after the call controller.

	// Talkback and ambient noise (ZRTalkback.cpp).
public:
	// The voice switch's pid, so that only the one we started is stopped.
	static constexpr const char* kLoopbackPidFile = "/run/korvane-duplex.pid";
	static constexpr unsigned kTalkbackRelayGpio = 46;
	static constexpr const char* kMixerCard = "default";
	static constexpr const char* kAdcElement = "ADC Level";
	static constexpr const char* kMicMuteElement = "ADCFGA Right Mute";
	// The pass's pace in sensor mode while the capture cannot be read.
	static constexpr int kSensorIdleMs = 1000;

	// Restarted at each configuration step: stops the voice switch we
	// started before, so at most one runs.
	void StartLoopbackListener();
	void StopLoopbackListener();
	void UnmuteMic();
	// At configuration (all channels) and at call set-up (any thread:
	// channels 0 and 1); gains outside -12..+20 dB are applied as 0 dB.
	void SetTalkbackGain(int tb_gain);
	void ApplyTalkbackGain(int tb_gain);
	// One measurement in sensor mode: 0, or -1 without a sensor.
	int GetAmbientNoiseSample();
	// Boosts the output by the remote sensors' reports, capped; the base
	// volume stays what the page or call set.
	virtual void HandleANSAdjustment();

protected:
	void TransportReady() override;
	void BeforeConfigurationRestart() override;
	// The sensor in sensor mode, else (but for push-to-talk) the listener.
	void ConfigureAmbientNoise(ePortType type);
	// Step of a RUNNING pass: the sample, paced when the capture is not
	// ready, or the boost.
	void ServeAmbientNoise();

	std::unique_ptr<AmbientNoiseSensor> ambientNoiseSensor;
	std::unique_ptr<ANSListener> ansListener_;
	// TALKBACK_GAIN of port 1 as last read, for the SIP threads.
	std::atomic<int> talkbackGain_{0};
	// The models without a microphone port build on this one; what they
	// do differently is below.
	struct Model {
		const PagePolicy& pages;
		// The message module's name for the personality.
		const char* messageHandler;
		// Push-to-talk, talkback, the noise and external relays, the
		// potentiometer and the CAN peripherals.
		bool microphonePort;
	};
	explicit ZR(const Model& model);
	// Before the SIP side starts (a soft reset too), and once it has.
	virtual void QuietOutputAtStart() {}
	virtual void SipSideStarted();
	// The board's settings beyond the accounts and the output power.
	virtual void ReadBoardSettings(HD::ConfigFile& device);
	// Reads the call's state and logs it; false when it cannot be read.
	bool LogCallState(int callId, sua_call_info& info);
	// The output as a call ends (the pages' priority still the call's),
	// with the end logged.
	virtual void EndCallOutput(const sua_call_info& info, unsigned priority);
	// After the call's end: what lets the interrupted page come back.
	virtual void ResumeAfterCall();
	// The push-to-talk page call while it runs; -1 when none.
	std::atomic<int> pttCallId_{-1};
	const bool microphonePort_;
	const char* const messageHandler_;
};
