/*
 * Carries a device personality from start-up to its run loop and back through restarts. RunStep
 * does one step of the state machine per call: configuration, transport, registration, multicast
 * set-up, then repeated RUNNING passes, with RESTART entered on a configuration signal. Other
 * threads do not touch the run loop's state directly: they raise atomic flags or queue work under
 * a mutex, and the loop serves both at its own pace. A lost transport tears the SIP side down and
 * sends the machine back to STARTUP, so the start-up steps must bear being run again.
 */
#include "KorvaneAppliance.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cstdio>
#include <fstream>

#include "DeviceFacts.h"
#include "HookRouter.h"
#include "KorvaneConfiguration.h"
#include "KorvaneExit.h"
#include "KorvaneLogger.h"
#include "KorvaneMulticast.h"
#include "KorvaneShared.h"
#include "KorvaneUtils.h"
#include "LogSink.h"
#include "MQTTManager.h"
#include "ModuleHandler.h"
#include "MulticastCheckTimer.h"
#include "PageGate.h"
#include "PersonalityCalls.h"
#include "RunLoopWake.h"
#include "SipMessageModule.h"
#include "StatusReport.h"
#include "media/KorvaneMedia.h"
#include "media/SoundDevice.h"
#include "media/SoundPorts.h"
#include "platform/Paths.h"

#include <systemd/sd-daemon.h>

