#pragma once
// Abstract base of every device personality. The program creates one
// through the personality table and owns it; its Run() keeps the main
// thread, and it is destroyed before static destructors run. The base holds
// what all of them share and the steps their run loops are built from.
// README.md beside this file lists the hooks, their threads and order.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "AccountRegistration.h"
#include "CallLevel.h"
#include "ConfigFile.h"
#include "EthernetReset.h"
#include "KorvaneExit.h"
#include "NotifyRunLoop.h"
#include "ProtectionNotice.h"
#include "ServiceWatchdog.h"
#include "SipLayer.h"
#include "StatusLeds.h"
#include "UserAgentSetup.h"
#include "VolumeSlider.h"
#include "WayOut.h"
#include "platform/Clock.h"

class KorvaneConfiguration;
class MQTTManager;
class KorvanePort;
namespace personality {
struct AccountCheckTexts;
}

enum application_run_state {
	APPLICATION_RUN_STATE_STARTUP = 0,
	APPLICATION_RUN_STATE_INITIALIZED = 1,
	APPLICATION_RUN_STATE_CONFIGURATION = 2,
	APPLICATION_RUN_STATE_REGISTERING = 3,
	APPLICATION_RUN_STATE_REGISTERED = 4,
	APPLICATION_RUN_STATE_MULTICAST_SETUP = 5,
	APPLICATION_RUN_STATE_RUNNING = 6,
	APPLICATION_RUN_STATE_RESTART = 7,
	APPLICATION_RUN_STATE_MAX = 8,
	APPLICATION_RUN_STATE_INVALID = APPLICATION_RUN_STATE_MAX,
};

// One line to the MQTT side's pipe; nothing when nobody reads it.
void write_to_pipe(const std::string& message);
// Writes `value` into an existing file; 0 on success, 1 on failure.
int WritePathFD(const std::string& path, const std::string& value);

class KorvaneAppliance : public NotifyRunLoop::Receiver {
public:
	using eApplicationRunState = application_run_state;

	KorvaneAppliance();
	virtual ~KorvaneAppliance();
	KorvaneAppliance(const KorvaneAppliance&) = delete;
	KorvaneAppliance& operator=(const KorvaneAppliance&) = delete;

	// Virtual operations, in this order.
	// The run loop for the life of the process: the registration back-off,
	// then the run step until it says stop.
	virtual void Run();
	virtual void OnMqttStarted() {}
	virtual void Startup() = 0;
	virtual void InitializeDevice() = 0;
	virtual void RegisterDevice() = 0;
	virtual void ReadDeviceType() = 0;
	[[nodiscard]] virtual sm_status_t InitializeApp() = 0;
	virtual void CheckRegistrationStatus(bool writeSipState) = 0;
	virtual int GetBaseVolume(unsigned port) = 0;
	virtual void SetBaseVolume(int volume, unsigned port) = 0;
	virtual void CheckForSIPNotifyTimeout();

	std::string GetDeviceType() const { return deviceType_; }
	void SetDeviceType(const std::string& type) { deviceType_ = type; }
	unsigned GetNumberOfChannels() const { return numChannels_; }
	application_run_state GetRunState() const { return applicationRunState_; }

	static const std::string& ApplicationRunState_str(application_run_state state);
	bool CheckForStandaloneMode();
	// The mode test above, then the configuration object of that mode made
	// and the registrar told; true when standalone.
	bool OpenModeConfiguration();

	// One step of the run state machine that every personality's Run()
	// repeats after RegistrationBackoff(); false once the loop is to end.
	// Each personality fills in its own parts through the hooks below.
	bool RunStep();

