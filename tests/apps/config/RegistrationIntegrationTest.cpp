// The appliance's user agent set-up and account registration against real
// peers in a private network namespace: sipp as registrar (digest
// authentication, refusals and retries) and openssl s_server for TLS.
#include "AccountRegistration.h"
#include "ConfigTestSupport.h"
#include "KorvaneConfiguration.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "TlsRegistrar.h"
#include "UserAgentSetup.h"
#include "support/FakeTool.h"
#include "support/PrivateNetwork.h"

#include <arpa/inet.h>
#include <future>
#include <mutex>
#include <fstream>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testing::HasSubstr;
using testsupport::ChildProcess;
using testsupport::FakeTool;
using testsupport::TempRoot;
using testsupport::waitUntil;

namespace {

const std::string kScenarios = CONFIG_SCENARIO_DIR;
const std::string kSip = "/etc/korvane/SIP.config";
const std::string kMac = "02:00:5e:10:20:30";
// The fake krv_md5 prints this sum with a newline, and the state report must later carry it
// without one.
const std::string kSum = "00112233445566778899aabbccddeeff";

using tlsregistrar::tcpListening;

// A file that cannot be opened gives an empty string and no exception, so a missing sipp log shows
// up as a failed expectation in the test that reads it.
std::string readText(const std::string& path)
{
	std::ifstream in(path);
	std::ostringstream s;
	s << in.rdbuf();
	return s.str();
}

// Holds everything one test needs around the appliance: the temporary root, the fake tools, the
// configuration and the user agent. A test writes its configuration files and starts its peer
// first, then calls startAppliance(), and then registers through registrar().
class RegistrationIntegration : public testing::Test {
protected:
	RegistrationIntegration()
	{
		// As the personality base does before anything logs.
		LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(KorvaneLogLevel::INFO));
		LoggerManager::getInstance()->setLogCategory(KorvaneLogCategory::REGISTRATION, true);
		root.mkdir("/etc/korvane");
		// No configuration read may touch the services of the host.
		FakeTool::installOnPath(root, "systemctl", "", 3);
		md5 = FakeTool::install(root, "/usr/local/bin/krv_md5", kSum + "\n");
		sipState = FakeTool::install(root, writeSipStateTool);
	}

	~RegistrationIntegration() override
	{
		// This runs before the members are destroyed, so the stack is shut down while the
		// configuration, the user agent and the root still exist. The check covers tests that
		// ended before the stack was created.
		if (sua_is_created())
			// Nothing is left to do when it fails.
			(void)sua_destroy();
	}

	// Reads the configuration the way a station personality does and
	// brings the user agent up to its transport.
	void startAppliance(unsigned ports)
	{
		// The accounts are read after the common items, and the checksum is computed here because
		// WriteSIPState() reports it later.
		cfg = std::make_unique<KorvaneConfiguration>(kSip);
		cfg->ReadCommonConfigurationItems();
		cfg->ReadTalkbackConfigurationItems();
		cfg->ReadNTPConfigurationItems();
		cfg->ReadAccountConfigurationItems(ports);
		cfg->ComputeConfigChecksum();

		// The steps build on each other: create, initialize, start, then the transport, whose id
		// the tests pass on to Register(). ASSERT needs a function returning void, which is why
		// this helper gives back no status.
		ASSERT_EQ(ua.CreateUserAgent(), SM_SUCCESS);
		ASSERT_EQ(ua.InitializeUserAgent(), SM_SUCCESS);
		ua.SetCodecPriority();
		ASSERT_EQ(ua.StartUserAgent(), SM_SUCCESS);
		ASSERT_EQ(ua.SetupTransport(*cfg), SM_SUCCESS);
	}

	AccountRegistrar registrar()
	{
		AccountRegistrar::Hooks hooks;
		// The hook keeps a pointer to the fixture and appends to its pipe, so the registrar must
		// not outlive the test.
		hooks.writeToPipe = [this](const std::string& m) { pipe.push_back(m); };
		AccountRegistrar r(kMac, false, hooks);
		// The backoff file is read at this point, so a test has to write it before calling
		// registrar().
		r.GetBackoffParamsFromFile();
		return r;
	}

