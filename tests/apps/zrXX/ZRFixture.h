#pragma once
// The appliance program as a network amplifier on a test root: its GPIO
// lines and microphone potentiometer as files, sipp as registrar, the
// page output's sound device on an ALSA file sink, the status reports on
// a socket. Runs inside the test's private network.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "FakeSystem.h"
#include "NotifyPeer.h"
#include "SoundSink.h"
#include "StatusListener.h"
#include "support/PrivateNetwork.h"

namespace zrtest {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::FakeTool;
using testsupport::waitUntil;

constexpr auto kBound = 60s;
constexpr const char* kPotentiometer = "/sys/bus/iio/devices/iio:device0/out_resistance0_raw";
constexpr const char* kPassword = "zrsecret401";

inline size_t count(const std::string& text, const std::string& what)
{
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		++n;
	return n;
}

class ZRUnit : public ::testing::Test {
protected:
	void SetUp() override
	{
		FakeTool::install(root_, "/usr/local/bin/krv_md5", "00112233445566778899aabbccddeeff\n");
		FakeTool::install(root_, "/usr/local/bin/write_sip_state");
		FakeTool::install(root_, "/usr/local/bin/ntp_config");
		FakeTool::install(root_, "/usr/local/bin/check_config", "UNCHANGED\n");
		modprobe_ = FakeTool::installOnPath(root_, "modprobe");
		root_.write("/sys/class/net/eth0/address", "02:00:5e:10:20:44\n");
		root_.write("/etc/korvane/log.cfg", "LOG_LEVEL = INFO\nLOG_ALL = 1\n");
		root_.write("/etc/korvane/network_reporting.config",
			    "NETWORK_STATUS_REPORTING=ON\nNETWORK_STATUS_IP_ADDR=127.0.0.1\nNETWORK_STATUS_PORT=" +
				    std::to_string(status_.port()) + "\nNETWORK_STATUS_PAGING=ON\nNETWORK_STATUS_INTERCOM=ON\n");
		root_.write("/etc/korvane/backoff.config", "MIN_DEVICE_BACKOFF = 1\nMAX_DEVICE_BACKOFF = 2\n"
							    "MIN_STATION_BACKOFF = 1\nMAX_STATION_BACKOFF = 2\n");
		// External relay, talkback relay, push-to-talk (released: 1),
		// noise relay.
		for (const char* line : {"44", "46", "26"})
			root_.write(std::string("/sys/class/gpio/gpio") + line + "/value", "0\n");
		root_.write("/sys/class/gpio/gpio47/value", "1\n");
		root_.write("/sys/class/gpio/gpio47/edge", "none\n");
		root_.write(kPotentiometer, "");
	}
	void TearDown() override
	{
		app_.stop();
		serviceManager_.reset();
	}

	// Server mode on sipp's port; `extra` are more SIP.config lines.
	void serverConfig(const std::string& extra)
	{
		root_.write("/etc/korvane/SIP.config",
			    "ENABLE_LLDP = 0\nNTP_SERVER_CONFIG = dhcp\nACCOUNT_REG_URI = sip:127.0.0.1:" +
				    std::to_string(sipPort_) +
				    "\nACCOUNT_ID = sip:401@127.0.0.1\nACCOUNT_USERNAME = u401\nACCOUNT_PASSWORD = " +
				    kPassword + "\nMULTICAST_E_ALL_CALL = 239.32.0.1:5400[0]\n"
						"MULTICAST_LIST = 239.32.1.1:5410[-10]\n" + extra);
	}

	void start(const std::string& type)
	{
		// A fresh socket for each start: a bound path stays taken.
		serviceManager_ = std::make_unique<ServiceManager>(root_.dir() + "/notify" + std::to_string(++starts_));
		ASSERT_TRUE(serviceManager_->bound());
		// The CAN peripherals are simulated on the host bus.
		app_ = ChildProcess({APPLIANCE_BINARY, "device_id=" + type},
				    {"ALSA_CONFIG_PATH=" + sink_.configPath(), "KORVANE_CAN=host"},
				    ChildProcess::Streams::OneStream);
	}

