/*
 * Checks how configured accounts are added to the user agent, how an extension is turned into a
 * port, and how the registration timer keeps itself scheduled. RegisterTest loads a SIP.config
 * into a KorvaneConfiguration and builds an AccountRegistrar whose hooks record accounts, pipe
 * messages and watchdog pets in the fixture. The statuses list steers the add hook, so a test
 * fills it before registering and reads the recordings afterwards. RegistrationTimerTest swaps its
 * own heap into the global g_timer and moves a fake clock, so five-second periods pass without
 * waiting.
 */
#include "AccountRegistration.h"
#include "ConfigTestSupport.h"
#include "KorvaneConfiguration.h"
#include "KorvaneShared.h"

#include <cstdlib>
#include <gmock/gmock.h>

using namespace std::chrono_literals;
using configtest::ExitRecorder;
using configtest::LogCapture;
using testsupport::TempRoot;

namespace {

const std::string kSip = "/etc/korvane/SIP.config";
const std::string kMac = "00:11:22:33:44:55";

// What the add hook was given, recorded for failed adds as well as successful ones.
struct AddedAccount {
	sua_acc_config cfg;
	bool isDefault;
};

class RegisterTest : public testing::Test {
protected:
	// Builds accounts on ports 1, 2 and 4. The gap at 3 makes port number and list position
	// differ, so code that mixes them up fails: port 4 is the third record. Lines in extra go at
	// the end of the file.
	std::unique_ptr<KorvaneConfiguration> perPort(const std::string& extra = "")
	{
		root.write(kSip,
			   "ACCOUNT_REG_URI = sip:10.0.0.9\n"
			   "ACCOUNT_ID_1 = sip:201@10.0.0.9\nACCOUNT_USERNAME_1 = u201\nACCOUNT_PASSWORD_1 = p201\n"
			   "ACCOUNT_ID_2 = sip:202@10.0.0.9\nACCOUNT_USERNAME_2 = u202\nACCOUNT_PASSWORD_2 = p202\n"
			   "ACCOUNT_ID_4 = sip:204@10.0.0.9\nACCOUNT_USERNAME_4 = u204\nACCOUNT_PASSWORD_4 = p204\n" +
				   extra);
		auto cfg = std::make_unique<KorvaneConfiguration>(kSip);
		// Reading the common items runs systemctl for LLDP, so the recorder has to be installed
		// before the read. It is needed no longer than this function.
		platform::RecordingCommandRunner quiet;
		platform::ScopedCommandRunner guard(quiet);
		testing::internal::CaptureStdout();
		cfg->ReadCommonConfigurationItems();
		cfg->ReadAccountConfigurationItems(4);
		testing::internal::GetCapturedStdout();
		return cfg;
	}

	// The hooks capture the fixture, so the registrar must not outlive it. Without a clock
	// argument its waits land in clock_.
	AccountRegistrar registrar(platform::Clock* clock = nullptr)
	{
		AccountRegistrar::Hooks hooks;
		hooks.petWatchdog = [this] { ++pets; };
		hooks.writeToPipe = [this](const std::string& m) { pipe.push_back(m); };
		// The position n counts adds since added was last cleared and selects the status to
		// return; past the end of statuses the add succeeds. With statuses = {SM_EINVAL}, the
		// first add fails and leaves *id untouched, and the second succeeds with id 11.
		hooks.addAccount = [this](const sua_acc_config& cfg, bool isDefault, sua_acc_id* id) {
			added.push_back({cfg, isDefault});
			size_t n = added.size() - 1;
			sm_status_t s = n < statuses.size() ? statuses[n] : SM_SUCCESS;
			if (s == SM_SUCCESS)
				*id = 10 + static_cast<int>(n);
			return s;
		};
		return AccountRegistrar(kMac, false, hooks, clock ? clock : &clock_);
	}