namespace {

const ModuleLog kLog{"personality"};

// The personality in force, for the user agent's callbacks.
std::atomic<KorvaneAppliance*> g_appliance{nullptr};

bool isDottedIPv4(const std::string& text)
{
	in_addr a;
	return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// The media layer knows no device type: the sound ports get the devices
// of this one, and report in the process log.
SoundPortSetup soundPortSetup(const std::string& type)
{
	const DeviceFacts& facts = DeviceFacts::Of(type);
	SoundPortSetup s;
	s.devices = {facts.captureDevice, facts.playbackDevice};
	s.mixesThroughBridge = facts.mixesThroughBridge;
	s.report = [](int level, const std::string& text) {
		// Levels outside 1 to 3 are pulled to the nearer end: 0 is logged as 1, and 5 as 3.
		LoggerManager::getInstance()->log(static_cast<KorvaneLogLevel>(std::clamp(level, 1, 3)), text);
	};
	return s;
}

}  // namespace

// The way out gets its steps as callbacks on this object. A stop can come before start-up has made
// the configuration or the MQTT link, so the callbacks that use those test for them first.
KorvaneAppliance::KorvaneAppliance()
	: ua_([] { ::UpdateWatchdogTimer(); }),
	  registrar_("", false,
		     AccountRegistrar::Hooks{[] { ::UpdateWatchdogTimer(); },
					     [](const std::string& m) { ::write_to_pipe(m); }, {},
					     [] { return gSigTerm != 0 || ExitHandedOver(); }}),
	  wayOut_(WayOut::Unit{[this] { RunPostedWork(); },
			       [this] {
				       // WriteSIPState dereferences configuration_, which is null until a mode's
				       // configuration has been opened.
				       if (configuration_)
					       WriteSIPState(true, false);
			       },
			       [this] {
				       // Queued sound-masking work may still hold the
				       // link: it goes with the base, after the
				       // personality.
				       if (mqtt)
					       mqtt->stop();
			       },
			       [this] { TearDownSipSide(); },
			       [] { return NotifyRunLoop::CommandsInHand(); },
			       [this](bool carryOut) { EndTakenCommands(carryOut); }})
{
	// Before the user agent starts: no media thread runs yet.
	SetUpSoundPorts(soundPortSetup(g_device_type));
	wayOut_.StopKeptProcesses([this] { ua_.StopKeptProcesses(); });
	gSigHup = 0;
	ModuleHandler::EndCheckSync();
	checkinInProgress_ = false;

	RegistrationParams& p = registrar_.params_;
	// The map holds pointers into registrar_'s own parameters, so a value written through it takes
	// effect there directly. The pointers stay good because the registrar is a member and this
	// object cannot be copied.
	regParamMap_ = {
		{"MIN_DEVICE_BACKOFF", &p.minDeviceBackoffTime_},
		{"MAX_DEVICE_BACKOFF", &p.maxDeviceBackoffTime_},
		{"MIN_STATION_BACKOFF", &p.minStationBackoffTime_},
		{"MAX_STATION_BACKOFF", &p.maxStationBackoffTime_},
		{"REG_TIMEOUT", &p.regTimeout_},
		{"REG_RETRY_INTERVAL", &p.regRetryInterval_},
		{"REG_FIRST_RETRY_INTERVAL", &p.regFirstRetryInterval_},
	};

	CheckForStandaloneMode();
	// The registrar keeps its own copy of the mode, so it has to be told after the test;
	// OpenModeConfiguration does the same.
	registrar_.standaloneMode_ = standaloneMode_;

	// Room for 17 characters, six hex pairs with five colons, and the closing null.
	char mac[18] = {};
	GetMacAddress(mac);
	macAddr = mac;
	macAddrStripped = macAddr;
	RemoveCharsFromString(macAddrStripped, ":");
	registrar_.macAddr = macAddr;
	ipAddr = get_local_ip();

	sipConfig.read(sip_config_filename);
	// Published after the addresses and the SIP configuration are in place: from here the
	// transport callback, posted work and NOTIFY commands can reach this object.
	g_appliance = this;
	RunLoopWake::SetServer(this, [this] { RunPostedWork(); });
	NotifyRunLoop::Attach(this);
}

KorvaneAppliance::~KorvaneAppliance()
{
	// Takes back what the constructor handed out. The source of new commands goes first, then the
	// timer entry and the wake's server, so nothing calls into members that are about to be
	// destroyed.
	NotifyRunLoop::Detach(this);
	// The registration check's entry calls into this object.
	if (g_timer && g_timer_reg && sm_timer_entry_running(g_timer_reg))
		sm_timer_heap_cancel(g_timer, g_timer_reg);
	RunLoopWake::ClearServer(this);
	ForgetRunLoopThread();
	KorvaneAppliance* self = this;
	// Clears the pointer only if it still names this object. The exchange overwrites its first
	// argument on failure, hence the local copy of `this`.
	g_appliance.compare_exchange_strong(self, nullptr);
}

void KorvaneAppliance::OnTransportState(SipTransport*, sua_transport_state state, const sua_transport_state_info*)
{
	if (state == SUA_TP_STATE_DISCONNECTED)
		if (KorvaneAppliance* self = g_appliance.load())
			self->transportLost_ = true;
}

bool KorvaneAppliance::RebuildSipSideIfLost()
{
	// Read and cleared in one operation: a loss reported while the rebuild is under way raises the
	// flag again and is served by the next step.
	if (!transportLost_.exchange(false))
		return false;
	LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING, "SIP transport lost....restarting the SIP side");
	TearDownSipSide();
	ForgetSipSide();
	RenewConfiguration();
	// StartDevice does nothing while this is set, and after the teardown the SIP side has to be
	// started for real.
	softReset_ = false;
	// The next step runs InitializeDevice; Startup belongs to the INVALID state and is not
	// repeated.
	applicationRunState_ = APPLICATION_RUN_STATE_STARTUP;
	return true;
}

const std::string& KorvaneAppliance::ApplicationRunState_str(application_run_state state)
{
	static const std::array<std::string, 9> names = {
		"startup", "initialized", "configuration", "registering", "registered",
		"multicast_setup", "running", "restart", "invalid",
	};
	// The cast turns a negative value into a large one, so a single bound covers both ends: 6
	// gives "running", while 8, 42 and -1 all give "invalid".
	unsigned i = static_cast<unsigned>(state);
	return names[i < names.size() ? i : names.size() - 1];
}

bool KorvaneAppliance::CheckForStandaloneMode()
{
	std::ifstream f(platform::path(standalone_config_filename));
	// The mode hangs on whether the file can be opened, not on what it holds; a file that exists
	// but cannot be read counts as server mode.
	standaloneMode_ = f.is_open();
	kLog.printf(standaloneMode_ ? "Appliance is in STANDALONE MODE\n" : "Appliance is in KORVANE SERVER MODE\n");
	return standaloneMode_;
}

bool KorvaneAppliance::OpenModeConfiguration()
{
	CheckForStandaloneMode();
	configuration_ = std::make_unique<KorvaneConfiguration>(ConfigFileName());
	registrar_.standaloneMode_ = standaloneMode_;
	return standaloneMode_;
}

