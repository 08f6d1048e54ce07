#pragma once
// Shared pieces of the SIP integration tests: a sipp peer with its own
// scenario and log, and a user agent bound to loopback.
#include "SipLayer.h"
#include "support/PrivateNetwork.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace siptest {

inline std::string scenario(const std::string& name)
{
	return std::string(SIPMEDIA_SCENARIOS) + "/" + name;
}

inline std::string tempPath(const std::string& stem)
{
	return (std::filesystem::temp_directory_path() / ("sipmedia_" + stem + "_" + std::to_string(getpid()) + ".log"))
		.string();
}

// One line of a scenario's <log>: "WHAT sec.usec cseq=N ...".
struct LoggedMessage {
	std::string what;
	double time = 0;
	unsigned cseq = 0;
	std::string rest;
};

class Sipp {
public:
	// sipp on 127.0.0.1:`port`; `extra` are further options (-set, -s, a remote address...).
	// `calls`: how many calls (Call-IDs) it takes before it stops.
	Sipp(const std::string& scenarioFile, int port, std::vector<std::string> extra, int timeoutSec, int calls = 1)
	    : log_(tempPath(scenarioFile.substr(0, scenarioFile.find('.')) + "_" + std::to_string(port)))
	{
		std::remove(log_.c_str());
		std::vector<std::string> argv = {"/usr/bin/sipp", "-sf", scenario(scenarioFile), "-i", "127.0.0.1", "-p",
						 std::to_string(port), "-m", std::to_string(calls), "-timeout", std::to_string(timeoutSec) + "s",
						 "-nostdin", "-trace_logs", "-log_file", log_, "-trace_err", "-error_file",
						 log_ + ".err", "-nd"};
		argv.insert(argv.end(), extra.begin(), extra.end());
		proc_ = testsupport::ChildProcess(argv);
		// A request sent before sipp listens is lost, and a busy machine
		// can take longer to start it than the user agent's 1.5 s
		// time-out: a registrar would seem silent.
		up_ = testsupport::waitUntil(
			[&] { return testsupport::udpPortTaken(port) || !testsupport::processAlive(proc_.pid()); },
			std::chrono::seconds(10));
	}
	~Sipp()
	{
		proc_.stop(2);
		std::remove(log_.c_str());
		std::remove((log_ + ".err").c_str());
	}

	// Whether it came up on its port within the bound (or already ended).
	bool up() const { return up_; }
	int wait(std::chrono::milliseconds t) { return proc_.wait(t); }
	void stop() { proc_.stop(2); }
	std::string out() const { return proc_.out() + proc_.err(); }

	std::vector<LoggedMessage> logged(const std::string& what) const
	{
		std::vector<LoggedMessage> out;
		std::ifstream in(log_);
		std::string line;
		while (std::getline(in, line)) {
			std::istringstream s(line);
			LoggedMessage m;
			std::string t, c;
			if (!(s >> m.what >> t >> c) || m.what != what)
				continue;
			auto dot = t.find('.');
			m.time = std::stod(t.substr(0, dot)) + std::stod(t.substr(dot + 1)) / 1e6;
			if (c.rfind("cseq=", 0) == 0)
				m.cseq = unsigned(std::stoul(c.substr(5)));
			std::getline(s, m.rest);
			// Retransmissions carry the CSeq of the original.
			bool again = false;
			for (const auto& o : out)
				again = again || (m.cseq && o.cseq == m.cseq);
			if (again)
				continue;
			out.push_back(m);
		}
		return out;
	}

private:
	std::string log_;
	testsupport::ChildProcess proc_;
	bool up_ = false;
};

// What the user agent's callbacks saw; the callbacks run on the SIP loop.
struct Seen {
	std::mutex m;
	std::condition_variable cv;
	std::vector<int> regStatus;  // status of each registration change
	std::vector<std::pair<int, sua_inv_state>> callStates;
	std::vector<std::string> invites;  // raw incoming INVITEs

	// `pred` runs holding `m`, which the callbacks take on the SIP loop: it
	// must not ask the SIP loop anything (use testsupport::waitUntil).
	template <class Pred>
	bool waitFor(Pred pred, std::chrono::milliseconds t)
	{
		std::unique_lock l(m);
		return cv.wait_for(l, testsupport::eventBound(t), [&] { return pred(); });
	}
};

inline Seen& seen()
{
	static Seen s;
	return s;
}

inline void onRegState(sua_acc_id id)
{
	sua_acc_info info;
	// What it did is checked, not its status.
	(void)sua_acc_get_info(id, &info);
	std::lock_guard l(seen().m);
	seen().regStatus.push_back(info.status);
	seen().cv.notify_all();
}

inline void onCallState(sua_call_id id, SipEvent*)
{
	sua_call_info info;
	// What it did is checked, not its status.
	(void)sua_call_get_info(id, &info);
	std::lock_guard l(seen().m);
	seen().callStates.push_back({id, info.state});
	seen().cv.notify_all();
}

// A started user agent with a UDP transport on 127.0.0.1.
class UaFixture : public testing::Test {
protected:
	void SetUp() override
	{
		{
			std::lock_guard l(seen().m);
			seen().regStatus.clear();
			seen().callStates.clear();
			seen().invites.clear();
		}
		ASSERT_EQ(sua_create(), SM_SUCCESS);
		sua_config cfg;
		cfg.cb.on_reg_state = onRegState;
		cfg.cb.on_call_state = onCallState;
		cfg.request_timeout_ms = 1500;
		configure(cfg);
		ASSERT_EQ(sua_init(&cfg, nullptr, nullptr), SM_SUCCESS);
		ASSERT_EQ(sua_start(), SM_SUCCESS);
		sua_transport_config tc;
		tc.bound_addr = "127.0.0.1";
		tc.port = 0;
		ASSERT_EQ(sua_transport_create(SUA_TRANSPORT_UDP, &tc, &tp), SM_SUCCESS);
		sua_transport_info ti;
		ASSERT_EQ(sua_transport_get_info(tp, &ti), SM_SUCCESS);
		localPort = ti.local_port;
		ASSERT_NE(localPort, 0);
	}
	// Nothing is left to do when it fails.
	void TearDown() override { (void)sua_destroy(); }

	virtual void configure(sua_config&) {}

	sua_acc_config account(int registrarPort, const std::string& password)
	{
		sua_acc_config a;
		a.id = "sip:100@127.0.0.1";
		a.reg_uri = "sip:127.0.0.1:" + std::to_string(registrarPort);
		sua_acc_cred_info c;
		c.username = "100";
		c.data = password;
		a.cred_info.push_back(c);
		a.transport_id = tp;
		return a;
	}

	sua_transport_id tp = SUA_INVALID_ID;
	uint16_t localPort = 0;
};

}  // namespace siptest
