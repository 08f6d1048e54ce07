// The way out of the program as the service manager meets it, on a network
// speaker (kr-voip) in a private network: every exit ends within seconds,
// whatever it waits on (a broker that drops the connection, a NOTIFY's
// tool that runs on, a configuration check that hangs, a peripheral's
// firmware update, the device back-off), feeding the watchdog meanwhile;
// a fault on the run loop leaves in order as a stop does, with status 1;
// a transport that cannot be set up is reported, and one that is lost is
// rebuilt with each account registered once.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <memory>
#include <functional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "FakeSystem.h"
#include "HexImages.h"
#include "SipLoop.h"
#include "StatusListener.h"
#include "TlsRegistrar.h"
#include "support/FakeTool.h"
#include "support/NotifySender.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::FakeTool;
using testsupport::notifyFlood;
using testsupport::waitUntil;

namespace {

// An address whose packets go nowhere: connection attempts to it are never
// answered, as with a broker behind a firewall that drops them.
constexpr const char* kSilentHost = "198.51.100.7";

// The demo's paging server (scripts/demo/server.xml): takes every REGISTER
// and logs each, un-REGISTERs as "UNREGISTER ...".
class Server {
public:
	explicit Server(const std::string& dir) : log_(dir + "/server.log")
	{
		port_ = testsupport::freePort(true);
		sipp_ = ChildProcess({"sipp", "-sf", SCRIPTS_DIR "/demo/server.xml", "-i", "127.0.0.1", "-p",
				      std::to_string(port_), "-aa", "-deadcall_wait", "0", "-trace_logs", "-log_file", log_,
				      "-nostdin"});
		EXPECT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(port_); }, 10s)) << "sipp did not start";
	}
	int port() const { return port_; }
	std::string log() const { return testsupport::readFile(log_); }
	bool saw(const std::string& text) const { return log().find(text) != std::string::npos; }

private:
	std::string log_;
	int port_ = 0;
	ChildProcess sipp_;
};

class Speaker {
public:
	Speaker()
	{
		installApplianceTools(root_);
		FakeTool::install(root_, "/usr/local/bin/change-hostname");
		FakeTool::install(root_, "/usr/local/bin/recover_multicast_network.sh");
		root_.write("/sys/class/net/eth0/address", "02:00:5e:10:20:31\n");
		root_.write("/dev/dsp", "");
		root_.write("/etc/korvane/log.cfg", "LOG_LEVEL = INFO\nLOG_ALL = 1\n");
		backoff("MIN_DEVICE_BACKOFF = 0\nMAX_DEVICE_BACKOFF = 0\n");
		root_.write("/etc/korvane/network_reporting.config",
			    "NETWORK_STATUS_REPORTING=ON\nNETWORK_STATUS_IP_ADDR=127.0.0.1\nNETWORK_STATUS_PORT=" +
				    std::to_string(status_.port()) + "\nNETWORK_STATUS_PAGING=ON\n");
		root_.write("/etc/asound.conf", "pcm.null { type null }\npcm.korvane0 { type null }\n");
	}
	~Speaker() { app_.stop(); }

	void backoff(const std::string& device)
	{
		root_.write("/etc/korvane/backoff.config", device + "MIN_STATION_BACKOFF = 10\nMAX_STATION_BACKOFF = 20\n");
	}
	// Server mode at `host`:`port`, its page group `group`.
	void config(const std::string& host, int port, const std::string& group = "239.30.2.1")
	{
		root_.write("/etc/korvane/SIP.config",
			    "ENABLE_LLDP = 0\nNTP_SERVER_CONFIG = dhcp\n"
			    "ACCOUNT_REG_URI = sip:" + host + ":" + std::to_string(port) + "\n"
			    "ACCOUNT_ID = sip:401@" + host + "\nACCOUNT_USERNAME = u401\nACCOUNT_PASSWORD = pw\n"
			    "MULTICAST_LIST = " + group + ":5300[-10]\n");
	}
	// The MQTT link starts (a version that has one, a CA file).
	void withMqtt()
	{
		root_.write("/opt/marlo/appliance/VERSION.config", "3.0.0\n");
		root_.write("/etc/mosquitto/marloCA.crt", "not needed: no connection ever completes\n");
		root_.write("/etc/mosquitto/mqtt_pwd", "pw\n");
	}

	// The shipped program, or `binary` (the test build).
	void start(const std::vector<std::string>& extraEnv = {}, const char* binary = APPLIANCE_BINARY)
	{
		// A second start binds the service manager's socket anew.
		serviceManager_.reset();
		unlink((root_.dir() + "/notify").c_str());
		serviceManager_ = std::make_unique<ServiceManager>(root_.dir() + "/notify");
		ASSERT_TRUE(serviceManager_->bound());
		std::vector<std::string> env = {"ALSA_CONFIG_PATH=" + root_.path("/etc/asound.conf"), "KORVANE_CAN=host"};
		env.insert(env.end(), extraEnv.begin(), extraEnv.end());
		app_ = ChildProcess({binary, "device_id=kr-voip"}, env, ChildProcess::Streams::OneStream);
	}
	bool ready() const { return serviceManager_ && serviceManager_->ready(); }
	std::string out() const { return app_.out(); }
	bool said(const std::string& text) const { return out().find(text) != std::string::npos; }

