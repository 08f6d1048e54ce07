/*
 * Checks how ModuleHandler reads the text of a NOTIFY and what its handlers do with the values
 * they find. The parsing tests pass in text, mostly built by notifyText, and compare the returned
 * values, so no SIP stack or tool has to run. The handler tests share a fixture that swaps notify
 * actions and the command runner for recorders. Tools are started through ToolWorker, so a test
 * waits for it to go idle before it looks at the recorded commands.
 */
#include "ModuleHandler.h"

#include <gtest/gtest.h>

#include "KorvaneShared.h"
#include "NotifyActions.h"
#include "NotifyTestSupport.h"
#include "ToolWorker.h"
#include "platform/RecordingCommandRunner.h"

using notifytest::notifyText;
using MH = ModuleHandler;

// The package must match as a whole, so "mutex" is not mute, and the text at the front wins, so
// "resume;stream;2" is a resume. The reboot parameter may follow others, as in
// "check-sync;x=1;reboot=true", but "trueish" leaves a plain check-sync.
TEST(NotifyVocabulary, ClassifiesByFirstTextInFixedOrder)
{
	struct Case {
		// Pasted into the header unescaped, so an event holding a CRLF adds a header line of its
		// own.
		std::string event, body;
		MH::sip_event_type type;
	} cases[] = {
		{"check-sync;reboot=true", "", MH::SIP_EVENT_REBOOT},
		{"check-sync", "", MH::SIP_EVENT_CHECK_SYNC},
		{"stream-g722;1", "", MH::SIP_EVENT_START_G722_STREAM},
		{"stream;1", "", MH::SIP_EVENT_START_OPUS_STREAM},
		{"stopAudioDist", "", MH::SIP_EVENT_STOP_AUDIO_DISTRIBUTION},
		{"stop", "", MH::SIP_EVENT_STOP_STREAM},
		{"pause", "", MH::SIP_EVENT_PAUSE_STREAM},
		{"resume;stream;2", "", MH::SIP_EVENT_RESUME_STREAM},
		{"startAudioDist", "", MH::SIP_EVENT_START_AUDIO_DISTRIBUTION},
		{"disable", "", MH::SIP_EVENT_DISABLE_AUDIO},
		{"enable", "", MH::SIP_EVENT_ENABLE_AUDIO},
		{"event-text", "", MH::SIP_EVENT_EVENT_TEXT},
		{"msgupdate", "", MH::SIP_EVENT_MESSAGE_UPDATE},
		{"call;dial=1234", "", MH::SIP_EVENT_INTERCOM_CALL},
		{"checkin-status;", "", MH::SIP_EVENT_CHECKIN_STATUS},
		{"checkin;start;3", "", MH::SIP_EVENT_CHECKIN},
		{"CRI-enable", "", MH::SIP_EVENT_CB_ENABLE},
		{"CRI-disable", "", MH::SIP_EVENT_CB_DISABLE},
		{"mute", "", MH::SIP_EVENT_MUTE},
		{"unmute", "", MH::SIP_EVENT_UNMUTE},
		{"presence", "", MH::SIP_EVENT_MAX},
		{"STREAM", "", MH::SIP_EVENT_MAX},  // case-sensitive
		// Only the first Event header's value counts, its package whole.
		{"presence", "Event: pause\r\n", MH::SIP_EVENT_MAX},
		{"presence", "check-sync;reboot=true", MH::SIP_EVENT_MAX},
		{"presence\r\nEvent: check-sync;reboot=true", "", MH::SIP_EVENT_MAX},
		{"mutex", "", MH::SIP_EVENT_MAX},
		{"streaming;1", "", MH::SIP_EVENT_MAX},
		{"check-sync;reboot=trueish", "", MH::SIP_EVENT_CHECK_SYNC},
		{"check-sync;x=1;reboot=true", "", MH::SIP_EVENT_REBOOT},
		{"call=200;ext=504", "", MH::SIP_EVENT_INTERCOM_CALL},
		{"checkin", "", MH::SIP_EVENT_MAX},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.event);
		EXPECT_EQ(MH::GetEventType(notifyText(c.event, c.body)), c.type);
	}
	EXPECT_EQ(MH::GetEventType(""), MH::SIP_EVENT_MAX);
	// The compact header name, and a header name in another case.
	std::string compact = notifyText("x");
	// The 8 characters are "Event: x", so name and value are replaced and the line's CRLF stays.
	compact.replace(compact.find("Event: x"), 8, "o: stop");
	EXPECT_EQ(MH::GetEventType(compact), MH::SIP_EVENT_STOP_STREAM);
	std::string lower = notifyText("x");
	// No space follows the colon here: the value must be found without one.
	lower.replace(lower.find("Event: x"), 8, "event:mute");
	EXPECT_EQ(MH::GetEventType(lower), MH::SIP_EVENT_MUTE);
	// A folded line of another header is no Event header.
	std::string folded = notifyText("presence");
	// The leading space makes the new line a continuation of Max-Forwards; the real Event value is
	// still "presence".
	folded.replace(folded.find("Max-Forwards: 70"), 16, "Max-Forwards: 70\r\n Event: mute");
	EXPECT_EQ(MH::GetEventType(folded), MH::SIP_EVENT_MAX);
}

