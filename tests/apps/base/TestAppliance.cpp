/*
 * Runs the appliance's start-up and run states one pass at a time, so a test can halt between
 * them. Step() notes the current state in `visited`, does its work and sets the state for the next
 * pass; Run() repeats it until it returns false. A pending gSigInt leads from RUNNING through
 * RESTART and back to RUNNING, without a new start-up.
 */
#include "TestAppliance.h"

#include "KorvaneConfiguration.h"
#include "KorvaneShared.h"
#include "platform/Paths.h"

TestAppliance::TestAppliance()
{
	numChannels_ = 1;
	configuration_ = std::make_unique<KorvaneConfiguration>(sip_config_filename);
}

void TestAppliance::CheckRegistrationStatus(bool)
{
	gCheckRegistration = false;
}

sm_status_t TestAppliance::InitializeApp()
{
	return SM_SUCCESS;
}

void TestAppliance::InitializeDevice()
{
	Initialize();
	CreateUserAgent();
	InitializeUserAgent();
	StartUserAgent();
	SetupCommonTimers();
}

void TestAppliance::RegisterDevice()
{
	configuration_ = std::make_unique<KorvaneConfiguration>(sip_config_filename);
	configuration_->ReadCommonConfigurationItems();
	configuration_->ReadAccountConfigurationItems();
	Register();
}

bool TestAppliance::Step()
{
	application_run_state state = applicationRunState_;
	visited.push_back(state);
	switch (state) {
	case APPLICATION_RUN_STATE_INVALID:
		Startup();
		applicationRunState_ = APPLICATION_RUN_STATE_STARTUP;
		break;
	case APPLICATION_RUN_STATE_STARTUP:
		InitializeDevice();
		applicationRunState_ = APPLICATION_RUN_STATE_INITIALIZED;
		break;
	case APPLICATION_RUN_STATE_INITIALIZED:
	case APPLICATION_RUN_STATE_CONFIGURATION:
		configuration_->ReadCommonConfigurationItems();
		configuration_->ReadAccountConfigurationItems();
		EnsureMqttStarted();
		SetupTransport();
		if (!standaloneMode_)
			ConfigureNTP();
		applicationRunState_ = APPLICATION_RUN_STATE_REGISTERING;
		break;
	case APPLICATION_RUN_STATE_REGISTERING:
		RegisterDevice();
		applicationRunState_ = APPLICATION_RUN_STATE_REGISTERED;
		break;
	case APPLICATION_RUN_STATE_REGISTERED:
	case APPLICATION_RUN_STATE_MULTICAST_SETUP:
		WaitForMulticastCreation();
		// The wait can itself ask for a restart, which moving on to RUNNING would overwrite.
		if (applicationRunState_ != APPLICATION_RUN_STATE_RESTART)
			applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
		break;
	case APPLICATION_RUN_STATE_RUNNING:
		UpdateWatchdogTimer();
		if (g_timer)
			sm_timer_heap_poll(g_timer);
		if (gCheckRegistration)
			CheckRegistrationStatus(false);
		CheckForSIPNotifyTimeout();
		// gSigInt stays set here: the RESTART pass acts on it, then clears it.
		if (gSigInt) {
			UpdateWatchdogTimer();
			restart_ = true;
			runAppliance_ = false;
			applicationRunState_ = APPLICATION_RUN_STATE_RESTART;
		} else if (runningPasses && --runningPasses == 0) {
			// With runningPasses at 3, the third pass without gSigInt ends the run; 0 from the
			// start sets no limit.
			return false;
		}
		break;
	case APPLICATION_RUN_STATE_RESTART:
		if (gSigInt) {
			if (configuration_->ChangeRequiresRestart()) {
				ExitForConfigurationRestart();
			}
			softReset_ = true;
			runAppliance_ = true;
			gSigInt = 0;
			gProcessingCheckSync = false;
			applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
			sipConfig.reRead();
		}
		break;
	default:
		return false;
	}
	// Compares the next state, so stopAfter REGISTERED ends after the REGISTERING pass and
	// REGISTERED never enters `visited`. RUNNING is exempt, so its passes do run.
	return applicationRunState_ != stopAfter || stopAfter == APPLICATION_RUN_STATE_RUNNING;
}

void TestAppliance::Run()
{
	while (Step()) {
	}
}
