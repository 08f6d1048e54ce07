/*
 * Builds and runs the amplifier: the constructor wires pages, calls, masking and router together,
 * GetConfig sets up the ports, and ServeRunningPass does the periodic work. Pages reach the
 * outputs through the hooks at the end, which switch the router, set the level and later give the
 * port back. hasSoundMasking_ steers much of the flow: it selects the work of a pass, keeps
 * configuration signals from restarting the unit and limits what a page does to a port.
 * routerMode_ records the switch positions, and a position already on record is not written again.
 */
#include "TwinAmp.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

#include "ANSListener.h"
#include "CallController.h"
#include "ChannelPages.h"
#include "ChannelController.h"
#include "MulticastSessions.h"
#include "ConfigFile.h"
#include "GainController.h"
#include "KorvaneConfiguration.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "KorvaneUtils.h"
#include "ModuleHandler.h"
#include "MQTTManager.h"
#include "PortController.h"
#include "ToneScheduler.h"
#include "KorvaneCall.h"
#include "KorvaneExit.h"
#include "KorvaneMulticast.h"
#include "MulticastCheckTimer.h"
#include "PageStream.h"
#include "SipLog.h"
#include "StatusReport.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "media/MediaStream.h"
#include "media/StreamSetup.h"
#include "platform/Clock.h"
#include <algorithm>
#include "media/MulticastTable.h"
#include "platform/Paths.h"
#include "zeltadsp/AmpRouterSense.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"twXXX"};
}  // namespace

