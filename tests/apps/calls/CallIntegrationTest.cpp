// Calls against sipp: administrative and I/O calls reach a UAS with the
// dial strings they should, and the intercom header tests of incoming
// INVITEs trust only the configured server.
#include "CallController.h"
#include "KorvaneCall.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "SipLayer.h"
#include "media/KorvaneMedia.h"
#include "support/PrivateNetwork.h"

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

namespace {

using namespace std::chrono;

std::string scenario(const char* name)
{
	return std::string(PAGING_SCENARIOS) + "/" + name;
}

// sipp bound to `ip`:`port`, logging to a file of its own.
class Sipp {
public:
	// The process id and port in the log name keep the logs of simultaneous instances apart. sipp
	// exits after `calls` calls, which is what wait() relies on, and `extra` goes last so that it
	// can end with the target address.
	Sipp(const char* file, const std::string& ip, int port, std::vector<std::string> extra, int calls = 1)
	    : log_((std::filesystem::temp_directory_path() /
		    ("paging_sipp_" + std::to_string(getpid()) + "_" + std::to_string(port) + ".log"))
			   .string())
	{
		std::remove(log_.c_str());
		std::vector<std::string> argv = {"/usr/bin/sipp", "-sf", scenario(file), "-i", ip, "-p",
						 std::to_string(port), "-m", std::to_string(calls), "-timeout", "30s",
						 "-nostdin", "-trace_logs", "-log_file", log_, "-nd"};
		argv.insert(argv.end(), extra.begin(), extra.end());
		proc_ = testsupport::ChildProcess(argv);
	}
	~Sipp()
	{
		// The process is stopped before its log is removed, so it cannot write to the file
		// afterwards.
		proc_.stop(2);
		std::remove(log_.c_str());
	}
	int wait(seconds t) { return proc_.wait(t); }
	std::string out() const { return proc_.out() + proc_.err(); }
	std::string log() const
	{
		// The file is read afresh on each call, so a polling test sees new lines as they arrive. A
		// log that does not exist yet reads as an empty string.
		std::ifstream in(log_);
		return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	}

private:
	std::string log_;
	testsupport::ChildProcess proc_;
};

// Carries results from the incoming call callback to the waiting test. `m` guards `seen`, and `cv`
// is signalled after each entry.
struct Incoming {
	std::mutex m;
	std::condition_variable cv;
	std::vector<std::pair<bool, bool>> seen;  // auto-answer, station monitor
};

Incoming& incoming()
{
	static Incoming i;
	return i;
}

// A personality's view of an incoming INVITE; refused afterwards so that
// the caller's scenario ends the same way every time.
void onIncomingCall(sua_acc_id, sua_call_id call, SipRxData* rdata)
{
	// Both headers are read before the call is answered. The lock below covers only the hand-over
	// and is released before the 486, so the test is not held up by the SIP work.
	bool autoAnswer = GetAutoAnswer(rdata);
	bool monitor = GetStationMonitor(rdata);
	{
		std::lock_guard<std::mutex> l(incoming().m);
		incoming().seen.push_back({autoAnswer, monitor});
		incoming().cv.notify_all();
	}
	// What it did is checked, not its status.
	(void)sua_call_answer(call, 486);
}

// Gives each test a user agent of its own, with one UDP transport and one account on the loopback
// address, and takes it down again afterwards.
class Calls : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (access("/usr/bin/sipp", X_OK) != 0)
			GTEST_SKIP() << "sipp is not installed";
		{
			std::lock_guard<std::mutex> l(incoming().m);
			// The list outlives a single test, so it is emptied here; the tests compare its size
			// with the number of calls they made.
			incoming().seen.clear();
		}
		g_incoming_intercom_call = 0;
		LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(KorvaneLogLevel::INFO));
		ASSERT_EQ(sua_create(), SM_SUCCESS);
		sua_config cfg;
		cfg.cb.on_incoming_call = onIncomingCall;
		ASSERT_EQ(sua_init(&cfg, nullptr, nullptr), SM_SUCCESS);
		ASSERT_EQ(sua_start(), SM_SUCCESS);
		sua_transport_config tc;
		tc.bound_addr = "127.0.0.1";
		// Port 0 lets the system pick a free port. The real number is read back below, because the
		// sipp callers need it as their target.
		tc.port = 0;
		ASSERT_EQ(sua_transport_create(SUA_TRANSPORT_UDP, &tc, &tp_), SM_SUCCESS);
		sua_transport_info ti;
		ASSERT_EQ(sua_transport_get_info(tp_, &ti), SM_SUCCESS);
		localPort_ = ti.local_port;

		// The server is 127.0.0.1; the account does not register, which
		// the calls here do not need.
		serverPort_ = testsupport::freePort(true);
		sua_acc_config a;
		a.id = "sip:401@127.0.0.1";
		a.reg_uri = "sip:127.0.0.1:" + std::to_string(serverPort_);
		a.register_on_acc_add = false;
		a.transport_id = tp_;
		ASSERT_EQ(sua_acc_add(&a, true, &acc_), SM_SUCCESS);
		// The global URI gets a transport parameter that the account's own URI lacks, so the tests
		// can tell calls that keep parameters from calls that drop them.
		savedRegUri_ = g_account_reg_uri;
		g_account_reg_uri = a.reg_uri + ";transport=udp";
	}

	void TearDown() override
	{
		g_account_reg_uri = savedRegUri_;
		g_incoming_intercom_call = 0;
		// SetUp may have ended early, for instance when sipp is missing, and then there is no user
		// agent to destroy.
		if (sua_is_created())
			// Nothing is left to do when it fails.
			(void)sua_destroy();
	}

	sua_transport_id tp_ = SUA_INVALID_ID;
	sua_acc_id acc_ = SUA_INVALID_ID;
	uint16_t localPort_ = 0;
	int serverPort_ = 0;
	std::string savedRegUri_;
};