// GetEventType also writes the type it found to stdout. An unknown event is still reported, as
// UNKNOWN, so silence belongs to the two text events and not to failed matches.
TEST(NotifyVocabulary, EventTextAndMessageUpdatePrintNothing)
{
	struct Case {
		std::string event, printed;
	} cases[] = {
		{"event-text", ""},
		{"msgupdate", ""},
		{"check-sync", "Event Type: SIP_EVENT_CHECK_SYNC\n"},
		{"other", "Event Type: UNKNOWN\n"},
	};
	for (const auto& c : cases) {
		// googletest allows one stdout capture at a time, so each round must end its own before
		// the next begins.
		testing::internal::CaptureStdout();
		MH::GetEventType(notifyText(c.event));
		EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.event;
	}
}

TEST(NotifyVocabulary, EventArgumentsRunFromEventNameToMaxForwards)
{
	// The blanks around the 1 are there to be dropped from the result.
	std::string serverOrder = notifyText("stream; 1 ;priority=3");
	EXPECT_EQ(MH::GetEventArguments(serverOrder, "stream;"), "stream;1;priority=3");
	// The name may stand later on the line: the result starts at it.
	EXPECT_EQ(MH::GetEventArguments(notifyText("resume;stream;2"), "stream;"), "stream;2");
	EXPECT_EQ(MH::GetEventArguments(serverOrder, "pause"), "");
	// The arguments are the Event value's: later headers and the body are
	// not part of them.
	std::string noMaxForwards = "NOTIFY sip:1@h SIP/2.0\r\nEvent: stop;a\r\nContent-Length: 2\r\n\r\nxy";
	EXPECT_EQ(MH::GetEventArguments(noMaxForwards, "stop"), "stop;a");
	// In the last text Max-Forwards comes before Event, so an end taken from the first and a start
	// from the second would be in the wrong order.
	for (std::string_view shortText : {"", "Event: ", "Event", "Max-Forwards: Event: "})
		EXPECT_EQ(MH::GetEventArguments(shortText, "stop"), "");
}

// The result begins right after the Content-Length value and each line break turns into one ";".
// With a CRLF body the header's end and the blank line give ";;", then "line1;line2;" follows.
// Text that stops at the length value gives an empty result.
TEST(NotifyVocabulary, ContentArgumentsMakeTheBodyOneLine)
{
	struct Case {
		std::string msg, expected;
	} cases[] = {
		{notifyText("stream;1", "line1\r\nline2\r\n"), ";;line1;line2;"},
		{notifyText("stream;1"), ";;"},
		{"NOTIFY x\r\nContent-Length: 0", ""},
		{"NOTIFY x\r\nContent-Length: 3\nabc", ";abc"},
		{"no length header", ""},
	};
	for (const auto& c : cases)
		EXPECT_EQ(MH::GetContentArguments(c.msg), c.expected) << c.msg;
}

