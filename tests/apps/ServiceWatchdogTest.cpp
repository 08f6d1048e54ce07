#include "ServiceWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "FakeSystem.h"

namespace {
std::atomic<bool> g_well{true};
}  // namespace

// A part the unit depends on that does not answer withholds the pets, and
// the service manager's status says why, once; they come again once it
// answers.
TEST(ServiceWatchdog, PetsOnlyWhileTheUnitAnswers)
{
	FakeSystemRoot root;
	NotifySocket notify(root.dir() + "/notify");
	ASSERT_TRUE(notify.bound());
	SetWatchdogCondition([] { return g_well.load(); }, "The part does not answer");
	UpdateWatchdogTimer();
	g_well = false;
	UpdateWatchdogTimer();
	UpdateWatchdogTimer();
	g_well = true;
	UpdateWatchdogTimer();
	SetWatchdogCondition(nullptr, nullptr);
	EXPECT_EQ(notify.drain(), (std::vector<std::string>{"WATCHDOG=1",
							    "STATUS=The part does not answer: watchdog no longer fed",
							    "STATUS=", "WATCHDOG=1"}));
}