	// Sends `signal` and waits for the end: its status, and the time it took
	// and the longest the watchdog went unfed meanwhile.
	struct End {
		int status;
		std::chrono::steady_clock::duration took;
		std::chrono::steady_clock::duration unfed;
	};
	// 0: no signal, the unit ends by itself.
	End stop(int signal)
	{
		const auto from = std::chrono::steady_clock::now();
		::kill(app_.pid(), signal);
		const int status = app_.wait(180s);
		const auto to = std::chrono::steady_clock::now();
		return {status, to - from, serviceManager_->longestWatchdogGap(from, to)};
	}

	FakeSystemRoot root_;
	StatusListener status_;
	std::unique_ptr<ServiceManager> serviceManager_;
	ChildProcess app_;
};

// The peak of the process's resident memory so far, in kB; 0 once it has
// ended (or when it cannot be read).
long peakMemoryKb(pid_t pid)
{
	const std::string status = testsupport::readFile("/proc/" + std::to_string(pid) + "/status");
	const size_t at = status.find("VmHWM:");
	return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

// The lines of `text` that contain `part`, in order.
std::vector<size_t> positions(const std::string& text, const std::string& part)
{
	std::vector<size_t> out;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		out.push_back(at);
	return out;
}

}  // namespace

// A broker that drops every connection attempt (the link's thread sits in
// a blocking connect): a stop and a restarting configuration change both
// end within seconds, and the watchdog is fed all the while.
TEST(WayOut, SilentBrokerHoldsNoExit)
{
	// The host's packets go nowhere, the registrar's as well: nothing ever
	// answers, nothing refuses.
	ASSERT_EQ(testsupport::ChildProcess({"ip", "route", "add", std::string(kSilentHost) + "/32", "dev", "lo"}).wait(10s),
		  0);
	for (const testsupport::OrderlyExit& c : testsupport::kOrderlyExits) {
		SCOPED_TRACE(c.name);
		Speaker sp;
		sp.withMqtt();
		sp.config(kSilentHost, 5060);
		FakeTool::install(sp.root_, "/usr/local/bin/check_config", c.check);
		sp.start();
		ASSERT_TRUE(waitUntil([&] { return sp.said("MQTTManager started"); }, 60s)) << sp.out();
		ASSERT_TRUE(waitUntil([&] { return sp.ready(); }, 60s)) << sp.out();
		const Speaker::End end = sp.stop(c.signal);
		EXPECT_EQ(end.status, c.status) << sp.out();
		EXPECT_LT(end.took, 10s) << sp.out();
		EXPECT_LT(end.unfed, 5s) << sp.out();
	}
}

// A NOTIFY's tool still runs when the unit stops: it is killed and reaped,
// and the stop does not wait out the tool's minute.
TEST(WayOut, RunningToolIsKilledAtTheStop)
{
	Speaker sp;
	Server server(sp.root_.dir());
	sp.config("127.0.0.1", server.port());
	const std::string pidFile = sp.root_.path("/reboot_now.pid");
	sp.root_.write("/usr/local/bin/reboot_now", "#!/bin/sh\necho $$ > " + pidFile + "\nexec sleep 120\n");
	ASSERT_EQ(chmod(sp.root_.path("/usr/local/bin/reboot_now").c_str(), 0755), 0);
	sp.start();
	ASSERT_TRUE(waitUntil([&] { return sp.ready() && server.saw("REGISTER 401 at "); }, 60s)) << sp.out();
	const std::string log = server.log();
	const std::string unitAt = log.substr(log.find("REGISTER 401 at ") + 16, log.find('\n', log.find("REGISTER 401 at ")) -
								       log.find("REGISTER 401 at ") - 16);
	ChildProcess notify({"sipp", "-sf", SCRIPTS_DIR "/demo/notify.xml", "-i", "127.0.0.1", "-p",
			     std::to_string(testsupport::freePort(true)), "-m", "1", "-set", "event", "check-sync;reboot=true",
			     "-set", "user", "401", "-set", "cseq", "7", "-timeout", "10s", "-nostdin", unitAt});
	EXPECT_EQ(notify.wait(20s), 0) << notify.out() << notify.err();
	ASSERT_TRUE(waitUntil([&] { return sp.root_.exists("/reboot_now.pid") &&
					   !sp.root_.read("/reboot_now.pid").empty(); }, 20s))
		<< sp.out();
	const pid_t tool = std::atoi(sp.root_.read("/reboot_now.pid").c_str());
	ASSERT_GT(tool, 0);
	const Speaker::End end = sp.stop(SIGTERM);
	EXPECT_EQ(end.status, 0) << sp.out();
	EXPECT_LT(end.took, 10s) << sp.out();
	EXPECT_FALSE(testsupport::processAlive(tool)) << "the tool outlived the unit";
	EXPECT_TRUE(server.saw("UNREGISTER 401 at ")) << server.log();
}