bool KorvaneAppliance::StartDevice(const char* sender)
{
	if (softReset_)
		return false;
	Initialize();
	// configuration_ is used unchecked, so it must have been made before this call, for instance
	// by OpenModeConfiguration.
	configuration_->ComputeConfigChecksum();
	return StartSipSide(sender, true);
}

// Puts the shared globals back to their start values. It runs again after a lost transport, and
// without the clearing the accounts and multicast channels of the previous run would still be in
// the lists that start-up fills.
void KorvaneAppliance::Initialize()
{
	g_current_call_id = 0;
	g_incoming_intercom_call = 0;
	g_last_multicast_elapsed_ms = 0;
	registrar_.accountVector.clear();
	g_stream_running = false;
	g_snd_port_busy = false;
	g_enable_secondary_ad_stream = false;
	g_comms_ended = 0;
	g_call_escalation = false;
	g_pending_intercom_call = false;
	g_current_stream.priority = LOWEST_PRIORITY;
	g_krv_sip_cfg.account.clear();
	g_krv_sip_cfg.local_port.clear();
	g_krv_sip_cfg.realm.clear();
	g_krv_mc_cfg.clear();
	leds_.Forget();

	UpdateWatchdogTimer();

	LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(KorvaneLogLevel::INFO));
	LoggerManager::getInstance()->ReadConfigurationItems(standaloneMode_);

	// The build settings the rest of the program was written against.
	static const std::pair<const char*, int> buildSettings[] = {
		{"PJ_IOQUEUE_MAX_HANDLES = ", 128},
		{"PJMEDIA_AUDIO_DEV_HAS_ALSA = ", 1},
		{"PJ_LOG_MAX_LEVEL = ", 5},
		{"PJMEDIA_HAS_L16_CODEC = ", 0},
		{"PJMEDIA_AUDIO_DEV_HAS_WMME = ", 0},
		{"PJMEDIA_HAS_SPEEX_AEC = ", 0},
		{"PJSUA_DEFAULT_CODEC_QUALITY = ", 1},
		{"PJ_OS_HAS_CHECK_STACK = ", 0},
		{"PJ_HAS_ERROR_STRING = ", 1},
		{"PJ_CRC32_HAS_TABLES = ", 1},
		{"PJMEDIA_HAS_ALAW_ULAW_TABLE = ", 1},
		{"PJ_HAS_FLOATING_POINT = ", 1},
		{"PJ_DEBUG = ", 1},
		{"PJSIP_MAX_TSX_COUNT = ", 1023},
		{"PJMEDIA_HAS_PASSTHROUGH_CODEC_AMR = ", 1},
		{"PJMEDIA_HAS_PASSTHROUGH_CODEC_G729 = ", 1},
		{"PJMEDIA_HAS_PASSTHROUGH_CODEC_ILBC = ", 1},
		{"PJMEDIA_HAS_OPUS_CODEC = ", 1},
		{"PJMEDIA_HAS_SPEEX_CODEC = ", 0},
		{"PJMEDIA_AUDIO_DEV_HAS_PORTAUDIO = ", 0},
		{"PJMEDIA_AUDIO_DEV_HAS_COREAUDIO = ", 0},
		{"PJ_HAS_SSL_SOCK\t\t\t = ", 1},
		{"PJMEDIA_HAS_SRTP\t\t\t = ", 1},
		{"PJSIP_HAS_TLS_TRANSPORT\t\t\t = ", 1},
	};
	for (const auto& [text, value] : buildSettings)
		kLog.info(text + std::to_string(value));

	slider_.SetEnabled(slider_.CheckEnableFile());

	sr_apply_network_reporting_config("/etc/korvane/network_reporting.config");
	sr_udp_init();
}

void KorvaneAppliance::SetupCommonTimers()
{
	// The timer heap has to exist before the registration timer is set up. The watchdog is fed
	// between the steps so that their times do not add up against it.
	InitializeTimers();
	UpdateWatchdogTimer();
	InitializeMulticast(standaloneMode_);
	UpdateWatchdogTimer();
	SetupRegistrationTimer();
	UpdateWatchdogTimer();
}

