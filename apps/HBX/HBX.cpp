/*
 * Runs the bridge between the SIP side, a bus of stations and two sound channels. The constructor
 * builds the helpers, joins them with lambdas and attaches the unit to HookRouter. Run() waits out
 * the back-off and then calls RunStep() until it returns false; ServeRunningPass() does one round
 * of bus, call queue, check-in, tone and volume work. OnRegState() and OnSoundReset() just set
 * flags for later. The initialising, configuring and registering methods may run again after a
 * restart, so they clear lists, stop listeners and reset markers before setting them up anew.
 */
#include "HBX.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "CallController.h"
#include "ConfigFile.h"
#include "GainController.h"
#include "HBXCanStationBus.h"
#include "HBXPortController.h"
#include "HookRouter.h"
#include "KorvaneConfigTools.h"
#include "KorvaneConfiguration.h"
#include "KorvaneExit.h"
#include "KorvaneLogger.h"
#include "KorvaneMulticast.h"
#include "KorvaneShared.h"
#include "KorvaneUtils.h"
#include "ModuleHandler.h"
#include "MulticastSessions.h"
#include "PageMuteList.h"
#include "SipMessageModule.h"
#include "ToneScheduler.h"
#include "media/KorvaneMedia.h"
#include "platform/Command.h"
#include "platform/FileReplace.h"
#include "platform/Paths.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"HBX"};
}  // namespace

// Counted up by the media library on audio underflows.
std::atomic<unsigned> g_num_underflows{0};

HBX* HBX::_instance = nullptr;

namespace {

constexpr const char* kSender = "apps/HBX/HBX";
constexpr const char* kVolumeFile = "/etc/korvane/korvane.volume";
constexpr const char* kCheckinFile = "/etc/korvane/check-in";

std::vector<unsigned> allStations()
{
	std::vector<unsigned> v;
	for (unsigned s = 1; s <= HBX::kStations; ++s)
		v.push_back(s);
	return v;
}

}  // namespace

KorvaneAppliance* HBX::Create()
{
	return Instance();
}

HBX* HBX::Instance()
{
	// The constructor stores the new object in _instance itself, so a second call returns the same
	// one.
	return _instance ? _instance : new HBX();
}

HBX::HBX()
{
	numChannels_ = 2;
	callController_ = std::make_unique<CallController>();
	gainController_ = std::make_unique<GainController>(g_device_type);
	configuration_ = std::make_unique<KorvaneConfiguration>("/etc/korvane/SIP.config");
	hbxPortController_ = std::make_unique<HBXPortController>();
	HBXChannels::Hooks hooks;
	hooks.disableMulticastPriority = [](unsigned p) { DisableMulticastPriority(p); };
	hooks.disableLowerPriorityMulticasts = [](unsigned p) { DisableLowerPriorityMulticasts(p); };
	hooks.soundPortDisconnect = [this](unsigned c) { (void)SoundPortDisconnect(c); };  // logs its own failure
	hooks.clearStreamPortName = [](unsigned c) { ClearStreamPortName(c); };
	hooks.normalCallPending = [this] {
		// Answers true just while a normal or urgent call is being set up, in either direction; a
		// connected call no longer counts as pending.
		auto type = callController_->GetCallType();
		auto state = callController_->GetCallState();
		return (type == CallController::CALL_TYPE_NORMAL || type == CallController::CALL_TYPE_URGENT) &&
		       (state == CallController::CALL_STATE_OUTGOING_PENDING ||
			state == CallController::CALL_STATE_INCOMING_PENDING);
	};
	// HBXChannels is handed the port controller itself, so hbxPortController_ has to be built
	// first and outlive the channels' use of it.
	channels_ = std::make_unique<HBXChannels>(*hbxPortController_, std::move(hooks));
	// No station stays on a channel past the process, whatever call or
	// page its relay served.
	wayOut().SetIdleOutputs([relays = hbxPortController_.get()] { relays->ClosePorts(allStations()); });
	talkback_ = std::make_unique<HBXTalkback>(HBXTalkback::systemProcesses(), HBXTalkback::alsaMixer());
	// The channels' voice switches run detached from the unit: none
	// outlives it, whatever way it leaves.
	wayOut().StopKeptProcesses([this] {
		for (unsigned c = 1; c <= numChannels_; ++c)
			talkback_->StopLoopbackListener(c);
	});
	toneScheduler_ = std::make_unique<ToneScheduler>();
	HBXCanStationBus::Hooks busHooks;
	busHooks.checkin = [this](unsigned port, int level, int state) {
		// The order matters: checkin_ is touched after InProgress() has said yes, and otherwise
		// the hook returns false.
		return HBXCheckin::InProgress() && checkin_->ProcessCheckin(port, level, state, -1);
	};
	busHooks.writeConfig = [this](const std::string& xml) { UpdateApplianceConfig(xml); };
	busHooks.print = [](const std::string& line) { kLog.write(LogStream::Out, line); };
	busHooks.sleep = [this](int ms) { clock().sleepFor(std::chrono::milliseconds(ms)); };
	bus_ = std::make_unique<HBXCanStationBus>(std::move(busHooks));
	CreateIntercom();
	g_bridge_emergency_call_id = -1;
	g_talkback_bail = 0;
	g_num_underflows = 0;
	_instance = this;
	ReadDeviceType();
	HookRouter::Attach(this);
}

