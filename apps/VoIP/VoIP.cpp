/*
 * Carries the network speaker through its run-loop life: building its helpers, reading the
 * settings, starting the SIP side and serving each running pass. Startup raises restart_, and
 * InitializeDevice clears it as its last step, once the SIP side has started. GetConfig passes
 * what it reads to the gain controller, relay, CAN station and wall display, so display settings
 * are parsed before the display is looked for. The CAN station is kept once opened, because the
 * SIP side holds a pointer to its port. OnRegState comes from a SIP thread and therefore raises
 * just an atomic flag.
 */
#include "VoIP.h"

#include "DisplayCoordinator.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <unistd.h>

#include "ANSListener.h"
#include "CanFactory.h"
#include "CallController.h"
#include "DeviceFacts.h"
#include "DisplaySettingsText.h"
#include "ExternalRelay.h"
#include "GainController.h"
#include "KorvaneConfiguration.h"
#include "KorvaneExit.h"
#include "KorvaneLogger.h"
#include "KorvaneConfigTools.h"
#include "KorvaneShared.h"
#include "MQTTManager.h"
#include "ModuleHandler.h"
#include "MulticastCheckTimer.h"
#include "MulticastSessions.h"
#include "PageMuteList.h"
#include "SipMessageModule.h"
#include "ToneScheduler.h"
#include "VCtrl.h"
#include "VoIPCanStation.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStream.h"
#include "media/MulticastTable.h"
#include "media/SoundDevice.h"
#include "platform/Command.h"
#include "platform/Paths.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"VoIP"};
}  // namespace

