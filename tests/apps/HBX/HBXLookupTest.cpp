// The bridge's account look-ups and page end, on the real personality object.
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "CallController.h"
#include "HBX.h"
#include "HBXPortController.h"
#include "HookRouter.h"
#include "KorvaneConfiguration.h"
#include "NotifyTestSupport.h"
#include "OrderMarks.h"
#include "SipMessageModule.h"
#include "media/KorvaneMedia.h"
#include "platform/RecordingCommandRunner.h"
#include "support/TempRoot.h"

namespace {

// The personality lives for the process; so does its root.
testsupport::TempRoot& root()
{
	static testsupport::TempRoot r;
	return r;
}

HBX& bridge(const std::string& sipConfig)
{
	for (unsigned s = 1; s <= 24; ++s)
		root().write(HBXPortController::ModePath(s), "0");
	root().write("/etc/korvane/SIP.config", sipConfig);
	HBX& h = *HBX::Instance();
	return h;
}

TEST(HBXLookup, StationsKeepTheirOwnAccountWhenTheFirstIsMissing)
{
	std::string cfg = "ACCOUNT_REG_URI = sip:127.0.0.1\n";
	for (unsigned s = 2; s <= 4; ++s)
		cfg += "ACCOUNT_ID_" + std::to_string(s) + " = sip:" + std::to_string(300 + s) + "@127.0.0.1\n";
	platform::RecordingCommandRunner runner;
	platform::ScopedCommandRunner guard(runner);
	HBX& h = bridge(cfg);
	KorvaneConfiguration& c = h.configuration();
	c.ReadCommonConfigurationItems();
	c.ReadAccountConfigurationItems(24);
	// Stack ids as the SIP layer handed them out, in list order.
	for (unsigned i = 0; i < 3; ++i)
		c.SetAccountInternalID(i, static_cast<int>(10 + i));

	struct Case {
		unsigned port;
		unsigned index;
		int id;
		std::string extension;
	};
	const Case cases[] = {{2, 0, 10, "302"}, {3, 1, 11, "303"}, {4, 2, 12, "304"}};
	for (const Case& k : cases) {
		SCOPED_TRACE(k.port);
		EXPECT_EQ(h.LookupPJAccountIndexFromPort(k.port), k.index);
		EXPECT_EQ(h.LookupAccountIdFromPort(k.port), k.id);
		EXPECT_EQ(h.LookupPortFromPJAccountId(k.index), k.port);
		EXPECT_EQ(h.LookupPortFromAccountId(static_cast<unsigned>(k.id)), k.port);
		EXPECT_EQ(h.LookupExtensionFromPort(k.port), k.extension);
		EXPECT_EQ(h.LookupPortFromExtension(k.extension), static_cast<int>(k.port));
	}
	EXPECT_EQ(h.LookupAccountIdFromPort(1), 0);
	EXPECT_EQ(h.LookupExtensionFromPort(1), "0");
	EXPECT_EQ(h.LookupPortFromAccountId(99), 0u);
	EXPECT_EQ(h.LookupPortFromExtension(""), -1);
	EXPECT_EQ(h.LookupPortFromExtension("399"), -1);
}

}  // namespace

