// The way out on every device type's demo root (scripts/run-demo): a stop
// during a page and a call leaves in order and ends with status 0 without
// a sanitizer's report (the personality and its threads must be gone
// before the program's static objects); a page that starts as the unit
// leaves gets no port. One test per type of DeviceScripts.table:
// stop.<type>.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "DeviceScripts.h"
#include "DemoRun.h"
#include "FakeSystem.h"
#include "PagePeers.h"
#include "StatusListener.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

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

// The types whose server command "call;dial=100" has the unit call the
// demo's server.
bool PlacesNotifyCalls(const std::string& type)
{
	for (const char* t : {"kr-voip", "kr-m730v2", "kr-m730v3", "kr-hbx", "kr-obx07", "kr-zr12p", "kr-zr12pv"})
		if (type == t)
			return true;
	return false;
}

// A demo run with what the stop tests ask of it.
class Demo : public DemoRun {
public:
	using DemoRun::DemoRun;
	std::string server() const { return testsupport::readFile(root() + "/server.log"); }
	// The stations whose relay still puts them on a channel (the bridge's
	// relay files); none on other types.
	std::vector<unsigned> stationsOn() const
	{
		std::vector<unsigned> on;
		for (unsigned s = 1; s <= 24; ++s) {
			const std::string mode =
				testsupport::readFile(root() + "/sys/relays/stations/st" + std::to_string(s) + "/mode");
			if (!mode.empty() && mode[0] != '0')
				on.push_back(s);
		}
		return on;
	}
	// Whether the unit reported itself unregistered to the front end (the
	// SIP state tool's last call says 1).
	bool reportedUnregistered() const
	{
		const std::string tools = testsupport::readFile(root() + "/tools.log");
		const size_t last = tools.rfind("write_sip_state");
		return last != std::string::npos && tools.substr(last, tools.find('\n', last) - last).ends_with(" 1");
	}
	bool serverSaw(const std::string& text) const { return server().find(text) != std::string::npos; }

	// A zone page starts (and goes on for minutes): true once reported.
	bool page()
	{
		page_ = pagepeers::ffmpegPage(demogroups::kZone, demogroups::kZonePort, 800, 300);
		return testsupport::waitUntil([&] { return status().seen("\"PAGE\"", "IN_PROGRESS"); }, 60s);
	}
	// The server's "call" command: the unit calls the server, which
	// answers. True once the call is up: its end is a BYE, not a CANCEL.
	bool call()
	{
		ChildProcess notify({SCRIPTS_DIR "/demo-notify"}, env());
		if (notify.wait(30s) != 0)
			return false;
		return testsupport::waitUntil([&] { return serverSaw("INVITE caller="); }, 30s) &&
		       testsupport::waitUntil(
			       [&] { return demo().out().find("CONFIRMED") != std::string::npos; }, 30s);
	}
	// SIGTERM; the exit status and how long the unit took to end.
	std::pair<int, std::chrono::steady_clock::duration> stop()
	{
		const auto from = std::chrono::steady_clock::now();
		::kill(demo().pid(), SIGTERM);
		const int status = demo().wait(90s);
		return {status, std::chrono::steady_clock::now() - from};
	}

private:
	ChildProcess page_;
};

class ApplianceStop : public testing::TestWithParam<DeviceScript> {
protected:
	void SetUp() override
	{
		if (access("/usr/bin/ffmpeg", X_OK) != 0 || system("command -v sipp >/dev/null 2>&1") != 0)
			GTEST_SKIP() << "sipp or ffmpeg is not installed";
	}
	bool pages() const
	{
		for (Step s : GetParam().steps)
			if (s == Step::ZonePage)
				return true;
		return false;
	}
};

