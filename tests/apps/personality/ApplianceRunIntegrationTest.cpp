// A personality built on the real base runs through its start-up states to
// RUNNING against sipp as registrar, petting a test service manager, with
// the channel table of its configuration files.
#include <algorithm>
#include <arpa/inet.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

#include "FakeSystem.h"
#include "KorvaneMulticast.h"
#include "KorvaneShared.h"
#include "TestAppliance.h"
#include "support/PrivateNetwork.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::FakeTool;

namespace {

// Two channels are equal only when address, port and stream type all match, so a row on the right
// port with the wrong codec still fails the comparison.
struct Channel {
	std::string addr;
	std::string port;
	e_stream_type st;
	bool operator==(const Channel&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Channel& c)
{
	return o << c.addr << ":" << c.port << " type " << int(c.st);
}

// Runs a personality on the real base through its start-up states to
// RUNNING against sipp as registrar; the channel table comes from the
// configuration files in `root`. Returns the table the sessions run on.
std::vector<Channel> runToRunning(FakeSystemRoot& root, const std::string& sipExtra)
{
	// The tools and configuration files have to be in place before the unit is built and run
	// further down.
	FakeTool::install(root, "/usr/local/bin/krv_md5", "00112233445566778899aabbccddeeff\n");
	FakeTool::install(root, "/usr/local/bin/write_sip_state");
	FakeTool::install(root, "/usr/local/bin/ntp_config");
	root.write("/sys/class/net/eth0/address", "02:00:5e:10:20:30\n");
	// The port is picked before anything is written because the account's registrar URI and sipp's
	// -p must name the same one.
	int port = testsupport::freePort(true);
	root.write("/etc/korvane/SIP.config",
		   "ENABLE_LLDP = 0\nNTP_SERVER_CONFIG = dhcp\n"
		   "ACCOUNT_REG_URI = sip:127.0.0.1:" + std::to_string(port) + "\n"
		   "ACCOUNT_ID = sip:401@127.0.0.1\nACCOUNT_USERNAME = u401\nACCOUNT_PASSWORD = pw\n" + sipExtra);
	root.write("/etc/korvane/backoff.config", "MIN_STATION_BACKOFF = 10\nMAX_STATION_BACKOFF = 20\n");
	NotifySocket notify(root.dir() + "/notify");
	EXPECT_TRUE(notify.bound());

	std::string log = root.dir() + "/sipp.log";
	// -m 1 lets sipp exit by itself after one call, which the wait for its exit code below relies
	// on; the key "secret" carries the same password as ACCOUNT_PASSWORD.
	ChildProcess sipp({"sipp", "-sf", std::string(SCENARIO_DIR) + "/registrar_auth.xml", "-i", "127.0.0.1", "-p",
			   std::to_string(port), "-m", "1", "-key", "secret", "pw", "-timeout", "30s", "-trace_logs",
			   "-log_file", log, "-nostdin"});
	// Without this wait the first REGISTER could go out before anything listens on the port.
	if (!testsupport::waitUntil([&] { return testsupport::udpPortTaken(port); }, 10s)) {
		ADD_FAILURE() << "sipp did not start";
		return {};
	}

	TestAppliance app;
	// The run is split in two: stopping at REGISTERED leaves room to check the account and empty
	// the notify socket before RUNNING.
	app.stopAfter = APPLICATION_RUN_STATE_REGISTERED;
	app.Run();
	EXPECT_EQ(app.GetRunState(), APPLICATION_RUN_STATE_REGISTERED);
	EXPECT_EQ(app.registrar_.accountVector.size(), 1u);
	// EXPECT_EQ does not stop the function, so this guards the index below; the empty table also
	// fails the caller's comparison.
	if (app.registrar_.accountVector.size() != 1)
		return {};
	int acc = app.registrar_.accountVector[0];
	// The registrar's answer may come after Run has returned, so the account's status is polled
	// for up to 10 s.
	EXPECT_TRUE(testsupport::waitUntil([&] {
		sua_acc_info i;
		return sua_acc_get_info(acc, &i) == SM_SUCCESS && i.status == 200;
	}, 10s));
	// Messages of the first run are thrown away, so the counts below belong to the second run
	// only.
	notify.drain();

	app.stopAfter = APPLICATION_RUN_STATE_RUNNING;
	app.runningPasses = 3;
	app.Run();
	EXPECT_EQ(app.GetRunState(), APPLICATION_RUN_STATE_RUNNING);
	// The list spans both runs: five states up to REGISTERED, which appears once although the
	// first run stopped there, then the three passes asked for by runningPasses.
	const std::vector<application_run_state> expected = {
		APPLICATION_RUN_STATE_INVALID,    APPLICATION_RUN_STATE_STARTUP,    APPLICATION_RUN_STATE_INITIALIZED,
		APPLICATION_RUN_STATE_REGISTERING, APPLICATION_RUN_STATE_REGISTERED, APPLICATION_RUN_STATE_RUNNING,
		APPLICATION_RUN_STATE_RUNNING,    APPLICATION_RUN_STATE_RUNNING,
	};
	EXPECT_EQ(app.visited, expected);
	// READY=1 once, on first reaching RUNNING; the rest are watchdog pets.
	auto pets = notify.drain();
	// READY=1 is among the messages counted, so three means at least two watchdog pets beside it.
	EXPECT_GE(pets.size(), 3u);
	EXPECT_EQ(std::count(pets.begin(), pets.end(), "READY=1"), 1);
	for (const std::string& m : pets)
		EXPECT_TRUE(m == "WATCHDOG=1" || m == "READY=1") << m;

	// Waiting for sipp to exit comes before reading its log, so the log is complete by then.
	EXPECT_EQ(sipp.wait(20s), 0) << sipp.out() << sipp.err();
	std::ifstream in(log);
	std::stringstream seen;
	seen << in.rdbuf();
	EXPECT_NE(seen.str().find("REG u401 auth=true"), std::string::npos);

	// Every row has its running session.
	std::vector<Channel> table;
	EXPECT_TRUE(g_stream_running);
	// g_max_index holds the index of the last row, not the number of rows: six channels give 5.
	EXPECT_EQ(g_max_index.load(), int(g_krv_mc_cfg.size()) - 1);
	for (const auto& row : g_krv_mc_cfg) {
		// The rows are copied while the sessions still run, since the global table is emptied
		// before returning.
		table.push_back({row.ip_addr, row.port, row.st});
		EXPECT_NE(row.stream_config.stream, nullptr) << row.ip_addr;
	}

	app.TearDownSipSide();
	EXPECT_FALSE(g_stream_running);
	// The table is global and would carry its rows into the next test; it is cleared only after
	// the teardown has stopped the streams that use it.
	g_krv_mc_cfg.clear();
	return table;
}

}  // namespace

// Four settings give six channels: the zone list and the audio distribution each add a second row
// two ports up (21010 and 21012, 21030 and 21032). The Opus zone row comes after the all-call row,
// not beside its G.722 partner, and the comparison checks that order too.
TEST(ApplianceRun, StartsUpToRunningAgainstARegistrar)
{
	FakeSystemRoot root;
	auto table = runToRunning(root,
				  "MULTICAST_E_ALL_CALL = 239.1.2.3:21000[0]\n"
				  "MULTICAST_LIST = 239.1.2.4:21010[-3]\n"
				  "MULTICAST_ALL_CALL = 239.1.2.5:21020[-1]\n"
				  "MULTICAST_AUDIO_DIST = 239.1.2.6:21030[-10]\n");
	const std::vector<Channel> want = {
		{"239.1.2.3", "21000", E_ALL_CALL_G722},   {"239.1.2.4", "21010", ZONE_PAGE_G722},
		{"239.1.2.5", "21020", ALL_CALL_G722},     {"239.1.2.4", "21012", ZONE_PAGE_OPUS},
		{"239.1.2.6", "21030", AUDIO_DIST_PRIMARY}, {"239.1.2.6", "21032", AUDIO_DIST_SECONDARY},
	};
	EXPECT_EQ(table, want);
}

// SIP.config gets no multicast lines here, so every row must come from standalone.config. Each
// setting gives one row, and the bracketed codec picks the zone type: [OPUS] gives ZONE_PAGE_OPUS,
// [G711] gives ZONE_PAGE_G711U.
TEST(ApplianceRun, StandaloneUnitRunsTheChannelsOfItsOwnFile)
{
	FakeSystemRoot root;
	root.write("/etc/korvane/standalone.config",
		   "MULTICAST_E_ALL_CALL = 239.1.3.1:22000[0]\n"
		   "MULTICAST_ALL_CALL = 239.1.3.2:22010[-1]\n"
		   "MULTICAST_LIST_1 = 239.1.3.3:22020[OPUS]{1}<-4>\n"
		   "MULTICAST_LIST_2 = 239.1.3.4:22030[G711]{1}<-5>\n");
	auto table = runToRunning(root, "");
	// The order of the file: no sorting in standalone mode.
	const std::vector<Channel> want = {
		{"239.1.3.1", "22000", E_ALL_CALL_G722},
		{"239.1.3.2", "22010", ALL_CALL_G722},
		{"239.1.3.3", "22020", ZONE_PAGE_OPUS},
		{"239.1.3.4", "22030", ZONE_PAGE_G711U},
	};
	EXPECT_EQ(table, want);
}