bool KorvaneAppliance::StartSipSide(const char* sender, bool releaseDeviceConfig)
{
	// Only the pointer is kept, and RunStep uses it for later error lines: pass a string literal
	// or one that outlives this object.
	sipSender_ = sender;
	if (InitializeApp() != SM_SUCCESS) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::ERROR, "Failed to initialize application...terminating");
		KorvaneExit(1);
		return false;
	}
	if (StartUserAgent() != SM_SUCCESS) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::ERROR, "Failed to start user agent...terminating");
		KorvaneExit(1);
		return false;
	}
	SetupCommonTimers();
	SetupMulticastTimer();
	UpdateWatchdogTimer();
	// Needs the endpoint, so it comes after the user agent has started. A failure here is logged
	// and start-up goes on, unlike the two failures above.
	sm_status_t status = RegisterModules(sua_get_endpoint());
	UpdateWatchdogTimer();
	if (status != SM_SUCCESS)
		sm_perror(sender, "Error registering modules", status);
	if (releaseDeviceConfig) {
		delete g_krv_sip_cfg.pcfg_device;
		// A rebuild comes through here again; deleting a null pointer then does nothing.
		g_krv_sip_cfg.pcfg_device = nullptr;
	}
	return true;
}

void KorvaneAppliance::SetupSingleOutputCheckTimer(const char* failure)
{
	if (!KrvUtils::InitSingleOutputCheckTimer()) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::ERROR, failure);
		KorvaneExit(1);
	}
}

void KorvaneAppliance::RestartAfterFailedRegistration(int (*finished)(unsigned channel))
{
	softReset_ = false;
	RenewConfiguration();
	// The configuration has just been renewed, so a change signalled before this point needs no
	// check of its own.
	gSigHup = 0;
	// Channels are numbered from 1 here: with numChannels_ at 4, pages end on 1, 2, 3 and 4, and
	// with 0 nothing is called.
	for (unsigned ch = 1; ch <= numChannels_; ++ch)
		finished(ch);
	clock().sleepFor(std::chrono::seconds(2));
	ModuleHandler::EndCheckSync();
}

void KorvaneAppliance::RegisterAllAccounts()
{
	// Set before the attempt, so the unit moves on to multicast set-up whether or not the accounts
	// register. RunStep leaves the state alone because it is no longer REGISTERING.
	applicationRunState_ = APPLICATION_RUN_STATE_REGISTERED;
	RegisterAccounts(!sipEnabled_, &HookRouter::PageFinished);
}

void KorvaneAppliance::CheckAccountRegistrations(bool writeSipState, const char* sender,
						 const personality::AccountCheckTexts* texts)
{
	if (standaloneMode_ && !sipEnabled_) {
		SetLEDStatus(2);
		return;
	}
	const bool good = personality::CheckAccounts(registrar_.accountVector, sender, nullptr, nullptr,
						     texts ? *texts : personality::AccountCheckTexts{});
	WriteSIPState(writeSipState, good);
}

void KorvaneAppliance::RegisterAccounts(bool sipOff, int (*finished)(unsigned channel))
{
	if (sipOff) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING, "SIP is disabled.....skipping registration");
		return;
	}
	if (Register(true) == SM_SUCCESS)
		return;
	RestartAfterFailedRegistration(finished);
}

void KorvaneAppliance::ReloadModeConfiguration()
{
	const bool standalone = CheckForStandaloneMode();
	// The old object is destroyed by this assignment, so no pointer or reference to it may be kept
	// across a reload.
	configuration_ = std::make_unique<KorvaneConfiguration>(standalone ? standalone_config_filename
									   : sip_config_filename);
	configuration_->ReadCommonConfigurationItems();
	configuration_->ReadNTPConfigurationItems();
	configuration_->ReadAccountConfigurationItems();
}

void KorvaneAppliance::Run()
{
	RegistrationBackoff();
	while (RunStep()) {
	}
}

const std::string& KorvaneAppliance::ConfigFileName() const
{
	return standaloneMode_ ? standalone_config_filename : sip_config_filename;
}

void KorvaneAppliance::ReadBoardDeviceType()
{
	std::ifstream f(platform::path("/sys/devices/platform/bone_capemgr/slot-0/board-name"));
	std::string line;
	// A missing or empty file leaves deviceType_ as it was.
	if (f.is_open() && std::getline(f, line))
		deviceType_ = line;
}