	// Start-up steps.
	void Initialize();
	void SetupCommonTimers();
	// The personality's page supervision timers.
	virtual void SetupMulticastTimer() {}
	// The first start of the SIP side: the personality's user agent, the
	// common timers and page supervision, then the request modules; the
	// device settings of the start-up are let go of when asked. A failure
	// to start ends the process; false when the exit hook returned.
	bool StartSipSide(const char* sender, bool releaseDeviceConfig);
	// The first start of the device: nothing on a soft reset (what runs
	// stays), else the common set-up, the configuration's checksum and the
	// SIP side (releasing the device settings); true once that started.
	bool StartDevice(const char* sender);
	// The one page-supervision timer of a single-output unit; `failure`
	// is logged before the process ends when it cannot be had.
	void SetupSingleOutputCheckTimer(const char* failure);
	// The media layer's number of the sound device `name`; -1 when absent.
	static int LookupSoundDevice(const char* name);
	// The configuration object of the mode the unit is in, made anew.
	virtual void RenewConfiguration() {}
	// After a failed first registration: the configuration is read again
	// and the run starts over with no page held (`finished` ends a
	// channel's page).
	void RestartAfterFailedRegistration(int (*finished)(unsigned channel));
	// Registers the accounts; `sipOff`: nothing registers, with the WARNING
	// line that says so. A failed registration restarts as above.
	void RegisterAccounts(bool sipOff, int (*finished)(unsigned channel));
	// The unit counts as REGISTERED and its accounts register, unless SIP
	// is off (pages end through the hook router).
	void RegisterAllAccounts();
	// The registration check of a unit whose accounts need nothing but a
	// new try: nothing in standalone mode without SIP (LED 2), else each
	// account checked (unreadable ones printed under `sender`; `texts`:
	// the personality's own lines) and the SIP state written.
	void CheckAccountRegistrations(bool writeSipState, const char* sender,
				       const personality::AccountCheckTexts* texts = nullptr);
	// The configuration object of the mode the unit is in, made anew with
	// its common, NTP and account items read.
	void ReloadModeConfiguration();
	// The configuration file of the mode the unit is in.
	const std::string& ConfigFileName() const;
	// The board's device type, when the board names one.
	void ReadBoardDeviceType();
	void InitializeTimers();
	void InitializeMulticast(bool standalone);
	bool MulticastSetup();
	void WaitForMulticastCreation();
	void EnsureMqttStarted();
	// Leaves for RESTART on a configuration change; a change applied in
	// place goes back to `resume`, the step it interrupted.
	void EnterRestart(application_run_state resume);

	// User agent and registration steps.
	[[nodiscard]] sm_status_t CreateUserAgent() { return ua_.CreateUserAgent(); }
	[[nodiscard]] sm_status_t InitializeUserAgent() { return ua_.InitializeUserAgent(); }
	[[nodiscard]] sm_status_t StartUserAgent() { return ua_.StartUserAgent(); }
	void SetCodecPriority() { ua_.SetCodecPriority(); }
	[[nodiscard]] sm_status_t SetupTransport();
	void ConfigureNTP();
	void WriteSIPState(bool write, bool goodRegistration);
	void RegistrationBackoff() { registrar_.RegistrationBackoff(); }
	[[nodiscard]] sm_status_t Register(bool useBackoff = true);
	void SetupRegistrationTimer() { ::SetupRegistrationTimer(&registrationTimerFired_); }

	// Services. Each is a component of its own (the accessors below hand
	// them out); these names forward to them.
	static void UpdateWatchdogTimer() { ::UpdateWatchdogTimer(); }
	void SetLEDStatus(int status) { leds_.Set(status); }
	int InitializeVolumeSlider() { return slider_.OpenFifo(); }
	bool vctrl_fs_write(uint8_t position) { return slider_.WritePosition(position); }
	uint8_t vctrl_fs_read() { return slider_.ReadPosition(); }
	bool CheckVolumeSliderEnabled() { return slider_.CheckEnableFile(); }
	void ServeSliderFileDeadline() { slider_.ServeDeadline(); }
	// Publishes "protection_mode" when the notice is due and MQTT is up.
	void CheckProtectionStatus();
	// The whole CAN configuration file; "" when it cannot be read.
	static std::string GetCANXMLConfig();
	// The station-side page-mute list (pageMuteVector_): only the bridge
	// writes it, and it calls these under its page-mute lock. The one-output
	// units keep their mute list in their PageOutput and the multi-channel
	// amplifiers in their MultiChannelPageOutput, each under its own lock;
	// every other personality leaves this list empty.
	void ClearMutedStations();
	void RemoveMutedPorts(std::vector<unsigned>& ports);
	// Puts `port` on a mute list or takes it off: sorted, no repeats.
	static void MuteList(std::vector<unsigned>& list, unsigned port, bool mute);
	// The level the port's class of service allows now.
	int GetCallLevel(int level, const std::string&, const std::string&, KorvanePort* port)
	{
		return CallLevel::ForPort(level, port, configuration_.get());
	}
	bool CanResetEthernet() const { return ethernetReset_.Allowed(); }
	int ResetEthernetLink(const std::string& interface) { return ethernetReset_.CycleLink(interface); }
	static int WritePathFD(const std::string& path, const std::string& value) { return ::WritePathFD(path, value); }
	static void write_to_pipe(const std::string& message) { ::write_to_pipe(message); }