	// Registers the unit's account with sipp and waits for RUNNING; the
	// unit's SIP port is then in localPort_.
	void runRegistered(const std::string& type, const std::string& extra)
	{
		if (access("/usr/bin/sipp", X_OK) != 0)
			GTEST_SKIP() << "sipp is not installed";
		sipPort_ = testsupport::freePort(true);
		serverConfig(extra);
		const std::string regLog = root_.dir() + "/registrar.log";
		ChildProcess registrar({"/usr/bin/sipp", "-sf", std::string(SCENARIO_DIR) + "/registrar_auth.xml", "-i",
					"127.0.0.1", "-p", std::to_string(sipPort_), "-m", "1", "-key", "secret",
					kPassword, "-timeout", "60s", "-trace_logs", "-log_file", regLog, "-nostdin"});
		ASSERT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(sipPort_); }, 10s)) << "sipp did not start";
		start(type);
		ASSERT_TRUE(waitUntil([&] { return serviceManager_->ready(); }, kBound)) << out();
		ASSERT_EQ(registrar.wait(kBound), 0) << testsupport::readFile(regLog);
		EXPECT_NE(testsupport::readFile(regLog).find("REG u401 auth=true"), std::string::npos);
		const std::string mark = "SIP UDP transport on 127.0.0.1:";
		const size_t at = out().find(mark);
		ASSERT_NE(at, std::string::npos) << out();
		localPort_ = std::atoi(out().c_str() + at + mark.size());
	}

	std::string out() const { return app_.out(); }

	// Sends `scenario` (Event: `event`, CSeq `cseq`, to extension `user`)
	// from `from` to the running unit; the answers it gave to that request.
	std::vector<int> notify(const std::string& scenario, const std::string& event, unsigned cseq,
				const std::string& from = "127.0.0.1", const std::string& user = "401")
	{
		const std::string trace = root_.dir() + "/notify_" + std::to_string(cseq) + ".log";
		ChildProcess sipp({"sipp", "-sf", scenario, "-i", from, "-p", std::to_string(testsupport::freePort(true)),
				   "-m", "1", "-timeout", "30s", "-nostdin", "-nd", "-trace_msg", "-message_file", trace,
				   "-set", "event", event, "-set", "cseq", std::to_string(cseq), "-set", "marker",
				   std::to_string(cseq + 1), "-set", "user", user,
				   "127.0.0.1:" + std::to_string(localPort_)});
		EXPECT_EQ(sipp.wait(40s), 0) << sipp.out() << sipp.err();
		return notifypeer::answersTo(trace, cseq);
	}
	// sipp from 127.0.0.1 running `scenario` of the speaker's scenarios
	// (or at its absolute path) against the unit (`alert`: its header line,
	// when it takes one); its exit status.
	int call(const std::string& scenario, const std::string& alert)
	{
		const std::string path = scenario.front() == '/' ? scenario : std::string(VOIP_SCENARIO_DIR) + "/" + scenario;
		std::vector<std::string> argv = {"sipp", "-sf", path, "-i",
						 "127.0.0.1", "-p", std::to_string(testsupport::freePort(true)), "-m", "1",
						 "-timeout", "30s", "-nostdin", "-nd"};
		if (!alert.empty())
			argv.insert(argv.end(), {"-set", "alert", alert});
		argv.push_back("127.0.0.1:" + std::to_string(localPort_));
		ChildProcess sipp(argv);
		const int rc = sipp.wait(40s);
		EXPECT_EQ(rc, 0) << sipp.out() << sipp.err();
		return rc;
	}
	static std::string textScenario() { return std::string(ZR_SCENARIO_DIR) + "/notify_text_uac.xml"; }

	// Waits for the first audio the sink plays (the sink cleared before
	// the page), looking often; whether `moved` (asked before the sink in
	// every look) already held when that audio was first there.
	bool movedByFirstAudio(const std::function<bool()>& moved)
	{
		const auto end = std::chrono::steady_clock::now() + testsupport::eventBound(20s);
		while (std::chrono::steady_clock::now() < end) {
			const bool before = moved();
			if (sink_.heard())
				return before;
			std::this_thread::sleep_for(1ms);
		}
		ADD_FAILURE() << "no page audio reached the sink";
		return false;
	}

	FakeSystemRoot root_;
	FakeTool modprobe_;
	StatusListener status_;
	// The page output plays on korvane7.
	SoundSink sink_{root_.dir(), "pcm.korvane7 { type asym playback.pcm \"sink\" capture.pcm \"null\" }\n"};
	std::unique_ptr<ServiceManager> serviceManager_;
	ChildProcess app_;
	int sipPort_ = 0;
	int localPort_ = 0;
	int starts_ = 0;
};

}  // namespace zrtest
