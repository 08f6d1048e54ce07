// The page output on real (unicast) streams of the channel table: which
// packets take the output, with the mute list of the server's commands;
// and its record of who holds the output, a page, a call or the unit's
// own hold, each change one decision whose device work runs only while it
// stands.
#include "../lib/CAN/ports/CapturingLogger.h"
#include "CallController.h"
#include "KorvaneShared.h"
#include "MediaTestSupport.h"
#include "MulticastCheckTimer.h"
#include "OnceAtMark.h"
#include "OrderMarks.h"
#include "PageOutput.h"
#include "SipTimer.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "media/MediaStream.h"
#include "media/MediaTransport.h"
#include "media/MulticastTable.h"
#include "media/StreamSetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

class RecordingOwner : public PageOutputOwner {
public:
	void SetPageVolume(int volume, unsigned fadeMs) override
	{
		++connects;
		lastVolume = volume;
		lastFade = fadeMs;
	}
	void PostPageWork(std::function<void()>) override { ++posted; }

	int connects = 0;
	int lastVolume = 0;
	unsigned lastFade = 0;
	int posted = 0;
};

// A unit that holds the output for its own device (the bridge's, playing
// alone on the default device), whose run-loop work waits until the test
// runs it.
class HoldingOwner : public RecordingOwner {
public:
	void PageStarted(int) override {}
	void PageEnded() override { ++ended; }
	void PostPageWork(std::function<void()> work) override { queued.push_back(std::move(work)); }
	sm_status_t OpenHeldDevice(unsigned) override { return sm_set_snd_dev(kNoSoundDevice, kDefaultSoundDevice); }
	void CloseHeldDevice(unsigned) override { sm_close_snd_dev(); }
	void HeldPathBack(unsigned, bool opened) override { back.push_back(opened); }

	void RunPosted()
	{
		std::vector<std::function<void()>> work = std::move(queued);
		queued.clear();
		for (std::function<void()>& w : work)
			w();
	}

	int ended = 0;
	std::vector<bool> back;
	std::vector<std::function<void()>> queued;
};

// The fake devices' opens and closes from now on, on a board whose
// devices admit one opener at a time.
void OneOpenerFromNow()
{
	std::lock_guard<std::mutex> lock(mediatest::fakeDevices().mutex);
	mediatest::fakeDevices().oneOpener = true;
	mediatest::fakeDevices().events.clear();
}

std::vector<std::string> DeviceEvents()
{
	std::lock_guard<std::mutex> lock(mediatest::fakeDevices().mutex);
	return mediatest::fakeDevices().events;
}

const std::string kOpens = "open play:default";
const std::string kCloses = "close play:default";

constexpr PagePolicy kPolicy = {
	.sender = "test",
	.errorPrefix = "",
	.primaryAdText = nullptr,
	.secondaryAdText = nullptr,
	.allCallText = nullptr,
	.opusText = nullptr,
	.g722Text = "G722 page",
	.plainFadeMs = 50,
	.restartText = nullptr,
	.holdCallUnderAllCall = true,
	.finishedText = "finished ",
	.finishedWithChannel = true,
	.quietEndWhileCallPlays = false,
	.reportEndDuringCall = false,
	.lastPriorityText = nullptr,
	.priorityResetText = nullptr,
	.handBackPriorityText = nullptr,
	.keepPortForIncomingCall = false,
};

class PageOutputTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// A page start arms the page-end timer; nobody polls it here.
		if (!g_timer) {
			ASSERT_EQ(sm_timer_heap_create(4, &g_timer), SM_SUCCESS);
		}
		ASSERT_TRUE(KrvUtils::InitSingleOutputCheckTimer());
		for (MediaStream** s : {&stream_, &allCall_})
			ASSERT_EQ(create_stream(media_find_codec("g722"), SM_MEDIA_DIR_DECODING, 0, nullptr, false,
						nullptr, s),
				  SM_SUCCESS);
		MediaPort* port = nullptr;
		ASSERT_EQ(media_stream_get_port(stream_, &port), SM_SUCCESS);
		MediaPort* allCallPort = nullptr;
		ASSERT_EQ(media_stream_get_port(allCall_, &allCallPort), SM_SUCCESS);
		// An emergency all-call (priority 2, row 0) at 0 dB and a zone
		// page (priority 4, row 1) at -10 dB.
		g_krv_mc_cfg.assign(2, s_multicast_channel_cfg{});
		g_krv_mc_cfg[0].st = E_ALL_CALL_G722;
		g_krv_mc_cfg[0].stream_config.stream_info = KorvaneStreamInfo(allCallPort->name(), E_ALL_CALL_PRIORITY);
		g_krv_mc_cfg[1].volume = -10;
		g_krv_mc_cfg[1].st = ZONE_PAGE_G722;
		g_krv_mc_cfg[1].stream_config.stream_info = KorvaneStreamInfo(port->name(), 4);
		g_max_index = 1;
		g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
	}
	void TearDown() override
	{
		if (g_timer && g_timer_entry)
			sm_timer_heap_cancel(g_timer, g_timer_entry);
		g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
		g_krv_mc_cfg.clear();
		g_max_index = 0;
		for (MediaStream* s : {stream_, allCall_}) {
			MediaTransport* tp = media_stream_get_transport(s);
			// Nothing is left to do when it fails.
			(void)media_stream_destroy(s);
			(void)media_transport_close(tp);
		}
	}

	MediaStream* stream_ = nullptr;
	MediaStream* allCall_ = nullptr;
	RecordingOwner owner_;
	CallController calls_;
	PageOutput pages_{kPolicy, owner_, calls_};
};

