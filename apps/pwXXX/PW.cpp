/*
 * Runs a two-port amplifier, line output on port 1 and speaker on port 2, that plays SIP calls,
 * pages and scheduled tones. Instance() builds the one object, InitializeDevice() leaves the ports
 * on their local input with nothing routed, InitializeApp() sets up the SIP side, and
 * ServeRunningPass() is one round of the recurring work. Two members share the state of a port:
 * ports_ handles source, routing and output level, while pages_ holds priority and base volume, so
 * a lasting volume change needs both SetVolume() and SetBaseVolume(). Standalone mode leaves out
 * ambient noise adjustment and scheduled tones.
 */
#include "PW.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

#include "ChannelPages.h"
#include "ANSListener.h"
#include "BoardFiles.h"
#include "CallController.h"
#include "ChannelController.h"
#include "ConfigFile.h"
#include "GainController.h"
#include "KorvaneConfiguration.h"
#include "KorvaneLogger.h"
#include "KorvaneMulticast.h"
#include "KorvaneShared.h"
#include "ModuleHandler.h"
#include "PTTController.h"
#include "PTTswitch.h"
#include "PWOutputPorts.h"
#include "PageMuteList.h"
#include "PersonalityCalls.h"
#include "PortController.h"
#include "PressMicrophone.h"
#include "ToneScheduler.h"
#include "platform/Paths.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"pwXXX"};
}  // namespace

std::atomic<PW*> PW::pw_Instance{nullptr};

KorvaneAppliance* PW::Create()
{
	return Instance();
}

PW* PW::Instance()
{
	PW* p = pw_Instance.load();
	if (!p) {
		// Without the chip the unit would run with silent outputs.
		RequireBoardFile("/dev/dsp", "Error accessing DSP device");
		// The button's line is a board file too: opened before anything runs.
		PTTswitch::Instance(PTTswitch::kGpioPW);
		p = new PW();
		// Published only after the constructor is done. Code run from within PW() must not call
		// Instance(): it would still find null and start a second object.
		pw_Instance = p;
	}
	return p;
}

PW::PW() : pages_(std::make_unique<MultiChannelPageOutput>(kPagePolicy, *this))
{
	numChannels_ = kChannels;
	// In standalone mode ansListener_ stays null, which HandleANSAdjustment() checks for.
	if (!OpenModeConfiguration())
		ansListener_ = std::make_unique<ANSListener>(HD::ConfigFile(sip_config_filename), kChannels);

	std::vector<SoundPathDevice> paths;
	for (unsigned i = 0; i < kChannels; ++i) {
		// Port numbers count from 1, the last field from 0: port 1 gets 0 and port 2 gets 1.
		paths.push_back({i + 1, kPortCaptureDevice, static_cast<int>(i)});
		callController_[i] = std::make_unique<CallController>();
	}
	pages_->MakeSoundPaths(paths);
	calls_ = std::make_unique<AmplifierCalls>(kCallPolicy, *this, *pages_,
						  std::vector<CallController*>{callController_[0].get(), callController_[1].get()});
	// calls_ is built on pages_, so pages_ has to exist first and learns of calls_ only now; the
	// destructor cuts this link again.
	pages_->SetCalls(calls_.get());
	moduleHandler_ = std::make_unique<ModuleHandler>();
	toneScheduler_ = std::make_unique<ToneScheduler>();
	gainController_ = std::make_unique<GainController>(g_device_type);
	// Nothing routed, both ports on their local input.
	ports_ = std::make_unique<PWOutputPorts>(*gainController_);
	pttController_ = std::make_unique<PTTController>();
	microphone_ = std::make_unique<PressMicrophone>(
		[this](const std::function<void()>& work) { return pages_->OnHeldPath(kPttPlaybackDevice, work); },
		[](int slot) {
			personality::ConnectMicrophone(slot, false);
			LoggerManager::getInstance()->log(KorvaneLogCategory::PTT,
							  "Outbound PTT call...microphone connected to call");
		});
	ReadDeviceType();
	// Attached last, once the members above are built.
	HookRouter::Attach(this);
}

PW::~PW()
{
	PW* self = this;
	// Clears the pointer only if it still names this object.
	pw_Instance.compare_exchange_strong(self, nullptr);
	HookRouter::Unroute(this);
	pages_->SetCalls(nullptr);
}

void PW::Startup()
{
	kLog.printf("Startup - Starting %s Appliance\n", g_device_type.c_str());
}

void PW::InitializeDevice()
{
	// GetConfig() changes this in standalone mode only; otherwise the value set here stands.
	sipEnabled_ = true;
	kLog.printf("InitializeDevice - Initializing %s Appliance\n", g_device_type.c_str());
	if (!StartDevice(kSender))
		return;
	for (unsigned j = 1; j <= kChannels; ++j) {
		SetPortMode(j, KRPWNetSw_DEFAULT);
		MapRouterInput(j, j);
		SetVolume(0, j, 0);
	}
	// No channel reaches a port until a page or call routes one.
	ResetRouter();
	for (unsigned j = 1; j <= kChannels; ++j)
		ResetChannel(j);
}