namespace {

std::string relayOf(const std::string& path)
{
	return root().read(path).substr(0, 1);
}

// A page ends on channel 2 while the emergency all-call plays on channel
// 1: only channel 2's own stations are released, and the paused pages are
// to be resumed.
TEST(HBXPages, PageEndReleasesOnlyItsOwnStations)
{
	HBX& h = bridge("ACCOUNT_REG_URI = sip:127.0.0.1\n");
	root().write("/sys/relays/channels/ch1/mode", "x");
	root().write("/sys/relays/channels/ch2/mode", "x");
	HBXChannels& ch = h.channels();
	h.HandleIncomingMulticast({5}, 2, 1);
	h.UpdateStreamName(1, "allcall");
	h.HandleIncomingMulticast({4, 5, 6}, 5, 2);
	h.UpdateStreamName(2, "zone");
	EXPECT_EQ(relayOf(HBXPortController::ModePath(4)), "2");
	EXPECT_EQ(relayOf(HBXPortController::ModePath(5)), "1");

	HookRouter::PageFinished(2);
	EXPECT_EQ(relayOf(HBXPortController::ModePath(4)), "0");
	EXPECT_EQ(relayOf(HBXPortController::ModePath(5)), "1");
	EXPECT_EQ(relayOf(HBXPortController::ModePath(6)), "0");
	EXPECT_EQ(relayOf("/sys/relays/channels/ch2/mode"), "0");
	EXPECT_EQ(relayOf("/sys/relays/channels/ch1/mode"), "x");
	EXPECT_FALSE(ch.channel(2).IsChannelActive());
	EXPECT_EQ(ch.channel(2).GetStreamPortName(), "NONE");
	EXPECT_TRUE(ch.channel(1).IsChannelActive());

	// A channel that plays nothing, or no channel at all: nothing happens.
	HookRouter::PageFinished(2);
	HookRouter::PageFinished(7);
	EXPECT_EQ(relayOf("/sys/relays/channels/ch1/mode"), "x");
	HookRouter::PageFinished(1);
	EXPECT_EQ(relayOf(HBXPortController::ModePath(5)), "0");
}

// A page ends while a call runs on the other channel: the call's station,
// which the page had taken, goes back to the call's channel.
TEST(HBXPages, PageEndGivesTheRunningCallItsStationBack)
{
	HBX& h = bridge("ACCOUNT_REG_URI = sip:127.0.0.1\n");
	root().write("/sys/relays/channels/ch1/mode", "x");
	root().write("/sys/relays/channels/ch2/mode", "x");
	HBXChannels& ch = h.channels();
	h.callController().Update(CallController::CALL_TYPE_NORMAL, CallController::CALL_STATE_OUTGOING_IN_PROGRESS, 7);
	ch.OpenAnalogPorts({5}, 1, 3);
	ch.channel(1).SetCallId(7);
	ASSERT_EQ(relayOf(HBXPortController::ModePath(5)), "1");

	h.HandleIncomingMulticast({5}, 2, 2);
	h.UpdateStreamName(2, "allcall");
	EXPECT_EQ(relayOf(HBXPortController::ModePath(5)), "2") << "the all-call takes the station";

	HookRouter::PageFinished(2);
	EXPECT_EQ(relayOf(HBXPortController::ModePath(5)), "1");
	EXPECT_FALSE(ch.channel(2).IsChannelActive());
	EXPECT_EQ(ch.channel(1).GetCallId(), 7);
	EXPECT_EQ(ch.channel(1).GetPriority(), 3u);

	// Left as the other tests expect the bridge.
	h.callController().Update(CallController::CALL_TYPE_NONE, CallController::CALL_STATE_NOT_IN_PROGRESS, -1);
	ch.CloseAnalogPorts(1);
	ch.channel(1).SetCallId(-1);
}

}  // namespace