// Every MUTE holds the output's pages back until UNMUTE: a second MUTE
// does not let them through.
TEST_F(PageOutputTest, MutesHoldPagesBackUntilUnmute)
{
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	struct Step {
		int mutes;  // MUTE commands before the packet; -1: UNMUTE
		bool takes;
	} steps[] = {{1, false}, {1, false}, {1, false}, {-1, true}};
	int mutes = 0;
	for (const Step& s : steps) {
		mutes = s.mutes < 0 ? 0 : mutes + s.mutes;
		if (s.mutes < 0)
			pages_.UnmutePages("201");
		for (int i = 0; i < s.mutes; ++i)
			pages_.MutePages("201");
		g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
		const int before = owner_.connects;
		pages_.OnPacket(stream_);
		EXPECT_EQ(owner_.connects > before, s.takes) << "after " << mutes << " mutes";
	}
	testing::internal::GetCapturedStderr();
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(owner_.lastVolume, -10);
	EXPECT_EQ(owner_.lastFade, 50u);
	EXPECT_EQ(owner_.posted, 1);
	EXPECT_EQ(g_current_stream.priority.load(), 4u);
}

// A page of lower rank than what plays, or any page during an Emergency
// call, leaves the output alone.
TEST_F(PageOutputTest, OutrankedOrEmergencyCallKeepsTheOutput)
{
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	g_current_stream = KorvaneStreamInfo(nullptr, NORM_INTERCOM_PRIORITY);
	pages_.OnPacket(stream_);
	EXPECT_EQ(owner_.connects, 0);
	g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
	calls_.Update(CallController::CALL_TYPE_EMERGENCY, CallController::CALL_STATE_OUTGOING_IN_PROGRESS, 5);
	pages_.OnPacket(stream_);
	EXPECT_EQ(owner_.connects, 0);
	calls_.Update(CallController::CALL_TYPE_NONE, CallController::CALL_STATE_NOT_IN_PROGRESS, -1);
	pages_.OnPacket(stream_);
	EXPECT_EQ(owner_.connects, 1);
	testing::internal::GetCapturedStderr();
	testing::internal::GetCapturedStdout();
}

// A page output that hangs the call up under an all-call (the other one
// of the fixture holds it).
constexpr PagePolicy hangingUp()
{
	PagePolicy p = kPolicy;
	p.holdCallUnderAllCall = false;
	return p;
}
constexpr PagePolicy kHangUpPolicy = hangingUp();

// What holds the output as pages and calls come and go, on a unit that
// holds the call under an all-call and on one that hangs it up: one
// holder at a time, a call only while nothing more urgent plays, the
// record of the call the all-call took over, and the page a call
// interrupted playing again after it.
TEST_F(PageOutputTest, OneHolderAtATime)
{
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	for (const PagePolicy* policy : {&kPolicy, &kHangUpPolicy}) {
		const bool holds = policy->holdCallUnderAllCall;
		SCOPED_TRACE(holds ? "holds the call" : "hangs the call up");
		g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
		PageOutput pages(*policy, owner_, calls_);
		const char* const zone = g_krv_mc_cfg[1].stream_config.stream_info.stream_port_name.load();
		const char* const allCall = g_krv_mc_cfg[0].stream_config.stream_info.stream_port_name.load();
		const auto holder = [] {
			return std::make_pair(g_current_stream.stream_port_name.load(), g_current_stream.priority.load());
		};
		using Holder = std::pair<const char*, unsigned>;

		pages.OnPacket(stream_);
		ASSERT_EQ(holder(), Holder(zone, 4));
		const CallTake call = pages.TakeForCall(7, NORM_INTERCOM_PRIORITY);
		ASSERT_TRUE(call.Taken());
		EXPECT_EQ(call.page, zone);
		EXPECT_EQ(call.playing, 4u);
		EXPECT_EQ(holder(), Holder(nullptr, NORM_INTERCOM_PRIORITY)) << "the page still named under the call";
		pages.OnPacket(stream_);
		EXPECT_EQ(holder(), Holder(nullptr, NORM_INTERCOM_PRIORITY)) << "a page over the call";
		EXPECT_TRUE(pages.OnOutput(call.turn, [] {}));

		pages.OnPacket(allCall_);
		EXPECT_EQ(holder(), Holder(allCall, E_ALL_CALL_PRIORITY));
		EXPECT_FALSE(pages.OnOutput(call.turn, [] {})) << "the call's device work over the all-call";
		EXPECT_FALSE(pages.CallHolds(7));
		EXPECT_EQ(pages.HoldingCall(), holds);
		const CallTake late = pages.TakeForCall(8, NORM_INTERCOM_PRIORITY);
		EXPECT_FALSE(late.Taken()) << "a call under the all-call";
		EXPECT_EQ(late.playing, unsigned(E_ALL_CALL_PRIORITY));

		// The call's end gives back nothing of the all-call's.
		EXPECT_EQ(pages.GiveBackFromCall(7).end,
			  holds ? PageOutput::CallEnd::Held : PageOutput::CallEnd::TakenFrom);
		EXPECT_EQ(holder(), Holder(allCall, E_ALL_CALL_PRIORITY));
		EXPECT_EQ(pages.GiveBackFromCall(7).end, PageOutput::CallEnd::Nothing);
		pages.Finished(0);
		EXPECT_EQ(holder(), Holder(nullptr, LOWEST_PRIORITY));
		EXPECT_FALSE(pages.TakeHandBack()) << "nothing held to hand back to";

		// The page the call interrupted plays again.
		pages.OnPacket(stream_);
		EXPECT_EQ(holder(), Holder(zone, 4));
		pages.Finished(0);
	}
	testing::internal::GetCapturedStderr();
	testing::internal::GetCapturedStdout();
}