sm_status_t PW::InitializeApp()
{
	// Logs its own failure; the next step fails with it.
	(void)CreateUserAgent();
	// Media settings and hooks are filled in before InitializeUserAgent(), so that the agent
	// starts with them.
	ua_.media_cfg_.no_vad = true;
	HookRouter::Options hooks;
	hooks.notify = true;
	HookRouter::Route(this, ua_.ua_cfg_.cb, hooks);
	const sm_status_t status = InitializeUserAgent();
	// Runs even after a failed start; the status returned is that of InitializeUserAgent() alone.
	SetCodecPriority();
	return status;
}

void PW::ReadDeviceType()
{
	ReadBoardDeviceType();
}

bool PW::ReadConfiguration()
{
	GetConfig();
	return true;
}

void PW::GetConfig()
{
	kLog.printf("Getting PWXXX Configuration\n");
	configuration_->ReadCommonConfigurationItems();
	EnsureMqttStarted();
	// Only the key names depend on the mode; either pair ends up as setting 2 of the
	// GainController.
	const std::string powerKey = standaloneMode_ ? "SPEAKER_OUTPUT_POWER" : "OUTPUT_POWER_2";
	const std::string impedanceKey = standaloneMode_ ? "SPEAKER_LOAD_IMPEDANCE" : "LOAD_IMPEDANCE_2";
	if (!standaloneMode_) {
		kLog.printf("Reading NTP Configuration Items\n");
		configuration_->ReadNTPConfigurationItems();
		kLog.printf("  Done\n");
	}
	configuration_->ReadAccountConfigurationItems(kChannels);

	HD::ConfigFile device(ConfigFileName());
	// A port without an account keeps the extension it had before; of two accounts for one port,
	// the later wins.
	for (const auto& account : configuration_->GetAccounts()) {
		const unsigned p = account.GetPortNumber();
		kLog.printf("Port Number: %u\n", p);
		if (p == 1) {
			lineOutExtension_ = account.GetAccountExtension();
			kLog.printf(" Line-Out Extension: %s\n", lineOutExtension_.c_str());
		} else if (p == 2) {
			speakerExtension_ = account.GetAccountExtension();
			kLog.printf(" Speaker Extension: %s\n", speakerExtension_.c_str());
		}
	}
	pttController_->ReadConfigurationItems(standaloneMode_);

	std::string power;
	if (!device.getValue(powerKey, power)) {
		kLog.printf("%s key not found, using 0dB as default\n", powerKey.c_str());
		power = "0";
	}
	gainController_->SetOutputPower(power, 2);
	std::string impedance;
	if (!device.getValue(impedanceKey, impedance)) {
		kLog.printf("%s key not found, using LOW as default\n", impedanceKey.c_str());
		impedance = "LOW";
	}
	gainController_->SetImpedance(impedance, 2);

	kLog.printf("Number of channels: %u\n", kChannels);
	kLog.printf("Reg URI: %s\n", configuration_->GetRegURI().c_str());

	if (standaloneMode_) {
		std::string priority;
		if (!device.getValue("LINE_IN_PRIORITY", priority))
			priority = "0";
		// Only exactly "1" gives the line input priority; a missing key counts as "0".
		lineInPriority_ = priority == "1";
		kLog.printf("Line-Input priority over network: %d\n", lineInPriority_ ? 1 : 0);
		std::string sip;
		if (!device.getValue("SIP_ENABLED", sip))
			sip = "1";
		// A missing key leaves SIP on, but a value other than "1", such as "yes", turns it off.
		sipEnabled_ = sip == "1";
	} else {
		lineInPriority_ = false;
	}
}

void PW::RenewConfiguration()
{
	// Replaces the whole object, so references into the old one end here. UpdateVolume() then
	// reads the new volumes, while extensions, output power, impedance and line-in priority stay
	// as GetConfig() left them.
	configuration_ = std::make_unique<KorvaneConfiguration>(ConfigFileName());
	configuration_->ReadCommonConfigurationItems();
	if (!standaloneMode_)
		configuration_->ReadNTPConfigurationItems();
	configuration_->ReadAccountConfigurationItems(kChannels);
}

void PW::RegisterDevice()
{
	RegisterAllAccounts();
}

void PW::CheckRegistrationStatus(bool writeSipState)
{
	CheckAccountRegistrations(writeSipState, kSender);
}

void PW::LoadScheduledTones()
{
	toneScheduler_->ReadScheduledTones(true);
	toneScheduler_->ShowScheduledTones();
}

void PW::ServeRunningPass()
{
	if (!standaloneMode_)
		HandleANSAdjustment();
	MonitorLineIn();
	// The button wait paces the pass.
	int callId = -1;
	ProcessInputSignals(callId);
	// Repeated on each pass while the button function is active, not only when it starts.
	if (pttController_->IsActive()) {
		UpdateRouterForPTT();
		// Only the press's own device, while it holds it.
		if (!standaloneMode_)
			pages_->OnHeldPath(kPttPlaybackDevice, [] { personality::ReconnectBridgeMaster(); });
	}
	for (auto& calls : callController_)
		calls->ShowCallStatus();
	HandleScheduledTones();
	CheckProtectionStatus();
	CheckForPriorityLineIn();
}