namespace {

const std::string kChangeHostnameTool = "/usr/local/bin/change-hostname";
const std::string kGoodRegistrationMark = "DEVICE_NAME = Korvane Appliance";
const std::string kStationPortType = "Digital-Call-Switch-With-Speaker";

// A host name that is safe to hand to the tool: [A-Za-z0-9-]{1,63}.
bool validHostname(const std::string& name)
{
	// The empty name has to be turned away here, because all_of is true for an empty range.
	if (name.empty() || name.size() > 63)
		return false;
	// The parameter is unsigned char because isalnum is undefined for negative values, which a
	// plain char above 127 may have.
	return std::all_of(name.begin(), name.end(),
			   [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

std::string trimLineEnd(std::string s)
{
	while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
		s.pop_back();
	return s;
}

// Eight stars whatever the length, so the log shows whether a password is set but not how long it
// is. An empty secret stays empty.
std::string mask(const std::string& secret)
{
	return secret.empty() ? std::string() : std::string("********");
}

}  // namespace

// m730_ is const and taken from g_device_type here, so the device type has to be known before the
// object is built; a later change does not reach it.
VoIP::VoIP() : SingleOutputPersonality(kPagePolicy), m730_(DeviceFacts::Of(g_device_type).m730Board)
{
	moduleHandler_ = std::make_unique<ModuleHandler>();

	standaloneMode_ = false;
	// The listener is made when OpenModeConfiguration returns false. Otherwise ansListener_ stays
	// null, and code using it has to allow for that.
	if (!OpenModeConfiguration())
		ansListener_ = std::make_unique<ANSListener>(HD::ConfigFile(sip_config_filename), numChannels_);

	toneScheduler_ = std::make_unique<ToneScheduler>();
	externalRelay_[0] = std::make_unique<ExternalRelay>(RELAY_GPIO_1);

	// The volume control gets raw pointers to the gain controller and the configuration, so both
	// must exist by now. When the configuration object is replaced, RenewConfiguration has to
	// build a new control.
	vctrl = std::make_unique<VCtrl>(gainController_.get(), configuration_.get());
	vctrl->SetVolumeControllerPosition(vctrl_fs_read());

	Publish(this);
	sipEnabled_ = false;
}

VoIP::~VoIP()
{
	// Undoes the constructor's Publish before anything is torn down, so the object is no longer
	// registered while its descriptor and members go.
	Withdraw(this);
	if (channelFd_ >= 0)
		close(channelFd_);
}

void VoIP::Startup()
{
	kLog.info("Starting " + deviceType_ + " Appliance");
	restart_ = true;
}

void VoIP::InitializeDevice()
{
	kLog.printf("InitializeDevice - Initializing %s Appliance\n", deviceType_.c_str());
	// A soft reset ends here: settings, slider and SIP side are left as they are, and restart_
	// keeps its value.
	if (softReset_)
		return;
	Initialize();
	if (slider().Enabled()) {
		// Initialisation can run again on the same object, so the earlier descriptor is closed
		// before its number is overwritten; otherwise each restart would leak one.
		if (channelFd_ >= 0)
			close(channelFd_);
		channelFd_ = InitializeVolumeSlider();
		vctrl->EnableSlider(channelFd_);
	}
	configuration_->ComputeConfigChecksum();
	// On failure restart_ keeps its value and the call sound devices are not looked up.
	if (!StartSipSide("VoIP", true))
		return;

	LookUpCallSoundDevices("pasymed_ch1");
	restart_ = false;
}

sm_status_t VoIP::InitializeApp()
{
	HookRouter::Options hooks;
	hooks.talkback = true;
	hooks.streamDestroyed = true;
	hooks.notify = true;
	return personality::StartUserAgent(ua_, this, hooks);
}

// Reads the settings in dependency order, updating the watchdog between the stages so that file
// reads and tool runs do not add up to one long silent stretch.
void VoIP::GetConfig()
{
	UpdateWatchdogTimer();
	ReadSharedSettings();
	UpdateWatchdogTimer();

	// Bound once, so the output power and the relay trigger come from the same file, the one of
	// the current mode.
	const std::string& deviceFile = standaloneMode_ ? standalone_config_filename : sip_config_filename;
	HD::ConfigFile device(deviceFile);

	for (unsigned port = 1; port <= numChannels_; ++port) {
		kLog.printf("Account Parameters (Port %u):\n", port);
		kLog.printf("  Account ID:        %s   Internal ID:   %d\n", configuration_->GetAccountID(port).c_str(),
			    configuration_->GetAccountInternalID(port));
		kLog.printf("  Local Port:        %s\n", configuration_->GetAccountLocalPort(port).c_str());
		kLog.printf("  Account Username:  %s\n", configuration_->GetAccountUsername(port).c_str());
		kLog.printf("  Account Password:  %s\n", mask(configuration_->GetAccountPassword(port)).c_str());
		kLog.printf("  Account Extension: %s\n", configuration_->GetAccountExtension(port).c_str());
		kLog.printf("  Intercom Volume:   %s\n", configuration_->GetIntercomVolume(port).c_str());
		kLog.printf("  Port Type:         %s\n", configuration_->GetPortType(port).c_str());
	}
	UpdateWatchdogTimer();

	// The default is put in first and stands when the key is missing.
	std::string power = "1/2";
	if (!device.getValue("OUTPUT_POWER", power))
		kLog.warning("OUTPUT_POWER key not found, using 1/2 W as default");
	gainController_->SetOutputPower(power, 1);
	UpdateWatchdogTimer();

	if (IsM730())
		externalRelay_[0]->Configure(deviceFile, "EXTERNAL_RELAY_TRIGGER");

	// The display items are read on an M730 outside standalone mode. In standalone mode the m_plx
	// members keep their initial or last read values, and WallDisplayDetected hands those to the
	// display.
	if (standaloneMode_)
		ReadStandaloneDialing(device);
	else if (IsM730())
		ReadPLXConfigurationItems();
	UpdateWatchdogTimer();

	// The stored CAN assignments are read now, so a later rewrite of the
	// file starts from them rather than from nothing.
	canConfigXml_ = GetCANXMLConfig();
	// A missing key means enabled. The comparison is exact, so a value such as "true" or "1"
	// disables.
	std::string dcs = "TRUE";
	sipConfig.getValue("ENABLE_KR_CTRL_CALLS", dcs);
	dcsEnabled_ = dcs == "TRUE";
	// True means the station's assignments differ from the stored text, so that text is refreshed
	// from the station and written back. A bus that cannot be opened gives false, which leaves the
	// stored configuration untouched.
	if (AttachCanStation()) {
		canConfigXml_ = canStation_->ConfigXml();
		if (!UpdateApplianceConfig(canConfigXml_))
			kLog.error("CAN: failed to store the CAN configuration");
	}
	UpdateWatchdogTimer();

	if (IsM730()) {
		// Read once for both branches. A corrected name such as M1730V2-12 no longer contains
		// "M730V2", as a 1 follows its M, so the rename is not repeated on the next read.
		std::string host = ReadHostname();
		if (WallDisplayDetected()) {
			kLog.printf("CAN: Detected plx\n");
			m_isPLX = true;
			if (checkGoodRegistration())
				if (auto displays = WallDisplays())
					displays->displayIPandMAC();
			if (host.find("M730V2") != std::string::npos)
				changeHostname(host, "M1730PLX-");
		} else {
			kLog.printf("CAN: Didnt detect plx\n");
			if (host.find("M730V2") != std::string::npos)
				changeHostname(host, "M1730V2-");
		}
	}
	UpdateWatchdogTimer();
}

bool VoIP::AttachCanStation()
{
	bool modified = false;
	// Opened on the first successful call and reused afterwards, so pointers handed to
	// AttachStation stay valid. A failed open is tried again at the next configuration read.
	if (!canStation_) {
		canStation_ = VoIPCanStation::Open(canConfigXml_, modified);
		if (!canStation_)
			return false;
	}
	// Applied on every call, not just after opening, because a re-read configuration may have
	// changed the flag and the class of service.
	canStation_->SetDcsEnabled(dcsEnabled_);
	CanFactory& can = canStation_->Manager();
	configuration_->SetDCScosFromConfig(can, VoIPCanStation::kStationPort);
	// Only a call switch with speaker serves the station port. Once
	// disabled the port is left alone, so the object the SIP side holds
	// stays the same across restarts.
	if (configuration_->GetPortType(VoIPCanStation::kStationPort) != kStationPortType &&
	    !canStation_->StationPort().GetDisabled()) {
		can.RemovePort(VoIPCanStation::kStationPort);
		can[VoIPCanStation::kStationPort].SetDisabled(true);
		modified = true;
	}
	AttachStation(canStation_.get(), &canStation_->StationPort());
	return modified;
}

// Null when there is no station or its manager has no display side, so callers test the result.
// The shared pointer keeps the display object alive while they use it.
std::shared_ptr<DisplayCoordinator> VoIP::WallDisplays()
{
	return canStation_ ? canStation_->Manager().displayCoordinator() : nullptr;
}

bool VoIP::WallDisplayDetected()
{
	auto displays = WallDisplays();
	if (!displays)
		return false;
	// A non-null display implies canStation_ is set, so it needs no test of its own. Class of
	// service and display settings go out before the detection result is asked for.
	configuration_->SetDISPcosFromConfig(canStation_->Manager(), VoIPCanStation::kStationPort);
	displays->setPLXParams(m_plxTimeFormat, m_plxDisplayBrightness, m_plxFlasherBrightness, m_plxFlasherEnabled,
			       m_plxClockDisplayEnabled);
	return displays->getDisplayDetected();
}

void VoIP::BeforeConfigurationRestart()
{
	if (m_isPLX)
		if (auto displays = WallDisplays())
			displays->sendRestartMessage();
}

std::string VoIP::ReadHostname()
{
	platform::CommandResult r = platform::commands().run({"hostname"}, true);
	UpdateWatchdogTimer();
	std::string text = r.output;
	// The last line, as a 40-byte line buffer would keep it.
	while (!text.empty() && text.back() == '\n')
		text.pop_back();
	// Trailing newlines are gone by now; with one left, the last line would come out empty. Output
	// "warning\nspeaker\n" gives "speaker".
	size_t nl = text.rfind('\n');
	std::string line = nl == std::string::npos ? text : text.substr(nl + 1);
	// 39 characters are what a 40-byte buffer holds beside its terminator.
	if (line.size() > 39)
		line.resize(39);
	return line;
}

void VoIP::ReadPLXConfigurationItems()
{
	HD::ConfigFile cfg(sip_config_filename);
	// Returns the stored text or the default, logging the key when it is missing. A key that is
	// present but empty yields the empty text, not the default.
	auto read = [&](const char* key, const char* def) {
		std::string value = def;
		if (cfg.values().count(key))
			value = cfg.values().at(key);
		else
			kLog.printf("PLX key %s not specified, defaulting to %s\n", key, def);
		return value;
	};
	m_plxClockDisplayEnabled = read("DISPLAY_ENABLE_CLOCK_DISPLAY", "1") == "1";
	std::string format = read("DISPLAY_TIME_FORMAT", "12");
	std::string seconds = read("DISPLAY_SHOW_SECONDS", "1");
	// Anything other than "24" selects the 12-hour clock. "24" with seconds "0" gives
	// eTIMEFORMAT_24HR_NOSEC.
	if (format == "24")
		m_plxTimeFormat = seconds == "1" ? eTIMEFORMAT_24HR : eTIMEFORMAT_24HR_NOSEC;
	else
		m_plxTimeFormat = seconds == "1" ? eTIMEFORMAT_12HR : eTIMEFORMAT_12HR_NOSEC;
	m_plxFlasherEnabled = read("DISPLAY_ENABLE_FLASHER", "1") == "1";
	m_plxDisplayBrightness = stringToDisplayBrightness(read("DISPLAY_MESSAGE_LED_BRIGHTNESS", "medium"));
	m_plxFlasherBrightness = stringToFlasherBrightness(read("DISPLAY_FLASHER_LED_BRIGHTNESS", "medium"));
	kLog.printf("  Time format:        %d\n", int(m_plxTimeFormat));
	kLog.printf("  Display Brightness: %d\n", int(m_plxDisplayBrightness));
	kLog.printf("  Flasher Brightness: %d\n", int(m_plxFlasherBrightness));
}

eDisBrightness VoIP::stringToDisplayBrightness(const std::string& word)
{
	return DisplayBrightnessFromText(word);
}

eFlashBrightness VoIP::stringToFlasherBrightness(const std::string& word)
{
	return FlasherBrightnessFromText(word);
}

// Looks for a fixed text in the SIP configuration file and does not ask the SIP stack. A file that
// cannot be opened counts as not good.
bool VoIP::checkGoodRegistration()
{
	std::ifstream f(platform::path(sip_config_filename));
	if (!f.is_open()) {
		kLog.eprintf("Error opening file %s\n", sip_config_filename.c_str());
		return false;
	}
	std::string line;
	while (std::getline(f, line))
		if (line.find(kGoodRegistrationMark) != std::string::npos)
			return true;
	return false;
}

void VoIP::changeHostname(std::string currenthostname, const std::string& newhostname)
{
	size_t at = currenthostname.find("M730V2");
	if (at == std::string::npos)
		return;
	// Seven characters go, one more than the six searched for, because the new prefix brings its
	// own hyphen: M730V2-0012 with "M1730PLX-" becomes M1730PLX-0012.
	currenthostname.replace(at, 7, newhostname);
	std::string name = trimLineEnd(currenthostname);
	kLog.printf("Debug: Corrected Hostname: %s\n", name.c_str());
	// The name comes from the system, but it still goes as one argument and
	// only when it is a plain host name.
	if (!validHostname(name)) {
		kLog.error("changeHostname: refusing invalid host name " + name);
		return;
	}
	UpdateWatchdogTimer();
	platform::commands().run({kChangeHostnameTool, name});
	UpdateWatchdogTimer();
}

void VoIP::RenewConfiguration()
{
	ReloadModeConfiguration();
	// The volume control reads the intercom volume from the configuration.
	vctrl = personality::RenewVolumeControl(*vctrl, gainController_.get(), configuration_.get());
	// The slider was enabled on the control just replaced, so the open descriptor has to be given
	// to the new one.
	if (channelFd_ >= 0 && slider().Enabled())
		vctrl->EnableSlider(channelFd_);
}

void VoIP::RegisterDevice()
{
	RegisterAccounts(standaloneMode_ && !sipEnabled_, &HookRouter::PageFinished);
}

void VoIP::ReadDeviceType()
{
	ReadBoardDeviceType();
}

void VoIP::CheckRegistrationStatus(bool writeSipState)
{
	const bool good = personality::CheckAccounts(registrar_.accountVector, "VoIP", [this](int acc, bool registered) {
		// Station port n serves account n - 1: a switch calls only while
		// the speaker is registered.
		if (!canStation_ || acc + 1 != VoIPCanStation::kStationPort)
			return;
		KorvanePort& port = canStation_->StationPort();
		// With a wall display both the port and the display are told; without one the port alone.
		if (m_isPLX) {
			port.SetRegisteredWithDisplay(registered);
			if (auto displays = WallDisplays())
				displays->setRegistration(registered);
		} else {
			port.SetRegistered(registered);
		}
	});
	// The bus is kicked off just on passes that also report the state, and only when the accounts
	// are good.
	if (canStation_ && writeSipState && good)
		canStation_->Manager().kickOffNonExclusive();
	WriteSIPState(writeSipState, good);
}

void VoIP::CheckForSIPNotifyTimeout()
{
	// The lapse is counted in calls of this method, so its length in time depends on how often the
	// caller comes round.
	pages_->CountNotifyPass(PageMuteList::kLapsePasses);
}

void VoIP::LoadScheduledTones()
{
	toneScheduler_->ReadScheduledTones(false);
	toneScheduler_->ShowScheduledTones();
}

void VoIP::ServeRunningPass()
{
	int callId = -1;
	HandleANSAdjustment();
	if (slider().Enabled())
		GetNewVolumeFromSlider();
	ProcessInputSignals(callId);
	HandleScheduledTones();
	if (moduleHandler_->GetUpdateCRI())
		SetCallRequestIndicator();
	// The hand-back is done here so that the call's sound device and volume are restored on the
	// run loop.
	if (pages_->TakeHandBack())
		TakeIntercomCallOffHold();
}

void VoIP::ApplyVolumeChanges()
{
	// Supplies two ways of applying the configured volume: one changes the output at once, the
	// other also records it as the base volume of port 1 and updates the slider. Text that is not
	// a number reads as 0.
	personality::ApplyPlayingVolume(
		std::atoi(configuration_->GetIntercomVolume(1).c_str()), [this](int volume) { UpdateVolume(volume, 0); },
		[this](int volume) {
			SetBaseVolume(volume, 1);
			SetVolume(volume, 0, true);
		});
}

void VoIP::OnRegState(int)
{
	// The account does not matter: a change on any of them asks the run loop for a new report.
	ua_.updateSIPState_ = true;
}