// A call's end gives the output back only when the call holds it; an
// emergency call takes it even from the all-call, and nothing of it goes
// back before its own end.
TEST_F(PageOutputTest, OnlyTheCallThatHoldsTheOutputGivesItBack)
{
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	const CallTake first = pages_.TakeForCall(3, NORM_INTERCOM_PRIORITY);
	ASSERT_TRUE(first.Taken());
	// A second call takes the output over; the first one's end is no
	// give-back.
	const CallTake second = pages_.TakeForCall(4, NORM_INTERCOM_PRIORITY);
	ASSERT_TRUE(second.Taken());
	EXPECT_FALSE(pages_.StillStands(first.turn));
	EXPECT_EQ(pages_.GiveBackFromCall(3).end, PageOutput::CallEnd::Nothing);
	const PageOutput::CallGiveBack back = pages_.GiveBackFromCall(4);
	EXPECT_EQ(back.end, PageOutput::CallEnd::Left);
	EXPECT_EQ(back.priority, unsigned(NORM_INTERCOM_PRIORITY));
	EXPECT_EQ(g_current_stream.priority.load(), unsigned(LOWEST_PRIORITY));

	pages_.OnPacket(allCall_);
	const CallTake emergency = pages_.TakeForPlacedCall(EMER_INTERCOM_PRIORITY);
	ASSERT_TRUE(emergency.Taken());
	pages_.NameCall(emergency.turn, 5);
	pages_.OnPacket(allCall_);
	EXPECT_EQ(g_current_stream.priority.load(), unsigned(EMER_INTERCOM_PRIORITY));
	EXPECT_TRUE(pages_.CallHolds(5));
	EXPECT_FALSE(pages_.TakeForCall(6, NORM_INTERCOM_PRIORITY).Taken());
	EXPECT_EQ(pages_.GiveBackFromCall(5).end, PageOutput::CallEnd::Left);
	// A take never placed lets go of nothing that is not its own.
	const CallTake unplaced = pages_.TakeForPlacedCall(NORM_INTERCOM_PRIORITY);
	pages_.OnPacket(allCall_);
	EXPECT_FALSE(pages_.CancelTake(unplaced.turn));
	EXPECT_EQ(g_current_stream.priority.load(), unsigned(E_ALL_CALL_PRIORITY));
	pages_.Finished(0);
	testing::internal::GetCapturedStderr();
	testing::internal::GetCapturedStdout();
}