HBX::~HBX()
{
	// Unrouted first, while the members still exist, so that no hook is led to a half-destroyed
	// object.
	HookRouter::Unroute(this);
	if (_instance == this)
		_instance = nullptr;
}

void HBX::ForgetSipSide()
{
	// The channels' pages went with the streams.
	for (unsigned ch = 1; ch <= numChannels_; ++ch)
		FinishChannel(ch);
}

void HBX::RenewConfiguration()
{
	// The old object is destroyed here, so pointers or references to it must not be kept across
	// this call; GetConfig() has to fill the new one.
	configuration_ = std::make_unique<KorvaneConfiguration>("/etc/korvane/SIP.config");
}

void HBX::ReadDeviceType()
{
	ReadBoardDeviceType();
}

void HBX::Startup()
{
	kLog.info("Starting " + GetDeviceType() + " Appliance");
	platform::commands().run({"/usr/local/bin/alsa/hbx"});
}

sm_status_t HBX::InitializeApp()
{
	// Logs its own failure; the next step fails with it.
	(void)CreateUserAgent();
	// Set between creating and initialising the user agent, as the hooks are: the initialisation
	// takes its settings from ua_.
	ua_.media_cfg_.no_vad = true;
	ua_.media_cfg_.ec_tail_len = 0;
	ua_.log_cfg_.level = 1;
	ua_.log_cfg_.console_level = 1;
	HookRouter::Options hooks;
	// The channels' sound ports play and record: a talkback hook is set,
	// though the bridge does nothing in it.
	hooks.talkback = true;
	hooks.streamDestroyed = true;
	hooks.notify = true;
	HookRouter::Route(this, ua_.ua_cfg_.cb, hooks);
	sm_status_t status = InitializeUserAgent();
	if (status != SM_SUCCESS)
		return status;
	SetCodecPriority();
	platform::commands().run({"/usr/local/bin/init_bridge"});
	return SM_SUCCESS;
}

void HBX::writeVolumeFile(const std::string& text)
{
	if (int err = platform::replaceFile(platform::path(kVolumeFile), text + "\n"))
		kLog.error(std::string("Unable to write ") + kVolumeFile + ": " + std::strerror(err));
}

void HBX::InitializeDevice()
{
	kLog.info("Initializing Device");
	Mute(1);
	Mute(2);
	writeVolumeFile("-42");
	baseCheckinInclusionList_.clear();
	if (checkin_)
		checkin_->Clear();
	// An emptied list with a running check-in would never be rebuilt.
	checkinInProgress_ = false;
	if (intercom_)
		intercom_->ExpectMediaChange();
	g_bridge_emergency_call_id = -1;
	// Not -1, so the first ServeRunningPass() re-enables the multicasts and resumes streams once,
	// as after a finished channel.
	resumeAfterChannelFinished_ = 0;
	g_num_underflows = 0;
	Initialize();
	if (slider().Enabled())
		channelFd_ = InitializeVolumeSlider();
	configuration_->ComputeConfigChecksum();
	clock().sleepFor(std::chrono::seconds(1));
	// The device settings stay: the bridge's commands read them later.
	if (!StartSipSide(kSender, false))
		return;
	restart_ = false;
}

