#pragma once
// A minimal personality on the real base, for tests: its run loop is the
// base's RunStep(), stopped on reaching a given state (in RUNNING, after a
// number of passes).
#include <functional>
#include <string>
#include <vector>

#include "KorvaneAppliance.h"

class TestAppliance : public KorvaneAppliance {
public:
	TestAppliance();

	void Run() override;
	void Startup() override {}
	void InitializeDevice() override;
	void RegisterDevice() override;
	void ReadDeviceType() override {}
	sm_status_t InitializeApp() override;
	void CheckRegistrationStatus(bool) override;
	int GetBaseVolume(unsigned) override { return 0; }
	void SetBaseVolume(int, unsigned) override {}

	// One step of the base's run loop; false once the loop should stop.
	bool Step();
	void ServeRunningPass() override;
	void ApplyVolumeChanges() override;
	void ForgetSipSide() override { ++forgotten; }
	void RenewConfiguration() override;
	void PlaceRequestedCall(const NotifyRunLoop::IntercomCall& call) override
	{
		commandsDone.push_back("call " + call.dial + " from " + call.extension);
	}
	void MuteRequestedPages(unsigned extension, bool mute) override
	{
		commandsDone.push_back((mute ? "mute " : "unmute ") + std::to_string(extension));
	}

	// Test access to the base's state.
	using KorvaneAppliance::applicationRunState_;
	using KorvaneAppliance::configuration_;
	using KorvaneAppliance::macAddr;
	using KorvaneAppliance::macAddrStripped;
	using KorvaneAppliance::mqtt;
	using KorvaneAppliance::pageMuteVector_;
	using KorvaneAppliance::regParamMap_;
	using KorvaneAppliance::registrar_;
	using KorvaneAppliance::registrationCheckDue_;
	using KorvaneAppliance::restart_;
	using KorvaneAppliance::softReset_;
	using KorvaneAppliance::standaloneMode_;
	using KorvaneAppliance::timeSinceSIPNotify_;
	using KorvaneAppliance::RunLoopSleep;

	std::vector<application_run_state> visited;
	application_run_state stopAfter = APPLICATION_RUN_STATE_RUNNING;
	unsigned runningPasses = 1;
	unsigned servedPasses = 0;
	// Runs in each RUNNING pass, after the work posted before it.
	std::function<void()> duringPass;
	unsigned registrationChecks = 0;
	unsigned volumeChangesApplied = 0;
	unsigned forgotten = 0;
	std::vector<std::string> commandsDone;
};
