// Frames the display drivers put on the bus, on a recording socket.
#include "Display.h"
#include "DisplayTestSupport.h"
#include "DisplayXL.h"
#include "Strobe.h"
#include "platform/Clock.h"

#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>

using namespace displaytest;
using namespace std::chrono_literals;

namespace {

serialno_t serial()
{
	serialno_t sn{};
	sn.SN.u8Year = 20;
	sn.SN.u8Week = 7;
	sn.SN.sType[0] = 'D';
	sn.SN.sType[1] = 'S';
	sn.SN.sType[2] = 'P';
	sn.SN.u16Sequence = 1234;
	return sn;
}

class WallDisplay : public testing::Test {
protected:
	WallDisplay() : display(serial(), {0xA1B2C3D4, 3, 9}, params())
	{
		display.adoptSocket(std::make_unique<FakeCanSocket>(bus), false);
	}
	static Display::PLXParams params()
	{
		Display::PLXParams p;
		p.timeFormat = eTIMEFORMAT_24HR;
		p.flasherBrightness = eFlashBriLow;
		return p;
	}
	FakeCanSocket::State bus;
	Display display;
};

TEST_F(WallDisplay, TextsAreCutJoinedAndFollowedByTheMessageMode)
{
	struct Case {
		std::string in, onWire;
		std::size_t dataFrames;
	} cases[] = {
		{std::string(64, 'x'), std::string(60, 'x') + "...", 8},
		{std::string(63, 'y'), std::string(63, 'y'), 8},
		{"Fi\r\nre\n", "Fire", 1},
		{"", "", 0},
	};
	for (const auto& c : cases) {
		bus.frames.clear();
		display.sendTextToDisplay(c.in);
		auto f = sent(bus);
		ASSERT_EQ(f.size(), c.dataFrames + 2) << c.in;
		EXPECT_EQ(f.front().msgId, eCanMsgDis_MsgStart);
		EXPECT_EQ(f.front().data, (std::vector<uint8_t>{uint8_t(c.onWire.size()), 25}));
		std::string padded = c.onWire;
		padded.resize(c.dataFrames * 8, '\0');
		EXPECT_EQ(textOf(f), padded);
		EXPECT_EQ(f.back().msgId, eCanMsgDis_ModeRequest);
		EXPECT_EQ(f.back().data, (std::vector<uint8_t>{eDISMODE_MSG}));
		for (const auto& s : f)
			EXPECT_EQ(s.dst, 25);
	}
}

TEST_F(WallDisplay, DateAndTimeFrame)
{
	setenv("TZ", "UTC", 1);
	tzset();
	platform::FakeClock clock;
	platform::ScopedClock scoped(clock);
	clock.setWall(std::chrono::system_clock::from_time_t(1740920709));  // Sun 2 Mar 2025 13:05:09 UTC
	display.sendDISPDateTime();
	auto f = sent(bus);
	ASSERT_EQ(f.size(), 1u);
	EXPECT_EQ(f[0].msgId, eCanMsgDis_NTCRequest);
	EXPECT_EQ(f[0].data, (std::vector<uint8_t>{9, 5, 13, 3, 2, 6, 2}));
}

TEST_F(WallDisplay, RefreshesAndFlasher)
{
	display.refreshText();  // clock enabled: only the mode
	display.refreshFlasher();
	display.sendCurrentFlasherMsg({FlasherStrobe(eColorBlue, eFlashBriHigh, eFP_QUAD, 0x1234), eHigh, "9"});
	auto f = sent(bus);
	ASSERT_EQ(f.size(), 4u);
	EXPECT_EQ(f[0].msgId, eCanMsgDis_ModeRequest);
	EXPECT_EQ(f[0].data, (std::vector<uint8_t>{eDISMODE_CLOCK}));
	EXPECT_EQ(f[1].data, (std::vector<uint8_t>{eColorRed, eFlashBriLow, eFP_OFF, 0, 0}));
	EXPECT_EQ(f[2].msgId, eCanMsgDis_MsgSetBrightenss);
	EXPECT_EQ(f[2].data, (std::vector<uint8_t>{eDisBriHigh}));
	// The configured flasher brightness wins over the message's.
	EXPECT_EQ(f[3].data, (std::vector<uint8_t>{eColorBlue, eFlashBriLow, eFP_QUAD, 0x34, 0x12}));
}

TEST_F(WallDisplay, DiscoveryIsAnsweredOnlyForItsOwnIdAndVersionTwo)
{
	KorvaneMsgFrame fr;
	fr.m_msgHeader.msg_id = KorvaneMsgFrame::KRV_DISCOVERYV2;
	fr.m_msgHeader.req = 1;
	fr.m_msgHeader.hid = display.hid() ^ 1;
	EXPECT_FALSE(display.ProcessExclusiveMessage(fr));

	fr.m_msgHeader.hid = display.hid();
	fr.m_msgData.can_data = ~0ull;
	ASSERT_TRUE(display.ProcessExclusiveMessage(fr));
	EXPECT_EQ(fr.m_msgHeader.req, 0u);
	EXPECT_EQ(fr.m_msgHeader.amode, 0u);
	EXPECT_EQ(fr.m_msgData.u8SN[0], 9);
	EXPECT_EQ(fr.m_msgData.msg_discovery.res.crc, 0xA1B2C3D4u);
	EXPECT_EQ(fr.m_msgData.u8SN[1], 0);

	KorvaneMsgFrame v1;
	v1.m_msgHeader.msg_id = KorvaneMsgFrame::KRV_DISCOVERY;
	v1.m_msgHeader.req = 1;
	v1.m_msgHeader.hid = display.hid();
	EXPECT_FALSE(display.PrepareResponseMessage(v1));
	EXPECT_EQ(v1.m_msgHeader.req, 1u);

	Strobe strobe(serial(), {1, 8, 2});
	EXPECT_EQ(strobe.hid(), display.hid());
	EXPECT_EQ(strobe.getPortNumber(), 25);
}

TEST(Weekday, CountsFromMonday)
{
	int expected[] = {6, 0, 1, 2, 3, 4, 5};
	for (int d = 0; d < 7; ++d) {
		tm t{};
		t.tm_wday = d;
		EXPECT_EQ(Display::transformWeekday4Stm32(t), expected[d]);
	}
	tm bad{};
	bad.tm_wday = 9;
	EXPECT_EQ(Display::transformWeekday4Stm32(bad), 0);
}

TEST(Recolor, FontTagsBecomeRecolourMarkupInPaletteColours)
{
	struct Case {
		std::string in, out;
	} cases[] = {
		{R"(<font color="#FF0001">Fire</font> now)", "#FF0000 Fire# now"},
		{R"(<font color='#FFB000'>warm<\/font>)", "#FF4000 warm#"},
		{R"(<font  color = "#808080">grey</font>!)", "#0080FF grey#!"},
		{R"(a <font color="red">word</font> b)", "a word b"},
		{R"(x <font color="#00FF00">open)", R"(x <font color="#00FF00">open)"},
		{R"(<font size=3>plain</font>)", "<fontsize=3>plain</font>"},
		{"no tags", "no tags"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(DisplayXL::toLvglRecolor(c.in), c.out) << c.in;
	EXPECT_EQ(DisplayXL::nearestColor(0xFF, 0xB0, 0x00), size_t(eClockColor_Orange));
}

class LargeDisplay : public testing::Test {
protected:
	LargeDisplay() : xl(serial(), {0x11, 7, 4}, params())
	{
		xl.adoptSocket(std::make_unique<FakeCanSocket>(bus));
	}
	static DisplayXLParams params()
	{
		DisplayXLParams p;
		p.flasherBrightness = eFlashBriMed;
		return p;
	}
	platform::FakeClock clock;
	platform::ScopedClock scoped{clock};
	FakeCanSocket::State bus;
	DisplayXL xl;
};

TEST_F(LargeDisplay, TextsStartWithCountAndLaneAndAreCutAt640)
{
	struct Case {
		std::string in;
		uint8_t lane;
		uint16_t count;
		std::size_t dataFrames;
		std::string start;
	} cases[] = {
		{"", 0, 2, 1, std::string(" \0", 2)},
		{std::string(700, 'a'), 1, 640, 80, std::string(639, 'A') + '\0'},
		{R"(<font color="#FF0001">Fire</font> now)", 3, 18, 3, std::string("#FF0000 FIRE# NOW\0", 18)},
	};
	for (const auto& c : cases) {
		bus.frames.clear();
		xl.sendCurrentTextMsg({c.in, eLow, "id"}, c.lane);
		auto f = sent(bus);
		ASSERT_EQ(f.size(), c.dataFrames + 1);
		EXPECT_EQ(f[0].msgId, eCanMsgDis_MsgStartWPriority);
		EXPECT_EQ(f[0].data, (std::vector<uint8_t>{uint8_t(c.count & 0xFF), uint8_t(c.count >> 8), 25,
							    uint8_t(c.lane ? 1 : 0)}));
		EXPECT_EQ(textOf(f).substr(0, c.count), c.start);
	}
}

TEST_F(LargeDisplay, RepeatsAreSuppressed)
{
	const DisplayMessageFactory::textPriority m{"hello", eLow, "1"};
	xl.sendCurrentTextMsg(m, 0);
	xl.sendCurrentTextMsg(m, 0);
	EXPECT_EQ(sent(bus).size(), 2u) << "one start and one data frame";
	xl.sendCurrentTextMsg(m, 1);
	EXPECT_EQ(sent(bus).size(), 4u) << "another lane is another text";

	bus.frames.clear();
	xl.setDISPMode(eDISMODE_MSG_DUAL);
	xl.setDISPMode(eDISMODE_MSG_DUAL);
	EXPECT_EQ(sent(bus).size(), 1u);

	bus.frames.clear();
	auto flasher = [](const std::string& id) {
		return DisplayMessageFactory::flasherPatternPriority{FlasherStrobe(eColorRed, eFlashBriHigh, eFP_FAST, 1), eLow, id};
	};
	xl.sendCurrentFlasherMsg(flasher("f0"));
	xl.sendCurrentFlasherMsg(flasher("f0"));
	EXPECT_EQ(sent(bus).size(), 1u);
	for (const char* id : {"f1", "f2", "f3", "f4"})
		xl.sendCurrentFlasherMsg(flasher(id));
	xl.sendCurrentFlasherMsg(flasher("f0"));
	EXPECT_EQ(sent(bus).size(), 5u) << "still among the last five";
	xl.sendCurrentFlasherMsg(flasher("f5"));
	xl.sendCurrentFlasherMsg(flasher("f0"));
	EXPECT_EQ(sent(bus).size(), 7u) << "pushed out by five others";
	EXPECT_EQ(sent(bus)[0].data, (std::vector<uint8_t>{eColorRed, eFlashBriMed, eFP_FAST, 1, 0}));
}

TEST_F(LargeDisplay, AFullQueueIsRetriedWithGrowingPauses)
{
	bus.answers = {ENOBUFS, ENOBUFS, 0};  // start frame, then the one chunk twice
	bus.answers.push_front(0);
	xl.sendTextToDisplayXL("abc", 0);
	EXPECT_EQ(textOf(sent(bus)).substr(0, 4), std::string("ABC\0", 4));
	EXPECT_EQ(clock.sleeps(), (std::vector<platform::Clock::Duration>{2ms, 4ms, 100ms}));

}

// A display that takes nothing (unplugged) costs one text's send at most the
// back-off budget, whatever the text's length; the rest of that text is
// dropped, and the next text is tried afresh.
TEST_F(LargeDisplay, AFullQueueCostsATextAtMostItsBudget)
{
	for (std::size_t length : {std::size_t{9}, std::size_t{60}, DisplayXL::kMaxTextBytes - 1}) {
		SCOPED_TRACE(length);
		clock.clearSleeps();
		bus.frames.clear();
		bus.answers.assign(10000, ENOBUFS);
		bus.answers.front() = 0;  // the start frame
		xl.sendTextToDisplayXL(std::string(length, 'z'), 0);
		EXPECT_EQ(textOf(sent(bus)), "");
		platform::Clock::Duration spent{0};
		for (auto s : clock.sleeps())
			spent += s;
		EXPECT_LE(spent, DisplayXL::kTextBackoffBudget);
		EXPECT_EQ(clock.sleeps(), (std::vector<platform::Clock::Duration>{2ms, 4ms, 8ms, 16ms}));
	}
	clock.clearSleeps();
	bus.frames.clear();
	bus.answers.clear();
	xl.sendTextToDisplayXL("abc", 0);
	EXPECT_EQ(textOf(sent(bus)).substr(0, 4), std::string("ABC\0", 4));
}

TEST_F(LargeDisplay, RefreshTextEmptiesBothLanesThenShowsTheClock)
{
	xl.refreshText();
	auto f = sent(bus);
	ASSERT_EQ(f.size(), 6u);
	EXPECT_EQ(f[0].data[3], 0);
	EXPECT_EQ(f[2].data[3], 1);
	EXPECT_EQ(f[4].msgId, eCanMsgDis_ModeRequest);
	EXPECT_EQ(f[4].data[0], eDISMODE_CLOCK);
	EXPECT_EQ(f[5].msgId, eCanMsgDis_MsgClockColor);
	EXPECT_EQ(f[5].data[0], eClockColor_Red);
}

}  // namespace
