// The user agent's bookkeeping, without a network: nothing here sends.
#include "SipLayer.h"

#include <gtest/gtest.h>

namespace {

// Gives each test a created, initialised and started user agent with room for 2 calls and no
// transport. A test may destroy and rebuild it, since TearDown destroys whatever is there at the
// end.
class UserAgent : public testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(sua_create(), SM_SUCCESS);
		sua_config cfg;
		cfg.max_calls = 2;
		ASSERT_EQ(sua_init(&cfg, nullptr, nullptr), SM_SUCCESS);
		ASSERT_EQ(sua_start(), SM_SUCCESS);
	}
	// Nothing is left to do when it fails.
	void TearDown() override { (void)sua_destroy(); }

	// Registration on adding is switched off, so an account made from this stays at status 0 and
	// adding it sends nothing.
	sua_acc_config acc(const std::string& user)
	{
		sua_acc_config a;
		a.id = "sip:" + user + "@192.0.2.1";
		a.reg_uri = "sip:192.0.2.1";
		a.register_on_acc_add = false;
		return a;
	}
};

bool takeAll(SipRxData*)
{
	return true;
}

}  // namespace

TEST_F(UserAgent, LifeCycleStepsInOrder)
{
	EXPECT_TRUE(sua_is_created());
	// SetUp has already taken these steps. Repeating one is refused, with a different status for
	// each: SM_EEXISTS for create, SM_EINVALIDOP for init.
	EXPECT_EQ(sua_create(), SM_EEXISTS);
	EXPECT_EQ(sua_init(nullptr, nullptr, nullptr), SM_EINVALIDOP);  // once only
	ASSERT_EQ(sua_destroy(), SM_SUCCESS);
	EXPECT_FALSE(sua_is_created());
	EXPECT_EQ(sua_get_endpoint(), nullptr);
	// A configuration restart builds it again.
	ASSERT_EQ(sua_create(), SM_SUCCESS);
	EXPECT_EQ(sua_start(), SM_EINVALIDOP);  // not initialised yet
	ASSERT_EQ(sua_init(nullptr, nullptr, nullptr), SM_SUCCESS);
	EXPECT_EQ(sua_start(), SM_SUCCESS);
	EXPECT_NE(sua_get_endpoint(), nullptr);
}

TEST_F(UserAgent, CodecPrioritiesByIdPrefix)
{
	// A prefix of the codec id is enough and case does not matter: "opus/48000" reaches
	// opus/48000/2 and "PCMA" reaches pcma/8000/1. A name that matches no codec gives
	// SM_ENOTFOUND.
	EXPECT_EQ(sua_codec_set_priority("opus/48000", 255), SM_SUCCESS);
	EXPECT_EQ(sua_codec_set_priority("g722", 254), SM_SUCCESS);
	EXPECT_EQ(sua_codec_set_priority("PCMA", 0), SM_SUCCESS);
	EXPECT_EQ(sua_codec_set_priority("speex", 10), SM_ENOTFOUND);
	EXPECT_EQ(sua_codec_set_priority("", 10), SM_EINVAL);
	std::vector<sua_codec_info> codecs;
	ASSERT_EQ(sua_enum_codecs(&codecs), SM_SUCCESS);
	ASSERT_EQ(codecs.size(), 4u);
	// The last branch accepts only pcmu, whose priority is not compared because nothing above set
	// it.
	for (const auto& c : codecs) {
		if (c.codec_id == "opus/48000/2")
			EXPECT_EQ(c.priority, 255);
		else if (c.codec_id == "g722/16000/1")
			EXPECT_EQ(c.priority, 254);
		else if (c.codec_id == "pcma/8000/1")
			EXPECT_EQ(c.priority, 0);
		else
			EXPECT_EQ(c.codec_id, "pcmu/8000/1");
	}
}

