// The link speaker's own logic on a test root, with recorded commands and
// answers and a fake clock.
#include <gtest/gtest.h>

#include "ApplianceFactory.h"
#include "PageMuteList.h"
#include "PersonalityTable.h"
#include "KorvaneExit.h"
#include "KorvaneShared.h"
#include "LNK25P2.h"
#include "NotifyTestSupport.h"
#include "SipMessageModule.h"
#include "platform/Clock.h"
#include "platform/RecordingCommandRunner.h"
#include "SingleOutputTestSupport.h"
#include "support/TempRoot.h"
#include "ToolWorker.h"

namespace {

using platform::CommandResult;
using platform::RecordingCommandRunner;

// The using lines open inherited members to the tests, which call HandleNotify directly and read
// the parsed display settings without going through a bus.
class TestLNK25P2 : public PageOutputProbe<LNK25P2> {
public:
	using LNK25P2::HandleNotify;
	using LNK25P2::m_rktClockColor;
	using LNK25P2::m_rktClockDisplayEnabled;
	using LNK25P2::m_rktClockDisplayPosition;
	using LNK25P2::m_rktDisplayBrightness;
	using LNK25P2::m_rktFlasherBrightness;
	using LNK25P2::m_rktFlasherEnabled;
	using LNK25P2::m_rktTimeFormat;

protected:
	// The bus manager has tests of its own; here the personality runs
	// without peripherals.
	CanFactory* CanManager() override { return nullptr; }
};

// The responder lambda captures nothing and reaches the current test's answers_ through this
// pointer. It is null outside a running test.
std::vector<int>* g_answers = nullptr;

class LNK25P2Test : public ::testing::Test, public PersonalityFakes {
protected:
	void SetUp() override
	{
		// The board file and g_device_type both name the kr-rkt07 model; the factory test relies
		// on this when it asks for the other type.
		root_.write("/sys/devices/platform/bone_capemgr/slot-0/board-name", "KR-RKT07\n");
		root_.write("/etc/korvane/SIP.config", "");
		// The output stage's gain lines and auto-transformer sense.
		for (int gpio : {64, 86, 114})
			for (const char* f : {"value", "direction", "edge"})
				root_.write("/sys/class/gpio/gpio" + std::to_string(gpio) + "/" + f, "1");
		g_device_type = "kr-rkt07";
		// Every command is reported as started and ended with status 0, so no tool runs and the
		// tests judge only what was asked for.
		runner_.answerWith([](const RecordingCommandRunner::Call&) {
			CommandResult r;
			r.started = true;
			r.status = 0;
			return r;
		});
		SipMessageModule::Reset();
		g_answers = &answers_;
		SipMessageModule::SetResponder([](SipRxData*, int code) { g_answers->push_back(code); });
		// An accepted check-sync blocks the next one until it is ended. Ending it before and after
		// each test keeps one test's check-sync from refusing another's.
		ModuleHandler::EndCheckSync();
	}
	void TearDown() override
	{
		// Both workers must be idle before g_answers is cleared, because a job that still answered
		// afterwards would write through a null pointer.
		EXPECT_TRUE(ToolWorker::Tools().WaitIdle(std::chrono::seconds(20)));
		EXPECT_TRUE(DisplayUpdateTool().WaitIdle(std::chrono::seconds(20)));
		SipMessageModule::Reset();
		g_answers = nullptr;
		ModuleHandler::EndCheckSync();
	}

	// Programs the recorded runner started, run or detached, once the tool
	// workers are idle.
	std::vector<std::vector<std::string>> started(const std::string& program) const
	{
		// The argv check comes first because a recorded call without arguments has no argv[0] to
		// compare.
		return recorded([&](const Call& c) { return !c.argv.empty() && c.argv[0] == program; });
	}

