/*
 * Runs a single-output unit: it reads the settings, starts the sound device, follows SIP
 * registration and serves a pass about once a second. Startup only raises restart_, and
 * InitializeDevice clears it once the device has started. Volume changes go through vctrl, which
 * is built on the gain controller and the configuration and so is renewed together with the
 * configuration. Display and call switch settings go to the CAN manager, which this object owns
 * only if none existed before.
 */
#include "LNK25P2.h"

#include <cstdio>

#include "ANSListener.h"
#include "AccountPrintout.h"
#include "CallController.h"
#include "CanFactory.h"
#include "DisplayCoordinator.h"
#include "GainController.h"
#include "KorvaneConfiguration.h"
#include "KorvaneExit.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "KrvUtilsDeviceType.h"
#include "ModuleHandler.h"
#include "MulticastCheckTimer.h"
#include "MulticastSessions.h"
#include "SipMessageModule.h"
#include "ToneScheduler.h"
#include "VCtrl.h"
#include "media/KorvaneMedia.h"
#include "media/MulticastTable.h"
#include "media/SoundDevice.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"LNK25P2"};
}  // namespace

namespace {

const char* kSender = "apps/LNK25P2/lnk25p2";

}  // namespace

LNK25P2::LNK25P2() : SingleOutputPersonality(kPagePolicy)
{
	standaloneMode_ = false;
	standaloneConfigRead_ = false;
	// The listener is created only when OpenModeConfiguration returns false.
	if (!OpenModeConfiguration())
		ansListener_ = std::make_unique<ANSListener>(HD::ConfigFile(sip_config_filename), numChannels_);
	deviceType_ = KrvUtils::ReadDeviceType();

	moduleHandler_ = std::make_unique<ModuleHandler>();
	toneScheduler_ = std::make_unique<ToneScheduler>();
	// VCtrl receives raw pointers, so the gain controller and the configuration must exist by now
	// and outlive it.
	vctrl = std::make_unique<VCtrl>(gainController_.get(), configuration_.get());
	vctrl->SetVolumeControllerPosition(vctrl_fs_read());

	Publish(this);
}

LNK25P2::~LNK25P2()
{
	// Reset by hand because members are otherwise destroyed after this body, which would be after
	// Withdraw.
	ownedCan_.reset();
	Withdraw(this);
}

CanFactory* LNK25P2::CanManager()
{
	// Existence must be tested before Instance() is called. A manager that was already there stays
	// with its owner and is not deleted here.
	if (!CanFactory::Existing())
		ownedCan_.reset(&CanFactory::Instance());
	return &CanFactory::Instance();
}

void LNK25P2::Run()
{
	// No call is known when the loop starts; later passes keep the id in this member.
	runCallId_ = -1;
	RegistrationBackoff();
	while (RunStep()) {
	}
}

void LNK25P2::Startup()
{
	kLog.printf("Startup - Starting %s Appliance\n", deviceType_.c_str());
	restart_ = true;
}

void LNK25P2::InitializeDevice()
{
	gainController_->Mute(1);
	// On failure restart_ stays set, because only the end of this method clears it.
	if (!StartDevice(kSender))
		return;

	LookUpCallSoundDevices("asymed_ch1");
	restart_ = false;
}

sm_status_t LNK25P2::InitializeApp()
{
	HookRouter::Options hooks;
	hooks.talkback = true;
	hooks.notify = true;
	return personality::StartUserAgent(ua_, this, hooks);
}

void LNK25P2::GetConfig()
{
	UpdateWatchdogTimer();
	ReadSharedSettings();
	UpdateWatchdogTimer();

	const std::string& deviceFile = standaloneMode_ ? standalone_config_filename : sip_config_filename;
	HD::ConfigFile device(deviceFile);
	PrintAccountParameters(*configuration_, 1);

	std::string power = "1/2";
	if (!device.getValue("OUTPUT_POWER", power)) {
		// Assigned again so that the default does not depend on what a failed getValue leaves in
		// the string.
		power = "1/2";
		kLog.warning("OUTPUT_POWER key not found, using 1/2 W as default");
	}
	gainController_->SetOutputPower(power, 1);

	ReadRKTConfigurationItems();
	UpdateWatchdogTimer();

	if (CanFactory* can = CanManager()) {
		// Stored assignments are loaded now, so that a later rewrite of the
		// file starts from them rather than from nothing.
		bool modified = false;
		CanFactory::Instance(GetCANXMLConfig(), modified);
		configuration_->SetDCScosFromConfig(*can, 1);
		configuration_->SetDISPcosFromConfig(*can, 1);
		PushDisplaySettings();
		bool dcs = true;
		if (!sipConfig.getValue("ENABLE_KR_CTRL_CALLS", dcs))
			dcs = true;
		can->set_dcs_enabled(dcs);
	}
	UpdateWatchdogTimer();

	if (standaloneMode_) {
		std::string sip = "1";
		if (!device.getValue("SIP_ENABLED", sip))
			sip = "1";
		// A missing key means enabled, but any value other than exactly "1" turns SIP off.
		sipEnabled_ = sip == "1";
		if (configuration_->GetAccountURI().empty())
			standaloneConfigRead_ = true;
		// A call switch press in standalone mode dials this extension.
		std::string dial;
		device.getValue("DIAL_EXTENSION", dial);
		// Copied from a fresh string, so an extension from an earlier read does not survive the
		// removal of its key.
		dialExtension_ = dial;
	}
}

