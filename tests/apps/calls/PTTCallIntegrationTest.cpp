// Each push-to-talk type dials its page string to a real SIP peer.
#include "PTTController.h"

#include "apps/sipmedia/SipIntegrationSupport.h"
#include "support/TempRoot.h"

using namespace siptest;
using namespace std::chrono_literals;

namespace {

// Adds nothing to UaFixture; the subclass just gives these tests a suite name of their own.
class PTTCalls : public UaFixture {};

}  // namespace

// One peer process serves the six cases in turn. Each call must reach DISCONNECTED before the next
// is placed, so the INVITE at position i in the peer's log belongs to cases[i].
TEST_F(PTTCalls, EachTypeDialsItsPageString)
{
	struct Case {
		const char* config;
		bool secure;
		const char* uri;
	} cases[] = {
		{"PTT_TYPE = All-Call-Page\n", false, "sip:#0@"},
		{"PTT_TYPE = Emergency-All-Call-Page\n", false, "sip:#0911@"},
		{"PTT_TYPE = Multi-Site-Emergency-All-Call-Page\n", false, "sip:##0911@"},
		{"PTT_TYPE = Multi-Site-All-Call-Page\n", false, "sip:##0@"},
		{"PTT_TYPE = Zone-Page\nPTT_ZONES = 3\n", false, "sip:#3@"},
		{"PTT_TYPE = Record-Zone-Page\nPTT_ZONES = 3\n", false, "sip:*991*3@"},
	};
	testsupport::TempRoot root;
	int port = testsupport::freePort(true);
	// The peer gets the number of cases as its last argument, and the wait after the loop expects
	// it to finish with status 0.
	Sipp sipp("decline_uas.xml", port, {}, 60, static_cast<int>(std::size(cases)));
	// The port was picked while free, so finding it taken shows that the peer is listening.
	// Without this wait the first INVITE could be sent too early.
	ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::udpPortTaken(port); }, 10s)) << "sipp did not start";
	sua_acc_config acc;
	sua_acc_config_default(&acc);
	acc.id = "sip:100@127.0.0.1";
	acc.transport_id = tp;
	sua_acc_id accId;
	ASSERT_EQ(sua_acc_add(&acc, true, &accId), SM_SUCCESS);
	const std::string host = "127.0.0.1:" + std::to_string(port);

	for (const Case& c : cases) {
		SCOPED_TRACE(c.config);
		// The file is rewritten and read by a new controller for each case, so no type or zone
		// carries over.
		root.write("/etc/korvane/SIP.config", c.config);
		PTTController ptt;
		testing::internal::CaptureStdout();
		ASSERT_TRUE(ptt.ReadConfigurationItems(false));
		testing::internal::GetCapturedStdout();
		int call = -1;
		ASSERT_EQ(ptt.PlaceCall(accId, &call, host, c.secure), 0);
		ASSERT_GE(call, 0);
		EXPECT_TRUE(seen().waitFor(
			[&] {
				// Both id and state must match, so another call's entry does not end the wait.
				for (const auto& [id, st] : seen().callStates)
					if (id == call && st == SUA_INV_STATE_DISCONNECTED)
						return true;
				return false;
			},
			10s));
	}
	EXPECT_EQ(sipp.wait(20s), 0) << sipp.out();
	auto invites = sipp.logged("INVITE");
	// Must stop the test on a mismatch, because the loop below uses the same index for invites and
	// cases.
	ASSERT_EQ(invites.size(), std::size(cases)) << sipp.out();
	for (size_t i = 0; i < invites.size(); ++i)
		EXPECT_NE(invites[i].rest.find(std::string("uri=") + cases[i].uri + host), std::string::npos)
			<< invites[i].rest;
}