	std::vector<int> answers_;
};

TEST_F(LNK25P2Test, FactoryBuildsOnePersonalityForBothTypes)
{
	RegisterPersonalities(*ApplianceFactory::Get());
	KorvaneAppliance* a = ApplianceFactory::Get()->CreateAppliance("kr-lnk25p2");
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a, LNK25P2::Instance());
	EXPECT_EQ(ApplianceFactory::Get()->CreateAppliance("kr-rkt07"), a);
	EXPECT_EQ(a->GetNumberOfChannels(), 1u);
	// The board name, not the factory key, names the model.
	EXPECT_EQ(a->GetDeviceType(), "KR-RKT07");
	// Both types returned the same object, so it is deleted once.
	delete a;
}

TEST_F(LNK25P2Test, LargeDisplaySettings)
{
	// A key left out, or a word not known, gives the default. A DISPLAY_TIME_FORMAT of 23 is not
	// 24 and so counts as 12 hour, which without seconds is format 1. "off" is a display
	// brightness but not a flasher one, and colour words are case-sensitive: "Deep_pink" falls
	// back to red while "deep_pink" is 2.
	struct Case {
		std::string keys;
		eTIMEFORMAT format;
		eDisBrightness display;
		eFlashBrightness flasher;
		bool clock, flasherOn;
		eDISMODE position;
		eClockColor colour;
		std::string printed;  // a line the reading must print
	} cases[] = {
		{"", eTIMEFORMAT_12HR, eDisBriMed, eFlashBriMed, true, true, eDISMODE_CLOCK, eClockColor_Red,
		 "RKT key DISPLAY_CLOCK_COLOR not specified, defaulting to red"},
		{"DISPLAY_TIME_FORMAT = 24\nDISPLAY_SHOW_SECONDS = 0\n", eTIMEFORMAT_24HR_NOSEC, eDisBriMed, eFlashBriMed,
		 true, true, eDISMODE_CLOCK, eClockColor_Red, "  Time format:        3"},
		{"DISPLAY_TIME_FORMAT = 24\n", eTIMEFORMAT_24HR, eDisBriMed, eFlashBriMed, true, true, eDISMODE_CLOCK,
		 eClockColor_Red, "  Time format:        2"},
		{"DISPLAY_TIME_FORMAT = 23\nDISPLAY_SHOW_SECONDS = 0\n", eTIMEFORMAT_12HR_NOSEC, eDisBriMed, eFlashBriMed,
		 true, true, eDISMODE_CLOCK, eClockColor_Red, "  Time format:        1"},
		{"DISPLAY_ENABLE_CLOCK_DISPLAY = TRUE\nDISPLAY_ENABLE_FLASHER = yes\n", eTIMEFORMAT_12HR, eDisBriMed,
		 eFlashBriMed, false, false, eDISMODE_CLOCK, eClockColor_Red, "  Clock Enabled :        TRUE"},
		{"DISPLAY_MESSAGE_LED_BRIGHTNESS = off\nDISPLAY_FLASHER_LED_BRIGHTNESS = off\n", eTIMEFORMAT_12HR,
		 eDisBriOff, eFlashBriMed, true, true, eDISMODE_CLOCK, eClockColor_Red,
		 "No match found for flasher brightness off"},
		{"DISPLAY_CLOCK_COLOR = Deep_pink\n", eTIMEFORMAT_12HR, eDisBriMed, eFlashBriMed, true, true,
		 eDISMODE_CLOCK, eClockColor_Red, "No match found for clock color Deep_pink"},
		{"DISPLAY_CLOCK_COLOR = deep_pink\nDISPLAY_CLOCK_POSITION = bottom\n", eTIMEFORMAT_12HR, eDisBriMed,
		 eFlashBriMed, true, true, eDISMODE_MSG_CLOCK_BOTTOM, eClockColor_DeepPink, "  Clock Color:        2"},
		{"DISPLAY_CLOCK_COLOR = white\nDISPLAY_CLOCK_POSITION = top\nDISPLAY_MESSAGE_LED_BRIGHTNESS = low\n",
		 eTIMEFORMAT_12HR, eDisBriLow, eFlashBriMed, true, true, eDISMODE_MSG_CLOCK_TOP, eClockColor_White,
		 "  Clock Position:        3"},
		{"DISPLAY_CLOCK_POSITION = middle\nDISPLAY_CLOCK_COLOR = magenta\n", eTIMEFORMAT_12HR, eDisBriMed,
		 eFlashBriMed, true, true, eDISMODE_CLOCK, eClockColor_Magenta, "No match found for clock position middle"},
	};
	// One object reads all cases in turn, so a value left over from the case before would show up
	// as a wrong default.
	TestLNK25P2 l;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.keys);
		root_.write("/etc/korvane/SIP.config", c.keys);
		testing::internal::CaptureStdout();
		l.ReadRKTConfigurationItems();
		const std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ(l.m_rktTimeFormat, c.format);
		EXPECT_EQ(l.m_rktDisplayBrightness, c.display);
		EXPECT_EQ(l.m_rktFlasherBrightness, c.flasher);
		EXPECT_EQ(l.m_rktClockDisplayEnabled, c.clock);
		EXPECT_EQ(l.m_rktFlasherEnabled, c.flasherOn);
		EXPECT_EQ(l.m_rktClockDisplayPosition, c.position);
		EXPECT_EQ(l.m_rktClockColor, c.colour);
		// The newline makes the expected value end its line; without it an expected colour of 1
		// would also match 18.
		EXPECT_NE(out.find(c.printed + "\n"), std::string::npos) << out;
	}
}

