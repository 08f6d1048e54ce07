#include "SipIntegrationSupport.h"

#include <atomic>

using namespace siptest;
using namespace std::chrono_literals;

namespace {

class Lifecycle : public UaFixture {};

std::atomic<bool> g_destroyFromCallback{false};

void destroyingRegState(sua_acc_id id)
{
	onRegState(id);
	// As a personality's restart does from a SIP callback.
	if (g_destroyFromCallback.exchange(false))
		// Nothing is left to do when it fails.
		(void)sua_destroy();
}

}  // namespace

// Registers, re-registers on demand, un-REGISTERs when destroyed, and
// registers again after the user agent is built anew.
TEST_F(Lifecycle, DestroyUnregistersAndRecreatedAgentRegistersAgain)
{
	int port = testsupport::freePort(true);
	Sipp sipp("registrar_digest.xml", port, {"-set", "pass", "pw", "-set", "expires", "60"}, 30, 2);
	auto cfg = account(port, "pw");
	cfg.reg_timeout = 60;
	sua_acc_id acc;
	ASSERT_EQ(sua_acc_add(&cfg, true, &acc), SM_SUCCESS);
	ASSERT_TRUE(seen().waitFor([] { return !seen().regStatus.empty(); }, 5s));
	// "Register now" sends at once, whatever the refresh timer says.
	ASSERT_EQ(sua_acc_set_registration(acc, true), SM_SUCCESS);
	ASSERT_TRUE(seen().waitFor([] { return seen().regStatus.size() >= 2; }, 5s));
	ASSERT_EQ(sua_destroy(), SM_SUCCESS);
	EXPECT_FALSE(sua_is_created());

	SetUp();
	cfg = account(port, "pw");
	cfg.reg_timeout = 60;
	ASSERT_EQ(sua_acc_add(&cfg, true, &acc), SM_SUCCESS);
	ASSERT_TRUE(seen().waitFor([] { return !seen().regStatus.empty(); }, 5s));
	{
		std::lock_guard l(seen().m);
		EXPECT_EQ(seen().regStatus.back(), 200);
	}
	sipp.stop();
	auto regs = sipp.logged("REGISTER");
	std::vector<std::string> expires;
	for (const auto& r : regs)
		if (r.rest.find("auth=true") != std::string::npos)
			expires.push_back(r.rest.substr(r.rest.find("expires=")));
	// register, register now, un-REGISTER on destroy, register again
	EXPECT_EQ(expires, (std::vector<std::string>{"expires=60", "expires=60", "expires=0", "expires=60"}));
}

TEST_F(Lifecycle, DestroyFromACallbackIsDeferred)
{
	TearDown();
	ASSERT_EQ(sua_create(), SM_SUCCESS);
	sua_config cfg;
	cfg.cb.on_reg_state = destroyingRegState;
	cfg.request_timeout_ms = 500;
	ASSERT_EQ(sua_init(&cfg, nullptr, nullptr), SM_SUCCESS);
	ASSERT_EQ(sua_start(), SM_SUCCESS);
	sua_transport_config tc;
	tc.bound_addr = "127.0.0.1";
	tc.port = 0;
	ASSERT_EQ(sua_transport_create(SUA_TRANSPORT_UDP, &tc, &tp), SM_SUCCESS);
	g_destroyFromCallback = true;
	auto acc = account(testsupport::freePort(true), "x");  // nobody answers
	sua_acc_id id;
	ASSERT_EQ(sua_acc_add(&acc, true, &id), SM_SUCCESS);
	EXPECT_TRUE(testsupport::waitUntil([] { return !sua_is_created(); }, 3000ms));
	// And it can be built again.
	ASSERT_EQ(sua_create(), SM_SUCCESS);
}