// The call of a unit that ends a call in two steps (its end seen on the
// SIP thread, its give-back on the run loop): one call at a time, from
// its take to its give-back, whether it holds the output or an all-call
// took the output from it; once ended it sets nothing up and ends no
// more (a refused call that comes with its id again is another call), but
// keeps the output from pages until it gives it back.
TEST_F(PageOutputTest, ACallEndedInTwoStepsIsUpUntilItsGiveBack)
{
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	PageOutput pages(kHangUpPolicy, owner_, calls_);
	const auto take = [&](int id) { return pages.TakeForOnlyCall(id, NORM_INTERCOM_PRIORITY); };

	ASSERT_TRUE(take(7).Taken());
	EXPECT_TRUE(pages.CallTaken(7));
	EXPECT_TRUE(pages.CallSetsUp(7));
	EXPECT_TRUE(pages.CallUp());
	EXPECT_EQ(take(8).verdict, CallTake::Verdict::CallUp) << "a second call while one is up";

	ASSERT_TRUE(pages.EndCall(7));
	EXPECT_FALSE(pages.EndCall(7)) << "a refused call with the ended one's id";
	EXPECT_FALSE(pages.CallTaken(7));
	EXPECT_FALSE(pages.CallSetsUp(7));
	EXPECT_TRUE(pages.CallUp());
	EXPECT_EQ(take(7).verdict, CallTake::Verdict::CallUp) << "a call before the ended one gave the output back";
	pages.OnPacket(stream_);
	EXPECT_EQ(g_current_stream.priority.load(), unsigned(NORM_INTERCOM_PRIORITY)) << "a page before the give-back";
	EXPECT_EQ(pages.GiveBackFromCall(7).end, PageOutput::CallEnd::Left);
	EXPECT_FALSE(pages.CallUp());

	// An emergency all-call takes the output from the next call.
	ASSERT_TRUE(take(8).Taken());
	pages.OnPacket(allCall_);
	EXPECT_TRUE(pages.CallTaken(8));
	EXPECT_FALSE(pages.CallSetsUp(8));
	EXPECT_TRUE(pages.CallUp());
	const CallTake busy = take(9);
	EXPECT_EQ(busy.verdict, CallTake::Verdict::Busy) << "refused by the all-call";
	EXPECT_EQ(busy.playing, unsigned(E_ALL_CALL_PRIORITY));
	pages.Finished(0);
	EXPECT_EQ(take(9).verdict, CallTake::Verdict::CallUp) << "the call the all-call hung up has not given back";
	ASSERT_TRUE(pages.EndCall(8));
	EXPECT_EQ(pages.GiveBackFromCall(8).end, PageOutput::CallEnd::TakenFrom);
	EXPECT_FALSE(pages.CallUp());
	EXPECT_TRUE(take(9).Taken());
	EXPECT_EQ(pages.GiveBackFromCall(9).end, PageOutput::CallEnd::Left);
	testing::internal::GetCapturedStderr();
	testing::internal::GetCapturedStdout();
}

// A call the unit places: one at a time. It is refused while any call
// (placed and not yet named, up, or held under an all-call) holds the
// output; only a station's more urgent call replaces the station's own
// placed call (held or not), and never another; a more urgent page
// refuses it as busy; a failed placement gives back only its own take.
TEST_F(PageOutputTest, APlacedCallTakesTheOutputOneCallAtATime)
{
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	enum class Before {
		Nothing,
		Page,
		AllCall,
		PlacedCall,
		IncomingCall,
		StationCall,
		StationEmergencyCall,
		CommandCall,
		StationCallUnderAllCall,
		CommandCallUnderAllCall
	};
	// Station urgencies: normal, urgent, emergency.
	constexpr unsigned N = 1, U = 2, E = 3;
	constexpr int kEarlier = 5;
	struct Case {
		Before before;
		unsigned priority;
		unsigned urgency;
		CallTake::Verdict verdict;
		// The call the take ends: the earlier placed call, or none.
		bool replaces = false;
	} cases[] = {
		{Before::Nothing, NORM_INTERCOM_PRIORITY, 0, CallTake::Verdict::Taken},
		{Before::Page, NORM_INTERCOM_PRIORITY, 0, CallTake::Verdict::Taken},
		{Before::AllCall, NORM_INTERCOM_PRIORITY, U, CallTake::Verdict::Busy},
		{Before::PlacedCall, NORM_INTERCOM_PRIORITY, 0, CallTake::Verdict::CallUp},
		{Before::PlacedCall, NORM_INTERCOM_PRIORITY, U, CallTake::Verdict::CallUp},
		{Before::IncomingCall, NORM_INTERCOM_PRIORITY, 0, CallTake::Verdict::CallUp},
		{Before::IncomingCall, NORM_INTERCOM_PRIORITY, U, CallTake::Verdict::CallUp},
		{Before::IncomingCall, EMER_INTERCOM_PRIORITY, 0, CallTake::Verdict::CallUp},
		{Before::IncomingCall, EMER_INTERCOM_PRIORITY, E, CallTake::Verdict::CallUp},
		{Before::StationCall, NORM_INTERCOM_PRIORITY, N, CallTake::Verdict::CallUp},
		{Before::StationCall, NORM_INTERCOM_PRIORITY, U, CallTake::Verdict::Taken, true},
		{Before::StationCall, EMER_INTERCOM_PRIORITY, E, CallTake::Verdict::Taken, true},
		{Before::StationEmergencyCall, EMER_INTERCOM_PRIORITY, E, CallTake::Verdict::CallUp},
		{Before::CommandCall, NORM_INTERCOM_PRIORITY, U, CallTake::Verdict::CallUp},
		{Before::CommandCall, EMER_INTERCOM_PRIORITY, E, CallTake::Verdict::CallUp},
		{Before::StationCallUnderAllCall, NORM_INTERCOM_PRIORITY, U, CallTake::Verdict::Busy},
		{Before::StationCallUnderAllCall, EMER_INTERCOM_PRIORITY, E, CallTake::Verdict::Taken, true},
		{Before::CommandCallUnderAllCall, EMER_INTERCOM_PRIORITY, 0, CallTake::Verdict::CallUp},
		{Before::CommandCallUnderAllCall, EMER_INTERCOM_PRIORITY, E, CallTake::Verdict::CallUp},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << "before " << int(c.before) << ", priority " << c.priority
						<< ", station urgency " << c.urgency);
		g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
		PageOutput pages(kPolicy, owner_, calls_);
		const auto placed = [&](unsigned priority, unsigned urgency) {
			const CallTake earlier = pages.TakeForPlacedCall(priority, urgency);
			ASSERT_TRUE(earlier.Taken());
			ASSERT_TRUE(pages.NameCall(earlier.turn, kEarlier));
		};
		switch (c.before) {
		case Before::Nothing:
			break;
		case Before::Page:
			pages.OnPacket(stream_);
			break;
		case Before::AllCall:
			pages.OnPacket(allCall_);
			break;
		case Before::PlacedCall:
			ASSERT_TRUE(pages.TakeForPlacedCall(NORM_INTERCOM_PRIORITY).Taken());
			break;
		case Before::IncomingCall:
			ASSERT_TRUE(pages.TakeForCall(kEarlier, NORM_INTERCOM_PRIORITY).Taken());
			break;
		case Before::StationCall:
			placed(NORM_INTERCOM_PRIORITY, N);
			break;
		case Before::StationEmergencyCall:
			placed(EMER_INTERCOM_PRIORITY, E);
			break;
		case Before::CommandCall:
			placed(NORM_INTERCOM_PRIORITY, 0);
			break;
		case Before::StationCallUnderAllCall:
			placed(NORM_INTERCOM_PRIORITY, N);
			pages.OnPacket(allCall_);
			break;
		case Before::CommandCallUnderAllCall:
			placed(NORM_INTERCOM_PRIORITY, 0);
			pages.OnPacket(allCall_);
			break;
		}
		ASSERT_FALSE(HasFatalFailure());
		const unsigned held = g_current_stream.priority;
		const CallTake take = pages.TakeForPlacedCall(c.priority, c.urgency);
		const bool taken = c.verdict == CallTake::Verdict::Taken;
		EXPECT_EQ(take.verdict, c.verdict);
		EXPECT_EQ(take.playing, held);
		EXPECT_EQ(take.replaced, c.replaces ? kEarlier : -1);
		EXPECT_EQ(g_current_stream.priority.load(), taken ? c.priority : held);
		if (c.replaces) {
			// The replaced call's end gives back nothing of its successor's.
			EXPECT_EQ(pages.GiveBackFromCall(kEarlier).end, PageOutput::CallEnd::Nothing);
			EXPECT_TRUE(pages.StillStands(take.turn));
		}
		// The placement fails: what held the output before a refused take
		// still does; a taken one leaves it free.
		EXPECT_EQ(pages.CancelTake(take.turn), taken);
		EXPECT_EQ(g_current_stream.priority.load(), taken ? unsigned(LOWEST_PRIORITY) : held);
		pages.Finished(0);
	}
	g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
	testing::internal::GetCapturedStderr();
	testing::internal::GetCapturedStdout();
}