int KorvaneAppliance::LookupSoundDevice(const char* name)
{
	// The first entry with this name decides: if that device is not present the answer is -1 and
	// the search ends. Numbers without a name are passed over.
	for (int i = kDefaultSoundDevice; i < 32; ++i) {
		const char* pcm = media_sound_device_name(i);
		if (pcm && std::string(pcm) == name)
			return media_sound_device_present(i) ? i : -1;
	}
	return -1;
}

void KorvaneAppliance::InitializeTimers()
{
	// The heap outlives a rebuild of the SIP side, so a second start keeps using the one it has.
	if (g_timer)
		return;
	sm_status_t status = sm_timer_heap_create(4, &g_timer);
	if (status != SM_SUCCESS) {
		sm_perror("KorvaneAppliance", "Error: unable to create timer heap", status);
		KorvaneExit(1);
	}
}

void KorvaneAppliance::InitializeMulticast(bool standalone)
{
	if (!DeviceFacts::Of(g_device_type).multicast)
		return;
	kLog.info(std::string("Intializing Multicast....standalone: ") + (standalone ? "1" : "0"));
	if (standalone) {
		// The two readers differ: the server mode's one answers nonzero on failure, which makes
		// the next branch the error path.
		GetStandaloneMulticastConfiguration(g_krv_mc_cfg);
	} else if (GetMulticastConfiguration(g_krv_mc_cfg)) {
		kLog.error("InitializeMulticast....failed to get multicast configuration");
		EndForUnusableConfiguration(sip_config_filename, UnreadableConfigurationReason(sip_config_filename));
		return;
	}
	kLog.info("Multicast RTP Addresses:");
}

bool KorvaneAppliance::MulticastSetup()
{
	// False tells WaitForMulticastCreation to try again, here because a stream is still running.
	if (g_stream_running)
		return false;
	// Sorted before the sessions start, since each session is started with its index in this
	// table; sorting afterwards would leave those indices pointing at other channels.
	SortMulticastPriorities(standaloneMode_);
	kLog.info("g_krv_mc_cfg size = " + std::to_string(g_krv_mc_cfg.size()));

	std::vector<unsigned> started;
	for (unsigned i = 0; i < g_krv_mc_cfg.size(); ++i) {
		UpdateWatchdogTimer();
		const s_multicast_channel_cfg& ch = g_krv_mc_cfg[i];
		// An entry without a numeric address is skipped but still counts in `i`, so the later
		// sessions keep the index of their own entry.
		if (!isDottedIPv4(ch.ip_addr))
			continue;
		unsigned port = static_cast<unsigned>(std::atoi(ch.port.c_str()));
		sm_status_t status =
			MulticastSessionStart(ch.codec, ch.ip_addr, static_cast<uint16_t>(port), SM_MEDIA_DIR_DECODING, i);
		if (status != SM_SUCCESS) {
			sm_perror("KorvaneAppliance", "Unable to start multicast session", status);
			// Leave nothing half-started, so the next attempt starts clean.
			if (!started.empty())
				MulticastEndAllSessions();
			return false;
		}
		started.push_back(i);
		if (ch.st == AUDIO_DIST_SECONDARY) {
			kLog.info("  Secondary AD channel: " + ch.ip_addr + ":" + ch.port);
			// A secondary channel is started like the others and then paused at once; its stream
			// is kept in g_secondary_ad_stream. `ch` is a reference, so the stream read here is
			// the table's value after the session start.
			MulticastSessionPause(ch.stream_config.stream);
			g_secondary_ad_stream = ch.stream_config.stream;
		}
	}
	UpdateWatchdogTimer();
	kLog.info("  g_max_index = " + std::to_string(g_max_index.load()));
	if (g_krv_mc_cfg.empty())
		return false;
	// Set before the gate opens, so the first packet let through already finds the streams marked
	// ready.
	multicastReady_ = true;
	PageGate::Paging().Open();
	return true;
}