// The NTP set-up still runs (it needs minutes) when the unit crashes: the
// next start ends it, with the child it started, before it runs its own;
// that one, still running at the next stop, ends with the unit.
TEST(WayOut, NtpSetUpLeftByACrashEndsAtTheNextStart)
{
	Speaker sp;
	Server server(sp.root_.dir());
	sp.config("127.0.0.1", server.port());
	const std::string pids = sp.root_.path("/ntp.pids");
	sp.root_.write("/usr/local/bin/ntp_config",
		       "#!/bin/sh\necho $$ >> " + pids + "\nsleep 600 &\necho $! >> " + pids + "\nwait\n", 0755);
	// The next start tells the tool by its name: the root shows the host's
	// processes.
	ASSERT_EQ(symlink("/proc", sp.root_.path("/proc").c_str()), 0);
	const auto started = [&] {
		std::vector<pid_t> out;
		std::istringstream lines(sp.root_.read("/ntp.pids"));
		for (long pid; lines >> pid;)
			out.push_back(static_cast<pid_t>(pid));
		return out;
	};
	struct Sweep {
		std::function<std::vector<pid_t>()> list;
		~Sweep()
		{
			for (pid_t pid : list())
				if (pid > 1 && testsupport::processAlive(pid))
					::kill(pid, SIGKILL);
		}
	} sweep{started};
	sp.start();
	ASSERT_TRUE(waitUntil([&] { return sp.ready() && started().size() == 2; }, 60s)) << sp.out();
	// A crash: the unit alone ends, without its way out.
	::kill(sp.app_.pid(), SIGKILL);
	ASSERT_EQ(sp.app_.wait(30s), -1);
	const std::vector<pid_t> first = started();
	for (pid_t pid : first)
		ASSERT_TRUE(testsupport::processAlive(pid)) << "the crash took the NTP set-up with it";

	sp.start();
	ASSERT_TRUE(waitUntil([&] { return sp.ready() && started().size() == 4; }, 60s)) << sp.out();
	for (pid_t pid : first)
		EXPECT_TRUE(waitUntil([&] { return !testsupport::processAlive(pid); }, 10s))
			<< pid << ", left by the crash, outlived the next start";
	const std::vector<pid_t> all = started();
	const std::vector<pid_t> second(all.begin() + 2, all.end());
	for (pid_t pid : second)
		EXPECT_TRUE(testsupport::processAlive(pid)) << "the start ended its own NTP set-up";
	const Speaker::End end = sp.stop(SIGTERM);
	EXPECT_EQ(end.status, 0) << sp.out();
	for (pid_t pid : second)
		EXPECT_TRUE(waitUntil([&] { return !testsupport::processAlive(pid); }, 10s))
			<< pid << " outlived the unit's stop";
}

