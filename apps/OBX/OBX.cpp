/*
 * Runs a call box with one push button and one audio output. Run drives the states: once
 * registered it tries to set up the pages, then repeats RunStep until that returns false. A
 * running pass waits on the button and afterwards hands the intercom call back if the pages ask
 * for it. Settings come through configuration_, which RenewConfiguration replaces as a whole. SIP
 * callbacks such as OnRegState only leave a flag for later work.
 */
#include "OBX.h"

#include <cstdio>
#include <fstream>

#include "AccountPrintout.h"
#include "GainController.h"
#include "KorvaneConfiguration.h"
#include "KorvaneExit.h"
#include "KorvaneLogger.h"
#include "KorvaneMulticast.h"
#include "KorvaneShared.h"
#include "MQTTManager.h"
#include "ModuleHandler.h"
#include "MulticastCheckTimer.h"
#include "SipMessageModule.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStream.h"
#include "media/MulticastTable.h"
#include "platform/Paths.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"OBX"};
}  // namespace

OBX::OBX() : SingleOutputPersonality(kPagePolicy)
{
	standaloneMode_ = false;
	standaloneConfigRead_ = false;
	OpenModeConfiguration();
	// Comes last, so the object is published with its mode and configuration already set.
	Publish(this);
}

OBX::~OBX()
{
	Withdraw(this);
}

void OBX::Run()
{
	RegistrationBackoff();
	for (;;) {
		const application_run_state state = applicationRunState_;
		if (state == APPLICATION_RUN_STATE_REGISTERED || state == APPLICATION_RUN_STATE_MULTICAST_SETUP) {
			// One try: a box whose pages cannot start still takes calls.
			if (MulticastSetup())
				PrintMulticastInfo();
			// Set whether or not the setup worked; otherwise the loop would come back to this
			// branch and try again without end.
			applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
			continue;
		}
		if (!RunStep())
			return;
	}
}

void OBX::Startup()
{
	kLog.info("Starting " + deviceType_ + " Appliance");
	restart_ = true;
}

// Startup sets restart_, and only a successful start clears it here. After a failure it stays set.
void OBX::InitializeDevice()
{
	kLog.info("Initializing " + deviceType_ + " Appliance");
	if (!StartDevice("apps/OBX/OBX"))
		return;
	restart_ = false;
}

sm_status_t OBX::InitializeApp()
{
	// The call box has no talkback path.
	HookRouter::Options hooks;
	hooks.streamDestroyed = true;
	const sm_status_t status = personality::StartUserAgent(ua_, this, hooks);

	kLog.info("Setting up call button");
	// The result isn't needed: if the button can't be opened, ServeRunningPass sees that and
	// sleeps instead, and the box still runs.
	callButton_.Open();
	return status;
}

void OBX::GetConfig()
{
	UpdateWatchdogTimer();
	ReadSharedSettings();
	// Calls go to this server, and only it may ask for auto-answer. Set
	// before the transport exists, so no SIP thread reads it meanwhile.
	g_account_reg_uri = configuration_->GetRegURI();
	UpdateWatchdogTimer();

	HD::ConfigFile device(standaloneMode_ ? standalone_config_filename : sip_config_filename);
	for (unsigned port = 1; port <= numChannels_; ++port)
		PrintAccountParameters(*configuration_, port);

	std::string power = "1/2";
	if (!device.getValue("OUTPUT_POWER", power))
		kLog.printf("OUTPUT_POWER key not found, using 1/2 W as default\n");
	gainController_->SetOutputPower(power, 1);

	// Read in standalone mode only. A missing key leaves the extension empty, also when an earlier
	// configuration had set one.
	if (standaloneMode_) {
		std::string dial;
		if (!device.getValue("DIAL_EXTENSION", dial))
			kLog.printf("DIAL_EXTENSION key not found, button press will not make a call\n");
		dialExtension_ = dial;
		kLog.printf("  Dial Extension:    %s\n", dial.c_str());
	}
	std::fflush(stdout);
	UpdateWatchdogTimer();
}

void OBX::RenewConfiguration()
{
	bool standalone = CheckForStandaloneMode();
	if (standalone)
		kLog.info(deviceType_ + " is in STANDALONE MODE");
	// The old object is destroyed here, so references into it must not be kept across a renewal.
	configuration_ = std::make_unique<KorvaneConfiguration>(standalone ? standalone_config_filename
									   : sip_config_filename);
	configuration_->ReadCommonConfigurationItems();
	configuration_->ReadNTPConfigurationItems();
	configuration_->ReadAccountConfigurationItems();
}

void OBX::RegisterDevice()
{
	RegisterAccounts(false, &HookRouter::PageFinished);
}

void OBX::ReadDeviceType()
{
	ReadBoardDeviceType();
}

void OBX::CheckRegistrationStatus(bool writeSipState)
{
	bool unreadable = false;
	// The callback only sets a flag, so the exit happens after the account check has returned.
	const bool good =
		personality::CheckAccounts(registrar_.accountVector, "apps/OBX/OBX", nullptr, [&] { unreadable = true; });
	if (unreadable) {
		// The service manager restarts us; hanging here would only
		// wait for its watchdog.
		kLog.error("Registration Error....failed to get account info");
		KorvaneExit(1);
		// Keeps the SIP state from being written from a check that couldn't read its accounts.
		return;
	}
	WriteSIPState(writeSipState, good);
}

// There is a single output, so the port number is ignored here and in SetBaseVolume: every port
// shares one value.
int OBX::GetBaseVolume(unsigned)
{
	return baseVolume_;
}

void OBX::SetBaseVolume(int volume, unsigned)
{
	baseVolume_ = volume;
}

void OBX::ForgetSipSide()
{
	// Reopened by the start-up, armed afresh.
	callButton_.Close();
}

// Exactly one of the two branches waits, either on the button or in the sleep, so a pass never
// spins. The hand-back is looked at after that wait.
void OBX::ServeRunningPass()
{
	int callId = -1;
	UpdateWatchdogTimer();
	if (callButton_.IsOpen())
		ProcessInputSignals(callId);
	else
		// Without the button nothing else paces the loop.
		RunLoopSleep(std::chrono::milliseconds(kButtonWaitMs));
	if (pages_->TakeHandBack())
		HandBackIntercomCall();
}

void OBX::ApplyVolumeChanges()
{
	// The next button pass ignores a press and arms again, so a press counts once more from the
	// pass after it.
	callButton_.Disarm();
	kLog.info(" -- No restart needed");
	UpdateWatchdogTimer();
	UpdateVolume();
	UpdateWatchdogTimer();
}

void OBX::OnRegState(sua_acc_id)
{
	ua_.updateSIPState_ = true;
}
