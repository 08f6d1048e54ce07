#include "SipIntegrationSupport.h"

using namespace siptest;
using namespace std::chrono_literals;

namespace {

class Registration : public UaFixture {};

std::vector<double> gaps(const std::vector<LoggedMessage>& m)
{
	std::vector<double> g;
	for (size_t i = 1; i < m.size(); i++)
		g.push_back(m[i].time - m[i - 1].time);
	return g;
}

}  // namespace

// Digest authentication succeeds, the registration is refreshed before it
// expires, and the password never reaches the log.
TEST_F(Registration, DigestAuthAndRefreshBeforeExpiry)
{
	int port = testsupport::freePort(true);
	Sipp sipp("registrar_digest.xml", port, {"-set", "pass", "s3cret-pw", "-set", "expires", "8"}, 20);
	std::vector<std::string> lines;
	sm_log_set_writer([&](int, const std::string& l) { lines.push_back(l); });
	auto cfg = account(port, "s3cret-pw");
	cfg.reg_timeout = 8;
	cfg.reg_delay_before_refresh = 5;
	sua_acc_id acc;
	ASSERT_EQ(sua_acc_add(&cfg, true, &acc), SM_SUCCESS);
	ASSERT_TRUE(seen().waitFor([] { return seen().regStatus.size() >= 2; }, 12s)) << sipp.out();
	sm_log_set_writer(nullptr);
	sua_acc_info info;
	ASSERT_EQ(sua_acc_get_info(acc, &info), SM_SUCCESS);
	EXPECT_EQ(info.status, 200);
	EXPECT_GT(info.expires, 0);
	EXPECT_EQ(info.registrar_ip, "127.0.0.1");
	{
		std::lock_guard l(seen().m);
		EXPECT_EQ(seen().regStatus, (std::vector<int>{200, 200}));
	}
	sipp.stop();
	auto regs = sipp.logged("REGISTER");
	ASSERT_EQ(regs.size(), 4u) << sipp.out();
	// Each cycle: unauthenticated, challenged, then with valid credentials.
	EXPECT_NE(regs[0].rest.find("auth=false"), std::string::npos) << regs[0].rest;
	EXPECT_NE(regs[1].rest.find("auth=true"), std::string::npos);
	EXPECT_NE(regs[3].rest.find("auth=true"), std::string::npos);
	// Granted 8 s, refreshed 4 s later (before expiry).
	double refresh = regs[2].time - regs[1].time;
	EXPECT_GT(refresh, 3.5);
	EXPECT_LT(refresh, 6.5);  // late on a busy machine, never early
	for (const auto& l : lines) {
		EXPECT_EQ(l.find("s3cret-pw"), std::string::npos) << l;
	}
}

