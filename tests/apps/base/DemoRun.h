#pragma once
// One device type's demo (scripts/run-demo) on a fresh root of its own,
// with the service manager and the status listener it reports to. Needs
// SCRIPTS_DIR and KORVANE_BUILD_DIR from the test's target.
#include <chrono>
#include <string>
#include <vector>

#include "FakeSystem.h"
#include "StatusListener.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

// The demo's page groups (scripts/demo/boards.sh).
namespace demogroups {
constexpr const char* kEmergency = "239.0.0.1";
constexpr int kEmergencyPort = 20000;
constexpr const char* kAllCall = "239.0.0.2";
constexpr int kAllCallPort = 20002;
constexpr const char* kZone = "239.0.0.3";
constexpr int kZonePort = 20004;
}  // namespace demogroups

class DemoRun {
public:
	// Starts the demo of `type`, `extraEnv` added to its environment.
	explicit DemoRun(const std::string& type, const std::vector<std::string>& extraEnv = {})
	    : type_(type), root_(tmp_.dir() + "/demo"), serviceManager_(tmp_.dir() + "/notify"),
	      env_{"KORVANE_BUILD=" KORVANE_BUILD_DIR, "KORVANE_DEMO_ROOT=" + root_,
		   "KORVANE_DEMO_STATUS_PORT=" + std::to_string(status_.port())}
	{
		env_.insert(env_.end(), extraEnv.begin(), extraEnv.end());
		demo_ = testsupport::ChildProcess({SCRIPTS_DIR "/run-demo", root_, type}, env_,
						  testsupport::ChildProcess::Streams::OneStream);
	}

	// The unit told the service manager it is ready (false: it ended or
	// did not within the bound).
	bool ready()
	{
		using namespace std::chrono_literals;
		testsupport::waitUntil([&] { return serviceManager_.ready() || !demo_.running(); },
				       testsupport::eventBound(90s));
		return serviceManager_.bound() && serviceManager_.ready();
	}
	// The unit itself runs (the DSP server of some types says READY=1 too).
	bool up()
	{
		using namespace std::chrono_literals;
		const std::string running = type_ + " RUNNING";
		testsupport::waitUntil(
			[&] { return (serviceManager_.ready() && demo_.out().find(running) != std::string::npos) ||
				     !demo_.running(); },
			testsupport::eventBound(90s));
		return demo_.out().find(running) != std::string::npos;
	}

	const std::string& root() const { return root_; }
	const std::string& dir() const { return tmp_.dir(); }
	StatusListener& status() { return status_; }
	testsupport::ChildProcess& demo() { return demo_; }
	// The demo's environment, for its other scripts.
	const std::vector<std::string>& env() const { return env_; }
	// Everything the demo printed so far.
	std::string out() const { return demo_.out(); }

private:
	std::string type_;
	testsupport::TempRoot tmp_;
	std::string root_;
	ServiceManager serviceManager_;
	StatusListener status_;
	std::vector<std::string> env_;
	testsupport::ChildProcess demo_;
};