// A missing channel number reads as 0, and one too large for 32 bits stops at 4294967295 instead
// of wrapping round.
TEST(NotifyVocabulary, NumbersAndTargetsAreBoundedByTheText)
{
	EXPECT_EQ(MH::GetStreamingInputChannel("resume;stream;3;x"), 3u);
	EXPECT_EQ(MH::GetStreamingInputChannel("resume;stream;"), 0u);
	EXPECT_EQ(MH::GetStreamingInputChannel("resume"), 0u);
	EXPECT_EQ(MH::GetStreamingInputChannel("stream-g722;2;;;x"), 2u);
	EXPECT_EQ(MH::GetStreamingInputChannel("stream;99999999999999999999"), 4294967295u);

	EXPECT_EQ(MH::GetEventTarget(notifyText("mute", "", 1, "501")), "501");
	// The To header has a user, but only the request line may supply the target.
	EXPECT_EQ(MH::GetEventTarget("NOTIFY sip:no-at-sign SIP/2.0\r\nTo: <sip:1@x>"), "");
	EXPECT_EQ(MH::GetEventTarget("INVITE sip:1@x"), "");
	// The only colon stands behind the "@", so there is no user between the two.
	EXPECT_EQ(MH::UserPart("a@b:c"), "");
}

// Dial string and extension come from different places, the Event value and the request URI, and
// both must pass. The last row has a good dial string, 12, and is refused for its user alone.
TEST(NotifyVocabulary, IntercomCallAcceptsOnlyDialStrings)
{
	struct Case {
		std::string event, user;
		bool ok;
		std::string dial, extension;
	} cases[] = {
		{"call;dial=1234", "501", true, "1234", "501"},
		{"call;dial= *9#", "501", true, "*9#", "501"},
		{"call;dial=12$(reboot)", "501", false, "", ""},
		{"call;dial=`id`", "501", false, "", ""},
		// The word ends at the next parameter; "+" is no dial character.
		{"call;dial=1;2", "501", true, "1", "501"},
		{"call;dial=1234;x=y", "501", true, "1234", "501"},
		{"call;dial=+1234", "501", false, "", ""},
		{"call;dial=", "501", false, "", ""},
		{"call", "501", false, "", ""},
		{"call;dial=12", "a'b", false, "", ""},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.event + " / " + c.user);
		MH::IntercomRequest r;
		EXPECT_EQ(MH::ParseIntercomCall(notifyText(c.event, "", 1, c.user), r), c.ok);
		// After a refusal the contents of the request are left unchecked, so callers must go by
		// the return value.
		if (c.ok) {
			EXPECT_EQ(r.dial, c.dial);
			EXPECT_EQ(r.extension, c.extension);
		}
	}
}

// An unknown word such as "status" gives None yet still fills in the station, which comes from the
// request line and is empty without one.
TEST(NotifyVocabulary, CheckinWordCountAndStation)
{
	struct Case {
		std::string msg;
		MH::CheckinRequest::Kind kind;
		unsigned count;
		std::string station;
	} cases[] = {
		{notifyText("checkin;start;3", "", 1, "207"), MH::CheckinRequest::Start, 3, "207"},
		{notifyText("checkin;stop", "", 1, "207"), MH::CheckinRequest::Stop, 0, "207"},
		{notifyText("checkin;status", "", 1, "207"), MH::CheckinRequest::None, 0, "207"},
		// Cut right after the word: the count lies past the end.
		{"NOTIFY sip:5@h\r\nEvent: checkin;start", MH::CheckinRequest::Start, 0, "5"},
		{"Event: checkin;", MH::CheckinRequest::None, 0, ""},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.msg);
		auto r = MH::ParseCheckin(c.msg);
		EXPECT_EQ(r.kind, c.kind);
		EXPECT_EQ(r.count, c.count);
		EXPECT_EQ(r.station, c.station);
	}
}