// A call into the unit while the unit places one, in the order of the
// steps of both: refused busy while the placement is still to be named
// (its INVITE not out) and once its call is answered or is an emergency
// call; while its normal call only rings, the arriving call takes the
// output and the placed call is replaced, its end giving back nothing.
TEST_F(PageOutputTest, AnArrivingCallTakesTheOutputFromAPlacedCallThatRings)
{
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	enum class Placed { NotNamed, Rings, Answered, EmergencyRings, RingsUnderAllCall };
	constexpr int kPlaced = 5, kArriving = 6;
	struct Case {
		Placed placed;
		CallTake::Verdict verdict;
	} cases[] = {
		{Placed::NotNamed, CallTake::Verdict::CallUp},
		{Placed::Rings, CallTake::Verdict::Taken},
		{Placed::Answered, CallTake::Verdict::CallUp},
		{Placed::EmergencyRings, CallTake::Verdict::Busy},
		{Placed::RingsUnderAllCall, CallTake::Verdict::Busy},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << "placed call " << int(c.placed));
		g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
		calls_.Update(CallController::CALL_TYPE_NONE, CallController::CALL_STATE_NOT_IN_PROGRESS, -1);
		PageOutput pages(kPolicy, owner_, calls_);
		const bool emergency = c.placed == Placed::EmergencyRings;
		const CallTake placement =
			pages.TakeForPlacedCall(emergency ? EMER_INTERCOM_PRIORITY : NORM_INTERCOM_PRIORITY, 1);
		ASSERT_TRUE(placement.Taken());
		if (c.placed != Placed::NotNamed) {
			ASSERT_TRUE(pages.NameCall(placement.turn, kPlaced));
			calls_.RecordPlaced(emergency ? CallController::CALL_TYPE_EMERGENCY : CallController::CALL_TYPE_NORMAL,
					    kPlaced);
		}
		if (c.placed == Placed::Answered)
			calls_.ProgressCall();
		if (c.placed == Placed::RingsUnderAllCall)
			pages.OnPacket(allCall_);
		const unsigned held = g_current_stream.priority;

		const CallTake arriving = pages.TakeForCall(kArriving, NORM_INTERCOM_PRIORITY);
		EXPECT_EQ(arriving.verdict, c.verdict);
		EXPECT_EQ(arriving.playing, held);
		if (arriving.Taken()) {
			EXPECT_EQ(arriving.replaced, kPlaced);
			EXPECT_FALSE(pages.StillStands(placement.turn));
			EXPECT_EQ(pages.GiveBackFromCall(kPlaced).end, PageOutput::CallEnd::Nothing);
			EXPECT_TRUE(pages.CallHolds(kArriving));
			EXPECT_EQ(pages.TakeForPlacedCall(NORM_INTERCOM_PRIORITY, 2).verdict, CallTake::Verdict::CallUp)
				<< "the station's press over the arriving call";
			EXPECT_EQ(pages.GiveBackFromCall(kArriving).end, PageOutput::CallEnd::Left);
		} else {
			EXPECT_EQ(arriving.replaced, -1);
			EXPECT_EQ(g_current_stream.priority.load(), held);
			EXPECT_TRUE(pages.StillStands(placement.turn) || c.placed == Placed::RingsUnderAllCall);
			if (c.placed == Placed::NotNamed) {
				EXPECT_TRUE(pages.NameCall(placement.turn, kPlaced)) << "the placement stands";
			}
		}
		pages.Finished(0);
	}
	calls_.Update(CallController::CALL_TYPE_NONE, CallController::CALL_STATE_NOT_IN_PROGRESS, -1);
	g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
	testing::internal::GetCapturedStderr();
	testing::internal::GetCapturedStdout();
}

