/*
 * Checks how SIP NOTIFY events turn into station bridge actions, with a fake host that records
 * them. A built message enters through krv_on_rx_msg, reaches HBXNotify through the routed
 * handler, and comes back out as calls on the host. Answers from the message module's own
 * responder land in the same list of codes as the handler's, so a missing or doubled answer shows
 * up as a wrong list. Check-sync and message module state outlives a single test, so the fixture
 * clears both before and after each one.
 */
#include "HBXNotify.h"

#include <gtest/gtest.h>

#include "KorvaneShared.h"
#include "ModuleHandler.h"
#include "NotifyTestSupport.h"
#include "SipMessageModule.h"

using notifytest::notifyText;
using notifytest::Rx;

namespace {

// Station n has extension "50n".
struct FakeHost : HBXNotify::Host {
	std::vector<int> codes;
	std::vector<std::string> actions;
	std::vector<unsigned> muted;

	void Respond(SipRxData*, int code) override { codes.push_back(code); }
	int PortFromExtension(const std::string& e) override
	{
		// "504" gives 4 from its last digit; "999" has the wrong prefix and gives -1, the value
		// for an unknown extension.
		return e.size() == 3 && e.compare(0, 2, "50") == 0 ? e[2] - '0' : -1;
	}
	void Reboot(SipRxData*) override { actions.push_back("reboot"); }
	// Answers itself, as the bridge's does once SIP.config is kept aside.
	void CheckSync(SipRxData* r) override
	{
		actions.push_back("check-sync");
		Respond(r, 200);
	}
	void StartAudioDistribution(std::string_view, unsigned p) override
	{
		actions.push_back("ad start " + std::to_string(p));
	}
	void StopAudioDistribution(std::string_view, unsigned p) override
	{
		actions.push_back("ad stop " + std::to_string(p));
	}
	void DisableAudio() override { actions.push_back("disable"); }
	void EnableAudio() override { actions.push_back("enable"); }
	bool IntercomCall(std::string_view) override
	{
		actions.push_back("call");
		return true;
	}
	void SetCallRequestIndicator(unsigned p, bool on) override
	{
		actions.push_back(std::string("cri ") + (on ? "on " : "off ") + std::to_string(p));
	}
	void MutePages(unsigned p, bool mute) override
	{
		// The real list code runs here, on the fake's own list.
		HBXNotify::MuteList(muted, p, mute);
		actions.push_back(std::string(mute ? "mute " : "unmute ") + std::to_string(p));
	}
};

// The host and the module come before the handler because it is constructed from them, and members
// are built in order of declaration.
struct HBXNotifyTest : ::testing::Test {
	FakeHost host;
	ModuleHandler module;
	HBXNotify notify{host, module};
	// Optional, so that the route can be set up after the module's reset and taken down before the
	// next one.
	std::optional<notifytest::RoutedNotifies> routed;
	// Goes up with every offer, so that two offers of the same event are two requests and not one
	// repeated.
	unsigned cseq = 1;

