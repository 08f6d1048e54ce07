/*
 * Checks what push-to-talk settings come out of a configuration text, what a call attempt does for
 * types that dial nothing, and how talkback state and gain reach their device files. The
 * push-to-talk tests go through readPtt, which writes the text under a temporary root and hands
 * back a fresh controller with its read status. The talkback test creates its files first, since
 * Initialize throws when the gain file is absent, and SetGain throws until Initialize has run.
 */
#include "PTTController.h"
#include "TalkbackController.h"

#include <gtest/gtest.h>

#include "support/TempRoot.h"

namespace {

// Keeps the status beside the controller, so a test can also look at what the getters hold after a
// rejected file.
struct Read {
	bool ok;
	PTTController ptt;
};

// The standalone flag picks both the file written and the mode read, which keeps the two in step.
// Console output is captured and dropped.
Read readPtt(testsupport::TempRoot& root, const std::string& text, bool standalone = false)
{
	root.write(standalone ? "/etc/korvane/standalone.config" : "/etc/korvane/SIP.config", text);
	Read r;
	testing::internal::CaptureStdout();
	r.ok = r.ptt.ReadConfigurationItems(standalone);
	testing::internal::GetCapturedStdout();
	return r;
}

}  // namespace

TEST(PTTController, ConfigurationTypesAndOutputs)
{
	testsupport::TempRoot root;
	// A zone page without PTT_ZONES, a type in the wrong letter case and a file without PTT_TYPE
	// all fail and leave the type at NONE. Unknown output or source words, such as Loud and Radio,
	// do not fail the read: they leave LINE and NONE.
	struct Case {
		const char* text;
		bool ok;
		PTTCallType type;
		PTTOutput out;
		PTTSourceToOut src;
	} cases[] = {
		{"PTT_TYPE = All-Call-Page\n", true, PTT_CALL_TYPE_ALL_CALL, PTT_OUTPUT_LINE, PTT_SRC_TO_OUT_NONE},
		{"PTT_TYPE = Zone-Page\nPTT_ZONES = 3\nPTT_OUTPUT = Speaker\nPTT_SRC_TO_OUT = Analog\n", true,
		 PTT_CALL_TYPE_ZONE_PAGE, PTT_OUTPUT_SPEAKER, PTT_SRC_TO_OUT_ANALOG},
		{"PTT_TYPE = Zone-Page\n", false, PTT_CALL_TYPE_NONE, PTT_OUTPUT_LINE, PTT_SRC_TO_OUT_NONE},
		{"PTT_TYPE = all-call-page\n", false, PTT_CALL_TYPE_NONE, PTT_OUTPUT_LINE, PTT_SRC_TO_OUT_NONE},
		{"PTT_TYPE = None\nPTT_OUTPUT = Both\n", true, PTT_CALL_TYPE_NONE, PTT_OUTPUT_BOTH, PTT_SRC_TO_OUT_NONE},
		{"PTT_TYPE = Analog-Output\nPTT_OUTPUT = Loud\nPTT_SRC_TO_OUT = Radio\n", true, PTT_CALL_TYPE_ANALOG_OUT,
		 PTT_OUTPUT_LINE, PTT_SRC_TO_OUT_NONE},
		{"DEVICE_NAME = x\n", false, PTT_CALL_TYPE_NONE, PTT_OUTPUT_LINE, PTT_SRC_TO_OUT_NONE},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.text);
		Read r = readPtt(root, c.text);
		EXPECT_EQ(r.ok, c.ok);
		EXPECT_EQ(r.ptt.GetCallType(), c.type);
		EXPECT_EQ(r.ptt.GetPTTOutput(), c.out);
		EXPECT_EQ(r.ptt.GetPTTSourceToOut(), c.src);
	}
	Read standalone = readPtt(root, "PTT_TYPE = Record-Zone-Page\nPTT_ZONES = 7\nPTT_EXTENSION = 150\n", true);
	EXPECT_TRUE(standalone.ok);
	EXPECT_EQ(standalone.ptt.GetPageZone(), "7");
	EXPECT_EQ(standalone.ptt.GetPTTExtension(), "150");
}

TEST(PTTController, TypesWithoutACallPlaceNone)
{
	testsupport::TempRoot root;
	for (const char* text : {"PTT_TYPE = Analog-Output\n", "PTT_TYPE = DSP Controlled\n", "PTT_TYPE = None\n"}) {
		Read r = readPtt(root, text);
		r.ptt.SetActive(true);
		// A value no call would be given, so the check below shows that PlaceCall left the
		// caller's variable alone.
		int call = -7;
		EXPECT_EQ(r.ptt.PlaceCall(0, &call, "127.0.0.1", false), 1) << text;
		EXPECT_EQ(call, -7) << text;
		// Although SetActive(true) ran for each type, the flag is expected to be still set
		// afterwards for analog output alone.
		EXPECT_EQ(r.ptt.IsActive(), r.ptt.GetCallType() == PTT_CALL_TYPE_ANALOG_OUT) << text;
	}
}

TEST(TalkbackController, WritesRelayAndGainFiles)
{
	testsupport::TempRoot root;
	root.write("/sys/tb/relay", "x");
	root.write("/sys/tb/gain", "xx");
	TalkbackController tb("/sys/tb/gain", "/sys/tb/relay");
	EXPECT_THROW(tb.SetGain("7"), std::runtime_error);  // nothing opened yet
	testing::internal::CaptureStdout();
	tb.Initialize();
	testing::internal::GetCapturedStdout();
	tb.SetTalkback(TalkbackController::TALKBACK_ON);
	// The relay file works inverted: on writes 0 and off writes 1.
	EXPECT_EQ(root.read("/sys/tb/relay"), "0");
	tb.SetTalkback(TalkbackController::TALKBACK_OFF);
	EXPECT_EQ(root.read("/sys/tb/relay"), "1");
	tb.SetGain("9");
	EXPECT_EQ(tb.GetGain(), 9);
	// The file began with two characters; comparing just the first makes the check independent of
	// whether the old second one remains.
	EXPECT_EQ(root.read("/sys/tb/gain").substr(0, 1), "9");
	// Construction succeeds even with a bad path; the absent gain file is noticed in Initialize,
	// though the relay file exists.
	TalkbackController missing("/sys/tb/none", "/sys/tb/relay");
	EXPECT_THROW(missing.Initialize(), std::runtime_error);
}