	TempRoot root;
	LogCapture log;
	platform::FakeClock clock_;
	unsigned pets = 0;
	std::vector<std::string> pipe;
	std::vector<AddedAccount> added;
	std::vector<sm_status_t> statuses;
};

TEST_F(RegisterTest, AddsEveryAccountAfterItsStationBackoff)
{
	auto cfg = perPort();
	AccountRegistrar reg = registrar();
	// Register has to seed the generator itself, otherwise this seed would change the waits.
	std::srand(12345);  // whatever state the generator was in
	EXPECT_EQ(reg.Register(*cfg, 7), SM_SUCCESS);

	// Replays the expected sequence from the same MAC-derived seed. Each wait is 100 ms plus a
	// remainder from 0 to 400, which gives 100 to 500 ms, one for each of the three accounts. This
	// must come after Register, because both use the one process-wide generator.
	std::srand(BackoffSeedFromMac(kMac));
	std::vector<platform::Clock::Duration> want;
	for (int i = 0; i < 3; ++i)
		want.push_back(std::chrono::milliseconds(100 + static_cast<unsigned>(std::rand()) % 401));
	EXPECT_EQ(clock_.sleeps(), want);
	// A lower bound only: at least one pet per account, with more allowed during the waits.
	EXPECT_GE(pets, 3u);

	ASSERT_EQ(added.size(), 3u);
	EXPECT_EQ(added[0].cfg.id, "sip:201@10.0.0.9");
	EXPECT_EQ(added[2].cfg.id, "sip:204@10.0.0.9");
	EXPECT_EQ(reg.accountVector, (std::vector<int>{10, 11, 12}));
	EXPECT_EQ(cfg->GetAccountInternalID(1), 10);
	EXPECT_EQ(cfg->GetAccountInternalID(2), 11);
	// The third id belongs to port 4, not port 3, because ids are stored by record and looked up
	// by port.
	EXPECT_EQ(cfg->GetAccountInternalID(4), 12);
	EXPECT_EQ(pipe, std::vector<std::string>{"send_ip"});
	EXPECT_TRUE(log.has(KorvaneLogLevel::INFO, "ACC_ITER size = 3"));

	// A second registration replays the same waits.
	clock_.clearSleeps();
	// What it did is checked, not its status.
	(void)reg.Register(*cfg, 7);
	// The same waits return because the seed is set again from the MAC on each Register call, not
	// once per process.
	EXPECT_EQ(clock_.sleeps(), want);
}

TEST_F(RegisterTest, WithoutBackoffNothingWaits)
{
	auto cfg = perPort();
	AccountRegistrar reg = registrar();
	// The third argument switches the backoff off; the accounts are still added.
	EXPECT_EQ(reg.Register(*cfg, 7, false), SM_SUCCESS);
	EXPECT_TRUE(clock_.sleeps().empty());
	EXPECT_EQ(added.size(), 3u);
}

// The last account's status is the result (it decides "send_ip"); every
// failure is still logged.
TEST_F(RegisterTest, LastAccountDecidesTheResult)
{
	// One status per account in the order of adding, so the third entry, for port 4, is the one
	// that becomes the result.
	struct Case {
		std::vector<sm_status_t> statuses;
		sm_status_t result;
	};
	const Case cases[] = {
		{{SM_EINVAL, SM_SUCCESS, SM_SUCCESS}, SM_SUCCESS},
		{{SM_SUCCESS, SM_SUCCESS, SM_ETOOMANY}, SM_ETOOMANY},
		{{SM_EINVAL, SM_ENOMEM, SM_SUCCESS}, SM_SUCCESS},
		{{SM_EINVAL, SM_SUCCESS, SM_ENOMEM}, SM_ENOMEM},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.result);
		auto cfg = perPort();
		// The add hook uses the size of added as its index into statuses, so leftovers from the
		// previous case would make it skip this case's statuses.
		added.clear();
		pipe.clear();
		statuses = c.statuses;
		LogCapture local;
		AccountRegistrar reg = registrar();
		EXPECT_EQ(reg.Register(*cfg, 7, false), c.result);
		// The pipe gets its message exactly when the overall result is success, even if an earlier
		// account failed.
		EXPECT_EQ(pipe.empty(), c.result != SM_SUCCESS);
		// Translates list position to port number, since port 3 has no account.
		unsigned ports[] = {1, 2, 4};
		for (size_t i = 0; i < 3; ++i) {
			// A failed add stores SUA_INVALID_ID for that port. In the second case ports 1 and 2
			// get 10 and 11, and port 4 gets the invalid id.
			int want = c.statuses[i] == SM_SUCCESS ? 10 + static_cast<int>(i) : SUA_INVALID_ID;
			EXPECT_EQ(cfg->GetAccountInternalID(ports[i]), want);
		}
		for (sm_status_t st : c.statuses) {
			if (st != SM_SUCCESS) {
				// The whole line is compared, so the run of spaces before "status" is part of the
				// expected text.
				EXPECT_TRUE(local.has(KorvaneLogLevel::ERROR,
						      "RegisterAccount: Error Adding PJSUA Account     status " +
							      std::to_string(st)));
			}
		}
	}
}