void HBX::GetConfig()
{
	configuration_->ReadCommonConfigurationItems();
	EnsureMqttStarted();
	configuration_->ReadTalkbackConfigurationItems();
	configuration_->ReadNTPConfigurationItems();
	configuration_->ReadAccountConfigurationItems(kStations);

	HD::ConfigFile cfg;
	std::string power = "0";
	if (!cfg.read("/etc/korvane/SIP.config") || !cfg.getValue("OUTPUT_POWER", power)) {
		kLog.warning("OUTPUT_POWER key not found, using 0dB as default");
		power = "0";
	}
	gainController_->SetOutputPower(power, 1);

	// Gathers changes from the load and the accounts, so the XML is written back once after the
	// loop instead of once per station.
	bool updated = false;
	bus_->Load(GetCANXMLConfig(), updated);
	UpdateWatchdogTimer();
	for (const KorvaneAccountConfiguration& acc : configuration_->GetAccounts()) {
		unsigned n = acc.GetPortNumber();
		// Port 0 stands for an account without a station, so the bus is told nothing of it.
		if (n == 0)
			continue;
		kLog.printf("%u\n", n);
		bus_->ApplyCallInLevels(n, acc.cos_.dayCOS_, acc.cos_.nightCOS_);
		const std::string& type = acc.GetPortType();
		if (type == "Speaker-Only") {
			bus_->SpeakerOnly(n, updated);
			updated = true;
		} else if (type == "Call-Switch-With-Speaker") {
			bus_->AddAnalogSwitch(n, true, updated);
		} else {
			bus_->AddAnalogSwitch(n, false, updated);
			// Starts out unregistered; CheckRegistrationStatus() later gives the bus the real
			// state.
			bus_->SetRegistered(n, false);
		}
	}
	if (updated) {
		std::string xml = bus_->ToXML();
		// An empty text would overwrite the stored station configuration with nothing.
		if (!xml.empty())
			UpdateApplianceConfig(xml);
	}
}

void HBX::StartListeners()
{
	UpdateWatchdogTimer();
	// Listeners of an earlier run are stopped first, since they live outside this process and
	// would otherwise run beside the new ones with the old threshold.
	talkback_->StopLoopbackListener(1);
	talkback_->StopLoopbackListener(2);
	for (unsigned c = 1; c <= numChannels_; ++c) {
		UpdateWatchdogTimer();
		talkback_->ALSAMicMuteOff(c);
		talkback_->StartLoopbackListener(c, configuration_->GetTalkbackThreshold(),
						 configuration_->GetTalkbackHoldTime());
	}
	hbxPortController_->ClosePorts(allStations());
}

bool HBX::ReadConfiguration()
{
	GetConfig();
	StartListeners();
	return true;
}

void HBX::RegisterDevice()
{
	UpdateWatchdogTimer();
	clock().sleepFor(std::chrono::seconds(1));
	UpdateWatchdogTimer();
	registrationPending_ = true;
	// With accounts already added, or no registrar to register with, nothing is tried:
	// registrationPending_ stays true and the run state is left as it was.
	if (!registrar_.accountVector.empty() || configuration_->GetRegURI().empty())
		return;
	if (Register(true) == SM_SUCCESS) {
		// Appended, not assigned: InitializeDevice() empties the list first, otherwise a restart
		// would list each extension twice.
		for (const KorvaneAccountConfiguration& acc : configuration_->GetAccounts())
			baseCheckinInclusionList_.push_back(acc.GetAccountExtension());
		registrationPending_ = false;
		applicationRunState_ = APPLICATION_RUN_STATE_REGISTERED;
		return;
	}
	RegistrationFailed();
}

bool HBX::RegistrationFailed()
{
	// Accounts that were added stay out of the next attempt's way: without
	// this the bridge would never try again and never serve a page.
	for (int id : registrar_.accountVector)
		// Nothing is left to do when it fails.
		(void)sua_acc_del(id);
	registrar_.accountVector.clear();
	// The channel table and the audio-distribution stations stay: they are
	// read once at start-up, and the next attempt's pages need them.
	RestartAfterFailedRegistration(&HookRouter::PageFinished);
	registrationPending_ = false;
	applicationRunState_ = APPLICATION_RUN_STATE_CONFIGURATION;
	return false;
}

void HBX::CheckRegistrationStatus(bool write_sip_state)
{
	bool anyRegistered = false;
	for (const KorvaneAccountConfiguration& acc : configuration_->GetAccounts()) {
		sua_acc_info info;
		bool registered = false;
		int id = acc.GetAccountInternalID();
		// A failed query counts as not registered. With three stations at status 200, 408 and 200,
		// the bus is told true, false and true, and one 200 is enough for the "0" update below.
		if (sua_acc_get_info(id, &info) != SM_SUCCESS) {
			kLog.error("Registration Error....failed to get account info");
		} else if (info.status == 200) {
			registered = true;
		} else {
			LoggerManager::getInstance()->log(KorvaneLogCategory::REGISTRATION,
							  "Account " + std::to_string(id) +
								  " is NOT REGISTERED....status code: " +
								  std::to_string(info.status));
		}
		anyRegistered = anyRegistered || registered;
		if (acc.GetPortNumber() != 0)
			bus_->SetRegistered(acc.GetPortNumber(), registered);
	}
	if (write_sip_state) {
		if (anyRegistered) {
			ua_.SystemSIPUpdateCommand("0", *configuration_);
			bus_->KickOffNonExclusive();
		} else {
			ua_.SystemSIPUpdateCommand("1", *configuration_);
		}
		// OnRegState() raises this flag. A call without write_sip_state leaves it up, so the
		// update stays due.
		ua_.updateSIPState_ = false;
	}
}