	// Configuration restart: SIGHUP raises gSigHup, SIGTERM and SIGINT
	// gSigTerm.
	static void RegisterSignalHandler();
	// Waits for a firmware update canflash runs (a stop ends the wait),
	// then leaves through the way out with status 1.
	[[noreturn]] void ExitForConfigurationRestart();
	// The SIP side torn down: paging closed, the page sound ports let go
	// (18), the page streams ended, the SIP stack destroyed; the way out's
	// last step, and the first of a rebuild after a lost transport.
	void TearDownSipSide();
	// The user agent's transport callback of every personality (SIP
	// thread): a lost transport is only noted; the run loop rebuilds the
	// SIP side at its next step, never the SIP thread under itself.
	static void OnTransportState(SipTransport* tp, sua_transport_state state, const sua_transport_state_info* info);

	// After SIGTERM or SIGINT: leaves through the way out and ends the
	// process with status 0; after a fatal fault that another thread
	// handed over, the same with the fault's status. False when no stop
	// was asked.
	bool StopOnRequest();
	// Ends the run: a test's exit hook sees `status`, then the run loop
	// unwinds to the program's main, which destroys the personality before
	// the process ends with `status`.
	[[noreturn]] static void EndRun(int status);

	// The clock the base and its services wait and stamp on.
	void SetClock(platform::Clock* clock);

	StatusLeds& leds() { return leds_; }
	VolumeSlider& slider() { return slider_; }
	const VolumeSlider& slider() const { return slider_; }
	ProtectionNotice& protectionNotice() { return protectionNotice_; }
	EthernetReset& ethernetReset() { return ethernetReset_; }
	WayOut& wayOut() { return wayOut_; }

	// Side work of a page start or a call (status reports with their
	// pauses, file and relay writes) that must not hold up the media or
	// SIP thread: queued from any thread and run in order on the run loop,
	// at once when the loop waits (its waits watch RunLoopWake) and else
	// at the start of the next RUNNING pass. Work still queued at exit is
	// dropped.
	void PostToRunLoop(std::function<void()> work);
	// Work that applies a state as it is when it runs: while one is
	// queued (`pending`), another adds nothing and is not queued.
	void PostToRunLoopOnce(std::atomic<bool>& pending, std::function<void()> work);
	// A NOTIFY's run-loop command (or a standalone press): carried out by
	// a RUNNING pass, or by a wait of one; one posted during start-up
	// waits for the first RUNNING pass. While the run loop waits to leave
	// (a restart's check, a restart held by a firmware update, the way
	// out) no command is taken (NotifyRunLoop), and those taken before
	// are carried out before the wait begins or after it ends.
	void PostNotifyWork(std::function<void()> work) override;
	// The gate of the server's commands follows the run state from here:
	// a stop asked (from its signal on) or a fault handed over, a restart's
	// check, a restart decided or held by a firmware update.
	const char* Refusal() const override;

protected:
	// Reads the configuration in INITIALIZED (and CONFIGURATION); false
	// keeps the state, to be tried again on the next step. The default
	// reads the common and account items.
	virtual bool ReadConfiguration();
	// Loaded once the multicast streams run.
	virtual void LoadScheduledTones() {}
	// The personality's own work in one RUNNING pass: inputs, tones,
	// request flags. It paces the loop (waits for input or sleeps).
	virtual void ServeRunningPass() {}
	// A configuration-change signal in RUNNING that the personality deals
	// with itself (true) rather than through RESTART.
	virtual bool ConsumeConfigurationSignal() { return false; }
	// After a configuration change applied in place: the changed volumes
	// reach the outputs.
	virtual void ApplyVolumeChanges() {}
	// The SIP transport is set up (and NTP configured) after a good
	// configuration read.
	virtual void TransportReady() {}
	// Just before the process exits for a configuration restart.
	virtual void BeforeConfigurationRestart() {}
	// Before the page streams end (exit, lost transport): the sound ports
	// the personality attached to them let go, or they would go on
	// reading from freed streams. Paging is closed by then (no packet
	// makes a port any more); a personality with a page lock of its own
	// lets go under it.
	virtual void ReleasePageSoundPorts() {}
	// After a lost transport: what the personality holds of the torn-down
	// SIP side (call ids, inputs that place calls) is let go of before
	// start-up runs again.
	virtual void ForgetSipSide() {}
	// After a lost transport the SIP side is torn down and start-up runs
	// again with a fresh configuration; true when it did.
	bool RebuildSipSideIfLost();
	// A configuration change applied in place (or one a masking unit
	// takes itself): back to the step RESTART interrupted, and server
	// commands are taken again.
	void ResumeAfterRestart();
	// The server's commands taken so far, run now: the work posted to the
	// run loop, and what start-up held when the unit runs them.
	virtual void CarryOutTakenCommands();
	// Any thread: a stop or a fault asked the unit to leave, or its way
	// out began. A pass ends early for it.
	bool StopAsked() const;