void LNK25P2::RenewConfiguration()
{
	// The assignment destroys the old configuration, to which the present vctrl was given a
	// pointer; the renewal at the end of this method must therefore stay.
	configuration_ = std::make_unique<KorvaneConfiguration>(standaloneMode_ ? standalone_config_filename
									       : sip_config_filename);
	configuration_->ReadCommonConfigurationItems();
	configuration_->ReadNTPConfigurationItems();
	configuration_->ReadAccountConfigurationItems();
	// The volume control reads the intercom volume from the configuration.
	vctrl = personality::RenewVolumeControl(*vctrl, gainController_.get(), configuration_.get());
}

void LNK25P2::RegisterDevice()
{
	RegisterAllAccounts();
}

void LNK25P2::CheckRegistrationStatus(bool writeSipState)
{
	// With SIP switched off there is no registration to judge, so neither the accounts nor the
	// written SIP state are touched.
	if (standaloneMode_ && !sipEnabled_) {
		SetLEDStatus(2);
		return;
	}
	kLog.log(KorvaneLogCategory::REGISTRATION,
	       "Checking status, write_sip_state = " + std::to_string(writeSipState ? 1 : 0));
	CanFactory* can = CanManager();
	const bool good = personality::CheckAccounts(registrar_.accountVector, kSender, [can](int acc, bool registered) {
		if (!can)
			return;
		// Accounts count from 0 and ports from 1: account 0 reports to port 1.
		if (auto port = can->FindPort(static_cast<uint8_t>(acc + 1)))
			port->SetRegisteredWithDisplay(registered);
		if (auto displays = can->displayCoordinator())
			displays->setRegistration(registered);
	});
	if (can && writeSipState && good)
		can->kickOffNonExclusive();
	WriteSIPState(writeSipState, good);
}

void LNK25P2::LoadScheduledTones()
{
	toneScheduler_->ReadScheduledTones(false);
	toneScheduler_->ShowScheduledTones();
	// atoi turns an empty or non-numeric volume into 0.
	const int volume = std::atoi(configuration_->GetIntercomVolume(1).c_str());
	SetBaseVolume(volume, 1);
	gainController_->AdjustSync(volume, 1);
}

void LNK25P2::ServeRunningPass()
{
	HandleANSAdjustment();
	callController_->ShowCallStatus();
	HandleScheduledTones();
	// Passed by reference, so a call id set in one pass is seen by the next.
	ProcessInputSignals(runCallId_);
	RunLoopSleep(std::chrono::seconds(1));
}

void LNK25P2::ApplyVolumeChanges()
{
	kLog.info("   -- No restart needed");
	UpdateWatchdogTimer();
	// Read once, so the idle test and the table lookup use the same value even if the stream
	// changes meanwhile.
	const int priority = g_current_stream.priority;
	// Idle must be handled first: GetIndexFromPriority maps 99 to 0, which would otherwise apply
	// the first channel's volume.
	if (priority == LOWEST_PRIORITY) {
		UpdateVolume(std::atoi(configuration_->GetIntercomVolume(1).c_str()), 0);
	} else {
		unsigned i = static_cast<unsigned>(GetIndexFromPriority(priority));
		// Priority 5 gives index 2 and needs at least three channels; with fewer, the volume stays
		// as it is.
		if (i < g_krv_mc_cfg.size()) {
			int volume = g_krv_mc_cfg[i].volume;
			SetBaseVolume(volume, 1);
			UpdateVolume(volume, 0);
		}
	}
	ReadRKTConfigurationItems();
	PushDisplaySettings();
	UpdateWatchdogTimer();
}

int LNK25P2::GetBaseVolume(unsigned port)
{
	return vctrl->GetBaseVolume(port);
}

void LNK25P2::SetBaseVolume(int volume, unsigned port)
{
	vctrl->SetBaseVolume(volume, port);
}

void LNK25P2::UpdateVolume(int volume, int fadetime_ms)
{
	vctrl->UpdateVolume(volume, fadetime_ms, static_cast<int>(g_current_stream.priority.load()));
}

void LNK25P2::OnRegState(int)
{
	// Only leaves a flag, because SIP callbacks run outside the run loop's thread. The account id
	// is ignored.
	ua_.updateSIPState_ = true;
}

void LNK25P2::OnSoundReset()
{
	kLog.info("SoundReset");
}
