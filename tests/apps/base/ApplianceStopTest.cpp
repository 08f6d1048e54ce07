// SIGTERM while a page plays and its gain still fades: every device type,
// on its demo root (scripts/run-demo), ends with status 0 and without a
// sanitizer's report. The personality and its threads (gain fades, page
// outputs, peripherals) must be gone before the program's static objects.
// One test per type of DeviceScripts.table: stop.<type>.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <unistd.h>

#include "DeviceScripts.h"
#include "FakeSystem.h"
#include "PagePeers.h"
#include "StatusListener.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

// The demo's zone group (scripts/demo/boards.sh).
constexpr const char* kZoneGroup = "239.0.0.3";
constexpr int kZonePort = 20004;

// A line of a sanitizer's report in the unit's output.
std::string SanitizerReport(const std::string& out)
{
	for (const char* mark : {"Sanitizer", "runtime error:"}) {
		const size_t at = out.find(mark);
		if (at != std::string::npos) {
			const size_t begin = out.rfind('\n', at);
			return out.substr(begin == std::string::npos ? 0 : begin + 1, 400);
		}
	}
	return "";
}

class ApplianceStop : public testing::TestWithParam<DeviceScript> {};

TEST_P(ApplianceStop, SigtermDuringAPageEndsWithStatusZero)
{
	if (access("/usr/bin/ffmpeg", X_OK) != 0 || system("command -v sipp >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "sipp or ffmpeg is not installed";
	const DeviceScript& script = GetParam();
	testsupport::TempRoot tmp;
	const std::string root = tmp.dir() + "/demo";
	ServiceManager serviceManager(tmp.dir() + "/notify");
	ASSERT_TRUE(serviceManager.bound());
	StatusListener status;

	ChildProcess demo({SCRIPTS_DIR "/run-demo", root, script.type},
			  {"KORVANE_BUILD=" KORVANE_BUILD_DIR, "KORVANE_DEMO_ROOT=" + root,
			   "KORVANE_DEMO_STATUS_PORT=" + std::to_string(status.port())});
	ASSERT_TRUE(testsupport::waitUntil([&] { return serviceManager.ready() || !demo.running(); }, 90s));
	ASSERT_TRUE(serviceManager.ready()) << "the demo did not come up:\n" << demo.out() << demo.err();

	std::unique_ptr<ChildProcess> page;
	bool pages = false;
	for (Step s : script.steps)
		pages |= s == Step::ZonePage;
	if (pages) {
		page = std::make_unique<ChildProcess>(pagepeers::ffmpegPage(kZoneGroup, kZonePort, 800, 300));
		// The page has started: its gain fades in now.
		ASSERT_TRUE(testsupport::waitUntil([&] { return status.seen("\"PAGE\"", "IN_PROGRESS"); }, 60s))
			<< "no page started:\n" << demo.out() << status.all();
	}

	::kill(demo.pid(), SIGTERM);
	const int exitStatus = demo.wait(90s);
	const std::string out = demo.out() + demo.err();
	EXPECT_EQ(exitStatus, 0) << out;
	EXPECT_EQ(SanitizerReport(out), "") << out;
}

INSTANTIATE_TEST_SUITE_P(Types, ApplianceStop,
			 testing::ValuesIn(ReadDeviceScripts(DEVICE_SCRIPTS_TABLE)), [](const auto& info) {
				 std::string name = info.param.type;
				 for (char& c : name)
					 if (c == '-')
						 c = '_';
				 return name;
			 });

}  // namespace