// A configuration check that hangs (a SIGHUP, and check_config does not
// end): the run loop waits for it within a bound and feeds the watchdog
// meanwhile. A stop during the check ends it and the unit at once; a check
// that never ends counts as a restart, logged, once its bound has passed.
// Either way what the check started ends with it.
TEST(WayOut, HungConfigurationCheckHoldsNoExit)
{
	struct Case {
		const char* name;
		int signal;  // after the check started; 0: none
		int status;
		std::chrono::seconds within;
		const char* said;
	} cases[] = {
		{"stop during the check", SIGTERM, 0, 10s, "Configuration check ended by a stop"},
		{"check that never ends", 0, 1, 40s, "Configuration check did not end within 20 s: restarting"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Speaker sp;
		Server server(sp.root_.dir());
		sp.config("127.0.0.1", server.port());
		const std::string pid = sp.root_.path("/check.pid"), sleeper = sp.root_.path("/sleep.pid");
		// Answers "restart" a minute later, if it is let run that long.
		sp.root_.write("/usr/local/bin/check_config", "#!/bin/sh\necho $$ > " + pid + "\nsleep 60 &\necho $! > " +
								     sleeper + "\nwait\necho 0\n");
		ASSERT_EQ(chmod(sp.root_.path("/usr/local/bin/check_config").c_str(), 0755), 0);
		sp.start();
		ASSERT_TRUE(waitUntil([&] { return sp.ready(); }, 60s)) << sp.out();
		::kill(sp.app_.pid(), SIGHUP);
		ASSERT_TRUE(waitUntil([&] { return !sp.root_.read("/sleep.pid").empty(); }, 30s)) << sp.out();
		const Speaker::End end = sp.stop(c.signal);
		const pid_t check = std::atoi(sp.root_.read("/check.pid").c_str());
		// The check's own child ends with the check.
		const pid_t sleep = std::atoi(sp.root_.read("/sleep.pid").c_str());
		const bool childEnded = waitUntil([&] { return !testsupport::processAlive(sleep); }, 10s);
		if (!childEnded)
			::kill(sleep, SIGKILL);
		EXPECT_TRUE(childEnded) << "the check's child outlived the check";
		EXPECT_EQ(end.status, c.status) << sp.out();
		EXPECT_LT(end.took, c.within) << sp.out();
		EXPECT_LT(end.unfed, 5s) << sp.out();
		EXPECT_TRUE(sp.said(c.said)) << sp.out();
		EXPECT_FALSE(check > 0 && testsupport::processAlive(check)) << "the check outlived the unit";
		EXPECT_TRUE(server.saw("UNREGISTER 401 at ")) << server.log();
	}
}

// A configuration check that floods its output (a SIGHUP, and check_config
// prints without end, or 80 MB before its answer): the unit reads it as it
// comes and keeps what the decision needs, so its memory stays flat; it
// shows the start of the output and counts the rest, and the watchdog is
// fed all along. The endless check is given up at its bound (a restart);
// the one that ends is decided by its last line.
TEST(WayOut, FloodingConfigurationCheckKeepsMemoryFlat)
{
	struct Case {
		const char* name;
		const char* script;
		bool restarts;
		const char* said;
	} cases[] = {
		{"output without end", "#!/bin/sh\nyes 'MULTICAST_E_ALL_CALL=-3;garbage'\n", true,
		 "Configuration check did not end within 20 s: restarting"},
		{"80 MB, then the answer",
		 "#!/bin/sh\nyes 'MULTICAST_E_ALL_CALL=-3;garbage garbage garbage garbage garbage garbage garbage gar' | "
		 "head -n 1050000\necho 'INTERCOM_VOLUME=-6'\n",
		 false, "This change does not require restart"},
	};
	// Far above what the check may cost; the unit is ended there, so that
	// a unit that keeps everything fails the test rather than the machine.
	constexpr long kGuardKb = 256 * 1024;
	constexpr long kFlatKb = 32 * 1024;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Speaker sp;
		Server server(sp.root_.dir());
		sp.config("127.0.0.1", server.port());
		sp.root_.write("/usr/local/bin/check_config", c.script);
		ASSERT_EQ(chmod(sp.root_.path("/usr/local/bin/check_config").c_str(), 0755), 0);
		sp.start();
		ASSERT_TRUE(waitUntil([&] { return sp.ready(); }, 60s)) << sp.out();
		const pid_t unit = sp.app_.pid();
		const long before = peakMemoryKb(unit);
		ASSERT_GT(before, 0);
		long peak = before;
		const auto from = std::chrono::steady_clock::now();
		::kill(unit, SIGHUP);
		bool over = false;
		// The check decided: the unit restarts (it is gone), or says so.
		const bool decided = waitUntil(
			[&] {
				const long now = peakMemoryKb(unit);
				peak = std::max(peak, now);
				over = peak - before > kGuardKb;
				return over || (c.restarts ? now == 0 : sp.said(c.said));
			},
			60s);
		const auto to = std::chrono::steady_clock::now();
		if (over)
			sp.app_.stop(SIGKILL);
		ASSERT_TRUE(decided) << sp.out().substr(0, 100000);
		EXPECT_LT(peak - before, kFlatKb) << "the check's output was kept";
		if (c.restarts) {
			EXPECT_EQ(sp.app_.wait(30s), 1);
		}
		const std::string out = sp.out();
		EXPECT_NE(out.find(c.said), std::string::npos) << out.substr(out.size() - std::min<size_t>(out.size(), 5000));
		EXPECT_NE(out.find("more lines of the check not shown)"), std::string::npos);
		if (!c.restarts) {
			EXPECT_NE(out.find("softRestartResult = INTERCOM_VOLUME=-6\n"), std::string::npos);
		}
		// Shown: the start of the output, not all of it.
		EXPECT_LT(out.size(), 1024u * 1024u);
		EXPECT_LT(sp.serviceManager_->longestWatchdogGap(from, to), 2s);
	}
}

