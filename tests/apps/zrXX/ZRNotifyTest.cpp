// The server's NOTIFY commands on a registered network amplifier: sipp as
// the server (127.0.0.1, the registrar's address) and as a stranger
// (127.0.0.2); the display tools are fakes that log their arguments.
#include "ZRFixture.h"

namespace {

using namespace zrtest;

class ZRNotify : public ZRUnit {
protected:
	void run(const std::string& type)
	{
		eventText_ = FakeTool::install(root_, "/usr/local/bin/event_text");
		displayUpdate_ = FakeTool::install(root_, "/usr/local/bin/get_display_update");
		runRegistered(type, "PORT_TYPE = Speaker-Only\n");
	}

	FakeTool eventText_, displayUpdate_;
};

// The display text goes to the tool as one argument, however much shell
// syntax it holds; exactly one answer.
TEST_F(ZRNotify, EventTextReachesTheToolAsOneArgument)
{
	run("kr-zr12pv");
	EXPECT_EQ(notify(textScenario(), "event-text", 10), std::vector<int>{200});
	ASSERT_TRUE(waitUntil([&] { return !eventText_.calls().empty(); }, 20s)) << out();
	const auto calls = eventText_.calls();
	ASSERT_EQ(calls.size(), 1u);
	ASSERT_EQ(calls[0].size(), 1u) << testsupport::readFile(eventText_.log);
	EXPECT_EQ(calls[0][0], "He said \"stop\"; it's $(touch zr-pwned) `id` & done");
	EXPECT_NE(out().find("Event Text for ZR12PV"), std::string::npos) << out();

	// The same CSeq again is answered and not carried out twice.
	EXPECT_EQ(notify(textScenario(), "event-text", 10), std::vector<int>{200});
	EXPECT_EQ(notify(textScenario(), "checkin-status", 12), std::vector<int>{200});
	ASSERT_TRUE(waitUntil([&] { return !displayUpdate_.calls().empty(); }, 20s)) << out();
	EXPECT_EQ(displayUpdate_.calls()[0], (std::vector<std::string>{"checkin-status"}));
	EXPECT_EQ(eventText_.calls().size(), 1u);
}

// Answers by command and sender: the display commands only on the model
// with the display, an event text only with its length, commands only
// from the server.
TEST_F(ZRNotify, CommandsAnswerOnceAndOnlyTheServer)
{
	run("kr-zr12p");
	const std::string nolength = std::string(ZR_SCENARIO_DIR) + "/notify_text_nolength_uac.xml";
	struct Case {
		std::string scenario;
		const char* event;
		const char* from;
		int answer;
	} cases[] = {
		{textScenario(), "event-text", "127.0.0.1", 400},
		{textScenario(), "msgupdate", "127.0.0.1", 400},
		{textScenario(), "checkin-status", "127.0.0.1", 400},
		{textScenario(), "no-such-event", "127.0.0.1", 400},
		{textScenario(), "mute", "127.0.0.2", 403},
		{textScenario(), "mute", "127.0.0.1", 200},
		{textScenario(), "unmute", "127.0.0.1", 200},
		{textScenario(), "disable", "127.0.0.1", 200},
		{textScenario(), "enable", "127.0.0.1", 200},
		{nolength, "event-text", "127.0.0.1", 400},
	};
	unsigned cseq = 20;
	for (const Case& c : cases) {
		SCOPED_TRACE(std::string(c.event) + " from " + c.from);
		EXPECT_EQ(notify(c.scenario, c.event, cseq, c.from), std::vector<int>{c.answer}) << out();
		cseq += 2;
	}
	EXPECT_TRUE(eventText_.calls().empty());
	EXPECT_TRUE(displayUpdate_.calls().empty());
	EXPECT_TRUE(app_.running());
}

// The display model without a length in its event text: 400, no tool.
TEST_F(ZRNotify, EventTextWithoutLengthRunsNothing)
{
	run("kr-zr12pv");
	EXPECT_EQ(notify(std::string(ZR_SCENARIO_DIR) + "/notify_text_nolength_uac.xml", "event-text", 30),
		  std::vector<int>{400});
	EXPECT_EQ(notify(textScenario(), "event-text", 32, "127.0.0.2"), std::vector<int>{403});
	EXPECT_TRUE(eventText_.calls().empty());
	EXPECT_TRUE(app_.running());
}

}  // namespace