TEST_F(LNK25P2Test, EveryClockColourWordHasItsOwnValue)
{
	// A word's place in this list is its expected value: magenta 0, red 3, green 9, white 18. A
	// word inserted in the middle shifts all those after it, and the integration test expects
	// green as 9 on the bus.
	const char* words[] = {"magenta", "pink",  "deep_pink",    "red",  "orange", "amber",  "yellow",
			       "lime",    "yellow_green", "green", "spring_green", "turquoise", "cyan",
			       "ocean",   "blue_violet",  "blue",  "indigo", "violet", "white"};
	for (unsigned i = 0; i < std::size(words); ++i)
		EXPECT_EQ(LNK25P2::stringToClockColor(words[i]), static_cast<eClockColor>(i)) << words[i];
}

TEST_F(LNK25P2Test, NotifyCommands)
{
	using notifytest::notifyText;
	using notifytest::Rx;
	struct Case {
		std::string event;
		int answer;
		bool disabled;  // audio disabled afterwards
		bool muted;     // pages muted afterwards (checked by their lapse)
	} cases[] = {
		{"disable", 200, true, false},
		{"enable", 200, false, false},
		{"mute", 200, false, true},
		{"unmute", 200, false, false},
		{"call;", 400, false, false},
		{"stream", 400, false, false},
		{"nonsense", 400, false, false},
	};
	// The object keeps its state from row to row, so the order matters: "enable" must undo the
	// "disable" before it, and "unmute" the "mute".
	TestLNK25P2 l;
	unsigned cseq = 100;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.event);
		answers_.clear();
		// Each request gets a CSeq of its own, starting at 101, so no row can be taken for a
		// repeat of the one before.
		Rx rx(notifyText(c.event, "", ++cseq), true);
		ASSERT_NE(rx.get(), nullptr);
		testing::internal::CaptureStdout();
		// True means that the NOTIFY was dealt with, not that it was accepted: the rows answered
		// with 400 return true as well.
		EXPECT_TRUE(l.HandleNotify(*rx.get()));
		testing::internal::GetCapturedStdout();
		EXPECT_EQ(answers_, std::vector<int>{c.answer});
		EXPECT_EQ(l.AudioDisabled(), c.disabled);
		EXPECT_EQ(l.PagesMuted(), c.muted);
		// Two mutes, then one unmute: the unmute ends both.
		if (c.event == "mute") {
			// The following row checks these extra mutes: after its single "unmute" no page may be
			// muted.
			l.MutePagesForExtension("201");
			l.MutePagesForExtension("201");
		}
	}
}

