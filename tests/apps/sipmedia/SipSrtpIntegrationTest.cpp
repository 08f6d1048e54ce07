// Optional SDES-SRTP in the signalling of incoming calls, against sipp.
// This sipp carries no SRTP media; the media side is covered by the unit
// tests with libre's own SRTP as the peer.
#include "PlaceholderMedia.h"
#include "SipIntegrationSupport.h"

using namespace siptest;
using namespace std::chrono_literals;

namespace {

// Guards g_suites, which the media callback fills and the test clears and reads.
std::mutex g_mediaMutex;
std::vector<sm_srtp_suite> g_suites;

void onIncomingCall(sua_acc_id, sua_call_id call, SipRxData*)
{
	// What it did is checked, not its status.
	(void)sua_call_answer(call, 200);
}

// Records the suite that the call's media was given, which shows that the negotiated result got
// beyond the SDP text. A call whose media is not a PlaceholderMedia is passed over.
void onCallMediaState(sua_call_id call)
{
	auto* media = dynamic_cast<PlaceholderMedia*>(sua_call_get_media(call));
	if (!media)
		return;
	std::lock_guard l(g_mediaMutex);
	g_suites.push_back(media->params().srtp.suite);
}

class SrtpCalls : public UaFixture {
protected:
	// Hooks both callbacks into the configuration; without the first one no call would be
	// answered, and without the second g_suites would stay empty.
	void configure(sua_config& cfg) override
	{
		cfg.cb.on_incoming_call = onIncomingCall;
		cfg.cb.on_call_media_state = onCallMediaState;
	}
};

}  // namespace

// Each row makes one call from sipp to an account with the given SRTP setting. With SRTP off, a
// plain offer with crypto is answered without it and RTP/SAVP is refused; with it optional, both
// profiles get a crypto line with tag 3.
TEST_F(SrtpCalls, CryptoOffersAreAnsweredOnlyWhenTheAccountAllowsSrtp)
{
	struct Case {
		const char* what;
		sua_srtp_use use;
		const char* proto;
		const char* answer;  // "" when refused
		const char* crypto;
		sm_srtp_suite suite;
	} cases[] = {
		{"off, AVP", SUA_SRTP_DISABLED, "RTP/AVP", "RTP/AVP 9", "", SM_SRTP_NONE},
		{"off, SAVP", SUA_SRTP_DISABLED, "RTP/SAVP", "", "", SM_SRTP_NONE},
		{"optional, AVP", SUA_SRTP_OPTIONAL, "RTP/AVP", "RTP/AVP 9", "a=crypto:3 AES_CM_128_HMAC_SHA1_80 inline:",
		 SM_SRTP_AES_CM_128_HMAC_SHA1_80},
		{"optional, SAVP", SUA_SRTP_OPTIONAL, "RTP/SAVP", "RTP/SAVP 9",
		 "a=crypto:3 AES_CM_128_HMAC_SHA1_80 inline:", SM_SRTP_AES_CM_128_HMAC_SHA1_80},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		{
			std::lock_guard l(g_mediaMutex);
			// Drops the suites of earlier rows, so that the first entry read below belongs to this
			// call.
			g_suites.clear();
		}
		auto cfg = account(5999, "x");
		// The calls come straight from sipp, so no registrar is needed.
		cfg.register_on_acc_add = false;
		cfg.use_srtp = c.use;
		sua_acc_id acc;
		ASSERT_EQ(sua_acc_add(&cfg, true, &acc), SM_SUCCESS);
		int port = testsupport::freePort(true);
		Sipp sipp("invite_srtp_uac.xml", port, {"-set", "proto", c.proto, "127.0.0.1:" + std::to_string(localPort)},
			  15);
		// Exit code 0 is expected for the refused row too; the ANSWERED and REFUSED log entries
		// tell the outcomes apart.
		EXPECT_EQ(sipp.wait(15s), 0) << sipp.out();
		auto answered = sipp.logged("ANSWERED");
		if (!*c.answer) {
			EXPECT_EQ(answered.size(), 0u);
			EXPECT_EQ(sipp.logged("REFUSED").size(), 1u);
		} else {
			ASSERT_EQ(answered.size(), 1u);
			EXPECT_NE(answered[0].rest.find(c.answer), std::string::npos) << answered[0].rest;
			EXPECT_NE(answered[0].rest.find(std::string("crypto=") + c.crypto), std::string::npos)
				<< answered[0].rest;
			std::lock_guard l(g_mediaMutex);
			// Must be an assertion that stops the test, as front() on an empty vector is
			// undefined.
			ASSERT_FALSE(g_suites.empty());
			EXPECT_EQ(g_suites.front(), c.suite);
		}
		// The call has to be gone before its account is deleted and the next row starts.
		ASSERT_TRUE(testsupport::waitUntil([] { return sua_call_get_count() == 0; }, 5s));
		ASSERT_EQ(sua_acc_del(acc), SM_SUCCESS);
	}
}
