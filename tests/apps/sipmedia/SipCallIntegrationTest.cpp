/*
 * Runs real calls between the user agent and sipp scenarios, incoming and outgoing, and compares
 * what both ends saw. The callbacks choose the answer to an incoming call and record INVITEs and
 * digits, while the test thread waits on those records and drives the rest through the sua_
 * functions. State shared between the two is either atomic or read and written under a mutex. Each
 * sipp run is waited for before its log is checked, and its calls must be gone before the next
 * case starts.
 */
#include "PlaceholderMedia.h"
#include "SipIntegrationSupport.h"

#include <thread>

using namespace siptest;
using namespace std::chrono_literals;

namespace {

// The call waiting for the test thread to answer it, or -1 for none.
std::atomic<int> g_ringingCall{-1};
std::mutex g_dtmfMutex;
std::string g_dtmf;

void onDtmf(sua_call_id, int digit)
{
	std::lock_guard l(g_dtmfMutex);
	// The digit arrives as a character code, so '5' is appended as "5".
	g_dtmf += char(digit);
}

// Decides from the raw INVITE, as the program does: "Alert-Info:
// intercom" is answered at once, "busy" refused, anything else rings
// first and is answered by the test thread.
void onIncomingCall(sua_acc_id, sua_call_id call, SipRxData* rdata)
{
	const std::string& raw = rdata->rawText();
	{
		std::lock_guard l(seen().m);
		seen().invites.push_back(raw);
	}
	if (raw.find("Alert-Info: intercom") != std::string::npos) {
		// What it did is checked, not its status.
		(void)sua_call_answer(call, 200);
	} else if (raw.find("Alert-Info: busy") != std::string::npos) {
		// What it did is checked, not its status.
		(void)sua_call_answer(call, 486);
	} else {
		// What it did is checked, not its status.
		(void)sua_call_answer(call, 180);
		// Set only after the 180 has been requested, so the test thread, which waits for this,
		// cannot get its 200 in first.
		g_ringingCall = call;
	}
	seen().cv.notify_all();
}

class Calls : public UaFixture {
protected:
	void configure(sua_config& cfg) override
	{
		cfg.cb.on_incoming_call = onIncomingCall;
		cfg.cb.on_dtmf_digit = onDtmf;
	}

	bool sawState(sua_call_id id, sua_inv_state s, std::chrono::milliseconds t)
	{
		return seen().waitFor(
			[&] {
				// Searches the recorded history, not the current state, so a state the call has
				// already left still counts.
				for (const auto& [cid, st] : seen().callStates)
					if (cid == id && st == s)
						return true;
				return false;
			},
			t);
	}
};

}  // namespace

TEST_F(Calls, IncomingCallIsAnsweredAsTheCallbackDecides)
{
	struct Case {
		const char* alert;
		bool ringing, answered, busy;
	} cases[] = {
		{"intercom", false, true, false},
		{"normal", true, true, false},
		{"busy", false, false, true},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.alert);
		// Cleared for each case, or the wait below could be satisfied by the call of an earlier
		// one.
		g_ringingCall = -1;
		int port = testsupport::freePort(true);
		Sipp sipp("invite_uac.xml", port, {"-set", "alert", c.alert, "127.0.0.1:" + std::to_string(localPort)}, 15);
		if (c.ringing) {
			ASSERT_TRUE(seen().waitFor([] { return g_ringingCall >= 0; }, 5s));
			// Leaves the call ringing for a while, to show that it stays EARLY until someone
			// answers it.
			std::this_thread::sleep_for(300ms);
			sua_call_info info;
			ASSERT_EQ(sua_call_get_info(g_ringingCall, &info), SM_SUCCESS);
			EXPECT_EQ(info.state, SUA_INV_STATE_EARLY);
			EXPECT_EQ(info.role, SUA_ROLE_UAS);
			// Answered from another thread than the SIP loop.
			ASSERT_EQ(sua_call_answer(g_ringingCall, 200), SM_SUCCESS);
		}
		EXPECT_EQ(sipp.wait(15s), 0) << sipp.out();
		EXPECT_EQ(sipp.logged("RINGING").size(), c.ringing ? 1u : 0u);
		EXPECT_EQ(sipp.logged("BUSY").size(), c.busy ? 1u : 0u);
		auto answered = sipp.logged("ANSWERED");
		ASSERT_EQ(answered.size(), c.answered ? 1u : 0u);
		if (c.answered) {
			// G.722 was offered first and is taken.
			EXPECT_NE(answered[0].rest.find("RTP/AVP 9"), std::string::npos) << answered[0].rest;
		}
		// sipp may finish before the user agent has let go of the call, so this waits for the
		// count to drop.
		ASSERT_TRUE(testsupport::waitUntil([] { return sua_call_get_count() == 0; }, 5s));
	}
	std::lock_guard l(seen().m);
	ASSERT_EQ(seen().invites.size(), 3u);
	EXPECT_NE(seen().invites[0].find("INVITE sip:100@"), std::string::npos);
	// Connected calls went through CONFIRMED and ended DISCONNECTED by the BYE.
	int confirmed = 0, disconnected = 0;
	// "intercom" and "normal" reach CONFIRMED. "busy" never does but still ends DISCONNECTED,
	// hence 2 and 3.
	for (const auto& [id, st] : seen().callStates) {
		confirmed += st == SUA_INV_STATE_CONFIRMED;
		disconnected += st == SUA_INV_STATE_DISCONNECTED;
	}
	EXPECT_EQ(confirmed, 2);
	EXPECT_EQ(disconnected, 3);
	std::lock_guard d(g_dtmfMutex);
	EXPECT_EQ(g_dtmf, "55");  // one INFO digit per connected call
}