void KorvaneAppliance::WaitForMulticastCreation()
{
	auto start = clock().now();
	kLog.info(" Waiting for multicast creation");
	// Without a single group no retry can help: the file must change.
	if (g_krv_mc_cfg.empty() && !gSigHup) {
		EndForUnusableConfiguration(standaloneMode_ ? standalone_config_filename : sip_config_filename,
					    "defines no multicast group (MULTICAST_ keys)");
		return;
	}
	// A change or stop signal ends the wait. Both are looked at once per round, so either can take
	// about three seconds to be noticed.
	while (!gSigHup && !gSigTerm) {
		if (MulticastSetup()) {
			PrintMulticastInfo();
			return;
		}
		double elapsed = std::chrono::duration<double>(clock().now() - start).count();
		char buf[64];
		std::snprintf(buf, sizeof buf, "\t...%.6fs", elapsed);
		kLog.info(buf);
		// Three sleeps of one second instead of one of three, so the watchdog is fed each second
		// between attempts.
		for (int i = 0; i < 3; ++i) {
			UpdateWatchdogTimer();
			clock().sleepFor(std::chrono::seconds(1));
		}
		UpdateWatchdogTimer();
	}
	// Reached on a signal. After a stop, the next RunStep leaves before it looks at the state;
	// after a change applied in place, the multicast set-up is taken up again.
	EnterRestart(APPLICATION_RUN_STATE_MULTICAST_SETUP);
}

void KorvaneAppliance::EnterRestart(application_run_state resume)
{
	UpdateWatchdogTimer();
	// Read before the state is overwritten below, since the last step depends on where the restart
	// came from.
	const bool running = applicationRunState_ == APPLICATION_RUN_STATE_RUNNING;
	restart_ = true;
	resumeState_ = resume;
	// The check may take its time and end in the way out: from here no
	// server command is taken until the unit runs again (Refusal), and
	// those taken are carried out before the check begins.
	applicationRunState_ = APPLICATION_RUN_STATE_RESTART;
	// From RUNNING, the resume state set above makes RunsCommands true, so the commands run now. A
	// restart from start-up leaves them queued or held for the first RUNNING pass.
	if (running)
		CarryOutTakenCommands();
}

bool KorvaneAppliance::ReadConfiguration()
{
	configuration_->ReadCommonConfigurationItems();
	configuration_->ReadAccountConfigurationItems();
	return true;
}