// Behind the message module, as the unit is routed: the module drops the
// repeats and leaves other requests alone.
TEST_F(LNK25P2Test, NotifyRepeatsAndOtherRequests)
{
	using notifytest::notifyText;
	using notifytest::Rx;
	TestLNK25P2 l;
	notifytest::RoutedNotifies routed([&l](SipRxData* r) { return l.HandleNotify(*r); });
	testing::internal::CaptureStdout();
	Rx first(notifyText("disable", "", 7), true);
	EXPECT_TRUE(krv_on_rx_msg(first.get()));
	// Undoes the first "disable", so that a repeat wrongly carried out would show as disabled
	// audio.
	l.EnableAudio();
	// The same CSeq again is answered and not carried out.
	Rx again(notifyText("disable", "", 7), true);
	EXPECT_TRUE(krv_on_rx_msg(again.get()));
	EXPECT_FALSE(l.AudioDisabled());
	// Not a NOTIFY: left to the other modules, unanswered.
	Rx options(notifyText("disable", "", 8, "501", "OPTIONS"), true);
	// CSeq 8 has not been used yet, so this request is passed on because of its method and not as
	// a repeat.
	EXPECT_FALSE(krv_on_rx_msg(options.get()));
	testing::internal::GetCapturedStdout();
	routed.Unroute();
	// One answer for the first NOTIFY and one for its repeat; the OPTIONS request adds none.
	EXPECT_EQ(answers_, (std::vector<int>{200, 200}));
}

TEST_F(LNK25P2Test, NotifyToolsGetOneAnswerEach)
{
	using notifytest::notifyText;
	using notifytest::Rx;
	TestLNK25P2 l;
	// An empty tool means that no program is looked for. The two check-sync rows must stay last
	// and in this order, since the first one stays in progress and causes the 400 of the second.
	struct Case {
		std::string event;
		std::string tool;
		std::vector<int> answers;
	} cases[] = {
		{"check-sync;reboot=true", "/usr/local/bin/reboot_now", {200}},
		{"event-text", "/usr/local/bin/get_display_update", {200}},
		{"msgupdate", "/usr/local/bin/get_display_update", {200}},
		{"check-sync", "", {200}},
		// A second check-sync while the first is served is refused.
		{"check-sync", "", {400}},
	};
	unsigned cseq = 300;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.event);
		answers_.clear();
		// Cleared for each row so that the count of exactly one run below covers this event alone.
		runner_.clear();
		Rx rx(notifyText(c.event, "", ++cseq), true);
		testing::internal::CaptureStdout();
		EXPECT_TRUE(l.HandleNotify(*rx.get()));
		testing::internal::GetCapturedStdout();
		EXPECT_EQ(answers_, c.answers);
		if (!c.tool.empty()) {
			auto runs = started(c.tool);
			ASSERT_EQ(runs.size(), 1u);
			if (c.tool.find("get_display_update") != std::string::npos) {
				// "event-text" and "msgupdate" both end in the same command; the tool is given
				// "msgupdate" in either case.
				EXPECT_EQ(runs[0], (std::vector<std::string>{c.tool, "msgupdate"}));
			}
		}
		// Commands have to be started from an argument list; one that went through a shell string
		// fails here.
		for (const auto& call : runner_.calls())
			EXPECT_NE(call.kind, RecordingCommandRunner::Call::Shell);
	}
}

TEST_F(LNK25P2Test, PageMutesLapseAfterTheNotifyTimeout)
{
	TestLNK25P2 l;
	l.MutePagesForExtension("201");
	// One pass short of the limit nothing lapses, and the single pass after it ends the mute, so
	// the lapse falls on pass kLapsePasses exactly.
	EXPECT_EQ(l.MuteLapses(PageMuteList::kLapsePasses - 1), 0u);
	EXPECT_EQ(l.MuteLapses(1), 1u);
	// The lapse ended the mute, and the count starts again with it.
	EXPECT_EQ(l.MuteLapses(PageMuteList::kLapsePasses), 0u);
}

}  // namespace