TEST_F(RegisterTest, AccountsWithoutIdAreSkipped)
{
	root.write(kSip, "ACCOUNT_REG_URI = sip:h\n");
	KorvaneConfiguration cfg(kSip);
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	cfg.ReadAccountConfigurationItems();  // one record, no ACCOUNT_ID
	testing::internal::GetCapturedStderr();
	testing::internal::GetCapturedStdout();
	AccountRegistrar reg = registrar();
	// With nothing to add the result is still success, so "send_ip" is written, and no backoff
	// takes place.
	EXPECT_EQ(reg.Register(cfg, 7), SM_SUCCESS);
	EXPECT_TRUE(added.empty());
	EXPECT_TRUE(clock_.sleeps().empty());
	EXPECT_EQ(pipe, std::vector<std::string>{"send_ip"});
}

TEST_F(RegisterTest, AccountSettings)
{
	struct Case {
		const char* flags;
		sua_srtp_use srtp;
		int secure;
		const char* voice;
		const char* signaling;
	};
	// The two flags are set opposite to each other in both cases, so swapping them in the code
	// would show. Enabled SRTP maps to OPTIONAL, not to a mandatory setting.
	const Case cases[] = {
		{"ENABLE_SRTP=0\nENABLE_SIP_TLS=1\n", SUA_SRTP_DISABLED, 1, "unencrypted voice (RTP)",
		 "secured signaling (TLS)"},
		{"ENABLE_SRTP=1\nENABLE_SIP_TLS=0\n", SUA_SRTP_OPTIONAL, 0, "encrypted voice (SRTP)",
		 "unsecured signaling (UDP)"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.flags);
		auto cfg = perPort(c.flags);
		// Empties the list so that this case's account is added[0] and gets id 10.
		added.clear();
		LogCapture local;
		AccountRegistrar reg = registrar();
		// The timing values are set on the registrar directly and must arrive unchanged in both
		// the account settings and the log lines.
		reg.params_.regTimeout_ = 300;
		reg.params_.regRetryInterval_ = 30;
		reg.params_.regFirstRetryInterval_ = 10;
		reg.params_.regAlwaysRetry_ = true;
		auto accounts = cfg->GetAccounts();
		int id = 99;
		// Index 1 is the account on port 2, hence the 202 values below. The last argument, 3, is
		// the transport the account must be bound to.
		EXPECT_EQ(reg.RegisterAccount(&accounts[1], &id, *cfg, 3), SM_SUCCESS);
		EXPECT_EQ(id, 10);
		ASSERT_EQ(added.size(), 1u);
		const sua_acc_config& a = added[0].cfg;
		EXPECT_TRUE(added[0].isDefault);
		EXPECT_EQ(a.id, "sip:202@10.0.0.9");
		EXPECT_EQ(a.reg_uri, "sip:10.0.0.9");
		ASSERT_EQ(a.cred_info.size(), 1u);
		EXPECT_EQ(a.cred_info[0].realm, "*");
		EXPECT_EQ(a.cred_info[0].scheme, "Digest");
		EXPECT_EQ(a.cred_info[0].username, "u202");
		EXPECT_EQ(a.cred_info[0].data_type, 0);
		EXPECT_EQ(a.cred_info[0].data, "p202");
		EXPECT_FALSE(a.publish_enabled);
		EXPECT_EQ(a.reg_timeout, 300u);
		EXPECT_EQ(a.reg_retry_interval, 30u);
		EXPECT_EQ(a.reg_first_retry_interval, 10u);
		EXPECT_TRUE(a.reg_always_retry);
		EXPECT_TRUE(a.register_on_acc_add);
		EXPECT_EQ(a.transport_id, 3);
		EXPECT_EQ(a.use_srtp, c.srtp);
		EXPECT_EQ(a.srtp_secure_signaling, c.secure);

		using C = KorvaneLogCategory;
		EXPECT_TRUE(local.hasCategory(C::REGISTRATION, "\n\tID: sip:202@10.0.0.9\n\tREG_URI: sip:10.0.0.9\n"));
		EXPECT_TRUE(local.hasCategory(C::REGISTRATION, std::string("Account sip:202@10.0.0.9 is using ") + c.voice));
		EXPECT_TRUE(local.hasCategory(C::REGISTRATION,
					      std::string("Account sip:202@10.0.0.9 is using ") + c.signaling));
		EXPECT_TRUE(local.hasCategory(C::REGISTRATION, "Registration Timeout: 300"));
		EXPECT_TRUE(local.hasCategory(C::REGISTRATION, "Registration Retry Interval: 30"));
		EXPECT_TRUE(local.hasCategory(C::REGISTRATION, "Registration First Retry Interval: 10"));
		// The password is never logged.
		EXPECT_FALSE(local.contains("p202"));
	}
}