TEST_F(Calls, AdminAndIoCallsDialTheServer)
{
	// Two calls are expected, the emergency call and the I/O call. The refused normal call must
	// not reach sipp, or it would use up one of them.
	Sipp uas("dial_uas.xml", "127.0.0.1", serverPort_, {}, 2);
	// Dialling waits until sipp holds the port, as an earlier INVITE would find nobody listening.
	ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::udpPortTaken(serverPort_); }, seconds(10)))
		<< uas.out();

	// The controller dials everything after the first ":" of the URI it
	// is given, parameters included.
	CallController cc;
	sua_call_id id = SUA_INVALID_ID;
	ASSERT_EQ(cc.PlaceAdminCall(acc_, &id, CallController::CALL_TYPE_EMERGENCY, g_account_reg_uri, false, 1),
		  SM_SUCCESS);
	ASSERT_NE(id, SUA_INVALID_ID);
	// The refusal of the normal call below depends on this record.
	cc.Update(CallController::CALL_TYPE_EMERGENCY, CallController::CALL_STATE_OUTGOING_PENDING, id);
	std::string want = "sip:*0@127.0.0.1:" + std::to_string(serverPort_) + ";transport=udp";
	EXPECT_TRUE(testsupport::waitUntil([&] { return uas.log().find("ruri=" + want) != std::string::npos; },
					   seconds(20)))
		<< uas.log();

	// A normal call waits for the recorded one.
	sua_call_id other = 42;
	EXPECT_EQ(cc.PlaceAdminCall(acc_, &other, CallController::CALL_TYPE_NORMAL, g_account_reg_uri, false, 1),
		  SM_ETOOMANYCONN);
	EXPECT_EQ(other, 42);
	// A count of one shows that the refused call left no second call behind.
	EXPECT_TRUE(testsupport::waitUntil([&] { return sua_call_get_count() == 1; }, seconds(5)));
	// The call must be confirmed before it is hung up: SIP ends an established call with BYE, but
	// an unanswered one with CANCEL.
	EXPECT_TRUE(testsupport::waitUntil(
		[&] {
			sua_call_info info;
			return sua_call_get_info(id, &info) == SM_SUCCESS && info.state == SUA_INV_STATE_CONFIRMED;
		},
		seconds(20)));
	krv_call_hangup(&id);
	cc.Update(CallController::CALL_TYPE_NONE, CallController::CALL_STATE_NOT_IN_PROGRESS, id);
	// The first call has to be gone before `id` is reused for the I/O call.
	EXPECT_TRUE(testsupport::waitUntil([&] { return sua_call_get_count() == 0; }, seconds(20)));

	// The I/O call drops the URI's parameters and appends the terminal.
	ASSERT_EQ(CallIONormal(acc_, &id, "0000070", "3", false), SM_SUCCESS);
	ASSERT_NE(id, SUA_INVALID_ID);
	// "0000070" and terminal "3" join to "00000703". The newline in the search text matters:
	// without it, a URI that still carried ";transport=udp" after the port would match as well.
	EXPECT_TRUE(testsupport::waitUntil(
		[&] { return uas.log().find("ruri=sip:00000703@127.0.0.1:" + std::to_string(serverPort_) + "\n") !=
			     std::string::npos; },
		seconds(20)))
		<< uas.log();
	EXPECT_TRUE(testsupport::waitUntil(
		[&] {
			sua_call_info info;
			return sua_call_get_info(id, &info) == SM_SUCCESS && info.state == SUA_INV_STATE_CONFIRMED;
		},
		seconds(20)));
	krv_call_hangup_all();
	EXPECT_EQ(uas.wait(seconds(20)), 0) << uas.out() << uas.log();
}