void HBX::LoadScheduledTones()
{
	UpdateWatchdogTimer();
	toneScheduler_->ReadScheduledTones(true);
	toneScheduler_->ShowScheduledTones();
}

void HBX::ServeRunningPass()
{
	bus_->Process(1000);
	int callId = -1;
	callQueue_->ServiceCallQueue(callId);
	HandleCRI();
	checkin_->SetInclusionList(baseCheckinInclusionList_);
	checkin_->CheckinStatus();
	intercom_->ServeSoundDevice();
	HandleScheduledTones();
	if (slider().Enabled())
		GetNewVolumeFromSlider();
	CheckProtectionStatus();
	// -1 means nothing to resume; it is put back afterwards, so one request leads to one resume.
	if (resumeAfterChannelFinished_ != -1) {
		EnableHigherPriorityMulticasts(1);
		ResumeStreams();
		resumeAfterChannelFinished_ = -1;
	}
}

void HBX::PlaceRequestedCall(const NotifyRunLoop::IntercomCall& call)
{
	callQueue_->MakeIntercomCall(call.extension, call.dial);
}

void HBX::ApplyVolumeChanges()
{
	UpdateVolume();
}

void HBX::BeforeConfigurationRestart()
{
	for (unsigned c = 1; c <= numChannels_; ++c) {
		// StartListeners() starts them again with the threshold and hold time then configured.
		talkback_->StopLoopbackListener(c);
		UpdateWatchdogTimer();
	}
	kLog.info("  Restarting");
}

void HBX::Run()
{
	// remove() gives 0 when a file was there; its failure on a missing file is the usual case and
	// stays unlogged.
	if (std::remove(platform::path(kCheckinFile).c_str()) == 0)
		kLog.info("Removed existing check-in file");
	RegistrationBackoff();
	for (;;) {
		// A hang-up signal during registration is taken at once. The continue goes through the
		// test below before the next step, so a restart gets its pause.
		if (applicationRunState_ == APPLICATION_RUN_STATE_REGISTERING && gSigHup) {
			EnterRestart(APPLICATION_RUN_STATE_REGISTERING);
			continue;
		}
		if (applicationRunState_ == APPLICATION_RUN_STATE_RESTART) {
			UpdateWatchdogTimer();
			clock().sleepFor(std::chrono::seconds(2));
		}
		if (!RunStep())
			return;
	}
}

// ---------------------------------------------------------------------------
// Look-ups

unsigned HBX::LookupPJAccountIndexFromPort(unsigned port)
{
	// Account index, SIP layer id and station port are three separate numbers for one account; the
	// look-ups below turn one into another, and the first match in list order wins.
	for (const KorvaneAccountConfiguration& acc : configuration_->GetAccounts())
		if (acc.GetPortNumber() == port)
			return acc.GetAccountIndex();
	kLog.warning("LookupPJAccountIndexFromPort not found for port " + std::to_string(port));
	return 0;
}

int HBX::LookupAccountIdFromPort(unsigned port)
{
	for (const KorvaneAccountConfiguration& acc : configuration_->GetAccounts())
		if (acc.GetPortNumber() == port)
			return acc.GetAccountInternalID();
	kLog.warning("LookupAccountIdFromPort not found for port " + std::to_string(port));
	return 0;
}

// The same search as LookupAccountIdFromPort(), but a miss logs nothing and gives -1, which a
// caller can tell from account id 0.
int HBX::StationAccountId(unsigned port) const
{
	for (const KorvaneAccountConfiguration& acc : configuration_->GetAccounts())
		if (acc.GetPortNumber() == port)
			return acc.GetAccountInternalID();
	return -1;
}

unsigned HBX::LookupPortFromPJAccountId(unsigned accId)
{
	for (const KorvaneAccountConfiguration& acc : configuration_->GetAccounts())
		if (acc.GetAccountIndex() == accId)
			return acc.GetPortNumber();
	kLog.warning("LookupPortFromPJAccountId not found for accId " + std::to_string(accId));
	return 0;
}