// RegisterAccount leaves both the caller's id and accountVector unchanged on failure. Register, by
// contrast, records SUA_INVALID_ID in the configuration.
TEST_F(RegisterTest, FailedAddKeepsCallersId)
{
	auto cfg = perPort();
	statuses = {SM_EINVAL};
	AccountRegistrar reg = registrar();
	auto accounts = cfg->GetAccounts();
	int id = 77;
	EXPECT_EQ(reg.RegisterAccount(&accounts[0], &id, *cfg, 3), SM_EINVAL);
	EXPECT_EQ(id, 77);
	EXPECT_TRUE(reg.accountVector.empty());
}

// Result 0 means either that no account has the extension or that the matching record has port
// number 0. Only the warning tells the two apart.
TEST_F(RegisterTest, LookupPortFromExtension)
{
	auto cfg = perPort();
	EXPECT_EQ(LookupPortFromExtension(*cfg, "204"), 4u);
	EXPECT_EQ(LookupPortFromExtension(*cfg, "201"), 1u);
	EXPECT_EQ(LookupPortFromExtension(*cfg, "999"), 0u);
	EXPECT_TRUE(log.has(KorvaneLogLevel::WARNING, "LookupPortFromExtension not found for extension 999"));

	// The single account carries port number 0, so even a match gives 0.
	root.write(kSip, "ACCOUNT_ID = sip:555@h\n");
	KorvaneConfiguration single(kSip);
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	single.ReadAccountConfigurationItems();
	testing::internal::GetCapturedStderr();
	testing::internal::GetCapturedStdout();
	// A fresh capture is needed because log already holds the "not found" line for 999.
	LogCapture local;
	EXPECT_EQ(LookupPortFromExtension(single, "555"), 0u);
	EXPECT_FALSE(local.contains("not found"));
}

// Puts a private heap in the global g_timer for the length of a test. The destructor restores the
// old pointer before destroying the heap, so the global does not point at freed memory.
class RegistrationTimerTest : public testing::Test {
protected:
	RegistrationTimerTest()
	{
		EXPECT_EQ(sm_timer_heap_create(4, &heap, &clock), SM_SUCCESS);
		saved = g_timer;
		g_timer = heap;
	}
	~RegistrationTimerTest() override
	{
		g_timer = saved;
		sm_timer_heap_destroy(heap);
	}
	platform::FakeClock clock;
	KorvaneTimerHeap* heap = nullptr;
	KorvaneTimerHeap* saved = nullptr;
	LogCapture log;
	unsigned fired = 0;
	// Passed by address and called from later polls, so it is a member that lives as long as the
	// heap.
	const std::function<void()> due = [this] { ++fired; };
};

TEST_F(RegistrationTimerTest, CallsItsHookEveryFiveSeconds)
{
	SetupRegistrationTimer(&due);
	ASSERT_NE(g_timer_reg, nullptr);
	EXPECT_EQ(g_timer_reg->id, 1);
	EXPECT_EQ(sm_timer_heap_count(heap), 1u);

	// One millisecond short of the period: the poll must find nothing due.
	clock.advance(4999ms);
	EXPECT_EQ(sm_timer_heap_poll(heap), 0u);
	EXPECT_EQ(fired, 0u);
	// Each poll fires the entry once and schedules it again, which keeps the heap count at one.
	for (unsigned round = 0; round < 3; ++round) {
		// The first round adds the missing millisecond to 4999; later rounds need a full period
		// from the previous firing.
		clock.advance(round == 0 ? 1ms : 5000ms);
		EXPECT_EQ(sm_timer_heap_poll(heap), 1u);
		EXPECT_EQ(fired, round + 1);
		EXPECT_EQ(sm_timer_heap_count(heap), 1u);
	}

	// Set up again (a restart of the user agent): still one entry.
	SetupRegistrationTimer(&due);
	EXPECT_EQ(sm_timer_heap_count(heap), 1u);
}

TEST_F(RegistrationTimerTest, ScheduleFailureIsLogged)
{
	// Without a heap, scheduling fails, and the setup must log that instead of crashing.
	g_timer = nullptr;
	SetupRegistrationTimer(&due);
	EXPECT_TRUE(log.contains("SetupRegistrationTimer: Failed to create timer    status "));
	g_timer = heap;
}

}  // namespace
