#include "ChildLauncher.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

using namespace std::chrono_literals;

// A tool the set-up left to run on (the NTP set-up past its second) is
// ended at the way out, whether it takes the SIGTERM or not; a tool that
// ended before is not signalled again.
TEST(ChildLauncher, ToolsLeftRunningAreStoppedAtTheWayOut)
{
	testsupport::TempRoot root;
	root.write("/usr/local/bin/polite", "#!/bin/sh\nexec sleep 60\n", 0755);
	root.write("/usr/local/bin/stubborn", "#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 1; done\n", 0755);
	root.write("/usr/local/bin/quick", "#!/bin/sh\nexit 0\n", 0755);
	SystemChildLauncher launcher;
	std::vector<pid_t> left;
	for (const char* tool : {"/usr/local/bin/polite", "/usr/local/bin/stubborn", "/usr/local/bin/quick"}) {
		const pid_t pid = launcher.start({tool});
		ASSERT_GT(pid, 0);
		launcher.reapLater(pid);
		left.push_back(pid);
	}
	ASSERT_TRUE(testsupport::waitUntil([&] { return !testsupport::processAlive(left[2]); }, 10s));
	launcher.stopLeftRunning();
	for (pid_t pid : left)
		EXPECT_TRUE(testsupport::waitUntil([&] { return !testsupport::processAlive(pid); }, 10s)) << pid;
}