// The caller owns the returned descriptor and closes it; O_CLOEXEC keeps it out of programs the
// process starts.
int OpenModeSwitch(const std::string& path)
{
	kLog.printf("Opening amplifier mode file descriptor:  %s\n", path.c_str());
	int fd = open(platform::path(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		throw std::runtime_error("Error accessing amplifier mode switch via " + path + " " + std::strerror(errno));
	return fd;
}

bool ReadModeSwitch(int fd, const std::string& what)
{
	char c = 0;
	// The line is read again from its start on every query.
	if (pread(fd, &c, 1, 0) < 0)
		throw std::runtime_error(what + " " + std::strerror(errno));
	// An empty file gives false: pread then returns 0, which is no error, and c keeps its initial
	// 0.
	return c == '1';
}

// The traits are kept by reference, so the record must outlive the amplifier.
TwinAmp::TwinAmp(const TwinAmpTraits& traits, std::vector<unsigned> running, const std::vector<int>& playback,
		 bool volumeSwitch)
	: traits_(traits)
{
	// The count is taken before running is moved into the page output, after which the vector can
	// no longer be relied on.
	numChannels_ = static_cast<unsigned>(running.size());
	pages_ = std::make_unique<MultiChannelPageOutput>(*traits.pagePolicy, *this, std::move(running));
	standaloneMode_ = false;
	mqttIpSent_ = false;
	hasSoundMasking_ = true;
	g_config_reload_update = false;
	portType_.fill(PORT_TYPE_SPEAKER_ONLY);
	for (auto& m : routerMode_)
		m = eAmpNetSwDefault;

	std::vector<CallController*> controllers;
	std::vector<SoundPathDevice> paths;
	// The playback list sets the number of controllers, not the running channels: a bridged
	// two-slot unit passes devices {0, 1} and gets two controllers for its one channel.
	for (unsigned k = 1; k <= traits_.slots && k <= playback.size(); ++k) {
		paths.push_back({k, 0, playback[k - 1], volumeSwitch});
		callController_[k - 1] = std::make_unique<CallController>();
		controllers.push_back(callController_[k - 1].get());
	}
	pages_->MakeSoundPaths(paths);
	// The call owner gets plain pointers to the controllers, which callController_ goes on owning.
	// Pages and calls need each other, so the calls are built on the finished page output and then
	// made known to it.
	calls_ = std::make_unique<AmplifierCalls>(*traits_.callPolicy, *this, *pages_, std::move(controllers));
	pages_->SetCalls(calls_.get());

	if (!OpenModeConfiguration())
		ansListener_ = std::make_unique<ANSListener>(HD::ConfigFile(sip_config_filename),
							     traits_.slots == 4 ? 4 : numChannels_);

	// Comes before the ramps and the reload, which both take a reference to it.
	soundMasking_ = std::make_unique<SoundMasking>(MaskingPorts());
	soundMasking_->SetOutputs(this);
	ramps_ = std::make_unique<MaskingRamps>(*soundMasking_, *this);
	reload_ = std::make_unique<MaskingConfigReload>(*soundMasking_, *this, traits_.slots);
	moduleHandler_ = std::make_unique<ModuleHandler>();
	toneScheduler_ = std::make_unique<ToneScheduler>();

	const bool g1 = FirstGeneration();
	// The router and the gain controller must exist before the loop below, because Mute and
	// ResetChannel call straight into them.
	router_ = traits_.makeRouter(g1);
	numLineInputs_ = g1 ? traits_.lineInputsG1 : traits_.lineInputsG2;
	gainController_ = std::make_unique<GainController>(g_device_type);

	if (access(platform::path("/run/mute").c_str(), R_OK) == 0) {
		kLog.printf("Found /run/mute - audio is disabled\n");
		DisableAudio();
	}
	for (unsigned k = 1; k <= traits_.slots; ++k) {
		Mute(k);
		ResetChannel(k);
	}
	ReadDeviceType();
	HookRouter::Attach(this);
}

TwinAmp::~TwinAmp()
{
	HookRouter::Unroute(this);
	// calls_ is declared after pages_ and is therefore destroyed first; clearing the pointer keeps
	// the page output from holding a dead call owner.
	pages_->SetCalls(nullptr);
	// The MQTT link outlives the masking records it hands commands to.
	if (mqtt)
		mqtt->unsubscribe_soundmasking();
	// Follows the unsubscribe, since a queue emptied earlier could be filled again over the link.
	soundMasking_->DropQueuedCommands();
}

void TwinAmp::OnMqttStarted()
{
	if (mqtt && soundMasking_)
		mqtt->with_soundmasking(soundMasking_.get());
}

void TwinAmp::TransportReady()
{
	if (hasSoundMasking_)
		ResumeInProgressSoundMasking();
}

bool TwinAmp::FirstGeneration() const
{
	return traits_.firstGeneration(g_device_type);
}

void TwinAmp::Startup()
{
	for (unsigned k = 1; k <= traits_.slots; ++k)
		Mute(k);
	kLog.printf("Startup - Starting %s Appliance\n", g_device_type.c_str());
}

void TwinAmp::InitializeDevice()
{
	InitializeDeviceSteps();
	soundMasking_->Initialize();
}

void TwinAmp::InitializeDeviceSteps()
{
	sipEnabled_ = true;
	lineInPriority_ = false;
	kLog.printf("InitializeDevice - Initializing %s Appliance\n", g_device_type.c_str());
	// A soft reset ends here with just the two flags above back at their defaults; router, mutes
	// and the SIP side are not touched. InitializeDevice still initializes the masking afterwards.
	if (softReset_)
		return;
	mqttIpSent_ = false;
	Initialize();
	LogReady();
	configuration_->ComputeConfigChecksum();
	// When the SIP side does not start, the output set-up below is skipped.
	if (!StartSipSide(traits_.sender, true))
		return;
	for (std::atomic<bool>& signal : lineInSignalValue_)
		signal = false;
	pages_->ForgetCalls();
	for (unsigned k = 1; k <= traits_.slots; ++k) {
		ResetChannel(k);
		// Written whatever the last position, so the chip matches the record.
		routerMode_[k - 1] = eAmpNetSwMAX;
		// eAmpNetSwMAX is the end marker of the positions, so the equality test in SetRouterOutput
		// cannot match and the default position really goes to the router.
		SetRouterOutput(k, eAmpNetSwDefault, true);
		MapRouterInput(k, k);
		Mute(k);
	}
}

sm_status_t TwinAmp::InitializeApp()
{
	// Logs its own failure; the next step fails with it.
	(void)CreateUserAgent();
	// The media setting and the hooks go in before InitializeUserAgent. The codec priorities
	// follow it even if it failed, and the status returned is that of InitializeUserAgent alone.
	ua_.media_cfg_.no_vad = true;
	HookRouter::Options hooks;
	hooks.notify = true;
	HookRouter::Route(this, ua_.ua_cfg_.cb, hooks);
	sm_status_t status = InitializeUserAgent();
	SetCodecPriority();
	return status;
}

void TwinAmp::ReadDeviceType()
{
	ReadBoardDeviceType();
}

bool TwinAmp::ReadConfiguration()
{
	if (GetConfig())
		return true;
	// The wait slows down a caller that tries again at once. The watchdog is fed on both sides so
	// that the three seconds start and end with a fresh timer.
	UpdateWatchdogTimer();
	clock().sleepFor(std::chrono::seconds(3));
	UpdateWatchdogTimer();
	return false;
}

bool TwinAmp::GetConfig()
{
	// Masking is the default mode. Only a port type of "Paging-Audio Amp" clears the flag in this
	// read, and a "Sound-Masking" type on a later port raises it again.
	hasSoundMasking_ = true;
	mqttIpSent_ = false;
	configuration_->ReadCommonConfigurationItems();
	EnsureMqttStarted();
	configuration_->ReadNTPConfigurationItems();
	configuration_->ReadAccountConfigurationItems(traits_.slots);

	HD::ConfigFile device(ConfigFileName());
	std::vector<std::pair<std::string, unsigned>> accountPorts;
	for (const auto& account : configuration_->GetAccounts()) {
		const unsigned p = account.GetPortNumber();
		if (p == 0)
			continue;
		// p - 1 indexes portType_ below, so only 1..slots may pass: on a two-slot unit port 3 is
		// skipped with a warning, while port 0 above is skipped silently.
		if (p > traits_.slots) {
			kLog.warning("Port Number " + std::to_string(p) + " is out of range, skipped");
			continue;
		}
		accountPorts.emplace_back(account.GetAccountExtension(), p);
		kLog.printf("Port Number: %u\n", p);
		// Clears a masking type left by an earlier read; the PORT_TYPE loop below sets it again
		// where the key asks for it.
		portType_[p - 1] = PORT_TYPE_SPEAKER_ONLY;
		std::string power;
		if (!device.getValue("OUTPUT_POWER_" + std::to_string(p), power)) {
			kLog.printf("Key OUTPUT_POWER not found, using 0dB as default\n");
			power = "0";
		}
		kLog.printf("Set output power to %s\n", power.c_str());
		gainController_->SetOutputPower(power, p);
		std::string impedance;
		if (!device.getValue("LOAD_IMPEDANCE_" + std::to_string(p), impedance)) {
			kLog.printf("LOAD_IMPEDANCE key not found, using HIGH as default\n");
			impedance = "HIGH";
		}
		gainController_->SetImpedance(impedance, p);
	}
	std::vector<unsigned> pagePorts;
	for (const auto& account : accountPorts)
		pagePorts.push_back(account.second);
	// Pages pass unheard only when every account's port is muted.
	pages_->SetPagePorts(std::move(pagePorts));
	{
		// The list is built without the lock and moved in under it, so an extension lookup on
		// another thread waits only briefly. The page ports were copied out first because the move
		// gives the local list away.
		std::lock_guard<std::mutex> lock(accountsMutex_);
		accountPorts_ = std::move(accountPorts);
	}

	bool good = false;
	for (unsigned p = 1; p <= traits_.slots; ++p) {
		kLog.printf("Checking for Sound Masking port %u\n", p);
		const std::string key = "PORT_TYPE_" + std::to_string(p);
		std::string type;
		if (!device.getValue(key, type)) {
			kLog.printf("Key %s not found, using PORT_TYPE_SPEAKER_ONLY as default\n", key.c_str());
			continue;
		}
		kLog.printf("Key %s: %s\n", key.c_str(), type.c_str());
		// The presence of one PORT_TYPE key makes the read good, whatever its value; missing power
		// or impedance keys do not affect the result.
		good = true;
		if (type == "Sound-Masking") {
			portType_[p - 1] = PORT_TYPE_SOUND_MASKING;
			hasSoundMasking_ = true;
			// The flag limits the announcement to one per read, even when several ports are
			// masking ports.
			if (!mqttIpSent_ && mqtt) {
				// Sent once the broker connection is up, and after each
				// reconnection.
				mqtt->announce("ip-address", macAddr + " ip-address " + ipAddr);
				mqttIpSent_ = true;
			}
		} else if (type == "Paging-Audio Amp") {
			hasSoundMasking_ = false;
			if (mqtt)
				mqtt->unsubscribe_soundmasking();
		}
	}

	// No port announced the address in this read, so an announcement from an earlier one is taken
	// back.
	if (!mqttIpSent_ && mqtt)
		mqtt->withdraw("ip-address");
	if (hasSoundMasking_) {
		InitializeMaskingPorts();
		KillExternalProcess("config_rollback");
	}

	kLog.printf("Number of channels: %u\n", GetNumberOfChannels());
	kLog.printf("Reg URI: %s\n", configuration_->GetRegURI().c_str());

	// Both keys count only in standalone mode, and only the exact text "1" turns them on.
	// Otherwise the line priority is forced off and sipEnabled_ keeps its value.
	if (standaloneMode_) {
		std::string priority = "0";
		if (!device.getValue("LINE_IN_PRIORITY", priority))
			priority = "0";
		lineInPriority_ = priority == "1";
		kLog.printf("Line-Input priority over network: %d\n", lineInPriority_ ? 1 : 0);
		std::string sip = "1";
		if (!device.getValue("SIP_ENABLED", sip))
			sip = "1";
		sipEnabled_ = sip == "1";
	} else {
		lineInPriority_ = false;
	}
	return good;
}

// Replaces the whole object, so references into the old configuration end here. Unlike GetConfig
// it leaves port types, gains and masking alone.
void TwinAmp::RenewConfiguration()
{
	configuration_ = std::make_unique<KorvaneConfiguration>(ConfigFileName());
	configuration_->ReadCommonConfigurationItems();
	configuration_->ReadNTPConfigurationItems();
	configuration_->ReadAccountConfigurationItems(traits_.slots);
}

void TwinAmp::RegisterDevice()
{
	RegisterAllAccounts();
}

// One account with status 200 makes the SIP state good, but a 408 weighs more when an Ethernet
// reset is allowed: with accounts at 200 and 408 the link is reset and the state is not written in
// this call. An account whose info cannot be read counts for neither.
void TwinAmp::CheckRegistrationStatus(bool writeSipState)
{
	if (standaloneMode_ && !sipEnabled_) {
		SetLEDStatus(2);
		return;
	}
	bool good = false;
	bool timedOut = false;
	for (int acc : registrar_.accountVector) {
		sua_acc_info info;
		if (sua_acc_get_info(acc, &info) != SM_SUCCESS) {
			sm_perror(traits_.sender, "Failed to get account info", SM_EINVAL);
			continue;
		}
		if (info.status == 200) {
			good = true;
			continue;
		}
		kLog.log(KorvaneLogCategory::REGISTRATION, "Account " + std::to_string(acc) +
								" is NOT REGISTERED....status code: " +
								std::to_string(info.status));
		if (info.status == 408)
			timedOut = true;
	}
	if (timedOut && CanResetEthernet()) {
		ethernetReset().Begin();
		kLog.warning("CheckRegistrationStatus: detected SIP 408 timeout, restarting SIP and Ethernet");
		UpdateWatchdogTimer();
		ResetEthernetLink("eth0");
		RenewConfiguration();
		ethernetReset().End();
		// The link and the configuration object are new, so the run state goes back to the
		// configuration step.
		applicationRunState_ = APPLICATION_RUN_STATE_CONFIGURATION;
		return;
	}
	WriteSIPState(writeSipState, good);
}

void TwinAmp::LoadScheduledTones()
{
	toneScheduler_->ReadScheduledTones(true);
	toneScheduler_->ShowScheduledTones();
	protectionNotice().Rearm();
}

// A masking unit serves its masking alone; ambient noise, line input, protection and scheduled
// tones belong to the other mode. Both end in the same one-second sleep, which paces the loop.
void TwinAmp::ServeRunningPass()
{
	if (hasSoundMasking_) {
		SoundMaskingHandler();
	} else {
		HandleANSAdjustment();
		MonitorLineIn();
		for (unsigned k = 1; k <= GetNumberOfChannels() && k <= traits_.slots; ++k)
			if (callController_[k - 1])
				callController_[k - 1]->ShowCallStatus();
		CheckProtectionStatus();
		HandleScheduledTones();
	}
	RunLoopSleep(std::chrono::seconds(1));
}

void TwinAmp::Run()
{
	RegistrationBackoff();
	// Outside masking mode ConsumeConfigurationSignal returns false and leaves gSigHup set, so
	// RunStep still finds the signal.
	do {
		// A masking unit never restarts for a configuration change. One
		// that came during start-up leaves the stream set-up for RESTART:
		// it is served as in RUNNING and start-up goes on where it was.
		if (GetRunState() == APPLICATION_RUN_STATE_RESTART && gSigHup && ConsumeConfigurationSignal())
			ResumeAfterRestart();
	} while (RunStep());
}

// True means the signal has been dealt with and calls for no restart. A requested reload is tried
// first; MaskingModeSighup runs only when there was none.
bool TwinAmp::ConsumeConfigurationSignal()
{
	if (!hasSoundMasking_)
		return false;
	// In masking mode the signal is a reload the configuration FIFO or a
	// fetch asked for, or else nothing to restart for.
	if (reload_->ServeReloadRequest() == MaskingConfigReload::Outcome::NotRequested)
		MaskingModeSighup();
	return true;
}

void TwinAmp::MaskingModeSighup()
{
	// No configuration restart in masking mode: the flag is consumed.
	gSigHup = 0;
	kLog.info("Configuration change in masking mode: no restart");
}

void TwinAmp::ApplyVolumeChanges()
{
	kLog.info("   -- No restart needed");
	UpdateWatchdogTimer();
	UpdateVolume();
	UpdateWatchdogTimer();
}

std::string TwinAmp::IntercomVolumeText(unsigned port)
{
	return configuration_->GetIntercomVolume(port);
}

// The volume follows from the priority of what the port plays now. When PlayingVolume gives no
// value, gain and base volume both stay as they are. Ports count from 1, sound paths from 0.
void TwinAmp::UpdateVolume()
{
	for (unsigned port = 1; port <= GetNumberOfChannels() && port <= traits_.slots; ++port) {
		if (!pages_->SoundPath(port - 1))
			continue;
		const unsigned priority = pages_->PortPriority(port);
		if (const std::optional<int> volume = channelpages::PlayingVolume(priority, IntercomVolumeText(port))) {
			gainController_->Adjust(*volume, port, 0);
			SetBaseVolume(*volume, port);
		}
	}
}

int TwinAmp::GetBaseVolume(unsigned port)
{
	return pages_->BaseVolume(port);
}

void TwinAmp::SetBaseVolume(int volume, unsigned port)
{
	pages_->SetBaseVolume(port, volume);
}

// A number outside 1..slots reads as speaker only, just as RouterMode gives the default position,
// so callers may ask about any port.
ePortType TwinAmp::PortType(unsigned port) const
{
	return port >= 1 && port <= traits_.slots ? portType_[port - 1] : PORT_TYPE_SPEAKER_ONLY;
}

eAmpNetSw TwinAmp::RouterMode(unsigned output) const
{
	return output >= 1 && output <= traits_.slots ? routerMode_[output - 1].load() : eAmpNetSwDefault;
}

// Returns 0 when the output is already in that position, 2 when the number is out of range or has
// no switch, and otherwise the result of the switch.
int TwinAmp::SetRouterOutput(unsigned output, eAmpNetSw mode, bool printConfirmation)
{
	if (output < 1 || output > traits_.slots)
		return 2;
	if (routerMode_[output - 1] == mode)
		return 0;
	if (printConfirmation)
		kLog.printf("Setting Router Output %u to %s\n", output, mode == eAmpNetSwNetwork ? "Network" : "Default");
	Switch* sw = router_->mOutputSwitch(static_cast<uint8_t>(output));
	if (!sw)
		return 2;
	const int result = sw->mSetActive(static_cast<uint8_t>(mode));
	// The record changes only if the switch did not answer 2; a failed write thus stays different
	// from the wanted position and the next call tries again.
	if (result != 2)
		routerMode_[output - 1] = mode;
	return result;
}

int TwinAmp::MapRouterInput(unsigned channel, unsigned port)
{
	if (channel < 1 || channel > traits_.slots || port < 1 || port > traits_.slots)
		return 2;
	kLog.info("Routing from channel " + std::to_string(channel) + " to output port " +
					   std::to_string(port));
	// No record is kept of the mapping, so the router is called each time, even for an unchanged
	// pair.
	return router_->mMapInput(static_cast<uint8_t>(channel), static_cast<uint8_t>(port));
}

void TwinAmp::ResetChannel(unsigned channel)
{
	if (channel < 1 || channel > traits_.slots)
		return;
	kLog.info("Resetting channel " + std::to_string(channel));
	router_->mResetChannel(static_cast<uint8_t>(channel));
}

// Covers the channels in use, not every slot: a bridged two-slot unit switches output 1 only.
// DisableDefaultRoute has the same range.
void TwinAmp::EnableDefaultRoute()
{
	for (unsigned k = 1; k <= GetNumberOfChannels(); ++k)
		SetRouterOutput(k, eAmpNetSwDefault, true);
}

void TwinAmp::DisableDefaultRoute()
{
	for (unsigned k = 1; k <= GetNumberOfChannels(); ++k)
		SetRouterOutput(k, eAmpNetSwNetwork, true);
}

void TwinAmp::Mute(unsigned port)
{
	if (port >= 1 && port <= traits_.slots)
		gainController_->Mute(port);
}

void TwinAmp::OnRegState(int)
{
	ua_.updateSIPState_ = true;
}

// Entry k - 1 belongs to port k. A bridged unit gives one entry, a unit with four-channel rules
// one for each slot whatever its mode.
std::vector<unsigned> TwinAmp::PortPriorities() const
{
	const unsigned n = FourChannelRules() ? traits_.slots : GetNumberOfChannels();
	std::vector<unsigned> out;
	for (unsigned k = 1; k <= n && k <= kMaxSlots; ++k)
		out.push_back(pages_->PortPriority(k));
	return out;
}

unsigned TwinAmp::ChannelPriority(unsigned channel)
{
	return pages_->Channels().Priority(channel);
}

// --- pages ------------------------------------------------------------------

std::vector<unsigned> TwinAmp::OutputsOf(const std::vector<unsigned>& ports)
{
	// Bridged, the one channel plays every page on output 1.
	return Bridged() && !ports.empty() ? std::vector<unsigned>{1} : ports;
}

// The first page on a masking port still mutes it; only rerouting and masking mode together skip
// the mute.
void TwinAmp::QuietPort(unsigned port, bool rerouted)
{
	// A masking port goes on with its masking under a returning page.
	if (!(rerouted && hasSoundMasking_))
		Mute(port);
}

void TwinAmp::RoutePort(unsigned channel, unsigned port)
{
	// A masking unit only silences its ports for the page.
	if (hasSoundMasking_)
		return;
	// Both steps are needed: the switch puts the output on the network mix, and the mapping
	// chooses the channel that feeds it.
	SetRouterOutput(port, eAmpNetSwNetwork, true);
	MapRouterInput(channel, port);
}

void TwinAmp::SetPortLevel(unsigned port, int volume, unsigned fadeMs)
{
	if (hasSoundMasking_)
		return;
	SetVolume(volume, port, fadeMs, false);
	SetBaseVolume(volume, port);
}

// Undoes RoutePort and SetPortLevel when a page leaves. Masking resumes last, because a mute after
// it would silence the noise again.
void TwinAmp::PortLeft(unsigned channel, unsigned port)
{
	SetRouterOutput(port, eAmpNetSwDefault, true);
	Mute(port);
	ResetChannel(channel);
	ResumeMaskingAfterPage(port);
}

void TwinAmp::ReleasePageSoundPorts()
{
	pages_->ReleasePaths();
}