	ChildProcess sipp(const std::string& scenario, int port, int calls)
	{
		// There is one log path per fixture, so a test runs one sipp at a time and reads its log
		// through this member.
		log = root.dir() + "/sipp.log";
		// sipp ends by itself after the given number of calls, with status 0 if they all followed
		// the scenario. The key passes the password the scenario checks against, "pw", and the
		// timeout ends a run whose calls never come.
		ChildProcess p({"sipp", "-sf", kScenarios + "/" + scenario, "-i", "127.0.0.1", "-p",
				std::to_string(port), "-m", std::to_string(calls), "-key", "secret", "pw", "-timeout",
				"40s", "-trace_logs", "-log_file", log, "-nostdin"});
		// A REGISTER sent before sipp has its port open would be lost and would distort the
		// timing, so the helper returns only after the port is taken. EXPECT is used because
		// ASSERT cannot leave a function that returns a value.
		EXPECT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(port); }, 10s)) << "sipp did not start";
		return p;
	}

	sua_acc_info info(int accId)
	{
		sua_acc_info i;
		EXPECT_EQ(sua_acc_get_info(accId, &i), SM_SUCCESS);
		return i;
	}

	TempRoot root;
	FakeTool md5, sipState;
	std::unique_ptr<KorvaneConfiguration> cfg;
	UserAgentSetup ua;
	std::vector<std::string> pipe;
	std::string log;
};

TEST_F(RegistrationIntegration, TwoAccountsRegisterWithDigestAuth)
{
	int port = testsupport::freePort(true);
	root.write(kSip, "ENABLE_LLDP = 0\n"
			 "ENABLE_SIP_TLS = 0\n"
			 "ACCOUNT_REG_URI = sip:127.0.0.1:" + std::to_string(port) + "\n"
			 "NTP_SERVER_CONFIG = dhcp\n"
			 "ACCOUNT_ID_1 = sip:301@127.0.0.1\nACCOUNT_USERNAME_1 = u301\nACCOUNT_PASSWORD_1 = pw\n"
			 "LOCAL_PORT_1 = 5070\n"
			 "ACCOUNT_ID_2 = sip:302@127.0.0.1\nACCOUNT_USERNAME_2 = u302\nACCOUNT_PASSWORD_2 = pw\n");
	root.write("/etc/korvane/backoff.config",
		   "REG_TIMEOUT = 300\nMIN_STATION_BACKOFF = 10\nMAX_STATION_BACKOFF = 60\n");
	// Two calls, one for each account, so sipp's exit below also shows that both registrations ran
	// to their end.
	ChildProcess peer = sipp("registrar_auth.xml", port, 2);
	startAppliance(4);

	sua_transport_info tp;
	ASSERT_EQ(sua_transport_get_info(ua.transportId_, &tp), SM_SUCCESS);
	EXPECT_EQ(tp.type, SUA_TRANSPORT_UDP);
	EXPECT_NE(tp.local_port, 0) << "the stack chooses the port, whatever LOCAL_PORT says";

	AccountRegistrar reg = registrar();
	EXPECT_EQ(reg.params_.regTimeout_, 300u);
	ASSERT_EQ(reg.Register(*cfg, ua.transportId_), SM_SUCCESS);
	ASSERT_EQ(reg.accountVector.size(), 2u);
	EXPECT_EQ(cfg->GetAccountInternalID(1), reg.accountVector[0]);
	EXPECT_EQ(cfg->GetAccountInternalID(2), reg.accountVector[1]);
	// The message is sent once for the whole registration and not once per account.
	EXPECT_EQ(pipe, std::vector<std::string>{"send_ip"});

	// Waiting for the exit first means that the log is complete when it is read.
	EXPECT_EQ(peer.wait(30s), 0) << peer.out() << peer.err();
	std::string seen = readText(log);
	EXPECT_THAT(seen, HasSubstr("REG u301 auth=true expires=300 first_expires=300 transport=UDP"));
	EXPECT_THAT(seen, HasSubstr("REG u302 auth=true expires=300 first_expires=300 transport=UDP"));
	for (int id : reg.accountVector) {
		EXPECT_TRUE(waitUntil([&] { return info(id).status == 200; }, 5s));
		sua_acc_info i = info(id);
		// The remaining time may already have counted down from the 300 granted, so up to 49
		// seconds less is accepted.
		EXPECT_GT(i.expires, 250);
		EXPECT_LE(i.expires, 300);
	}

	// Good registration reported to the platform with the file's checksum.
	ua.updateSIPState_ = true;
	ua.WriteSIPState(ua.updateSIPState_, true, *cfg);
	// One call of the tool is expected, with the checksum and "0". The call must also clear the
	// flag, so that the same state is not reported twice.
	std::vector<std::vector<std::string>> want = {{kSum, "0"}};
	EXPECT_EQ(sipState.calls(), want);
	EXPECT_FALSE(ua.updateSIPState_);
}