void PW::ApplyVolumeChanges()
{
	kLog.info("   -- No restart needed");
	UpdateWatchdogTimer();
	UpdateVolume();
	UpdateWatchdogTimer();
}

void PW::UpdateVolume()
{
	// A port for which PlayingVolume() gives no value is left alone, both its output level and its
	// base volume.
	for (unsigned port = 1; port <= kChannels; ++port)
		if (const std::optional<int> volume =
			    channelpages::PlayingVolume(PortPriority(port), configuration_->GetIntercomVolume(port))) {
			SetVolume(*volume, port, 0);
			// Stored as well, because HandleANSAdjustment() takes this as its starting level.
			SetBaseVolume(*volume, port);
		}
}

void PW::HandleANSAdjustment()
{
	if (!ansListener_ || ansListener_->GetNumListeners() == 0)
		return;
	personality::AmbientBoostSteps steps;
	steps.baseVolume = [this](unsigned port) { return GetBaseVolume(port); };
	// A skipped report still moves on: the next report is the next
	// port's, not this one's.
	steps.passOver = [this](unsigned port) { return GetBaseVolume(port) == 0; };
	// The adjusted level is not stored as the base volume, so boosts do not pile up: with a base
	// of -20 raised to -14, the next adjustment starts from -20 again.
	steps.apply = [this](int level, unsigned port) { SetVolume(level, port, 50); };
	steps.logCapped = [](const std::string& text) { kLog.info(text); };
	personality::AdjustForAmbientNoise(*ansListener_, steps);
}

void PW::HandleScheduledTones()
{
	if (standaloneMode_)
		return;
	// Served before a due tone is started below, so a tone starting in this pass is not ended at
	// once. Both ports are released, since the ports a tone was given are not kept here.
	if (toneScheduler_->IsScheduledToneFinished()) {
		for (unsigned p = 1; p <= kChannels; ++p) {
			pages_->Finished(p);
			pages_->EndTone(p);
		}
	}
	personality::PlayDueBackupTone(standaloneMode_, *toneScheduler_, ua_.regStatus_,
				       [this](int gain, std::vector<unsigned> ports) { PlayBackupTone(gain, ports); });
}

void PW::PlayBackupTone(int gain, const std::vector<unsigned>& ports)
{
	// Only the listed ports take the tone.
	for (unsigned p : ports)
		SetPortMode(p, KRPWNetSw_NETWORK);
	for (unsigned p : ports) {
		// SetPortMode() ignores unknown ports by itself, the calls below get checked numbers only:
		// a list of 0 and 2 sets up port 2 alone.
		if (p < 1 || p > kChannels)
			continue;
		// The tone comes in on router channel 1 whatever the port, so a list of 1 and 2 has both
		// ports playing channel 1.
		MapRouterInput(1, p);
		pages_->SetPortPriority(p, 2);
		SetVolume(gain, p, 100);
		SetBaseVolume(gain, p);
	}
	// Started last, when source, route and level are set, so that its beginning is not lost.
	personality::StartBackupTone(*toneScheduler_);
}

int PW::GetBaseVolume(unsigned port)
{
	return pages_->BaseVolume(port);
}

void PW::SetBaseVolume(int volume, unsigned port)
{
	pages_->SetBaseVolume(port, volume);
}

void PW::CheckForSIPNotifyTimeout()
{
	// The lapse is counted in calls of this method, not in time, so its length follows from how
	// often the method is called.
	pages_->CountNotifyPass(PageMuteList::kLapsePasses);
}

void PW::SetVolume(int volume, unsigned port, unsigned fadeMs)
{
	ports_->SetVolume(volume, port, fadeMs);
}

void PW::Mute(unsigned port)
{
	ports_->Mute(port);
}

void PW::SetLineOutMode(eKRPWNetSw mode)
{
	ports_->SetLineOutMode(mode);
}

void PW::SetSpeakerMode(eKRPWNetSw mode)
{
	ports_->SetSpeakerMode(mode);
}

eKRPWNetSw PW::LineOutMode() const
{
	return ports_->LineOutMode();
}

eKRPWNetSw PW::SpeakerMode() const
{
	return ports_->SpeakerMode();
}

void PW::SetPortMode(unsigned port, eKRPWNetSw mode)
{
	// Other port numbers change nothing, which PlayBackupTone() relies on.
	if (port == 1)
		SetLineOutMode(mode);
	else if (port == 2)
		SetSpeakerMode(mode);
}

void PW::DisableDefaultRoute()
{
	ports_->DisableDefaultRoute();
}

void PW::MapRouterInput(unsigned channel, unsigned port)
{
	ports_->MapRouterInput(channel, port);
}

void PW::ResetChannel(unsigned channel)
{
	ports_->ResetChannel(channel);
}

void PW::ResetRouter()
{
	ports_->ResetRouter();
}

void PW::OnRegState(int)
{
	// Only raises a flag; the argument is unused, so each registration event counts alike.
	ua_.updateSIPState_ = true;
}