// Page packets on a thread of their own (the media thread) while calls
// take and give back the output on this one (the SIP thread), for the
// thread sanitizer: every decision stays one step, and when all is over
// nothing holds the output.
TEST_F(PageOutputTest, PagesAndCallsOnTheirOwnThreads)
{
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	PageOutput pages(kHangUpPolicy, owner_, calls_);
	std::atomic<bool> done{false};
	std::atomic<unsigned> packets{0};
	std::thread media([&] {
		for (unsigned n = 0; !done; ++n, ++packets)
			pages.OnPacket(n % 3 == 0 ? allCall_ : stream_);
	});
	unsigned setUp = 0;
	for (int id = 0; id < 200 || packets < 1000; ++id) {
		const CallTake take = pages.TakeForCall(id, NORM_INTERCOM_PRIORITY);
		if (pages.OnOutput(take.turn, [] {}))
			++setUp;
		pages.GiveBackFromCall(id);
		if (id % 10 == 0)
			pages.Finished(0);
	}
	done = true;
	media.join();
	EXPECT_GT(setUp, 0u);
	pages.Finished(0);
	EXPECT_EQ(g_current_stream.priority.load(), unsigned(LOWEST_PRIORITY));
	EXPECT_EQ(g_current_stream.stream_port_name.load(), nullptr);
	testing::internal::GetCapturedStderr();
	testing::internal::GetCapturedStdout();
}

// After a call, the pages of a unit whose calls play on the SIP stack's
// own device (the policy's wait) wait for that device: its close ends the
// wait at the next pass, three passes without one end it anyway, and a
// device opened again, a new call's take or the unit's own hold cancels
// the resume.
const char* const kReleaseTimeout = "Wait period timeout....re-evaluating incoming multicast streams";

constexpr PagePolicy waitingForCallDevice()
{
	PagePolicy p = kPolicy;
	p.callDeviceWaitPasses = 3;
	return p;
}
constexpr PagePolicy kWaitPolicy = waitingForCallDevice();

// One character per pass: 'R' when the pages resume, '.' when not.
std::string releasePasses(PageOutput& pages, unsigned count)
{
	std::string out;
	for (unsigned i = 0; i < count; ++i)
		out += pages.ServePass() ? 'R' : '.';
	return out;
}

// A call takes the output and gives it back while the stack still runs
// its media: the wait begins.
void callEnds(PageOutput& pages, int id = 5)
{
	ASSERT_TRUE(pages.TakeForCall(id, NORM_INTERCOM_PRIORITY).Taken());
	pages.CallMediaStarted(id);
	ASSERT_EQ(pages.GiveBackFromCall(id).end, PageOutput::CallEnd::Left);
}

// A call takes the output, its media runs (or not) and stops, then it
// gives the output back: nothing is left to wait for.
void callEndsAfterItsMedia(PageOutput& pages, bool mediaRan)
{
	ASSERT_TRUE(pages.TakeForCall(5, NORM_INTERCOM_PRIORITY).Taken());
	if (mediaRan) {
		pages.CallMediaStarted(5);
		pages.CallMediaEnded(5);
	}
	ASSERT_EQ(pages.GiveBackFromCall(5).end, PageOutput::CallEnd::Left);
}