TEST_F(RegistrationIntegration, WrongPasswordIsRefused)
{
	int port = testsupport::freePort(true);
	root.write(kSip, "ENABLE_LLDP = 0\nACCOUNT_REG_URI = sip:127.0.0.1:" + std::to_string(port) + "\n"
			 "ACCOUNT_ID_1 = sip:303@127.0.0.1\nACCOUNT_USERNAME_1 = u303\nACCOUNT_PASSWORD_1 = wrong\n");
	root.write("/etc/korvane/backoff.config", "REG_RETRY_INTERVAL = 0\n");
	ChildProcess peer = sipp("registrar_auth.xml", port, 1);
	startAppliance(1);
	AccountRegistrar reg = registrar();
	// Adding the account works; the registrar's refusal comes later.
	ASSERT_EQ(reg.Register(*cfg, ua.transportId_, false), SM_SUCCESS);
	ASSERT_EQ(reg.accountVector.size(), 1u);
	EXPECT_TRUE(waitUntil([&] { return info(reg.accountVector[0]).status == 403; }, 10s))
		<< "status " << info(reg.accountVector[0]).status;
	// The scenario treats the refusal as a regular end of the call, so sipp exits with 0 although
	// the account did not register.
	EXPECT_EQ(peer.wait(10s), 0);
	EXPECT_THAT(readText(log), HasSubstr("REG u303 auth=false"));
}

// The retry times as sipp saw them: "REG <n> at <ms>".
std::vector<long> registerTimes(const std::string& text)
{
	std::vector<long> out;
	// Group 2 holds the milliseconds. The attempt number is a single digit, so from a tenth
	// attempt on lines would not match. The expression needs a variable of its own because the
	// iterators refer to it while they run.
	std::regex re("REG ([0-9]) at ([0-9]+)");
	for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
		out.push_back(std::stol((*it)[2]));
	return out;
}

TEST_F(RegistrationIntegration, AlwaysRetryFollowsConfiguredIntervals)
{
	int port = testsupport::freePort(true);
	root.write(kSip, "ENABLE_LLDP = 0\nACCOUNT_REG_URI = sip:127.0.0.1:" + std::to_string(port) + "\n"
			 "ACCOUNT_ID_1 = sip:310@127.0.0.1\nACCOUNT_USERNAME_1 = u310\nACCOUNT_PASSWORD_1 = pw\n");
	root.write("/etc/korvane/backoff.config",
		   "REG_TIMEOUT = 90\nREG_FIRST_RETRY_INTERVAL = 2\nREG_RETRY_INTERVAL = 3\nREG_ALWAYS_RETRY = 1\n");
	ChildProcess peer = sipp("registrar_retry.xml", port, 1);
	startAppliance(1);
	AccountRegistrar reg = registrar();
	// Checked before registering, because without the option the 403 would be final and the wait
	// for sipp below would run out.
	ASSERT_TRUE(reg.params_.regAlwaysRetry_);
	ASSERT_EQ(reg.Register(*cfg, ua.transportId_, false), SM_SUCCESS);

	// 503, then 403 (a refusal retried only because of always-retry), then 200.
	EXPECT_EQ(peer.wait(30s), 0) << peer.out() << peer.err();
	auto t = registerTimes(readText(log));
	ASSERT_EQ(t.size(), 3u) << readText(log);
	// Never early; late by up to 2 s when the machine is busy.
	EXPECT_GE(t[1] - t[0], 1500);
	// The first retry is set to 2 s and the next to 3 s. The limits leave 500 ms below and 2000 ms
	// above each: 1500 to 4000 and 2500 to 5000.
	EXPECT_LE(t[1] - t[0], 4000);
	EXPECT_GE(t[2] - t[1], 2500);
	EXPECT_LE(t[2] - t[1], 5000);
	int id = reg.accountVector.at(0);
	EXPECT_TRUE(waitUntil([&] { return info(id).status == 200; }, 5s));
	EXPECT_GT(info(id).expires, 60);
}

TEST_F(RegistrationIntegration, WithoutAlwaysRetryARefusalEndsRetrying)
{
	int port = testsupport::freePort(true);
	root.write(kSip, "ENABLE_LLDP = 0\nACCOUNT_REG_URI = sip:127.0.0.1:" + std::to_string(port) + "\n"
			 "ACCOUNT_ID_1 = sip:311@127.0.0.1\nACCOUNT_USERNAME_1 = u311\nACCOUNT_PASSWORD_1 = pw\n");
	root.write("/etc/korvane/backoff.config",
		   "REG_FIRST_RETRY_INTERVAL = 1\nREG_RETRY_INTERVAL = 1\nREG_ALWAYS_RETRY = 0\n");
	ChildProcess peer = sipp("registrar_retry.xml", port, 1);
	startAppliance(1);
	AccountRegistrar reg = registrar();
	ASSERT_EQ(reg.Register(*cfg, ua.transportId_, false), SM_SUCCESS);
	int id = reg.accountVector.at(0);
	// The 503 is retried after 1 s; the 403 is final.
	EXPECT_TRUE(waitUntil([&] { return info(id).status == 403; }, 10s));
	// More than two retry intervals of 1 s pass here, so a third attempt, if there were one, would
	// be in the log by now.
	std::this_thread::sleep_for(2500ms);
	EXPECT_EQ(registerTimes(readText(log)).size(), 2u) << readText(log);
	// The scenario is still waiting for a third REGISTER and would not end by itself yet.
	peer.stop();
}