namespace {

// Mute and unmute NOTIFYs on a SIP thread while pages start on a media
// thread and the run loop lets the mutes lapse: the list stays whole (the
// tsan build checks the access itself).
TEST(HBXPages, MuteNotifiesRacePageStarts)
{
	std::string cfg = "ACCOUNT_REG_URI = sip:127.0.0.1\n";
	for (unsigned s = 4; s <= 6; ++s)
		cfg += "ACCOUNT_ID_" + std::to_string(s) + " = sip:" + std::to_string(300 + s) + "@127.0.0.1\n";
	platform::RecordingCommandRunner runner;
	platform::ScopedCommandRunner guard(runner);
	HBX& h = bridge(cfg);
	h.configuration().ReadCommonConfigurationItems();
	h.configuration().ReadAccountConfigurationItems(24);
	std::atomic<int> answers{0};
	static std::atomic<int>* s_answers = nullptr;
	s_answers = &answers;
	SipMessageModule::SetResponder([](SipRxData*, int) { ++*s_answers; });

	constexpr int kNotifies = 400;
	std::atomic<bool> done{false};
	std::thread sip([&] {
		for (int i = 0; i < kNotifies; ++i) {
			const char* event = i % 2 ? "unmute" : "mute";
			notifytest::Rx rx(notifytest::notifyText(event, "", 1000 + unsigned(i), i % 4 < 2 ? "304" : "305"),
					  true);
			ASSERT_NE(rx.get(), nullptr);
			h.OnRxMessage(rx.get());
		}
		done = true;
	});
	std::thread runLoop([&] {
		while (!done)
			h.CheckForSIPNotifyTimeout();
	});
	bool whole = true;
	while (!done) {
		std::vector<unsigned> ports = h.PagePorts({4, 5, 6});
		// Station 6 is never muted; nothing else may appear.
		whole = whole && !ports.empty() && ports.back() == 6 && ports.size() <= 3;
		(void)h.OnPagePacket(nullptr);
	}
	sip.join();
	runLoop.join();
	SipMessageModule::Reset();
	EXPECT_TRUE(whole);
	EXPECT_EQ(answers.load(), kNotifies);

	// The last word per station counts: a mute of 305 leaves 4 and 6.
	notifytest::Rx last(notifytest::notifyText("mute", "", 5000, "305"), true);
	SipMessageModule::SetResponder([](SipRxData*, int) {});
	h.OnRxMessage(last.get());
	SipMessageModule::Reset();
	EXPECT_EQ(h.PagePorts({4, 5, 6}), (std::vector<unsigned>{4, 6}));
	notifytest::Rx unmute(notifytest::notifyText("unmute", "", 5001, "305"), true);
	SipMessageModule::SetResponder([](SipRxData*, int) {});
	h.OnRxMessage(unmute.get());
	SipMessageModule::Reset();
}

}  // namespace

namespace {

// The sound device opened again (as for a re-INVITE later in a call): the
// intercom takes the next media state instead of ignoring it.
TEST(HBXIntercomMedia, SoundDeviceReopenLetsTheNextMediaStateThrough)
{
	HBX& h = bridge("ACCOUNT_REG_URI = sip:127.0.0.1\n");
	HBXChannels& ch = h.channels();
	ch.channel(1).SetCallId(7);
	h.intercom().OnMediaState(7);
	ASSERT_TRUE(h.intercom().MediaStateProcessed());
	// What it did is checked, not its status.
	(void)h.OnSoundDevOperation(0);
	EXPECT_FALSE(h.intercom().MediaStateProcessed());
	h.intercom().OnMediaState(7);
	EXPECT_TRUE(h.intercom().MediaStateProcessed());
	ch.channel(1).SetCallId(-1);
}

}  // namespace

namespace {

// Counts the page packets that come to the page gate.
class GateCount : public OrderHook {
public:
	void Reached(OrderMark mark) override
	{
		if (mark == OrderMark::PagePacketArrives)
			++arrived;
	}
	std::atomic<int> arrived{0};
};

// The bridge's page packets come through the hook router like every other
// unit's, and pass the page gate there once: its own page hook does not
// pass it again.
TEST(HBXPages, APagePacketPassesThePageGateOnce)
{
	HBX& h = bridge("ACCOUNT_REG_URI = sip:127.0.0.1\n");
	sua_callback cb{};
	HookRouter::Options options;
	options.talkback = true;
	options.streamDestroyed = true;
	HookRouter::Route(&h, cb, options);
	GateCount count;
	OrderMarks::Install(&count);
	EXPECT_EQ(mc_callback(nullptr), 0);
	OrderMarks::Install(nullptr);
	EXPECT_EQ(count.arrived.load(), 1);
	mc_callback = nullptr;
	talkback_callback = nullptr;
	mcast_finished_callback = nullptr;
	sound_reset_callback = nullptr;
}

}  // namespace