// A restarting configuration change during a peripheral's firmware update
// (forced at start, against the boot-node simulator on the host bus): the
// restart waits for the update, feeding the watchdog, and the peripheral
// gets its whole image before the unit leaves. A stop during that wait
// still ends the update at its next page.
TEST(WayOut, RestartDuringAFirmwareUpdateWaitsForItsEnd)
{
	struct Case {
		const char* name;
		bool stop;  // a stop during the restart's wait
	} cases[] = {{"restart", false}, {"stop during the restart's wait", true}};
	const std::vector<std::string> forced = {"SUPER_SECRET_HID=4660", "SUPER_SECRET_HEX=peripheral"};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Speaker sp;
		Server server(sp.root_.dir());
		sp.config("127.0.0.1", server.port());
		FakeTool::install(sp.root_, "/usr/local/bin/check_config", "0\n");
		sp.root_.write("/lib/firmware/peripheral.hex", heximage::stmImagePages(31, 4, 2));
		sp.root_.mkdir("/run/lock");
		const std::string result = sp.root_.dir() + "/node";
		ChildProcess node({BOOT_NODE_SIM, "4660", "stm", result}, {"KORVANE_CAN=host"});
		ASSERT_TRUE(waitUntil([&] { return sp.root_.exists("/node.ready"); }, 10s));
		sp.start(forced);
		ASSERT_TRUE(waitUntil([&] { return (sp.ready() && sp.said("Completed Program Page: 3/32")) ||
						   !sp.app_.running(); },
				      90s))
			<< sp.out();
		const auto from = std::chrono::steady_clock::now();
		::kill(sp.app_.pid(), SIGHUP);
		ASSERT_TRUE(waitUntil([&] { return sp.said("Deferring appliance restart until CAN firmware update completes"); },
				      30s))
			<< sp.out();
		ASSERT_FALSE(sp.said("Update stopped before page")) << sp.out();
		auto stopped = std::chrono::steady_clock::now();
		if (c.stop) {
			stopped = std::chrono::steady_clock::now();
			::kill(sp.app_.pid(), SIGTERM);
		}
		const int status = sp.app_.wait(90s);
		const auto to = std::chrono::steady_clock::now();
		const std::string out = sp.out();
		EXPECT_LT(sp.serviceManager_->longestWatchdogGap(from, to), 5s) << out;
		if (c.stop) {
			EXPECT_EQ(status, 0) << out;
			EXPECT_LT(to - stopped, 10s) << out;
			EXPECT_NE(out.find("Update stopped before page"), std::string::npos) << out;
			EXPECT_EQ(out.find("Completed Program Page: 32/32"), std::string::npos) << "the stop waited for the update";
			continue;
		}
		EXPECT_EQ(status, 1) << out;
		EXPECT_TRUE(waitUntil([&] { return !testsupport::readFile(result).empty(); }, 30s)) << out;
		EXPECT_EQ(testsupport::readFile(result), "pages=32 crc=ok started=1\n") << out;
		const size_t success = out.find("CANBOOT: Update success HID=0x1234");
		ASSERT_NE(success, std::string::npos) << out;
		EXPECT_LT(success, out.find("CAN firmware update complete; proceeding with appliance restart")) << out;
		EXPECT_LT(success, out.find("Hanging up calls and unregistering before the exit")) << out;
		EXPECT_TRUE(server.saw("UNREGISTER 401 at ")) << server.log();
	}
}