TEST_F(Calls, IntercomHeadersCountOnlyFromTheServer)
{
	// The second row has neither an alert header nor a true monitor value. The third hides both
	// header texts inside the values of other headers, where they must not count.
	struct Case {
		const char* from;
		const char* alert;
		const char* monitor;
		const char* note;
		bool autoAnswer, stationMonitor;
	} cases[] = {
		{"127.0.0.1", "Alert-Info: intercom", "Station-Monitor: true", "hello", true, true},
		{"127.0.0.1", "Subject: page", "Station-Monitor: false", "Alert-Info: intercom", false, false},
		{"127.0.0.1", "X-Note: Alert-Info: intercom", "Subject: Station-Monitor: true", "x", false, false},
	};
	size_t n = 0;
	for (const Case& c : cases) {
		// A new port for each caller also gives each its own log file.
		int port = testsupport::freePort(true);
		Sipp uac("intercom_uac.xml", c.from, port,
			 {"-set", "alert", c.alert, "-set", "monitor", c.monitor, "-set", "note", c.note,
			  "127.0.0.1:" + std::to_string(localPort_)});
		++n;
		std::unique_lock<std::mutex> l(incoming().m);
		// The predicate covers a callback that ran before the wait began. `seen` is not cleared
		// between rows, so its size must equal the number of callers so far.
		ASSERT_TRUE(incoming().cv.wait_for(l, seconds(20), [&] { return incoming().seen.size() == n; }))
			<< c.from << " " << c.alert << uac.out();
		EXPECT_EQ(incoming().seen.back(), std::make_pair(c.autoAnswer, c.stationMonitor))
			<< c.from << " " << c.alert << " / " << c.note;
		// The lock is given up before the wait for sipp, which can take 20 seconds and would
		// otherwise block the callback.
		l.unlock();
		EXPECT_EQ(uac.wait(seconds(20)), 0) << uac.out() << uac.log();
	}
	// Another host does not even reach the program: the layer refuses it.
	Sipp stranger("intercom_uac.xml", "127.0.0.2", testsupport::freePort(true),
		      {"-set", "alert", "Alert-Info: intercom", "-set", "monitor", "Station-Monitor: true", "-set",
		       "note", "hello", "127.0.0.1:" + std::to_string(localPort_)});
	// The stranger has to finish before the count is checked; otherwise a callback still on its
	// way could be missed.
	EXPECT_EQ(stranger.wait(seconds(20)), 0) << stranger.out() << stranger.log();
	std::lock_guard<std::mutex> l(incoming().m);
	EXPECT_EQ(incoming().seen.size(), n);
}

}  // namespace