// SIGTERM while a page plays and its gain still fades in: the page gets its
// TERMINATED report (and the bridge's stations their relays back), every
// account its un-REGISTER, the front end learns the unit is no longer
// registered, and the unit ends with status 0, promptly and without a
// sanitizer's report.
TEST_P(ApplianceStop, SigtermDuringAPageLeavesInOrder)
{
	Demo demo(GetParam().type);
	ASSERT_TRUE(demo.up()) << "the demo did not come up:\n" << demo.out();
	if (pages()) {
		ASSERT_TRUE(demo.page()) << "no page started:\n" << demo.out() << demo.status().all();
	}
	const auto [status, took] = demo.stop();
	const std::string out = demo.out();
	EXPECT_EQ(status, 0) << out;
	EXPECT_EQ(SanitizerReport(out), "") << out;
	EXPECT_LT(took, 10s) << out;
	EXPECT_TRUE(demo.serverSaw("UNREGISTER ")) << demo.server() << out;
	EXPECT_TRUE(demo.reportedUnregistered()) << testsupport::readFile(demo.root() + "/tools.log");
	if (pages()) {
		EXPECT_TRUE(demo.status().seen("\"PAGE\"", "TERMINATED"))
			<< "the page playing at the stop was never reported ended\n" << demo.status().all() << out;
		EXPECT_TRUE(demo.stationsOn().empty()) << "stations left on a channel: " << demo.stationsOn().size();
	}
}

// SIGTERM during a call the unit placed to the server: the server sees the
// call's BYE before any un-REGISTER, so a slow registrar never holds it.
TEST_P(ApplianceStop, SigtermDuringACallHangsUpFirst)
{
	if (!PlacesNotifyCalls(GetParam().type))
		GTEST_SKIP() << GetParam().type << " places no call on the server's command";
	Demo demo(GetParam().type);
	ASSERT_TRUE(demo.up()) << "the demo did not come up:\n" << demo.out();
	ASSERT_TRUE(demo.call()) << demo.server() << demo.out();
	const auto [status, took] = demo.stop();
	const std::string out = demo.out();
	const std::string server = demo.server();
	EXPECT_EQ(status, 0) << out;
	EXPECT_EQ(SanitizerReport(out), "") << out;
	EXPECT_LT(took, 10s) << out;
	const size_t bye = server.find("BYE-IN caller=");
	const size_t unregister = server.find("UNREGISTER ");
	ASSERT_NE(bye, std::string::npos) << server << out;
	ASSERT_NE(unregister, std::string::npos) << server << out;
	EXPECT_LT(bye, unregister) << "the BYE waited for the registrar\n" << server;
}

// A page that starts just as the unit leaves: the all-call's first packet
// comes as the exit begins (the test build's KORVANE_PAGE_AT_EXIT holds
// the exit until it does, and the packet until the page sound ports are
// released). Paging is closed by then: the page gets no port, is never
// reported, and the unit ends with status 0 and without a sanitizer's
// report.
TEST_P(ApplianceStop, PageStartingAsTheUnitLeavesGetsNoPort)
{
	if (!pages())
		GTEST_SKIP() << GetParam().type << " plays no pages";
	Demo demo(GetParam().type, {"KORVANE_APPLIANCE=" FORCED_ORDERS_APPLIANCE, "KORVANE_PAGE_AT_EXIT=1"});
	ASSERT_TRUE(demo.up()) << "the demo did not come up:\n" << demo.out();
	::kill(demo.demo().pid(), SIGTERM);
	ASSERT_TRUE(testsupport::waitUntil(
		[&] { return demo.out().find("Hanging up calls and unregistering before the exit") != std::string::npos ||
			     !demo.demo().running(); },
		60s))
		<< demo.out();
	ChildProcess page = pagepeers::ffmpegPage(demogroups::kAllCall, demogroups::kAllCallPort, 1600, 20);
	const int exitStatus = demo.demo().wait(90s);
	const std::string out = demo.out();
	EXPECT_EQ(exitStatus, 0) << out;
	EXPECT_EQ(SanitizerReport(out), "") << out;
	EXPECT_FALSE(demo.status().seen("\"PAGE\"", "IN_PROGRESS")) << "the page started after paging closed\n"
								 << demo.status().all() << out;
	// The lines of every kind of page sound port the personalities make.
	const size_t leaving = demo.demo().out().find("Hanging up calls and unregistering before the exit");
	ASSERT_NE(leaving, std::string::npos) << out;
	for (const char* made : {"Creating playback sound port", "PLAYBACK_ONLY sound port create", "Creating G722 SoundPort",
				 "Creating OPUS SoundPort", "Creating G711 SoundPort"})
		EXPECT_EQ(demo.demo().out().find(made, leaving), std::string::npos)
			<< "a page got a sound port after paging closed: " << made << "\n" << out;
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