// A flood of the server's commands while a restart waits for a firmware
// update (canflash's, holding the update lock): the unit refuses each at
// once (503, the reason logged once) rather than answering 200 and keeping
// it queued without end, never to carry it out; so its memory stays flat,
// and every command answered 200 was carried out (the server saw its
// call). Once the update ends the unit leaves as the restart asked.
TEST(WayOut, NotifyFloodWhileARestartWaitsIsRefusedNotQueued)
{
	Speaker sp;
	Server server(sp.root_.dir());
	sp.config("127.0.0.1", server.port());
	FakeTool::install(sp.root_, "/usr/local/bin/check_config", "0\n");
	sp.root_.mkdir("/run/lock");
	// canflash's update runs: the test holds its lock.
	const int lock = open(sp.root_.path("/run/lock/korvane-can-fw.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
	ASSERT_GE(lock, 0);
	ASSERT_EQ(flock(lock, LOCK_EX), 0);
	struct Release {
		int fd;
		~Release() { close(fd); }
	} release{lock};
	sp.start();
	ASSERT_TRUE(waitUntil([&] { return sp.ready() && server.saw("REGISTER 401 at "); }, 60s)) << sp.out();
	const std::string log = server.log();
	const size_t at = log.find("REGISTER 401 at ") + 16;
	const std::string unitAt = log.substr(at, log.find('\n', at) - at);
	::kill(sp.app_.pid(), SIGHUP);
	ASSERT_TRUE(waitUntil([&] { return sp.said("Deferring appliance restart until CAN firmware update completes"); },
			      30s))
		<< sp.out();
	const pid_t unit = sp.app_.pid();
	const long before = peakMemoryKb(unit);
	ASSERT_GT(before, 0);
	const size_t invitesBefore = positions(server.log(), "INVITE caller=").size();

	constexpr int kNotifies = 80000;
	const std::vector<int> codes = notifyFlood(unitAt, "call;dial=100", kNotifies, 64);
	const long after = peakMemoryKb(unit);
	std::map<int, int> byCode;
	for (int code : codes)
		++byCode[code];
	EXPECT_EQ(byCode[0], 0) << "NOTIFYs left unanswered";
	EXPECT_EQ(byCode[200] + byCode[503], kNotifies) << "answers other than 200 and 503";
	EXPECT_LT(after - before, 4 * 1024) << "the refused commands were kept: " << byCode[200] << " answered 200";

	flock(lock, LOCK_UN);
	EXPECT_EQ(sp.app_.wait(60s), 1) << sp.out().substr(0, 100000);
	const std::string out = sp.out();
	EXPECT_EQ(positions(out, "Refusing NOTIFY commands (503): the restart waits for a firmware update to finish").size(), 1u)
		<< out.substr(0, 100000);
	// Each command taken was carried out: its call reached the server.
	EXPECT_TRUE(waitUntil([&] { return positions(server.log(), "INVITE caller=").size() - invitesBefore ==
					     size_t(byCode[200]); },
			      10s))
		<< byCode[200] << " commands answered 200, "
		<< positions(server.log(), "INVITE caller=").size() - invitesBefore << " calls placed";
}

// A call command that comes once a stop was asked, before the run loop
// leaves (the test build holds the run loop, once it has seen the stop,
// until a command has been answered): from the signal on, a command is
// refused (503) rather than answered 200 and its call placed, answered and
// hung up by the way out. The unit leaves as a stop does.
TEST(WayOut, CallCommandAfterTheStopIsRefused)
{
	Speaker sp;
	Server server(sp.root_.dir());
	sp.config("127.0.0.1", server.port());
	sp.start({"KORVANE_COMMAND_AT_STOP=1"}, FORCED_ORDERS_APPLIANCE);
	ASSERT_TRUE(waitUntil([&] { return sp.ready() && server.saw("REGISTER 401 at "); }, 60s)) << sp.out();
	const std::string log = server.log();
	const size_t at = log.find("REGISTER 401 at ") + 16;
	testsupport::NotifySender notifies(log.substr(at, log.find('\n', at) - at));
	::kill(sp.app_.pid(), SIGTERM);
	std::this_thread::sleep_for(10ms);
	ASSERT_TRUE(waitUntil([&] { return sp.said("Forced race: the stop waits for a server command"); }, 30s))
		<< sp.out();
	EXPECT_EQ(notifies.Send("call;dial=100", 10s), 503) << sp.out();
	EXPECT_EQ(sp.app_.wait(30s), 0) << sp.out();
	EXPECT_TRUE(server.saw("UNREGISTER 401 at ")) << server.log();
	EXPECT_FALSE(server.saw("INVITE caller=")) << "a call was placed after the stop\n" << server.log();
}

// The SIP thread stuck inside a server command (the test build holds it
// there), and found not answering by the run loop's next call into it (the
// registration check): the watchdog is no longer fed, and a stop does not
// wait for the command, which that thread will not finish in time.
TEST(WayOut, StopDoesNotWaitForACommandOfASipThreadNotAnswering)
{
	Speaker sp;
	Server server(sp.root_.dir());
	sp.config("127.0.0.1", server.port());
	sp.start({"KORVANE_SIP_HOLDS_COMMAND=1"}, FORCED_ORDERS_APPLIANCE);
	ASSERT_TRUE(waitUntil([&] { return sp.ready() && server.saw("REGISTER 401 at "); }, 60s)) << sp.out();
	const std::string log = server.log();
	const size_t at = log.find("REGISTER 401 at ") + 16;
	testsupport::NotifySender notifies(log.substr(at, log.find('\n', at) - at));
	EXPECT_EQ(notifies.Send("mute", 1s), 0) << "the command was answered\n" << sp.out();
	ASSERT_TRUE(sp.said("Forced race: the SIP thread holds a command")) << sp.out();
	const auto notAnswering = [&] {
		for (const std::string& m : sp.serviceManager_->messages())
			if (m.find("STATUS=The SIP thread does not answer") != std::string::npos)
				return true;
		return false;
	};
	ASSERT_TRUE(waitUntil(notAnswering, SipLoop::kAnswerBound + 30s)) << sp.out();
	::kill(sp.app_.pid(), SIGTERM);
	ASSERT_TRUE(testsupport::pollUntil([&] { return sp.said("Hanging up calls and unregistering before the exit"); },
					   testsupport::eventBound(30s)))
		<< sp.out();
	const auto leaving = std::chrono::steady_clock::now();
	const int status = sp.app_.wait(60s);
	const auto took = std::chrono::steady_clock::now() - leaving;
	const std::string out = sp.out();
	EXPECT_EQ(status, 0) << out;
	EXPECT_NE(out.find("A NOTIFY command the SIP thread holds is not waited for: the SIP thread does not answer"),
		  std::string::npos)
		<< out;
	// The way out, shorter than its bound on a command in hand alone.
	EXPECT_LT(took, 2s) << out;
}

// The SIP thread stuck in its work (held inside the way out's un-REGISTER,
// as a debugger would hold it): a stop waits for it only within its bound,
// then goes on with what it can do and ends; from that bound on the
// watchdog is no longer fed, so that a unit whose SIP thread stays stuck is
// the service manager's to restart.
TEST(WayOut, StopWithTheSipThreadStuckEndsWithinItsBound)
{
	Speaker sp;
	Server server(sp.root_.dir());
	sp.config("127.0.0.1", server.port());
	const std::string hold = sp.root_.path("/hold-sip");
	sp.start({std::string("LD_PRELOAD=") + SIP_HOLD_LIB, "KORVANE_SIP_HOLD=" + hold});
	ASSERT_TRUE(waitUntil([&] { return sp.ready() && server.saw("REGISTER 401 at "); }, 60s)) << sp.out();
	sp.root_.write("/hold-sip", "");
	const auto from = std::chrono::steady_clock::now();
	::kill(sp.app_.pid(), SIGTERM);
	const int status = sp.app_.wait(SipLoop::kWorkBound + 20s);
	const auto took = std::chrono::steady_clock::now() - from;
	if (sp.app_.running())
		sp.app_.stop(SIGKILL);
	const std::string out = sp.out();
	ASSERT_TRUE(sp.root_.exists("/hold-sip.held")) << "the SIP thread was never held\n" << out;
	EXPECT_EQ(status, 0) << out;
	EXPECT_LT(took, SipLoop::kWorkBound + 10s) << out;
	EXPECT_NE(out.find("The SIP loop did not finish its work within"), std::string::npos) << out;
	const std::vector<std::string> told = sp.serviceManager_->messages();
	std::string messages;
	for (const std::string& m : told)
		messages += m + "\n";
	EXPECT_EQ(sp.serviceManager_->petsAfter("STATUS=The SIP thread does not answer"), 0) << messages;
	EXPECT_FALSE(server.saw("UNREGISTER 401 at ")) << "the un-REGISTER was not held";
}

// A stop during a peripheral's firmware update (forced at start, against
// the boot-node simulator on the host bus): the update ends at its next
// page and the unit within moments, the watchdog fed meanwhile; the
// peripheral stays in its bootloader, and the next start updates it again,
// whole. A node that never answers holds the stop no longer.
TEST(WayOut, StopDuringAFirmwareUpdateEndsAtTheNextPage)
{
	struct Case {
		const char* name;
		bool answers;
		const char* stopAfter;  // the output line the stop waits for
	} cases[] = {
		{"node that answers", true, "Completed Program Page: 3/25"},
		{"node that never answers", false, "Resetting MCU to Boot Mode"},
	};
	const std::vector<std::string> forced = {"SUPER_SECRET_HID=4660", "SUPER_SECRET_HEX=peripheral"};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Speaker sp;
		Server server(sp.root_.dir());
		sp.config("127.0.0.1", server.port());
		sp.root_.write("/lib/firmware/peripheral.hex", heximage::stmImagePages(24, 4, 2));
		sp.root_.mkdir("/run/lock");
		int nodes = 0;
		auto node = [&](std::string& result) {
			result = sp.root_.dir() + "/node" + std::to_string(++nodes);
			ChildProcess p({BOOT_NODE_SIM, "4660", "stm", result}, {"KORVANE_CAN=host"});
			EXPECT_TRUE(waitUntil([&] { return sp.root_.exists("/node" + std::to_string(nodes) + ".ready"); }, 10s));
			return p;
		};
		std::string result;
		ChildProcess first = c.answers ? node(result) : ChildProcess();
		sp.start(forced);
		ASSERT_TRUE(waitUntil([&] { return sp.said(c.stopAfter) || !sp.app_.running(); }, 90s)) << sp.out();
		const Speaker::End end = sp.stop(SIGTERM);
		EXPECT_EQ(end.status, 0) << sp.out();
		EXPECT_LT(end.took, 10s) << sp.out();
		EXPECT_LT(end.unfed, 5s) << sp.out();
		EXPECT_TRUE(sp.said("Update stopped before page")) << sp.out();
		EXPECT_FALSE(sp.said("Completed Program Page: 25/25")) << "the stop waited for the whole update";
		if (!c.answers)
			continue;
		first.stop();
		// Still in its bootloader: the next start's update begins again.
		ChildProcess second = node(result);
		sp.start(forced);
		EXPECT_TRUE(waitUntil([&] { return !testsupport::readFile(result).empty(); }, 90s)) << sp.out();
		EXPECT_EQ(testsupport::readFile(result), "pages=25 crc=ok started=1\n") << sp.out();
		EXPECT_TRUE(waitUntil([&] { return sp.said("CANBOOT: Update success HID=0x1234"); }, 30s)) << sp.out();
	}
}

// A lost TLS transport (the registrar goes away): the speaker rebuilds its
// SIP side and registers its one account once, so each refresh at the new
// registrar is one REGISTER of one registration.
TEST(LostTransport, RebuiltSipSideRegistersEachAccountOnce)
{
	Speaker sp;
	const std::string pki = sp.root_.dir() + "/pki";
	ASSERT_EQ(tlsregistrar::makeCertificates(pki), "");
	sp.root_.write("/opt/marlo/certs/marloCA.pem", testsupport::readFile(pki + "/ca.pem"));
	const int port = testsupport::freePort();
	sp.config("127.0.0.1", port);
	sp.root_.write("/etc/korvane/SIP.config", sp.root_.read("/etc/korvane/SIP.config") + "ENABLE_SIP_TLS = 1\n");
	// Registrations of 10 s: a refresh every 5 s.
	sp.backoff("MIN_DEVICE_BACKOFF = 0\nMAX_DEVICE_BACKOFF = 0\nREG_TIMEOUT = 10\n");
	ChildProcess first = tlsregistrar::start(CONFIG_SCENARIO_DIR, pki, port);
	ASSERT_TRUE(waitUntil([&] { return tlsregistrar::tcpListening(port); }, 15s)) << first.err();
	sp.start();
	ASSERT_TRUE(waitUntil([&] { return sp.ready() && first.out().find("REGISTER ") != std::string::npos; }, 60s))
		<< sp.out() << first.out() << first.err();
	first.stop();
	ASSERT_TRUE(waitUntil([&] { return sp.said("SIP transport lost"); }, 60s)) << sp.out();
	ChildProcess second = tlsregistrar::start(CONFIG_SCENARIO_DIR, pki, port);
	// The Call-IDs of the registrations (not the un-REGISTERs) it took.
	auto registrations = [&] {
		std::vector<std::string> ids;
		const std::string out = second.out(), mark = " call-id=";
		for (size_t at = out.find("REGISTER "); at != std::string::npos; at = out.find("REGISTER ", at + 1)) {
			const std::string line = out.substr(at, out.find('\n', at) - at);
			if (line.find(" expires=0 ") == std::string::npos && line.find(mark) != std::string::npos)
				ids.push_back(line.substr(line.find(mark) + mark.size()));
		}
		return ids;
	};
	// The first registration and two refreshes.
	ASSERT_TRUE(waitUntil([&] { return registrations().size() >= 3; }, 90s)) << sp.out() << second.out();
	const std::vector<std::string> ids = registrations();
	EXPECT_EQ(ids[ids.size() - 1], ids[ids.size() - 2]) << "one account registered twice:\n" << second.out();
	EXPECT_EQ(ids[ids.size() - 2], ids[ids.size() - 3]) << "one account registered twice:\n" << second.out();
}

// A stop during the device back-off (40 s here) ends at once.
TEST(WayOut, StopDuringTheDeviceBackoff)
{
	Speaker sp;
	Server server(sp.root_.dir());
	sp.config("127.0.0.1", server.port());
	sp.backoff("MIN_DEVICE_BACKOFF = 40\nMAX_DEVICE_BACKOFF = 40\n");
	sp.start();
	ASSERT_TRUE(waitUntil([&] { return sp.said("MAX_DEVICE_BACKOFF = 40"); }, 30s)) << sp.out();
	const Speaker::End end = sp.stop(SIGTERM);
	EXPECT_EQ(end.status, 0) << sp.out();
	EXPECT_LT(end.took, 10s) << sp.out();
}

// A fault on the run loop (a page group that is no multicast address: the
// page stream cannot be made) leaves as a stop does, with status 1: the
// account is unregistered, not left behind at the server.
TEST(WayOut, FaultOnTheRunLoopLeavesInOrder)
{
	Speaker sp;
	Server server(sp.root_.dir());
	sp.config("127.0.0.1", server.port(), "127.0.0.1");
	sp.start();
	const int status = sp.app_.wait(60s);
	EXPECT_EQ(status, 1) << sp.out();
	EXPECT_TRUE(sp.said("Error creating stream")) << sp.out();
	const std::string log = server.log();
	const std::vector<size_t> registers = positions(log, "REGISTER 401 at ");
	ASSERT_FALSE(registers.empty()) << log << sp.out();
	EXPECT_TRUE(waitUntil([&] { return server.saw("UNREGISTER 401 at "); }, 5s)) << log << sp.out();
}

// A transport that cannot be had (TLS asked for, the CA list missing): the
// personality's start-up reports it through the SIP stack's error line,
// with its own sender, and goes on.
TEST(WayOut, TransportThatCannotBeSetUpIsReported)
{
	Speaker sp;
	Server server(sp.root_.dir());
	sp.config("127.0.0.1", server.port());
	sp.root_.write("/etc/korvane/SIP.config", sp.root_.read("/etc/korvane/SIP.config") + "ENABLE_SIP_TLS = 1\n");
	sp.start();
	EXPECT_TRUE(waitUntil([&] { return sp.said("Error Setting up transport: "); }, 30s)) << sp.out();
	const std::string out = sp.out();
	const size_t at = out.find("Error Setting up transport: ");
	ASSERT_NE(at, std::string::npos);
	const std::string line = out.substr(out.rfind('\n', at) + 1, out.find('\n', at) - out.rfind('\n', at) - 1);
	EXPECT_NE(line.find("VoIP"), std::string::npos) << line;
	EXPECT_NE(line.find("[status="), std::string::npos) << line;
	EXPECT_TRUE(sp.app_.running()) << out;
}