TEST_F(UserAgent, AccountsGetSlotsAndDefault)
{
	sua_acc_id a = -1, b = -1;
	auto cfg = acc("100");
	ASSERT_EQ(sua_acc_add(&cfg, false, &a), SM_SUCCESS);
	cfg = acc("101");
	ASSERT_EQ(sua_acc_add(&cfg, true, &b), SM_SUCCESS);
	// Account ids are slot numbers counted from 0. The second account became the default because
	// it was added with true.
	EXPECT_EQ(a, 0);
	EXPECT_EQ(b, 1);
	EXPECT_EQ(sua_acc_get_default(), 1);
	EXPECT_EQ(sua_acc_get_count(), 2u);
	sua_acc_info info;
	ASSERT_EQ(sua_acc_get_info(a, &info), SM_SUCCESS);
	EXPECT_EQ(info.acc_uri, "sip:100@192.0.2.1");
	EXPECT_TRUE(info.has_registration);
	EXPECT_EQ(info.status, 0);  // never registered
	EXPECT_EQ(info.expires, -1);
	EXPECT_FALSE(info.is_default);
	// Deleting the default account hands that role to the remaining one. Slot 1 then goes to the
	// next account added, so an id kept after a deletion can come to name a different account.
	ASSERT_EQ(sua_acc_del(b), SM_SUCCESS);
	EXPECT_FALSE(sua_acc_is_valid(b));
	EXPECT_EQ(sua_acc_get_default(), a);
	// The freed slot is used again.
	cfg = acc("102");
	ASSERT_EQ(sua_acc_add(&cfg, false, &b), SM_SUCCESS);
	EXPECT_EQ(b, 1);
	// Bad settings are refused.
	sua_acc_config bad = acc("103");
	bad.id = "";
	EXPECT_EQ(sua_acc_add(&bad, false, &b), SM_EINVAL);
	bad = acc("103");
	bad.reg_uri = "not a uri";
	EXPECT_EQ(sua_acc_add(&bad, false, &b), SM_EINVAL);
	EXPECT_EQ(sua_acc_get_info(7, &info), SM_EINVAL);
	EXPECT_EQ(sua_acc_set_registration(7, true), SM_EINVAL);
}

TEST_F(UserAgent, CallsNeedATransportAndAValidCall)
{
	sua_acc_id a;
	auto cfg = acc("100");
	ASSERT_EQ(sua_acc_add(&cfg, true, &a), SM_SUCCESS);
	sua_call_id call;
	// No transport was created, so the call is refused before it takes up a call slot and the
	// count stays 0.
	EXPECT_EQ(sua_call_make_call(a, "sip:200@192.0.2.1", nullptr, nullptr, &call), SM_EINVALIDOP);
	EXPECT_EQ(sua_call_get_count(), 0u);
	EXPECT_EQ(sua_call_get_max_count(), 2u);
	sua_call_info info;
	// Call 0 lies within the limit of 2 but is not in use, and 5 lies beyond it; both are refused
	// in the same way.
	EXPECT_EQ(sua_call_get_info(0, &info), SM_EINVAL);
	EXPECT_EQ(sua_call_answer(0, 200), SM_EINVAL);
	EXPECT_EQ(sua_call_hangup(5), SM_EINVAL);
	EXPECT_FALSE(sua_call_is_active(0));
	sua_call_hangup_all();
}

TEST_F(UserAgent, ModulesRegisterOnceEach)
{
	SipModule m;
	m.name = "mod-test";
	m.on_rx_request = takeAll;
	SipEndpoint* ep = sua_get_endpoint();
	// Registering writes the module's id and unregistering sets it back to -1. The module is a
	// local that the endpoint outlives, so it has to be unregistered before the test ends.
	ASSERT_EQ(sm_endpt_register_module(ep, &m), SM_SUCCESS);
	EXPECT_GE(m.id, 0);
	EXPECT_EQ(sm_endpt_register_module(ep, &m), SM_EEXISTS);
	EXPECT_EQ(sm_endpt_register_module(nullptr, &m), SM_EINVAL);
	EXPECT_EQ(sm_endpt_unregister_module(ep, &m), SM_SUCCESS);
	EXPECT_EQ(sm_endpt_unregister_module(ep, &m), SM_ENOTFOUND);
	EXPECT_EQ(m.id, -1);
}