// Failures are retried on the configured intervals: the first retry of a
// streak after reg_first_retry_interval, the next ones after
// reg_retry_interval; a wrong password only with always-retry.
TEST_F(Registration, RetriesOnConfiguredIntervals)
{
	struct Case {
		const char* name;
		std::string scenario;
		std::vector<std::string> sets;
		bool alwaysRetry;
		std::vector<double> expectedGaps;  // between first REGISTERs of each try
	} cases[] = {
		{"503", "registrar_503.xml", {}, false, {2, 3, 3}},
		// No answer: our 1.5 s time-out, then the interval.
		{"timeout", "registrar_silent.xml", {}, false, {3.5, 4.5}},
		{"wrong password", "registrar_digest.xml", {"-set", "pass", "other", "-set", "expires", "60"}, true, {2, 3}},
		{"wrong password, no always-retry", "registrar_digest.xml",
		 {"-set", "pass", "other", "-set", "expires", "60"}, false, {}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		int port = testsupport::freePort(true);
		Sipp sipp(c.scenario, port, c.sets, 30);
		ASSERT_TRUE(sipp.up()) << sipp.out();
		auto cfg = account(port, "secret");
		cfg.reg_first_retry_interval = 2;
		cfg.reg_retry_interval = 3;
		cfg.reg_always_retry = c.alwaysRetry;
		sua_acc_id acc;
		ASSERT_EQ(sua_acc_add(&cfg, true, &acc), SM_SUCCESS);
		// A wrong password costs two REGISTERs per try; keep the first of each.
		auto tries = [&] {
			std::vector<LoggedMessage> out;
			for (const auto& r : sipp.logged("REGISTER"))
				if (r.rest.find("hdr=Authorization") == std::string::npos)
					out.push_back(r);
			return out;
		};
		double span = 0.8;
		for (double g : c.expectedGaps)
			span += g;
		const auto room = std::chrono::milliseconds(long(span * 1000) + 3500);
		if (c.expectedGaps.empty())
			// No retry may come: it is given the time a late one would take.
			std::this_thread::sleep_for(room);
		else
			// Every try, however late a busy machine makes it.
			EXPECT_TRUE(testsupport::waitUntil([&] { return tries().size() > c.expectedGaps.size(); }, room))
				<< sipp.out();
		sua_acc_info info;
		ASSERT_EQ(sua_acc_get_info(acc, &info), SM_SUCCESS);
		EXPECT_NE(info.status, 200);
		ASSERT_EQ(sua_acc_del(acc), SM_SUCCESS);
		sipp.stop();
		auto g = gaps(tries());
		ASSERT_GE(g.size(), c.expectedGaps.size()) << sipp.out();
		if (c.expectedGaps.empty()) {
			EXPECT_TRUE(g.empty());
		}
		// Never early; late by up to 2 s when the machine is busy.
		for (size_t i = 0; i < c.expectedGaps.size(); i++) {
			EXPECT_GE(g[i], c.expectedGaps[i] - 0.6) << "gap " << i;
			EXPECT_LE(g[i], c.expectedGaps[i] + 2.0) << "gap " << i;
		}
	}
}

// The units' registration check asks for a renewal every few seconds while
// the account is not registered; a registrar that refuses us must still see
// the configured retry interval, not a REGISTER per check.
TEST_F(Registration, RenewalWhileARetryWaitsKeepsTheInterval)
{
	// With always-retry the refusal is retried on its own; without it no
	// retry follows, and only the renewals ask again: they too wait the
	// interval.
	for (bool alwaysRetry : {true, false}) {
		SCOPED_TRACE(alwaysRetry ? "always retry" : "no retry of refusals");
		int port = testsupport::freePort(true);
		Sipp sipp("registrar_digest.xml", port, {"-set", "pass", "other", "-set", "expires", "60"}, 30);
		auto cfg = account(port, "secret");
		cfg.reg_first_retry_interval = 2;
		cfg.reg_retry_interval = 3;
		cfg.reg_always_retry = alwaysRetry;
		sua_acc_id acc;
		ASSERT_EQ(sua_acc_add(&cfg, true, &acc), SM_SUCCESS);
		// Renewals asked far more often than the interval, for two retries.
		auto until = std::chrono::steady_clock::now() + 6s;
		while (std::chrono::steady_clock::now() < until) {
			std::this_thread::sleep_for(200ms);
			EXPECT_EQ(sua_acc_set_registration(acc, true), SM_SUCCESS);
		}
		ASSERT_EQ(sua_acc_del(acc), SM_SUCCESS);
		sipp.stop();
		std::vector<LoggedMessage> tries;
		for (const auto& r : sipp.logged("REGISTER"))
			if (r.rest.find("hdr=Authorization") == std::string::npos)
				tries.push_back(r);
		auto g = gaps(tries);
		ASSERT_GE(g.size(), 1u) << sipp.out();
		// At most the first try and two retries (plus one late on a busy machine).
		EXPECT_LE(tries.size(), 4u) << sipp.out();
		const double expected[] = {2, 3, 3};
		for (size_t i = 0; i < g.size() && i < 3; i++)
			EXPECT_GE(g[i], expected[i] - 0.6) << "gap " << i;
	}
}