TEST_F(PageOutputTest, PagesResumeWhenTheCallDeviceClosesOrOnTheThirdPassWithoutIt)
{
	struct Case {
		const char* name;
		void (*before)(PageOutput&);
		std::string passes;
		bool timeoutLogged;
	};
	const Case cases[] = {
		{"nothing awaited", [](PageOutput&) {}, "......", false},
		{"no close reported", [](PageOutput& p) { callEnds(p); }, "..R...", true},
		{"the device closes",
		 [](PageOutput& p) {
			 callEnds(p);
			 p.SoundDeviceClosed();
		 },
		 "R.....", false},
		{"a close nobody waited for", [](PageOutput& p) { p.SoundDeviceClosed(); }, "......", false},
		{"the call's media stops during the wait",
		 [](PageOutput& p) {
			 callEnds(p);
			 p.CallMediaEnded(5);
		 },
		 "R.....", false},
		{"another call's media stops", [](PageOutput& p) {
			 callEnds(p);
			 p.CallMediaEnded(6);
		 },
		 "..R...", true},
		{"the call's media stopped before its give-back",
		 [](PageOutput& p) { callEndsAfterItsMedia(p, true); }, "R.....", false},
		{"a call whose media never ran", [](PageOutput& p) { callEndsAfterItsMedia(p, false); }, "R.....",
		 false},
		{"closed, then opened for a new call",
		 [](PageOutput& p) {
			 callEnds(p);
			 p.SoundDeviceClosed();
			 p.SoundDeviceOpened();
		 },
		 "......", false},
		// The earlier call's wait would close the new call's device.
		{"a new call while the close is awaited",
		 [](PageOutput& p) {
			 callEnds(p);
			 p.ServePass();
			 ASSERT_TRUE(p.TakeForCall(6, NORM_INTERCOM_PRIORITY).Taken());
		 },
		 ".....", false},
		// The unit's own device is the output's: no resume tears it down.
		{"push-to-talk while the close is awaited",
		 [](PageOutput& p) {
			 callEnds(p);
			 p.SoundDeviceClosed();
			 p.HoldPath("the test");
		 },
		 ".....", false},
	};
	for (const Case& c : cases) {
		ScopedLogCapture logs;
		g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
		PageOutput pages(kWaitPolicy, owner_, calls_);
		c.before(pages);
		EXPECT_EQ(releasePasses(pages, static_cast<unsigned>(c.passes.size())), c.passes) << c.name;
		EXPECT_FALSE(pages.AwaitingCallDevice()) << c.name;
		EXPECT_EQ(logs.has(kReleaseTimeout), c.timeoutLogged) << c.name;
	}
	g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
}

// Packets are held back exactly while the close is awaited, and the count
// starts again for the next call. A unit without the policy's wait lets
// the next page in at once.
TEST_F(PageOutputTest, EachCallWaitsItsOwnThreePasses)
{
	ScopedLogCapture logs;
	PageOutput pages(kWaitPolicy, owner_, calls_);
	callEnds(pages);
	EXPECT_EQ(releasePasses(pages, 2), "..");
	EXPECT_TRUE(pages.AwaitingCallDevice());
	pages.OnPacket(stream_);
	EXPECT_EQ(owner_.connects, 0) << "a page during the wait";
	pages.SoundDeviceClosed();
	EXPECT_FALSE(pages.AwaitingCallDevice());
	EXPECT_EQ(releasePasses(pages, 1), "R");
	pages.OnPacket(stream_);
	EXPECT_EQ(owner_.connects, 1) << "the page after the resume";
	pages.Finished(0);

	callEnds(pages, 6);
	EXPECT_EQ(releasePasses(pages, 3), "..R");
	EXPECT_FALSE(pages.AwaitingCallDevice());

	// The resume's restart of the pages ends a wait still on: nothing
	// times out after it.
	callEnds(pages, 7);
	pages.RestartOnNextPacket();
	EXPECT_FALSE(pages.AwaitingCallDevice());
	EXPECT_EQ(releasePasses(pages, 3), "...");
	EXPECT_EQ(std::count(logs.lines().begin(), logs.lines().end(), kReleaseTimeout), 1);

	callEnds(pages_, 8);
	EXPECT_FALSE(pages_.AwaitingCallDevice());
	const int before = owner_.connects;
	pages_.OnPacket(stream_);
	EXPECT_EQ(owner_.connects, before + 1);
	pages_.Finished(0);
	g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
}