// The SIP thread does not take up the transport's set-up (it is held in
// work of its own): the wait ends within its bound, feeding the watchdog
// meanwhile, and is a fault (an exception, which on the run loop leaves
// through the way out with status 1). The thread answers again once free.
TEST_F(RegistrationIntegration, TransportSetUpTheSipThreadNeverTakesUpIsAFault)
{
	root.write(kSip, "ENABLE_LLDP = 0\nACCOUNT_REG_URI = sip:127.0.0.1:5999\n"
			 "ACCOUNT_ID = sip:301@127.0.0.1\nACCOUNT_USERNAME = u301\nACCOUNT_PASSWORD = pw\n");
	cfg = std::make_unique<KorvaneConfiguration>(kSip);
	cfg->ReadCommonConfigurationItems();
	cfg->ReadAccountConfigurationItems();
	// The hook and the evaluation below both take this lock, so the hook may run on any thread.
	std::mutex petsMutex;
	std::vector<std::chrono::steady_clock::time_point> pets;
	// The loop keeps the hook; it must not outlive what it counts in.
	struct HookGoes {
		// Declared after the mutex and the vector, so it goes before them, also when an ASSERT
		// leaves the test early. The fixture's destructor then shuts the stack down without a hook
		// that refers to destroyed locals.
		~HookGoes() { SipLoop::get().setWaitHook({}); }
	} hookGoes;
	UserAgentSetup fed([&] {
		std::lock_guard lock(petsMutex);
		pets.push_back(std::chrono::steady_clock::now());
	});
	ASSERT_EQ(fed.CreateUserAgent(), SM_SUCCESS);
	ASSERT_EQ(fed.InitializeUserAgent(), SM_SUCCESS);
	ASSERT_EQ(fed.StartUserAgent(), SM_SUCCESS);

	// The thread is held until the set-up came back, or for good enough.
	std::promise<void> release;
	// A shared future can be copied into the posted work and keeps the state alive there. If the
	// test returns early, the destroyed promise makes the future ready, so the SIP thread is freed
	// in that case too.
	std::shared_future<void> released = release.get_future().share();
	// The 60 s have to be longer than the answer bound, or the thread would come free before the
	// wait gives up.
	ASSERT_TRUE(SipLoop::get().post([released] { released.wait_for(60s); }));
	const auto from = std::chrono::steady_clock::now();
	bool fault = false;
	try {
		(void)fed.SetupTransport(*cfg);
	} catch (const std::runtime_error& e) {
		fault = true;
		EXPECT_THAT(e.what(), HasSubstr("the SIP thread did not answer")) << e.what();
	}
	const auto to = std::chrono::steady_clock::now();
	// Released only after the end time was taken, and before the checks, since the last two need
	// an answering thread.
	release.set_value();
	EXPECT_TRUE(fault) << "the set-up waited until the SIP thread was free";
	EXPECT_LT(to - from, SipLoop::kAnswerBound + 5s);
	{
		std::lock_guard lock(petsMutex);
		// Finds the longest stretch without a watchdog call, counting from the start of the
		// set-up. With calls at 2 s and 4 s and an end at 10 s the gaps are 2, 2 and 6 s, so the
		// longest is 6 s and the check fails.
		auto last = from;
		std::chrono::steady_clock::duration longest{};
		for (auto t : pets) {
			// Calls made while the agent was created and started, or after the set-up came back,
			// do not belong to the measured wait.
			if (t < from || t > to)
				continue;
			longest = std::max(longest, t - last);
			last = t;
		}
		// The stretch from the last call to the end counts as well. Without it, a hook that was
		// never called would give a longest gap of zero and pass.
		longest = std::max(longest, to - last);
		EXPECT_LT(longest, 5s) << "the watchdog went unfed while the set-up waited";
	}
	EXPECT_TRUE(waitUntil([] { return SipLoop::get().answering(); }, 10s));
	// The same agent can set up its transport after the failed attempt, so the fault leaves
	// nothing behind that blocks a second try.
	EXPECT_EQ(fed.SetupTransport(*cfg), SM_SUCCESS);
}

