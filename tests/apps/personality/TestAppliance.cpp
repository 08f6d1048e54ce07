/*
 * Runs the base appliance's state machine step by step and records what happened for the tests to
 * check. Run() repeats Step() until a stop condition holds, while the overrides count calls or
 * load the configuration anew.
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

void TestAppliance::RenewConfiguration()
{
	configuration_ = std::make_unique<KorvaneConfiguration>(sip_config_filename);
}

void TestAppliance::CheckRegistrationStatus(bool)
{
	++registrationChecks;
}

sm_status_t TestAppliance::InitializeApp()
{
	return SM_SUCCESS;
}

void TestAppliance::InitializeDevice()
{
	Initialize();
	// What it did is checked, not its status.
	(void)CreateUserAgent();
	(void)InitializeUserAgent();
	(void)StartUserAgent();
	SetupCommonTimers();
}

void TestAppliance::RegisterDevice()
{
	configuration_ = std::make_unique<KorvaneConfiguration>(sip_config_filename);
	configuration_->ReadCommonConfigurationItems();
	configuration_->ReadAccountConfigurationItems();
	// What it did is checked, not its status.
	(void)Register();
}

bool TestAppliance::Step()
{
	// Taken before RunStep(), which may change the state, so visited lists the states that were
	// run.
	application_run_state state = applicationRunState_;
	visited.push_back(state);
	if (!RunStep())
		return false;
	// Counts just the passes that start and end in RUNNING: with runningPasses at 2 the second one
	// stops the loop, and 0 sets no limit.
	if (state == APPLICATION_RUN_STATE_RUNNING && applicationRunState_ == APPLICATION_RUN_STATE_RUNNING &&
	    runningPasses && --runningPasses == 0)
		return false;
	// RUNNING as stopAfter means no stop by state.
	return applicationRunState_ != stopAfter || stopAfter == APPLICATION_RUN_STATE_RUNNING;
}

void TestAppliance::ServeRunningPass()
{
	++servedPasses;
	if (duringPass)
		duringPass();
}

void TestAppliance::ApplyVolumeChanges()
{
	++volumeChangesApplied;
}

void TestAppliance::Run()
{
	while (Step()) {
	}
}
