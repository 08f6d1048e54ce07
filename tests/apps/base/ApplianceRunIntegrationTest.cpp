// A personality built on the real base runs through its start-up states to
// RUNNING against sipp as registrar, petting a test service manager.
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

// Run is called twice on one appliance: the first call stops at REGISTERED, so the account can be
// checked and the paging table filled, and the second goes on to RUNNING.
TEST(ApplianceRun, StartsUpToRunningAgainstARegistrar)
{
	FakeSystemRoot root;
	FakeTool::install(root, "/usr/local/bin/krv_md5", "00112233445566778899aabbccddeeff\n");
	FakeTool::install(root, "/usr/local/bin/write_sip_state");
	FakeTool::install(root, "/usr/local/bin/ntp_config");
	root.write("/sys/class/net/eth0/address", "02:00:5e:10:20:30\n");
	// The same port goes into the registrar URI and to sipp, so the two must meet on it.
	int port = testsupport::freePort(true);
	root.write("/etc/korvane/SIP.config",
		   "ENABLE_LLDP = 0\nNTP_SERVER_CONFIG = dhcp\n"
		   "ACCOUNT_REG_URI = sip:127.0.0.1:" + std::to_string(port) + "\n"
		   "ACCOUNT_ID = sip:401@127.0.0.1\nACCOUNT_USERNAME = u401\nACCOUNT_PASSWORD = pw\n");
	root.write("/etc/korvane/backoff.config", "MIN_STATION_BACKOFF = 10\nMAX_STATION_BACKOFF = 20\n");
	// Sets NOTIFY_SOCKET in the environment, so it has to exist before the appliance starts
	// sending.
	NotifySocket notify(root.dir() + "/notify");
	ASSERT_TRUE(notify.bound());

	std::string log = root.dir() + "/sipp.log";
	// With -m 1 sipp ends by itself after one call, and the key "secret" carries the same password
	// as ACCOUNT_PASSWORD.
	ChildProcess sipp({"sipp", "-sf", std::string(SCENARIO_DIR) + "/registrar_auth.xml", "-i", "127.0.0.1", "-p",
			   std::to_string(port), "-m", "1", "-key", "secret", "pw", "-timeout", "30s", "-trace_logs",
			   "-log_file", log, "-nostdin"});
	// The appliance must not send its REGISTER before sipp has taken the port.
	ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::udpPortTaken(port); }, 10s)) << "sipp did not start";

	TestAppliance app;
	app.stopAfter = APPLICATION_RUN_STATE_REGISTERED;
	app.Run();
	ASSERT_EQ(app.GetRunState(), APPLICATION_RUN_STATE_REGISTERED);
	ASSERT_EQ(app.registrar_.accountVector.size(), 1u);
	int acc = app.registrar_.accountVector[0];
	// The registrar's answer comes asynchronously, so the account is polled until it shows 200.
	EXPECT_TRUE(testsupport::waitUntil([&] {
		sua_acc_info i;
		return sua_acc_get_info(acc, &i) == SM_SUCCESS && i.status == 200;
	}, 10s));

	// One paging channel, as the table readers will fill it.
	s_multicast_channel_cfg ch;
	ch.ip_addr = "239.1.2.3";
	ch.port = "21000";
	ch.codec = "g722/16000";
	ch.st = E_ALL_CALL_G722;
	g_krv_mc_cfg = {ch};
	// Throws away what the first Run sent, so the pets counted below belong to the second.
	notify.drain();

	app.stopAfter = APPLICATION_RUN_STATE_RUNNING;
	app.runningPasses = 3;
	app.Run();
	EXPECT_EQ(app.GetRunState(), APPLICATION_RUN_STATE_RUNNING);
	// Covers both runs: REGISTERED is listed once although the first Run stopped there, and the
	// three RUNNING entries match runningPasses.
	const std::vector<application_run_state> expected = {
		APPLICATION_RUN_STATE_INVALID,    APPLICATION_RUN_STATE_STARTUP,    APPLICATION_RUN_STATE_INITIALIZED,
		APPLICATION_RUN_STATE_REGISTERING, APPLICATION_RUN_STATE_REGISTERED, APPLICATION_RUN_STATE_RUNNING,
		APPLICATION_RUN_STATE_RUNNING,    APPLICATION_RUN_STATE_RUNNING,
	};
	EXPECT_EQ(app.visited, expected);
	auto pets = notify.drain();
	// At least one pet for each of the three passes; more are allowed, but a message of another
	// kind fails the loop below.
	EXPECT_GE(pets.size(), 3u);
	for (const std::string& m : pets)
		EXPECT_EQ(m, "WATCHDOG=1");

	// Waiting for sipp's exit first means its log is complete when it is read.
	EXPECT_EQ(sipp.wait(20s), 0) << sipp.out() << sipp.err();
	std::ifstream in(log);
	std::stringstream seen;
	seen << in.rdbuf();
	EXPECT_NE(seen.str().find("REG u401 auth=true"), std::string::npos);

	app.Restart();
	// The table is global, so the channel would otherwise remain for later tests in this process.
	g_krv_mc_cfg.clear();
}