TEST_F(Calls, OutgoingCallCarriesExtraHeaderAndEndsWithBye)
{
	struct Case {
		const char* name;
		// With SUA_CALL_NO_SDP_OFFER the INVITE has no SDP, the peer offers in its 200, and our
		// answer has to travel in the ACK. Without the flag the INVITE carries the offer and the
		// ACK has no body.
		unsigned flag;
		bool ackCarriesSdp;
	} cases[] = {{"with offer", 0, false}, {"without offer", SUA_CALL_NO_SDP_OFFER, true}};
	auto cfg = account(5999, "x");
	// The account only supplies the caller's identity here, so no registrar has to be listening on
	// 5999.
	cfg.register_on_acc_add = false;
	sua_acc_id acc;
	ASSERT_EQ(sua_acc_add(&cfg, true, &acc), SM_SUCCESS);
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		int port = testsupport::freePort(true);
		Sipp sipp("uas_answer.xml", port, {}, 15);
		std::this_thread::sleep_for(200ms);  // sipp listening
		sua_call_setting set;
		set.flag = c.flag;
		SipMsgData extra;
		extra.hdrs.push_back({"X-Korvane-Test", "hello there"});
		sua_call_id call;
		ASSERT_EQ(sua_call_make_call(acc, "sip:200@127.0.0.1:" + std::to_string(port), &set, &extra, &call),
			  SM_SUCCESS);
		ASSERT_TRUE(sawState(call, SUA_INV_STATE_CONFIRMED, 5s)) << sipp.out();
		sua_call_info info;
		ASSERT_EQ(sua_call_get_info(call, &info), SM_SUCCESS);
		EXPECT_EQ(info.role, SUA_ROLE_UAC);
		EXPECT_EQ(info.acc_id, acc);
		EXPECT_EQ(info.codec_id, "pcmu/8000");
		EXPECT_EQ(info.media_status, SUA_CALL_MEDIA_ACTIVE);
		EXPECT_EQ(info.media_dir, SM_MEDIA_DIR_ENCODING_DECODING);
		EXPECT_NE(info.remote_info.find("sip:200@127.0.0.1"), std::string::npos);
		// The placeholder keeps the parameters it was started with, which shows what the
		// negotiation handed to the media: the peer's address and payload type 0, PCMU.
		auto* media = dynamic_cast<PlaceholderMedia*>(sua_call_get_media(call));
		ASSERT_NE(media, nullptr);
		EXPECT_TRUE(media->running());
		EXPECT_EQ(media->params().remoteIp, "127.0.0.1");
		EXPECT_EQ(media->params().codec.pt, 0u);
		EXPECT_EQ(sua_call_get_count(), 1u);
		ASSERT_EQ(sua_call_hangup(call), SM_SUCCESS);
		EXPECT_TRUE(sawState(call, SUA_INV_STATE_DISCONNECTED, 2s));
		EXPECT_EQ(sipp.wait(10s), 0) << sipp.out();
		auto invites = sipp.logged("INVITE");
		ASSERT_EQ(invites.size(), 1u);
		EXPECT_NE(invites[0].rest.find("header=hello there"), std::string::npos) << invites[0].rest;
		EXPECT_NE(invites[0].rest.find(c.ackCarriesSdp ? "sdp=none" : "sdp=m=audio"), std::string::npos)
			<< invites[0].rest;
		auto acks = sipp.logged("ACK");
		ASSERT_EQ(acks.size(), 1u);
		// Both sides are booleans: with an offer the ACK logs "sdp=none", so the left side is
		// false, as is ackCarriesSdp.
		EXPECT_EQ(acks[0].rest.find("sdp=none") == std::string::npos, c.ackCarriesSdp) << acks[0].rest;
		EXPECT_EQ(sipp.logged("BYE").size(), 1u);
		EXPECT_EQ(sua_call_get_count(), 0u);
		std::lock_guard l(seen().m);
		// A later call may get the same id, and sawState() would then match the states of this
		// one.
		seen().callStates.clear();
	}
}

TEST_F(Calls, RejectsBadTargets)
{
	auto cfg = account(5999, "x");
	cfg.register_on_acc_add = false;
	sua_acc_id acc;
	ASSERT_EQ(sua_acc_add(&cfg, true, &acc), SM_SUCCESS);
	// Starts as a value that is neither a result nor SUA_INVALID_ID, so the check below proves
	// that a refused call overwrites it.
	sua_call_id call = 5;
	EXPECT_EQ(sua_call_make_call(acc, "tel:200", nullptr, nullptr, &call), SM_EINVAL);
	EXPECT_EQ(call, SUA_INVALID_ID);
	// Only one account was added, so this id belongs to none.
	EXPECT_EQ(sua_call_make_call(acc + 3, "sip:200@127.0.0.1", nullptr, nullptr, &call), SM_EINVAL);
	SipMsgData injected;
	// The line break would end the header and start a forged Via line, so the value has to be
	// refused before anything is sent.
	injected.hdrs.push_back({"X-Bad", "a\r\nVia: evil"});
	EXPECT_EQ(sua_call_make_call(acc, "sip:200@127.0.0.1", nullptr, &injected, &call), SM_EINVAL);
	// None of the refusals may leave a call slot taken.
	EXPECT_EQ(sua_call_get_count(), 0u);
}