bool KorvaneAppliance::RunStep()
{
	MarkRunLoopThread();
	// Asked before the state is looked at, so a stop is honoured in every state, between two
	// steps.
	if (StopOnRequest())
		return false;
	if (RebuildSipSideIfLost())
		return true;
	switch (applicationRunState_) {
	// The value the state starts with. A rebuild goes back to STARTUP instead and so skips
	// Startup.
	case APPLICATION_RUN_STATE_INVALID:
		Startup();
		applicationRunState_ = APPLICATION_RUN_STATE_STARTUP;
		return true;
	case APPLICATION_RUN_STATE_STARTUP:
		InitializeDevice();
		applicationRunState_ = APPLICATION_RUN_STATE_INITIALIZED;
		return true;
	case APPLICATION_RUN_STATE_INITIALIZED:
	case APPLICATION_RUN_STATE_CONFIGURATION:
		// The state is left as it is, so the next step reads the configuration again.
		if (!ReadConfiguration())
			return true;
		EnsureMqttStarted();
		// Start-up goes on without it: registration fails and says so.
		if (const sm_status_t status = SetupTransport(); status != SM_SUCCESS)
			sm_perror(sipSender_, "Error Setting up transport", status);
		if (!standaloneMode_)
			ConfigureNTP();
		TransportReady();
		applicationRunState_ = APPLICATION_RUN_STATE_REGISTERING;
		return true;
	case APPLICATION_RUN_STATE_REGISTERING:
		RegisterDevice();
		// RegisterDevice may have chosen another state, or to try again.
		if (applicationRunState_ == APPLICATION_RUN_STATE_REGISTERING && !registrationPending_)
			applicationRunState_ = APPLICATION_RUN_STATE_REGISTERED;
		return true;
	case APPLICATION_RUN_STATE_REGISTERED:
	case APPLICATION_RUN_STATE_MULTICAST_SETUP:
		WaitForMulticastCreation();
		// The wait reports through the state: RESTART means a signal cut it short, so the tones
		// are left until the set-up has been run again.
		if (applicationRunState_ == APPLICATION_RUN_STATE_RESTART)
			return true;
		LoadScheduledTones();
		applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
		return true;
	case APPLICATION_RUN_STATE_RUNNING:
		UpdateWatchdogTimer();
		if (!readyNotified_) {
			readyNotified_ = true;
			sd_notify(0, "READY=1");
			kLog.info(g_device_type + " RUNNING");
		}
		// Before the end-of-page check, so that a page's start is
		// reported before its end.
		RunHeldNotifyWork();
		// Runs after the held commands, which were taken earlier, so NOTIFY commands keep their
		// order of arrival.
		RunPostedWork();
		NotifyRunLoop::SayRefusals();
		ServeSliderFileDeadline();
		// Timer callbacks run inside this poll, on the run loop. A registration timer that fires
		// here is therefore served just below in the same pass.
		if (g_timer)
			sm_timer_heap_poll(g_timer);
		if (registrationCheckDue_) {
			// Cleared before the check, so a timer that fires while the check runs is kept for the
			// next pass.
			registrationCheckDue_ = false;
			CheckRegistrationStatus(ua_.updateSIPState_);
		}
		ServeRunningPass();
		CheckForSIPNotifyTimeout();
		// The state is tested again because the pass above may have changed it. The personality is
		// then offered the signal first, and RESTART is entered only if it declines.
		if (gSigHup && applicationRunState_ == APPLICATION_RUN_STATE_RUNNING && !ConsumeConfigurationSignal())
			EnterRestart(APPLICATION_RUN_STATE_RUNNING);
		return true;
	case APPLICATION_RUN_STATE_RESTART:
		if (!gSigHup)
			return true;
		UpdateWatchdogTimer();
		kLog.info(RestartCheckText());
		if (configuration_->ChangeRequiresRestart()) {
			// A stop during the check leaves as a stop.
			if (StopOnRequest())
				return false;
			BeforeConfigurationRestart();
			ExitForConfigurationRestart();
			return false;
		}
		// Makes StartDevice return at once if a later step calls it: the change was applied in
		// place, and what runs is to stay up.
		softReset_ = true;
		ApplyVolumeChanges();
		gSigHup = 0;
		ModuleHandler::EndCheckSync();
		ResumeAfterRestart();
		sipConfig.reRead();
		return true;
	// MAX and INVALID share the value 8, which has its own case above, so only a number outside
	// the enum gets here, and it ends the loop.
	default:
		return false;
	}
}

void KorvaneAppliance::PostToRunLoop(std::function<void()> work)
{
	{
		std::lock_guard<std::mutex> lock(postedMutex_);
		posted_.push_back(std::move(work));
	}
	// Raised after the lock is released, so the woken loop does not run straight into a held
	// mutex.
	RunLoopWake::Raise();
}

void KorvaneAppliance::PostToRunLoopOnce(std::atomic<bool>& pending, std::function<void()> work)
{
	// `pending` is captured by reference and written when the work runs, so it must outlive the
	// queue entry. Three calls before the loop gets round to it queue one piece of work.
	if (pending.exchange(true))
		return;
	PostToRunLoop([&pending, work = std::move(work)] {
		// Before the state is read: a change after this queues again.
		pending = false;
		work();
	});
}

void KorvaneAppliance::PostNotifyWork(std::function<void()> work)
{
	// The decision to run, hold or drop is made on the run loop and not by the poster, which is
	// why commandsEnded_ and heldNotifyWork_ need no lock.
	PostToRunLoop([this, work = std::move(work)]() mutable {
		if (commandsEnded_) {
			// Only after a fault, or from a command the SIP thread
			// held past the way out's bound.
			kLog.warning("A NOTIFY command is not carried out: the unit is leaving");
			return;
		}
		if (RunsCommands())
			work();
		else
			heldNotifyWork_.push_back(std::move(work));
	});
}

// Null means commands are taken. The reasons are tried from the most final down, so a restart
// already decided is named as such and not as a check still going on.
const char* KorvaneAppliance::Refusal() const
{
	// From the signal's own step on: a command taken now would be carried
	// out only for the way out to undo it.
	if (StopAsked())
		return "the unit is leaving";
	switch (restartStep_.load()) {
	case RestartStep::WaitsForUpdate:
		return "the restart waits for a firmware update to finish";
	case RestartStep::Decided:
		return "the unit restarts for a configuration change";
	case RestartStep::None:
		break;
	}
	if (applicationRunState_ == APPLICATION_RUN_STATE_RESTART)
		return "a configuration change is being checked";
	return nullptr;
}

