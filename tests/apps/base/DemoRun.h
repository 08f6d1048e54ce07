#pragma once
// One device type's demo (scripts/run-demo) on a fresh root of its own,
// with the service manager and the status listener it reports to. Needs
// SCRIPTS_DIR and KORVANE_BUILD_DIR from the test's target.
#include <chrono>
#include <string>

#include "FakeSystem.h"
#include "StatusListener.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

class DemoRun {
public:
	// Starts the demo of `type`.
	explicit DemoRun(const std::string& type)
	    : root_(tmp_.dir() + "/demo"), serviceManager_(tmp_.dir() + "/notify"),
	      demo_({SCRIPTS_DIR "/run-demo", root_, type},
		    {"KORVANE_BUILD=" KORVANE_BUILD_DIR, "KORVANE_DEMO_ROOT=" + root_,
		     "KORVANE_DEMO_STATUS_PORT=" + std::to_string(status_.port())})
	{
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

	const std::string& root() const { return root_; }
	const std::string& dir() const { return tmp_.dir(); }
	StatusListener& status() { return status_; }
	testsupport::ChildProcess& demo() { return demo_; }
	// Everything the demo printed so far.
	std::string out() const { return demo_.out() + demo_.err(); }

private:
	testsupport::TempRoot tmp_;
	std::string root_;
	ServiceManager serviceManager_;
	StatusListener status_;
	testsupport::ChildProcess demo_;
};