	// The bridge's handler behind the message module, as routed; the
	// module's own answers are the host's too.
	void SetUp() override
	{
		ModuleHandler::EndCheckSync();
		SipMessageModule::Reset();
		SipMessageModule::SetResponder([this](SipRxData* r, int code) { host.Respond(r, code); });
		SipMessageModule::SetSenderCheck([](const SipRxData&) { return true; });
		routed.emplace([this](SipRxData* r) { return notify.OnRxMsgHandler(r); });
	}
	void TearDown() override
	{
		// The route goes first: its lambda points into this fixture.
		routed.reset();
		SipMessageModule::Reset();
		ModuleHandler::EndCheckSync();
	}
	bool offer(const std::string& event, const std::string& user = "504", const std::string& method = "NOTIFY")
	{
		Rx rx(notifyText(event, "", cseq++, user, method), true);
		EXPECT_NE(rx.get(), nullptr);
		// True means the message was taken. A message that could not be built fails the
		// expectation above and counts as not taken.
		return rx.get() && krv_on_rx_msg(rx.get());
	}
};

TEST_F(HBXNotifyTest, EachCommandGetsOneAnswerAndItsAction)
{
	struct Case {
		const char* event;
		const char* user;
		std::vector<std::string> actions;
	};
	const Case cases[] = {
		{"check-sync;reboot=true", "504", {"reboot"}},
		{"check-sync", "504", {"check-sync"}},
		{"startAudioDist", "504", {"ad start 4"}},
		{"stopAudioDist", "504", {"ad stop 4"}},
		{"disable", "504", {"disable"}},
		{"enable", "504", {"enable"}},
		{"call=200;ext=504", "504", {"call"}},
		{"CRI-enable", "503", {"cri on 3"}},
		{"CRI-disable", "503", {"cri off 3"}},
		{"mute", "506", {"mute 6"}},
		{"unmute", "506", {"unmute 6"}},
		{"checkin;", "504", {}},
		{"stream-g722", "504", {}},
		{"stream", "504", {}},
		{"no-such-thing", "504", {}},
		// Unknown extensions touch no station.
		{"CRI-enable", "999", {}},
		{"mute", "999", {}},
		{"startAudioDist", "999", {}},
	};
	for (const Case& k : cases) {
		SCOPED_TRACE(std::string(k.event) + " to " + k.user);
		// Assigning empties the same object in place, so the responder set in SetUp still reaches
		// it.
		host = FakeHost{};
		// A check-sync still open from an earlier row would leave a later one answered but without
		// its action.
		ModuleHandler::EndCheckSync();
		EXPECT_TRUE(offer(k.event, k.user));
		// Exactly one 200 in every row, also for unknown events and unknown extensions: those
		// differ only in having no action.
		EXPECT_EQ(host.codes, std::vector<int>{200});
		EXPECT_EQ(host.actions, k.actions);
	}
}

TEST_F(HBXNotifyTest, RepeatsAndSecondCheckSyncAreAnsweredOnly)
{
	// The same message is delivered twice, sequence number included: the second delivery is
	// answered again but must not disable the audio twice.
	Rx rx(notifyText("disable", "", 40, "504"), true);
	ASSERT_NE(rx.get(), nullptr);
	EXPECT_TRUE(krv_on_rx_msg(rx.get()));
	EXPECT_TRUE(krv_on_rx_msg(rx.get()));
	EXPECT_EQ(host.codes, (std::vector<int>{200, 200}));
	EXPECT_EQ(host.actions, std::vector<std::string>{"disable"});

	host = FakeHost{};
	// These two have different sequence numbers, so here it is the check-sync already under way
	// that holds back the second action.
	EXPECT_TRUE(offer("check-sync"));
	EXPECT_TRUE(offer("check-sync"));
	EXPECT_EQ(host.codes, (std::vector<int>{200, 200}));
	EXPECT_EQ(host.actions, std::vector<std::string>{"check-sync"});
}

TEST_F(HBXNotifyTest, OtherRequestsAreNotTaken)
{
	EXPECT_FALSE(offer("disable", "504", "OPTIONS"));
	EXPECT_TRUE(host.codes.empty());
	EXPECT_TRUE(host.actions.empty());
}

TEST(HBXNotifyMuteList, SortedWithoutRepeats)
{
	std::vector<unsigned> list;
	// The second 7 adds nothing and 3 sorts in front, giving {3, 7}. Below, taking out 7 leaves
	// {3}, and taking out 9, which is not listed, changes nothing.
	for (unsigned p : {7u, 3u, 7u})
		HBXNotify::MuteList(list, p, true);
	EXPECT_EQ(list, (std::vector<unsigned>{3, 7}));
	HBXNotify::MuteList(list, 7, false);
	HBXNotify::MuteList(list, 9, false);
	EXPECT_EQ(list, std::vector<unsigned>{3});
}

}  // namespace
