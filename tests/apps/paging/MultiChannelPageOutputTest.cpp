// The multi-channel page output of a two-channel, two-port unit on real
// (unicast) streams of the channel table and fake sound devices: which
// page plays on which channel and port, what the end of one page does to
// the other, a call's hand-over, the unit's own hold on a path, and the
// mute list.
#include "../lib/CAN/ports/CapturingLogger.h"
#include "MultiChannelTestUnit.h"
#include "OnceAtMark.h"
#include "OrderMarks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/PrivateNetwork.h"

namespace {

using namespace pagingtest;

using MultiChannelPageOutputTest = MultiChannelTest<FakeUnit>;
using Hold = MultiChannelPageOutput::Hold;
using Events = std::vector<std::string>;

// The devices admit one opener at a time, as a board's do; what they did
// from now on.
void OneOpenerFromNow()
{
	std::lock_guard<std::mutex> lock(mediatest::fakeDevices().mutex);
	mediatest::fakeDevices().oneOpener = true;
	mediatest::fakeDevices().events.clear();
}

Events DeviceEvents()
{
	std::lock_guard<std::mutex> lock(mediatest::fakeDevices().mutex);
	return mediatest::fakeDevices().events;
}

// "open play:<device>" and "close play:<device>" of playback device `d`.
std::string Opens(int d)
{
	return std::string("open play:") + media_sound_device_name(d);
}
std::string Closes(int d)
{
	return std::string("close play:") + media_sound_device_name(d);
}

// Each page takes a channel and its port; the end of one frees only its
// own channel, port and sound port: the other page plays on untouched.
TEST_F(MultiChannelPageOutputTest, TheEndOfAPageFreesOnlyItsOwnChannel)
{
	MediaStream* first = page(4, {1});
	MediaStream* second = page(5, {2});
	pages_.OnPacket(first);
	pages_.OnPacket(second);
	EXPECT_EQ(pages_.Channels().Priority(1), 4u);
	EXPECT_EQ(pages_.Channels().Priority(2), 5u);
	EXPECT_TRUE(unit_.logged("route 1>1")) << testing::PrintToString(unit_.log);
	EXPECT_TRUE(unit_.logged("route 2>2"));
	EXPECT_TRUE(unit_.logged("level 1 -10 250"));
	EXPECT_EQ(port(1), 4u);
	EXPECT_EQ(port(2), 5u);
	const size_t opens = opened();
	unit_.log.clear();

	pages_.Finished(2);
	EXPECT_EQ(unit_.log, std::vector<std::string>{"left 2>2"});
	EXPECT_EQ(pages_.Channels().Priority(2), kIdle);
	EXPECT_EQ(port(2), kIdle);
	EXPECT_EQ(path(1)->GetSoundPort(), nullptr);
	// The first page is still connected and playing.
	EXPECT_TRUE(connected(first));
	EXPECT_TRUE(pages_.Channels()[1].GetChannelProcessed());
	EXPECT_NE(path(0)->GetSoundPort(), nullptr);
	EXPECT_EQ(port(1), 4u);
	pages_.OnPacket(first);
	EXPECT_TRUE(unit_.log.size() == 1 && opened() == opens) << testing::PrintToString(unit_.log);
}

// A more urgent page takes a port of a page for both ports; when it ends,
// the first page is routed to that port again at its next packet, on the
// sound port it kept.
TEST_F(MultiChannelPageOutputTest, APageGetsBackThePortAMoreUrgentPageTook)
{
	MediaStream* both = page(5, {1, 2});
	MediaStream* urgent = page(4, {1});
	pages_.OnPacket(both);
	pages_.OnPacket(urgent);
	EXPECT_EQ(pages_.Channels().Priority(2), 4u) << "the idle channel";
	EXPECT_TRUE(unit_.logged("route 2>1"));
	EXPECT_EQ(port(1), 4u);
	EXPECT_EQ(port(2), 5u);
	SoundPort* kept = path(0)->GetSoundPort();
	unit_.log.clear();

	pages_.Finished(2);
	EXPECT_FALSE(connected(both)) << "its next packet routes it again";
	pages_.OnPacket(both);
	EXPECT_EQ(unit_.log, (std::vector<std::string>{"left 2>1", "quiet 1 again", "route 1>1", "level 1 -10 50"}));
	EXPECT_EQ(port(1), 5u);
	EXPECT_EQ(path(0)->GetSoundPort(), kept);
	EXPECT_TRUE(connected(both));
}

// A one-port page more urgent than the page only its port plays takes
// that page's channel over; a page of equal rank is refused.
TEST_F(MultiChannelPageOutputTest, AOnePortPageTakesOverTheChannelOfItsPortsLesserPage)
{
	MediaStream* lesser = page(6, {1});
	MediaStream* other = page(5, {2});
	MediaStream* urgent = page(4, {1});
	pages_.OnPacket(lesser);
	pages_.OnPacket(other);
	pages_.OnPacket(urgent);
	EXPECT_EQ(pages_.Channels().Priority(1), 4u);
	EXPECT_EQ(pages_.Channels().Priority(2), 5u);
	EXPECT_FALSE(connected(lesser));
	EXPECT_TRUE(connected(other));
	EXPECT_EQ(port(1), 4u);
}

// A call takes the channel of a page: the call's priority is recorded,
// the page lets go of its sound port and of its other port; once the
// call has ended the page comes back.
TEST_F(MultiChannelPageOutputTest, ACallTakesAPagesChannelAndGivesItBack)
{
	MediaStream* both = page(5, {1, 2});
	pages_.OnPacket(both);
	unit_.log.clear();

	// Channel 2 plays something more urgent than the page (a tone): the
	// call takes the page's channel.
	pages_.Channels()[2].SetPriority(4);
	AmplifierCall call{.id = 7, .port = 1};
	EXPECT_EQ(pages_.TakeForCall(call).verdict, CallTake::Verdict::Taken);
	pages_.EndTone(2);
	EXPECT_EQ(call.channel, 1u);
	EXPECT_EQ(call.output, 1u);
	EXPECT_TRUE(pages_.CallSetsUp(7));
	EXPECT_EQ(unit_.log, std::vector<std::string>{"left 1>2"});
	EXPECT_EQ(path(0)->GetSoundPort(), nullptr);
	EXPECT_FALSE(connected(both));
	EXPECT_EQ(pages_.Channels().Priority(1), unsigned(NORM_INTERCOM_PRIORITY));
	EXPECT_EQ(pages_.Channels()[1].GetCallId(), 7);
	EXPECT_EQ(port(1), unsigned(NORM_INTERCOM_PRIORITY));

	// During the call the page plays on the other channel, where it can.
	pages_.OnPacket(both);
	EXPECT_EQ(pages_.Channels().Priority(2), 5u);
	EXPECT_EQ(port(1), unsigned(NORM_INTERCOM_PRIORITY));
	EXPECT_EQ(port(2), 5u);
	unit_.log.clear();

	ASSERT_TRUE(pages_.EndCall(7));
	const CallReturn back = pages_.GiveBackFromCall(call);
	EXPECT_TRUE(back.channel && back.output);
	EXPECT_FALSE(pages_.CallUp());
	EXPECT_EQ(pages_.Channels().Priority(1), kIdle);
	EXPECT_EQ(pages_.Channels()[1].GetCallId(), -1);
	pages_.OnPacket(both);
	EXPECT_TRUE(unit_.logged("route 2>1")) << testing::PrintToString(unit_.log);
	EXPECT_EQ(port(1), 5u);
}

// A call that takes the channel of a page for its port alone pauses that
// page's priority; a packet of the page already on its way when the call
// is taken (before the pause reaches the streams) finds it held off too,
// and takes no other channel.
TEST_F(MultiChannelPageOutputTest, APagePausedByACallIsHeldOffFromTheCallsTakeOn)
{
	MediaStream* zone = page(4, {1});
	pages_.OnPacket(zone);
	ASSERT_EQ(pages_.Channels().ChannelOf(4), 1u);

	AmplifierCall call{.id = 5, .port = 1};
	ASSERT_EQ(pages_.TakeForCall(call).verdict, CallTake::Verdict::Taken);
	ASSERT_EQ(call.paused, 4u);
	unit_.log.clear();
	pages_.OnPacket(zone);
	EXPECT_EQ(pages_.Channels().ChannelOf(4), 0u);
	EXPECT_EQ(pages_.Channels().Priority(2), kIdle);
	EXPECT_EQ(path(1)->GetSoundPort(), nullptr);
	EXPECT_TRUE(unit_.log.empty()) << testing::PrintToString(unit_.log);

	// Once the call has given its channel back, the page comes back.
	ASSERT_TRUE(pages_.EndCall(5));
	(void)pages_.GiveBackFromCall(call);
	pages_.OnPacket(zone);
	EXPECT_NE(pages_.Channels().ChannelOf(4), 0u);
	EXPECT_EQ(port(1), 4u);
}

// On a unit where a call pauses every less urgent page, a page's packet
// that comes right after the call's take is held off like the pause holds
// it off a moment later, even for the port the call left free.
TEST_F(MultiChannelPageOutputTest, ACallThatPausesLessUrgentPagesHoldsThemOffFromItsTakeOn)
{
	unit_.pausesLessUrgent = true;
	AmplifierCall call{.id = 6, .port = 1};
	ASSERT_EQ(pages_.TakeForCall(call).verdict, CallTake::Verdict::Taken);
	MediaStream* other = page(5, {2});
	unit_.log.clear();
	pages_.OnPacket(other);
	EXPECT_EQ(pages_.Channels().ChannelOf(5), 0u);
	EXPECT_EQ(port(2), kIdle);
	EXPECT_TRUE(unit_.log.empty()) << testing::PrintToString(unit_.log);

	ASSERT_TRUE(pages_.EndCall(6));
	(void)pages_.GiveBackFromCall(call);
	pages_.OnPacket(other);
	EXPECT_EQ(port(2), 5u);
}

// A page for both ports while a call holds port 1 plays on port 2 alone,
// on a channel of its own; port 1 joins it when the call has ended.
TEST_F(MultiChannelPageOutputTest, APageForBothPortsDuringACallPlaysOnTheFreePortUntilTheCallEnds)
{
	AmplifierCall call{.id = 3, .port = 1};
	ASSERT_EQ(pages_.TakeForCall(call).verdict, CallTake::Verdict::Taken);
	MediaStream* both = page(5, {1, 2});
	unit_.log.clear();
	pages_.OnPacket(both);
	const unsigned channel = pages_.Channels().ChannelOf(5);
	ASSERT_NE(channel, 0u);
	EXPECT_NE(channel, call.channel);
	EXPECT_EQ(port(1), unsigned(NORM_INTERCOM_PRIORITY));
	EXPECT_EQ(port(2), 5u);
	EXPECT_NE(path(channel - 1)->GetSoundPort(), nullptr);
	EXPECT_TRUE(unit_.logged("route " + std::to_string(channel) + ">2")) << testing::PrintToString(unit_.log);
	EXPECT_FALSE(unit_.logged("route " + std::to_string(channel) + ">1")) << testing::PrintToString(unit_.log);

	ASSERT_TRUE(pages_.EndCall(3));
	(void)pages_.GiveBackFromCall(call);
	pages_.OnPacket(both);
	EXPECT_EQ(port(1), 5u);
	EXPECT_TRUE(unit_.logged("route " + std::to_string(channel) + ">1")) << testing::PrintToString(unit_.log);
}

// A page whose sound port cannot be made gives back what it took: its
// channel and port stay free, nothing is routed, and it tries again a
// second later.
TEST_F(MultiChannelPageOutputTest, APageWithoutASoundPortTakesNothingAndTriesAgain)
{
	MediaStream* zone = page(5, {1});
	const auto failOpen = [](bool fail) {
		std::lock_guard<std::mutex> lock(mediatest::fakeDevices().mutex);
		mediatest::fakeDevices().failOpen = fail;
	};
	failOpen(true);
	pages_.OnPacket(zone);
	failOpen(false);
	EXPECT_EQ(pages_.Channels().Priority(1), kIdle);
	EXPECT_EQ(port(1), kIdle);
	EXPECT_FALSE(connected(zone));
	EXPECT_EQ(path(0)->GetSoundPort(), nullptr);
	EXPECT_FALSE(unit_.logged("route 1>1")) << testing::PrintToString(unit_.log);
	EXPECT_TRUE(testsupport::pollUntil(
		[&] {
			pages_.OnPacket(zone);
			return connected(zone);
		},
		testsupport::eventBound(std::chrono::seconds(10))));
	EXPECT_EQ(port(1), 5u);
	EXPECT_NE(path(0)->GetSoundPort(), nullptr);
	EXPECT_TRUE(unit_.logged("route 1>1")) << testing::PrintToString(unit_.log);
}

// The unit takes channel 2's sound path for its own device while channel
// 2 plays a page, on devices that admit one opener: the page's sound port
// closes before the unit's device opens, and the page keeps its channel
// and port. A page that starts there meanwhile is recorded without sound.
// Once the unit gives the path back its device closes, and the page opens
// the path at its next packet. Channel 1's page plays on untouched.
TEST_F(MultiChannelPageOutputTest, TheUnitsHoldOnAPathComesBetweenItsPages)
{
	MediaStream* first = page(4, {1});
	MediaStream* second = page(5, {2});
	pages_.OnPacket(first);
	pages_.OnPacket(second);
	ASSERT_EQ(pages_.Channels().Priority(2), 5u);
	OneOpenerFromNow();

	EXPECT_EQ(pages_.HoldPath(1, "the test"), Hold::Taken);
	EXPECT_EQ(DeviceEvents(), (Events{Closes(1), Opens(1)}));
	EXPECT_EQ(path(1)->GetSoundPort(), nullptr);
	EXPECT_NE(media_stack_snd_port(), nullptr) << "the unit's device is not open";
	EXPECT_EQ(pages_.Channels().Priority(2), 5u);
	EXPECT_EQ(port(2), 5u);
	pages_.OnPacket(second);
	EXPECT_EQ(pages_.HoldPath(1, "the test"), Hold::Taken);

	pages_.Finished(2);
	MediaStream* third = page(6, {2});
	pages_.OnPacket(third);
	EXPECT_EQ(pages_.Channels().Priority(2), 6u);
	EXPECT_TRUE(connected(third));
	EXPECT_EQ(path(1)->GetSoundPort(), nullptr);
	EXPECT_EQ(DeviceEvents(), (Events{Closes(1), Opens(1)})) << "the path opened twice";

	unit_.log.clear();
	pages_.GiveBackPath(1);
	EXPECT_EQ(DeviceEvents(), (Events{Closes(1), Opens(1), Closes(1)}));
	EXPECT_EQ(media_stack_snd_port(), nullptr);
	pages_.OnPacket(third);
	EXPECT_EQ(DeviceEvents(), (Events{Closes(1), Opens(1), Closes(1), Opens(1)}));
	EXPECT_NE(path(1)->GetSoundPort(), nullptr);
	EXPECT_EQ(port(2), 6u);
	EXPECT_TRUE(unit_.logged("route 2>2")) << testing::PrintToString(unit_.log);
	EXPECT_TRUE(connected(first));
	EXPECT_NE(path(0)->GetSoundPort(), nullptr);
	pages_.GiveBackPath(1);
	EXPECT_EQ(DeviceEvents().size(), 4u) << "a path given back twice";
}

// The page waiting for a path the unit gives back comes between the give-
// back and its device work: whichever does the device work first closes
// the unit's device before the page's sound port opens.
TEST_F(MultiChannelPageOutputTest, APageBetweenTheGiveBackAndItsDeviceWorkOpensAfterTheClose)
{
	MediaStream* first = page(4, {1});
	MediaStream* waiting = page(5, {2});
	pages_.OnPacket(first);
	OneOpenerFromNow();
	ASSERT_EQ(pages_.HoldPath(1, "the test"), Hold::Taken);
	pages_.OnPacket(waiting);
	ASSERT_EQ(pages_.Channels().Priority(2), 5u);
	ASSERT_EQ(path(1)->GetSoundPort(), nullptr);

	OnceAtMark hook(OrderMark::HeldPathGivenBack, [&] { pages_.OnPacket(waiting); });
	OrderMarks::Install(&hook);
	pages_.GiveBackPath(1);
	OrderMarks::Install(nullptr);

	EXPECT_EQ(DeviceEvents(), (Events{Opens(1), Closes(1), Opens(1)}));
	EXPECT_NE(path(1)->GetSoundPort(), nullptr);
	EXPECT_EQ(media_stack_snd_port(), nullptr);
	EXPECT_TRUE(connected(waiting));
	EXPECT_EQ(port(2), 5u);
}

// An emergency all-call takes a held path back at once: the unit's device
// closes before the all-call's sound port opens. While the all-call plays
// there the unit cannot hold the path.
TEST_F(MultiChannelPageOutputTest, AnEmergencyAllCallTakesAHeldPathBack)
{
	MediaStream* first = page(4, {1});
	MediaStream* allCall = page(E_ALL_CALL_PRIORITY, {2});
	pages_.OnPacket(first);
	OneOpenerFromNow();
	ASSERT_EQ(pages_.HoldPath(1, "the test"), Hold::Taken);

	pages_.OnPacket(allCall);
	EXPECT_EQ(DeviceEvents(), (Events{Opens(1), Closes(1), Opens(1)}));
	EXPECT_TRUE(connected(allCall));
	EXPECT_NE(path(1)->GetSoundPort(), nullptr);
	EXPECT_EQ(port(2), unsigned(E_ALL_CALL_PRIORITY));
	pages_.GiveBackPath(1);
	EXPECT_EQ(pages_.HoldPath(1, "the test"), Hold::AllCall);
	EXPECT_EQ(DeviceEvents().size(), 3u) << "the all-call's device was touched";
	EXPECT_NE(path(1)->GetSoundPort(), nullptr);
}

// A call's take ends the unit's hold (the call's device takes the place of
// the unit's); while the call is up the unit cannot hold a path.
TEST_F(MultiChannelPageOutputTest, ACallsTakeEndsTheUnitsHold)
{
	OneOpenerFromNow();
	ASSERT_EQ(pages_.HoldPath(1, "the test"), Hold::Taken);
	AmplifierCall call{.id = 7, .port = 1};
	ASSERT_EQ(pages_.TakeForCall(call).verdict, CallTake::Verdict::Taken);
	EXPECT_EQ(DeviceEvents(), (Events{Opens(1), Closes(1)}));
	EXPECT_EQ(pages_.HoldPath(1, "the test"), Hold::CallUp);
	pages_.GiveBackPath(1);
	EXPECT_EQ(DeviceEvents().size(), 2u);

	ASSERT_TRUE(pages_.EndCall(7));
	(void)pages_.GiveBackFromCall(call);
	EXPECT_EQ(pages_.HoldPath(1, "the test"), Hold::Taken);
	EXPECT_EQ(DeviceEvents(), (Events{Opens(1), Closes(1), Opens(1)}));
}

// The unit that waits for its path gets it back in the decision that ends
// what had it: an emergency all-call's end (the all-call's sound port
// closes before the unit's device opens), and a call's give-back (the call
// took the path from the unit; its own device is the call owner's). The
// unit hears of each return; its give-back closes its device.
TEST_F(MultiChannelPageOutputTest, AHeldPathComesBackToTheUnitAfterAnAllCallOrACall)
{
	MediaStream* first = page(4, {1});
	MediaStream* allCall = page(E_ALL_CALL_PRIORITY, {2});
	pages_.OnPacket(first);
	OneOpenerFromNow();
	ASSERT_EQ(pages_.HoldPath(1, "the test"), Hold::Taken);
	pages_.OnPacket(allCall);
	ASSERT_EQ(DeviceEvents(), (Events{Opens(1), Closes(1), Opens(1)}));
	unit_.log.clear();

	pages_.Finished(2);
	EXPECT_EQ(DeviceEvents(), (Events{Opens(1), Closes(1), Opens(1), Closes(1), Opens(1)}));
	EXPECT_TRUE(unit_.logged("back 1 open")) << testing::PrintToString(unit_.log);
	EXPECT_EQ(path(1)->GetSoundPort(), nullptr);
	EXPECT_NE(media_stack_snd_port(), nullptr) << "the unit's device is not open";
	EXPECT_EQ(pages_.HoldPath(1, "the test"), Hold::Taken);

	AmplifierCall call{.id = 7, .port = 2};
	ASSERT_EQ(pages_.TakeForCall(call).verdict, CallTake::Verdict::Taken);
	EXPECT_EQ(DeviceEvents().size(), 6u);
	EXPECT_EQ(DeviceEvents().back(), Closes(1));
	EXPECT_EQ(pages_.HoldPath(1, "the test"), Hold::CallUp);
	unit_.log.clear();
	ASSERT_TRUE(pages_.EndCall(7));
	(void)pages_.GiveBackFromCall(call);
	EXPECT_EQ(DeviceEvents().size(), 7u);
	EXPECT_EQ(DeviceEvents().back(), Opens(1));
	EXPECT_TRUE(unit_.logged("back 1 open")) << testing::PrintToString(unit_.log);

	pages_.GiveBackPath(1);
	EXPECT_EQ(DeviceEvents().size(), 8u);
	EXPECT_EQ(DeviceEvents().back(), Closes(1));
	EXPECT_EQ(media_stack_snd_port(), nullptr);
}

// A MUTE for an extension no account has mutes nothing; a muted port is
// left out of pages; with every port muted pages are let pass unheard.
TEST_F(MultiChannelPageOutputTest, MutesLeaveOutTheirPortsAndUnknownOnesNothing)
{
	MediaStream* both = page(5, {1, 2});
	MediaStream* other = page(4, {1, 2});
	{
		ScopedLogCapture logs;
		pages_.MutePages("999", 0, true);
		EXPECT_TRUE(logs.has("Mute for extension 999: no account has it, ignored"));
		EXPECT_FALSE(logs.has("Muting pages for extension 999 (port 0)"));
	}
	pages_.MutePages("402", 2, true);
	pages_.MutePages("402", 2, true);
	pages_.OnPacket(both);
	EXPECT_EQ(port(1), 5u);
	EXPECT_EQ(port(2), kIdle);
	EXPECT_EQ(pages_.Channels()[1].GetPortMap(), std::vector<unsigned>{1});

	// All muted: the more urgent page takes no port.
	pages_.MutePages("401", 1, true);
	pages_.OnPacket(other);
	EXPECT_FALSE(connected(other));
	pages_.MutePages("401", 1, false);
	pages_.OnPacket(other);
	EXPECT_TRUE(connected(other));
}

}  // namespace