// The unit's own hold on the output, on a device that admits one opener:
// it comes between the pages (the page's sound port closes before the
// unit's device opens; the pages wait, and a page's end check ends
// nothing); an emergency all-call takes it back, says so and hands it
// back at its end; a call takes its place and hands it back at its
// give-back; the unit's give-back closes its device, leaves the output
// free and the next page opens it at once.
TEST_F(PageOutputTest, TheUnitsHoldComesBetweenPagesAndCallsInTheirOrder)
{
	ScopedLogCapture logs;
	mediatest::ScopedFakeDevices devices;
	HoldingOwner owner;
	PageOutput pages(kPolicy, owner, calls_);
	const char* const zone = g_krv_mc_cfg[1].stream_config.stream_info.stream_port_name.load();
	OneOpenerFromNow();
	std::vector<std::string> events;
	const auto happened = [&](std::vector<std::string> more) {
		events.insert(events.end(), more.begin(), more.end());
		return events;
	};

	pages.OnPacket(stream_);
	ASSERT_EQ(DeviceEvents(), happened({kOpens}));
	EXPECT_EQ(pages.HoldPath("the test"), PageOutput::Hold::Taken);
	EXPECT_EQ(DeviceEvents(), happened({kCloses, kOpens}));
	EXPECT_TRUE(logs.has("Multicast stream priority 4 is shutting down for the test"));
	EXPECT_EQ(g_current_stream.priority.load(), unsigned(NORM_INTERCOM_PRIORITY));
	EXPECT_TRUE(pages.OnHeldPath([] {}));
	const int connects = owner.connects;
	pages.OnPacket(stream_);
	pages.Finished(0);
	EXPECT_EQ(owner.connects, connects) << "a page over the unit's hold";
	EXPECT_EQ(DeviceEvents(), events);
	EXPECT_EQ(g_current_stream.priority.load(), unsigned(NORM_INTERCOM_PRIORITY)) << "a page end over the hold";

	pages.OnPacket(allCall_);
	EXPECT_EQ(DeviceEvents(), happened({kCloses, kOpens}));
	EXPECT_TRUE(logs.has(" Emergency All-Call takes the sound path back from the test"));
	EXPECT_FALSE(pages.OnHeldPath([] {}));
	EXPECT_EQ(pages.HoldPath("the test"), PageOutput::Hold::AllCall);
	EXPECT_TRUE(owner.back.empty());
	pages.Finished(0);
	EXPECT_EQ(DeviceEvents(), happened({kCloses, kOpens}));
	EXPECT_EQ(owner.back, std::vector<bool>{true});
	EXPECT_EQ(g_current_stream.priority.load(), unsigned(NORM_INTERCOM_PRIORITY));
	EXPECT_TRUE(pages.OnHeldPath([] {}));

	ASSERT_TRUE(pages.TakeForCall(9, NORM_INTERCOM_PRIORITY).Taken()) << "the unit's hold is no call";
	owner.RunPosted();
	EXPECT_EQ(DeviceEvents(), happened({kCloses}));
	EXPECT_FALSE(pages.OnHeldPath([] {}));
	EXPECT_EQ(pages.GiveBackFromCall(9).end, PageOutput::CallEnd::ToUnit);
	owner.RunPosted();
	EXPECT_EQ(DeviceEvents(), happened({kOpens}));
	EXPECT_EQ(owner.back, (std::vector<bool>{true, true}));

	EXPECT_TRUE(pages.GiveBackPath());
	EXPECT_EQ(DeviceEvents(), happened({kCloses}));
	EXPECT_EQ(owner.ended, 1);
	// The page the hold interrupted has the output back, to its next
	// packet or its end check, though its check fired during the hold.
	EXPECT_EQ(g_current_stream.priority.load(), 4u);
	EXPECT_EQ(g_current_stream.stream_port_name.load(), nullptr);
	EXPECT_FALSE(pages.GiveBackPath());
	pages.OnPacket(stream_);
	EXPECT_EQ(DeviceEvents(), happened({kOpens}));
	EXPECT_EQ(g_current_stream.stream_port_name.load(), zone);
	pages.Finished(0);
	owner.RunPosted();
	g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
}

// An emergency all-call that comes between the unit's give-back and its
// device work closes the unit's device before its own sound port opens,
// and keeps the output: the give-back's late work frees nothing.
TEST_F(PageOutputTest, AnAllCallBetweenTheGiveBackAndItsDeviceWorkOpensAfterTheClose)
{
	ScopedLogCapture logs;
	mediatest::ScopedFakeDevices devices;
	HoldingOwner owner;
	PageOutput pages(kPolicy, owner, calls_);
	const char* const allCall = g_krv_mc_cfg[0].stream_config.stream_info.stream_port_name.load();
	OneOpenerFromNow();
	ASSERT_EQ(pages.HoldPath("the test"), PageOutput::Hold::Taken);

	OnceAtMark hook(OrderMark::HeldPathGivenBack, [&] { pages.OnPacket(allCall_); });
	OrderMarks::Install(&hook);
	EXPECT_TRUE(pages.GiveBackPath());
	OrderMarks::Install(nullptr);

	EXPECT_EQ(DeviceEvents(), (std::vector<std::string>{kOpens, kCloses, kOpens}));
	EXPECT_EQ(g_current_stream.stream_port_name.load(), allCall);
	EXPECT_EQ(owner.ended, 0) << "the give-back freed the output under the all-call";
	EXPECT_FALSE(pages.OnHeldPath([] {}));
	pages.Finished(0);
	owner.RunPosted();
	g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
}

}  // namespace