class HandlerActions : public testing::Test {
protected:
	void SetUp() override
	{
		NotifyActions a;
		a.enableOpusMulticasts = [this] { seen.push_back("enableOpus"); };
		a.stationBasedADMulticastChannel = [this](bool on) { seen.push_back(on ? "adOn" : "adOff"); };
		SetNotifyActions(a);
		// The list is global and outlives a test, so ports left by an earlier one must go.
		std::lock_guard l(g_secondary_ad_port_mutex);
		g_secondary_ad_port_list.clear();
	}
	// The lambdas set above hold this fixture's address and must be replaced before it is
	// destroyed.
	void TearDown() override { SetNotifyActions(NotifyActions::Defaults()); }

	std::vector<std::string> seen;
	platform::RecordingCommandRunner runner;
	// Must stay below runner: members are destroyed in reverse order, so the guard goes before the
	// runner it refers to.
	platform::ScopedCommandRunner guard{runner};
	ModuleHandler handler;
};

// Port 4 is started twice and stopped once, yet only 7 remains: starts are not counted.
TEST_F(HandlerActions, StationBasedAudioDistributionKeepsThePortList)
{
	handler.StartStationBasedAudioDistribution("", 4);
	handler.StartStationBasedAudioDistribution("", 7);
	handler.StartStationBasedAudioDistribution("", 4);
	handler.StopStationBasedAudioDistribution("", 4);
	{
		std::lock_guard l(g_secondary_ad_port_mutex);
		EXPECT_EQ(g_secondary_ad_port_list, std::vector<unsigned>{7});
	}
	// The channel goes off even though port 7 still asks for it.
	EXPECT_EQ(seen, (std::vector<std::string>{"adOn", "adOn", "adOn", "adOff"}));
}

// The argument reaches the tool as a single argv element through Run, not Shell, so its quotes and
// "$(" are plain text. Only the blank is lost.
TEST_F(HandlerActions, PauseStreamHandsArgumentsAsOneElement)
{
	handler.PauseStream(notifyText("pause;\"$(touch /tmp/x)\";`id`"));
	ASSERT_TRUE(ToolWorker::Tools().WaitIdle(std::chrono::seconds(20)));
	auto calls = runner.calls();
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].kind, platform::RecordingCommandRunner::Call::Run);
	EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"/usr/local/bin/input_play", "pause;\"$(touch/tmp/x)\";`id`"}));
	EXPECT_EQ(seen, std::vector<std::string>{"enableOpus"});
}

TEST_F(HandlerActions, IntercomCallIsPostedToTheRunLoop)
{
	// Runs posted work at once on the calling thread, so the calls can be read without waiting.
	notifytest::RunLoopRecorder runLoop;
	EXPECT_FALSE(handler.IntercomCall(notifyText("call;dial=12$(rm)", "", 1, "501")));
	EXPECT_TRUE(runLoop.calls.empty());
	EXPECT_TRUE(handler.IntercomCall(notifyText("call;dial=1234", "", 1, "501")));
	ASSERT_EQ(runLoop.calls.size(), 1u);
	EXPECT_EQ(runLoop.calls[0].dial, "1234");
	EXPECT_EQ(runLoop.calls[0].extension, "501");
}

// The update flag and the enable state are separate: setting changes both, clearing resets only
// the flag.
TEST_F(HandlerActions, CallRequestIndicatorStartsEmpty)
{
	EXPECT_FALSE(handler.GetUpdateCRI());
	handler.SetUpdateCRI(true);
	EXPECT_TRUE(handler.GetUpdateCRI());
	EXPECT_TRUE(handler.GetCRIEnable());
	handler.ClearUpdateCRI();
	EXPECT_FALSE(handler.GetUpdateCRI());
	EXPECT_TRUE(handler.GetCRIEnable());
}