// Adds a TLS peer to the fixture. Each test calls makeCertificates() first, because the CA file it
// installs and the certificate the peer presents both come from that directory.
class TlsRegistration : public RegistrationIntegration {
protected:
	// A throwaway CA with a certificate for 127.0.0.1, and a second CA that
	// signed nothing.
	void makeCertificates()
	{
		dir = root.dir() + "/pki";
		ASSERT_EQ(tlsregistrar::makeCertificates(dir), "");
	}

	ChildProcess tlsPeer(int port)
	{
		ChildProcess p = tlsregistrar::start(kScenarios, dir, port);
		// The TCP listener must be up before the account is added, or the first connection would
		// be refused.
		EXPECT_TRUE(waitUntil([&] { return tcpListening(port); }, 15s)) << "s_server did not start";
		return p;
	}

	void writeConfig(int port)
	{
		root.write(kSip, "ENABLE_LLDP = 0\nENABLE_SIP_TLS = 1\n"
				 "ACCOUNT_REG_URI = sip:127.0.0.1:" + std::to_string(port) + "\n"
				 "ACCOUNT_ID_1 = sip:320@127.0.0.1\nACCOUNT_USERNAME_1 = u320\n"
				 "ACCOUNT_PASSWORD_1 = pw\n");
		root.write("/etc/korvane/backoff.config", "REG_TIMEOUT = 120\nREG_RETRY_INTERVAL = 0\n");
	}

	std::string dir;
};

TEST_F(TlsRegistration, RegistersOverTls)
{
	makeCertificates();
	// The CA list has to be in place before startAppliance(), whose transport set-up turns on
	// verification of the server.
	root.write(caListFilename, readText(dir + "/ca.pem"));
	int port = testsupport::freePort();
	writeConfig(port);
	ChildProcess peer = tlsPeer(port);
	startAppliance(1);

	sua_transport_info tp;
	ASSERT_EQ(sua_transport_get_info(ua.transportId_, &tp), SM_SUCCESS);
	EXPECT_EQ(tp.type, SUA_TRANSPORT_TLS);
	// Unlike the UDP transport, where the stack picks the port, TLS is bound to 5061, the standard
	// port for SIP over TLS.
	EXPECT_EQ(tp.local_port, 5061);
	EXPECT_EQ(ua.transportCfg_.tls_setting.method, SUA_TLSV1_2_METHOD);
	EXPECT_TRUE(ua.transportCfg_.tls_setting.verify_server);
	// The peer's certificate is checked, but none is demanded from a peer that connects to the
	// appliance.
	EXPECT_FALSE(ua.transportCfg_.tls_setting.verify_client);

	AccountRegistrar reg = registrar();
	ASSERT_EQ(reg.Register(*cfg, ua.transportId_, false), SM_SUCCESS);
	int id = reg.accountVector.at(0);
	EXPECT_TRUE(waitUntil([&] { return info(id).status == 200; }, 15s))
		<< "status " << info(id).status << "\n" << peer.out() << peer.err();
	// s_server prints what it receives after decryption, so its output shows the request itself,
	// and 120 is the REG_TIMEOUT from the backoff file.
	EXPECT_THAT(peer.out(), HasSubstr("REGISTER sip:127.0.0.1:" + std::to_string(port)));
	EXPECT_THAT(peer.out(), HasSubstr("expires=120"));
}

TEST_F(TlsRegistration, WrongCaIsRefused)
{
	makeCertificates();
	// This CA did not sign the peer's certificate, so verification has to fail although the file
	// itself is a proper CA.
	root.write(caListFilename, readText(dir + "/other.pem"));
	int port = testsupport::freePort();
	writeConfig(port);
	ChildProcess peer = tlsPeer(port);
	startAppliance(1);

	AccountRegistrar reg = registrar();
	ASSERT_EQ(reg.Register(*cfg, ua.transportId_, false), SM_SUCCESS);
	int id = reg.accountVector.at(0);
	// Status 0 means that there is no result yet, so the wait ends only on a real failure and not
	// merely because time has passed. The exact code is left open.
	EXPECT_TRUE(waitUntil([&] { int s = info(id).status; return s != 0 && s != 200; }, 15s))
		<< "status " << info(id).status;
	EXPECT_NE(info(id).status, 200);
	// The handshake must fail before any SIP data is sent, so the peer may not have seen even the
	// start of a request.
	EXPECT_THAT(peer.out(), testing::Not(HasSubstr("REGISTER")));
}

}  // namespace