unsigned HBX::LookupPortFromAccountId(unsigned accId)
{
	for (const KorvaneAccountConfiguration& acc : configuration_->GetAccounts())
		if (acc.GetAccountInternalID() == static_cast<int>(accId))
			return acc.GetPortNumber();
	kLog.warning("LookupPortFromAccountId not found for accId " + std::to_string(accId));
	return 0;
}

std::string HBX::LookupExtensionFromPort(unsigned port)
{
	for (const KorvaneAccountConfiguration& acc : configuration_->GetAccounts())
		if (acc.GetPortNumber() == port)
			return acc.GetAccountExtension();
	kLog.warning("LookupExtensionFromPort not found for port " + std::to_string(port));
	return "0";
}

int HBX::LookupPortFromExtension(const std::string& extension)
{
	if (extension.empty())
		return -1;
	// Stations are tried from 1 upwards, so the lowest port wins when two share an extension;
	// ports without an account each log a warning on the way.
	for (unsigned p = 1; p <= kStations; ++p) {
		std::string e = LookupExtensionFromPort(p);
		if (!e.empty() && e == extension)
			return static_cast<int>(p);
	}
	return -1;
}

// ---------------------------------------------------------------------------
// Volume

void HBX::Mute(unsigned channel)
{
	gainController_->Mute(channel);
}

void HBX::SetVolume(int volume, unsigned fade_ms, unsigned channel, bool updateSlider)
{
	// Adjust() takes the channel before the fade, the other way round from this method; both are
	// unsigned, so a swap would compile.
	gainController_->Adjust(volume, channel, fade_ms);
	if (updateSlider && slider().Enabled())
		writeVolumeFile(std::to_string(volume));
}

void HBX::CheckForSIPNotifyTimeout()
{
	std::lock_guard lock(pageMuteMutex_);
	// The counter is raised before the test, so if kLapsePasses were 3, the third call after a
	// reset would clear the mutes.
	if (++timeSinceSIPNotify_ < PageMuteList::kLapsePasses)
		return;
	ClearMutedStations();
	mutedPorts_ = 0;
	timeSinceSIPNotify_ = 0;
}

int HBX::GetBaseVolume(unsigned)
{
	// The argument is not used: the channels share one base volume, and the last SetBaseVolume()
	// counts.
	return baseVolume_;
}

void HBX::SetBaseVolume(int bV, unsigned)
{
	baseVolume_ = bV;
}

void HBX::UpdateVolume()
{
	for (unsigned c = 1; c <= numChannels_; ++c) {
		unsigned p = channels_->channel(c).GetPriority();
		if (p == LOWEST_PRIORITY)
			continue;
		int volume = 0;
		// Priorities 1 and 3 take the intercom volume of the first station in the channel's port
		// map; others take the volume of their multicast entry, found through the priority.
		if (p == 1 || p == 3) {
			std::vector<unsigned> ports = channels_->channel(c).GetPortMap();
			if (ports.empty())
				continue;
			volume = std::atoi(configuration_->GetIntercomVolume(ports.front()).c_str());
		} else {
			int i = GetIndexFromPriority(static_cast<int>(p));
			if (i < 0 || static_cast<size_t>(i) >= g_krv_mc_cfg.size())
				continue;
			volume = g_krv_mc_cfg[i].volume;
		}
		SetVolume(volume, 0, c, true);
		SetBaseVolume(volume, c);
	}
}

void HBX::GetNewVolumeFromSlider()
{
	if (channelFd_ < 0)
		return;
	int value = 0;
	// A short, empty or failed read changes nothing, and the next pass tries again.
	if (read(channelFd_, &value, sizeof value) != static_cast<ssize_t>(sizeof value))
		return;
	// -89 and 0 are taken, -90 and 1 are dropped.
	if (value < -89 || value > 0)
		return;
	SetVolume(value, 0, 1, true);
	SetVolume(value, 0, 2, true);
}

// ---------------------------------------------------------------------------
// Callbacks

void HBX::OnRegState(int)
{
	// The callback does no work itself: CheckRegistrationStatus() writes the state when asked to
	// and lowers the flag.
	ua_.updateSIPState_ = true;
}

sm_status_t HBX::OnSoundDevOperation(int operation)
{
	if (operation == 0) {
		g_talkback_bail = 0;
		waitForHangup_ = false;
		// The intercom's own flag: a re-INVITE's new media is acted on.
		if (intercom_)
			intercom_->ExpectMediaChange();
	}
	return SM_SUCCESS;
}

void HBX::OnSoundReset()
{
	kLog.info("SoundReset");
	commsEnded_ = true;
}
