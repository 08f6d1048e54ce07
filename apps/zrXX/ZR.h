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
#include <optional>
#include <string>

#include "CanStation.h"
#include "MicrophonePort.h"
#include "NetworkAmplifier.h"
#include "PersonalityCalls.h"
#include "AnalogSwitchBus.h"

class AmbientNoiseSensor;
class ANSListener;
class ExternalRelay;
class MediaStream;

class ZR : public NetworkAmplifier, public PersonalityInstance<ZR> {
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
	static constexpr const char* kTalkbackRelayFile = MicrophonePort::kTalkbackRelayFile;
	static constexpr const char* kPotentiometerFile = "/sys/bus/iio/devices/iio:device0/out_resistance0_raw";
	// Underflows of a call's audio above this rebuild its path.
	static constexpr unsigned kUnderflowsBeforeReset = 4;
	// The input step's wait, which paces the run loop.
	static constexpr int kInputWaitMs = 1000;

	~ZR() override;

	void Run() override;
	void Startup() override;

	ePortType GetPortType() const { return portType_.load(); }
	// The port type a PORT_TYPE text names; PORT_TYPE_NONE for any other.
	static ePortType PortTypeFromText(const std::string& text);
	// Runs `fn` after `seconds` RUNNING passes; replaces a pending action.
	void Defer(int seconds, std::function<void()> fn);

	// Pages and output volume.
	int OnPagePacket(MediaStream* stream) override;
	void QuietForPage() override { Mute(1); }
	void SetPageVolume(int volume, unsigned fadeMs) override;
	void PageStarted(int volume) override;
	void PageEnding() override;
	void PageEnded() override;
	// The talkback relay: off while a page plays.
	// False when the line cannot be written.
	bool SetTalkbackRelay(bool enable) { return microphone_.SetTalkbackRelay(enable); }

	// SIP callbacks and the NOTIFY handler (SIP threads).
	void OnStreamDestroyed(int callId, void* strm, unsigned streamIdx) override;
	bool OnRxMessage(SipRxData* rdata) override { return OnRxMsgHandler(rdata); }
	void OnIncomingCall(int accId, int callId, SipRxData* rdata) override;
	void OnCallMediaState(int callId) override;
	sm_status_t OnSoundDevOperation(int operation) override;
	bool OnRxMsgHandler(SipRxData* rdata);
	// The text of an event-text NOTIFY: from 3 characters after the line
	// feed that ends "Content-Length: ", without its closing line break;
	// none without that header.
	static std::optional<std::string> EventTextBody(const std::string& request);

	// Run loop.
	void ProcessInputSignals(int& callId);
	// The push-to-talk button: a press pages, the release hangs up.
	void ProcessPushToTalk(int& callId);
	void PlaceRequestedCall(const NotifyRunLoop::IntercomCall& call) override;
	void MakeIntercomCall(const std::string& dial);
	// The call's sound device; `take`: the output the call took (null:
	// the push-to-talk page call, which takes it outside the record).
	sm_status_t SetupCall(const CallTake* take = nullptr);
	// A call switch's request on station port 1 at its level; false for a
	// standalone request, which the run loop dials.
	bool StationCallRequest(KorvanePort& port, int& callId);
	// The call-request indicator the server asked for, once no call runs.
	void HandleCRI();
	// After repeated underflows: the current call's audio path is built
	// again on the intercom device.
	void ResetIntercomDevice();
	void HandleScheduledTones();
	void PlayBackupTone(int gain);

protected:
	ZR();

	void ServeRunningPass() override;
	void ApplyVolumeChanges() override;
	void RememberAccountFacts() override;
	// Counts one RUNNING pass down for the deferred action.
	void RunDeferred();
	// Ambient-noise-sensor mode has no pages: multicast set-up is skipped.
	bool SensorMode() const { return portType_.load() == PORT_TYPE_AMBIENT_NOISE_SENSOR; }

	void SipSideStarted() override;
	void ReadPortConfigurationItems() override;
	void PrintAccount(unsigned port) override;
	void AccountsRead() override;
	void ReadBoardSettings(HD::ConfigFile& device) override;
	KorvanePort* StationPort() const override { return stationPort_.load(); }
	void AccountChecked(int acc, bool ok) override;
	void RegistrationGood() override;
	void CallConfirmed(const sua_call_info& info) override;
	bool EndsPageCall(int callId) override;
	void EndCallOutput(const sua_call_info& info, unsigned priority) override;
	void ResumeAfterCall(uint64_t turn) override;

	// Push-to-talk, talkback and the microphone's mixer.
	MicrophonePort microphone_;
	std::unique_ptr<ExternalRelay> externalRelay_;
	// Read by the SIP and media threads, set by the configuration step.
	std::atomic<ePortType> portType_{PORT_TYPE_NONE};
	int deferredTicks_ = 0;
	std::function<void()> deferredAction_;
	// Opens the bus manager once, with the stored CAN configuration, and
	// sets station port 1's class of service and call switches.
	void AttachCanStation();

	// The bus manager and station port 1; null while the bus cannot be
	// opened or the port has no call switches.
	using SwitchStation = CanStation<AnalogSwitchBus<ZRanalogSwitchHandler>>;
	std::unique_ptr<SwitchStation> canStation_;
	std::atomic<KorvanePort*> stationPort_{nullptr};
	// The push-to-talk page call while it runs; -1 when none.
	std::atomic<int> pttCallId_{-1};

	// Talkback and ambient noise (ZRTalkback.cpp).
public:
	static constexpr const char* kLoopbackPidFile = MicrophonePort::kLoopbackPidFile;
	static constexpr unsigned kTalkbackRelayGpio = MicrophonePort::kTalkbackRelayGpio;
	static constexpr const char* kMixerCard = MicrophonePort::kMixerCard;
	static constexpr const char* kAdcElement = MicrophonePort::kAdcElement;
	static constexpr const char* kMicMuteElement = MicrophonePort::kMicMuteElement;
	// The pass's pace in sensor mode while the capture cannot be read.
	static constexpr int kSensorIdleMs = 1000;

	// Restarted at each configuration step: stops the voice switch we
	// started before, so at most one runs.
	void StartLoopbackListener();
	void StopLoopbackListener() { microphone_.StopVoiceSwitch(); }
	void UnmuteMic() { microphone_.UnmuteMic(); }
	// At configuration (all channels) and at call set-up (any thread:
	// channels 0 and 1); gains outside -12..+20 dB are applied as 0 dB.
	void SetTalkbackGain(int tb_gain) { microphone_.SetTalkbackGain(tb_gain); }
	void ApplyTalkbackGain(int tb_gain) { microphone_.ApplyTalkbackGain(tb_gain); }
	// One measurement in sensor mode: 0, or -1 without a sensor.
	int GetAmbientNoiseSample();
	// Boosts the output by the remote sensors' reports, capped; the base
	// volume stays what the page or call set.
	void HandleANSAdjustment();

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
};