	platform::Clock& clock() const { return clock_ ? *clock_ : platform::clock(); }
	// The pause of a RUNNING pass that waits on nothing else: posted work
	// is served during it the moment it comes.
	void RunLoopSleep(std::chrono::milliseconds d);
	// Logged when the RESTART state takes up a configuration change.
	virtual const char* RestartCheckText() const { return "Checking on appliance restart..."; }

	// Set by RegisterDevice to stay in REGISTERING and try again.
	bool registrationPending_ = false;
	bool restart_ = false;
	bool softReset_ = false;
	std::unique_ptr<MQTTManager> mqtt;
	std::string macAddr;
	std::string macAddrStripped;
	std::string ipAddr;
	HD::ConfigFile sipConfig;
	UserAgentSetup ua_;
	AccountRegistrar registrar_;
	// Binds the back-off file's keys to the registration parameters.
	std::unordered_map<std::string, unsigned*> regParamMap_;
	unsigned numChannels_ = 0;
	// Read on the media thread.
	std::atomic<bool> multicastReady_{false};
	std::vector<unsigned> pageMuteVector_;
	unsigned timeSinceSIPNotify_ = 0;
	bool standaloneMode_ = false;
	bool sipEnabled_ = true;
	bool standaloneConfigRead_ = false;
	// Atomic: the SIP thread's gate reads it (Refusal).
	std::atomic<application_run_state> applicationRunState_{APPLICATION_RUN_STATE_INVALID};
	application_run_state resumeState_ = APPLICATION_RUN_STATE_RUNNING;
	// READY=1 goes to the service manager once, on first reaching RUNNING.
	bool readyNotified_ = false;
	std::unique_ptr<KorvaneConfiguration> configuration_;
	std::string deviceType_;
	// Raised on the SIP thread by OnTransportState.
	std::atomic<bool> transportLost_{false};
	// The personality's sender of the SIP stack's error lines.
	const char* sipSender_ = "appliance";
	// Run loop: the registration timer fired since the last check (the
	// timer heap is polled by the RUNNING pass).
	bool registrationCheckDue_ = false;

private:
	void RunPostedWork();
	void RunHeldNotifyWork();
	// RUNNING, or a RESTART that goes back to it.
	bool RunsCommands() const;
	// The way out's: those taken are carried out (`carryOut`), none later.
	void EndTakenCommands(bool carryOut);

	platform::Clock* clock_ = nullptr;
	StatusLeds leds_;
	VolumeSlider slider_;
	ProtectionNotice protectionNotice_{"/etc/korvane/protection"};
	EthernetReset ethernetReset_{[] { ::UpdateWatchdogTimer(); }};
	std::mutex postedMutex_;
	std::deque<std::function<void()>> posted_;
	// Run loop: NOTIFY commands posted outside a RUNNING pass.
	std::deque<std::function<void()>> heldNotifyWork_;
	// Run loop: the way out has dealt with the commands taken.
	bool commandsEnded_ = false;
	// A restart decided, and held by a firmware update; read by the gate.
	enum class RestartStep { None, Decided, WaitsForUpdate };
	std::atomic<RestartStep> restartStep_{RestartStep::None};
	const std::function<void()> registrationTimerFired_ = [this] { registrationCheckDue_ = true; };
	WayOut wayOut_;
};