bool KorvaneAppliance::StopAsked() const
{
	return gSigTerm != 0 || wayOut_.Leaving() || ExitHandedOver();
}

bool KorvaneAppliance::RunsCommands() const
{
	// A RESTART entered from RUNNING still counts, since the unit is fully set up; one entered
	// from MULTICAST_SETUP does not, because its streams and tones are not ready.
	return applicationRunState_ == APPLICATION_RUN_STATE_RUNNING ||
	       (applicationRunState_ == APPLICATION_RUN_STATE_RESTART && resumeState_ == APPLICATION_RUN_STATE_RUNNING);
}

void KorvaneAppliance::CarryOutTakenCommands()
{
	// Queued posts go first. When the unit does not run commands, a NOTIFY post merely moves its
	// command to the held list, where it stays.
	RunPostedWork();
	if (RunsCommands())
		RunHeldNotifyWork();
}

void KorvaneAppliance::EndTakenCommands(bool carryOut)
{
	if (carryOut)
		CarryOutTakenCommands();
	// Set after the carrying out: a queued NOTIFY that finds this flag set drops its command
	// instead of running it.
	commandsEnded_ = true;
	// Taken during start-up, for a run that never came.
	if (!heldNotifyWork_.empty())
		kLog.warning(std::to_string(heldNotifyWork_.size()) +
			     " NOTIFY commands taken before the unit ran are not carried out: it leaves");
	heldNotifyWork_.clear();
}

void KorvaneAppliance::ResumeAfterRestart()
{
	// A change during start-up goes back to the step it interrupted,
	// so the streams and tones are still set up.
	applicationRunState_ = resumeState_;
	resumeState_ = APPLICATION_RUN_STATE_RUNNING;
}

void KorvaneAppliance::RunHeldNotifyWork()
{
	std::deque<std::function<void()>> held;
	// Swapped into a local, so a command that causes another to be held does not change the list
	// being walked; the new one waits for the next call.
	held.swap(heldNotifyWork_);
	for (auto& w : held)
		w();
}

void KorvaneAppliance::RunLoopSleep(std::chrono::milliseconds d)
{
	RunLoopWake::Sleep(clock(), d);
}

void KorvaneAppliance::RunPostedWork()
{
	// Before the queue is taken: a post after this raises the wake again.
	RunLoopWake::Take();
	std::deque<std::function<void()>> work;
	{
		std::lock_guard<std::mutex> lock(postedMutex_);
		// The lock covers the swap and not the work itself, so a piece of work may post again
		// without a deadlock. What it posts is run by the next call.
		work.swap(posted_);
	}
	for (auto& w : work)
		w();
}

void KorvaneAppliance::EnsureMqttStarted()
{
	// Start-up passes here again after a rebuild; a manager that already exists is kept, and
	// OnMqttStarted is not called a second time.
	if (mqtt || !configuration_)
		return;
	std::string uri = configuration_->GetAccountURI();
	// No account means no broker host. mqtt stays null, and the next pass through the
	// configuration step tries again.
	if (uri.empty())
		return;
	// The broker runs on the registrar's host: a port in the URI is the SIP
	// port, not part of the host.
	std::string host = uri_host(uri);
	mqtt = std::make_unique<MQTTManager>(host, this);
	kLog.printf("MQTTManager started (broker=%s)\n", host.c_str());
	// Called once mqtt is set, so the personality can use the manager from inside the hook.
	OnMqttStarted();
}

sm_status_t KorvaneAppliance::SetupTransport()
{
	// configuration_ must not be null here; RunStep has read it in the same step.
	return ua_.SetupTransport(*configuration_);
}

void KorvaneAppliance::ConfigureNTP()
{
	ua_.ConfigureNTP(*configuration_);
}

void KorvaneAppliance::WriteSIPState(bool write, bool goodRegistration)
{
	ua_.WriteSIPState(write, goodRegistration, *configuration_);
}

sm_status_t KorvaneAppliance::Register(bool useBackoff)
{
	// The transport id comes from the user agent, so SetupTransport has to run first; RunStep does
	// it before entering REGISTERING.
	return registrar_.Register(*configuration_, ua_.transportId_, useBackoff);
}
