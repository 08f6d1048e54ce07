// The displays on the host CAN bus: a peripheral's discovery comes from
// cantool in another process, and a cantool sniffer there pins the frames
// the display drivers put on the wire.
#include "DisplayCoordinator.h"
#include "DisplayTestSupport.h"
#include "KorvaneShared.h"
#include "platform/RecordingCommandRunner.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::waitUntil;

namespace {

constexpr auto kBound = 30s;

struct Line {
	uint32_t id;
	std::vector<uint8_t> data;
};

// Reads cantool's text dump, one frame per line: interface, hex id, length, then hex bytes. Lines
// with fewer than three words, such as "ready", are skipped. Callers parse the whole output anew
// on each poll.
std::vector<Line> parseDump(const std::string& out)
{
	std::vector<Line> lines;
	std::istringstream in(out);
	std::string iface, id, len;
	std::string text;
	while (std::getline(in, text)) {
		std::istringstream l(text);
		if (!(l >> iface >> id >> len))
			continue;
		Line line{static_cast<uint32_t>(std::stoul(id, nullptr, 16)), {}};
		unsigned byte;
		while (l >> std::hex >> byte)
			line.data.push_back(static_cast<uint8_t>(byte));
		lines.push_back(line);
	}
	return lines;
}

// Identifier of a frame to the displays' port.
constexpr uint32_t toDisplay(uint8_t msgId)
{
	// Port 25 sits in the second byte from the right: message id 0x05 gives 0x02051900.
	return 0x02000000u | uint32_t(msgId) << 16 | 25u << 8;
}

// Joins the data frames (message id 0x05) that directly follow the start frame at `start`, and
// stops at the first other frame. The terminator and the zero padding of the last frame stay in
// the result.
std::string textAfter(const std::vector<Line>& lines, std::size_t start)
{
	std::string t;
	for (std::size_t i = start + 1; i < lines.size() && (lines[i].id & 0xFF0000) == 0x050000; ++i)
		t.append(lines[i].data.begin(), lines[i].data.end());
	return t;
}

// `text` is pasted in unescaped, so it must hold no quote or backslash. The all-zero date stands
// for a message that does not expire.
std::string messageLine(const std::string& id, int prio, const std::string& text, const std::string& pattern)
{
	return R"({"id":")" + id + R"(","priority":")" + std::to_string(prio) +
	       R"(","expires":"0000-00-00 00:00:00","text":")" + text + R"(","flasher_pattern":")" + pattern +
	       R"(","flasher_color":"green","flasher_num_pattern_cycles":"4"})" + "\n";
}

class DisplayBus : public testing::Test {
protected:
	DisplayBus()
	{
		setenv("KORVANE_CAN", "host", 1);
		commands.answerWith([](const platform::RecordingCommandRunner::Call& c) {
			displaytest::copyLikeCp(c);
			return platform::CommandResult{true, 0, ""};
		});
		beacon = platform::openCanSocket("can0");
		exclusive = platform::openCanSocket("can0");
		// Discoveries only, as the bus manager's exclusive socket takes them.
		exclusive->setFilters({{0x30000, 0x2FF0000}});
	}
	~DisplayBus() override { unsetenv("KORVANE_CAN"); }

	// Returns after the sniffer has printed "ready", so frames sent from then on are not missed.
	// Call it before the action under test.
	ChildProcess dump(std::vector<std::string> filters)
	{
		std::vector<std::string> argv{CANTOOL_BINARY, "dump", "can0"};
		argv.insert(argv.end(), filters.begin(), filters.end());
		ChildProcess p(argv);
		EXPECT_TRUE(waitUntil([&] { return p.out().find("ready\n") != std::string::npos; }, kBound)) << p.err();
		return p;
	}

	// A peripheral of `type` announces itself from another process; the
	// frame is taken in as the exclusive receive thread would.
	KorvaneMsgFrame discover(uint8_t seq, eDevTypes type)
	{
		serialno_t sn{};
		sn.SN.u8Year = 22;
		sn.SN.u8Week = 9;
		sn.SN.sType[0] = 'W';
		sn.SN.sType[1] = 'D';
		sn.SN.sType[2] = 'X';
		sn.SN.u16Sequence = seq;
		char frame[64];
		// The payload is seven serial bytes, with index 5 left out, and the device type as the
		// eighth. The hash of the full serial number goes into the low part of the identifier.
		std::snprintf(frame, sizeof frame, "%08X#%02X%02X%02X%02X%02X%02X%02X%02X",
			      0x1030000u | HashSerialNumberV2(sn), sn.u8SN[0], sn.u8SN[1], sn.u8SN[2], sn.u8SN[3],
			      sn.u8SN[4], sn.u8SN[6], sn.u8SN[7], unsigned(type));
		ChildProcess peer({CANTOOL_BINARY, "send", "can0", frame});
		EXPECT_EQ(peer.wait(kBound), 0) << peer.err();
		can_frame wire{};
		EXPECT_EQ(exclusive->receive(wire, int(std::chrono::milliseconds(kBound).count())), 1);
		KorvaneMsgFrame fr;
		EXPECT_TRUE(fr.Parse(wire));
		return fr;
	}

	testsupport::TempRoot root;
	platform::RecordingCommandRunner commands;
	platform::ScopedCommandRunner scopedCommands{commands};
	std::unique_ptr<platform::CanSocket> beacon, exclusive;
	// Discovery responses go out through `beacon`, which the constructor body opens after this
	// lambda is made; that works because the socket is looked up at call time. A frame that cannot
	// be packed returns -1.
	DisplayCoordinator coord{[this](KorvaneMsgFrame& fr) {
		can_frame wire{};
		return fr.Unparse(wire) ? beacon->send(wire) : -1;
	}};
};

TEST_F(DisplayBus, WallDisplayIsAnsweredAndGetsItsClockAndTexts)
{
	ChildProcess sniffer = dump({});
	KorvaneMsgFrame fr = discover(7, eDevTypeDisplay);
	EXPECT_EQ(fr.m_devType, eDevTypeDisplay);
	coord.display_handle_discovery(fr);
	auto display = coord.display();
	ASSERT_TRUE(display);

	// 64 characters are over the wall display's limit, so the text is cut to 60 plus "...". The
	// empty text is still sent, as a start frame with length 0 and a mode request.
	display->sendTextToDisplay(std::string(64, 'q'));
	display->sendTextToDisplay("");
	// Each text ends with a mode request, so the second one means that both texts are on the wire.
	// The date comes from the display's clock thread at a time of its own and is waited for
	// separately.
	ASSERT_TRUE(waitUntil(
		[&] {
			auto l = parseDump(sniffer.out());
			int modes = 0;
			bool date = false;
			for (const auto& x : l) {
				modes += x.id == toDisplay(eCanMsgDis_ModeRequest);
				date |= x.id == toDisplay(eCanMsgDis_NTCRequest);
			}
			return modes == 2 && date;
		},
		kBound))
		<< sniffer.out();

	auto lines = parseDump(sniffer.out());
	// The discovery response: by hardware id, port 25.
	const uint32_t response = 0x30000u | display->hid();
	auto resp = std::find_if(lines.begin(), lines.end(), [&](const Line& l) { return l.id == response; });
	ASSERT_NE(resp, lines.end());
	EXPECT_EQ(resp->data.size(), 8u);
	EXPECT_EQ(resp->data[1], 25);

	std::vector<Line> text;
	// The mask skips the message id byte, so all frames to port 25 match. Date frames are dropped
	// because they could land between the others and shift the fixed indexes below.
	for (const auto& l : lines)
		if ((l.id & 0xFF00FFFF) == 0x02001900 && l.id != toDisplay(eCanMsgDis_NTCRequest))
			text.push_back(l);
	// Start, 8 data frames and mode for the first text (63 characters plus a terminator are 64
	// bytes), then start, no data and mode for the empty one: 12 frames.
	ASSERT_EQ(text.size(), 1u + 8 + 1 + 1 + 0 + 1);
	EXPECT_EQ(text[0].id, toDisplay(eCanMsgDis_MsgStart));
	EXPECT_EQ(text[0].data, (std::vector<uint8_t>{63, 25}));
	EXPECT_EQ(textAfter(text, 0), std::string(60, 'q') + "..." + std::string(1, '\0'));
	EXPECT_EQ(text[9].id, toDisplay(eCanMsgDis_ModeRequest));
	EXPECT_EQ(text[9].data, (std::vector<uint8_t>{1}));
	EXPECT_EQ(text[10].data, (std::vector<uint8_t>{0, 25}));
	EXPECT_EQ(text[11].data, (std::vector<uint8_t>{1}));

	auto date = std::find_if(lines.begin(), lines.end(),
				 [](const Line& l) { return l.id == toDisplay(eCanMsgDis_NTCRequest); });
	ASSERT_EQ(date->data.size(), 7u);
	EXPECT_EQ(date->data[6], eTIMEFORMAT_12HR);
	// The real clock supplies this value, so its range is checked and not an exact number.
	EXPECT_GE(date->data[3], 1);
	EXPECT_LE(date->data[3], 12);
}

TEST_F(DisplayBus, LargeDisplayTextsColoursAndRepeats)
{
	// Identifier and mask: frames to port 25 with any message id. The discovery response lacks the
	// 0x02000000 bit and stays out, so the indexes below count display frames alone.
	ChildProcess sniffer = dump({"02001900:0200FFFF"});
	KorvaneMsgFrame fr = discover(8, eDevTypeDisplayXL);
	coord.displayxl_handle_discovery(fr);
	auto xl = coord.displayXL(fr.m_msgHeader.hid);
	ASSERT_TRUE(xl);

	const DisplayMessageFactory::textPriority fire{R"(<font color="#FF0001">Fire</font> now)", eHigh, "f"};
	xl->sendCurrentTextMsg(fire, 0);
	xl->sendCurrentTextMsg(fire, 0);  // a repeat on the same lane
	xl->sendCurrentTextMsg({std::string(700, 'l'), eLow, "long"}, 1);
	coord.setRKTParams(eTIMEFORMAT_24HR, eDisBriMed, eFlashBriHigh, true, true, eDISMODE_MSG_CLOCK_TOP, 9);
	coord.pushRKTParamsToDisplayXL();  // brightness, clock colour, date, then the end marker: a mode

	// The direct text calls above send no mode request, so the first one seen closes the settings
	// push, and the frames sent before it are in the dump by then.
	ASSERT_TRUE(waitUntil(
		[&] {
			for (const auto& l : parseDump(sniffer.out()))
				if (l.id == toDisplay(eCanMsgDis_ModeRequest))
					return true;
			return false;
		},
		kBound))
		<< sniffer.out();
	auto lines = parseDump(sniffer.out());
	std::vector<std::size_t> starts;
	for (std::size_t i = 0; i < lines.size(); ++i)
		if (lines[i].id == toDisplay(eCanMsgDis_MsgStartWPriority))
			starts.push_back(i);
	ASSERT_EQ(starts.size(), 2u) << "the repeat is not sent";
	// Length 18 with the low byte first, port 25, lane 0. The length counts the terminator:
	// "#FF0000 FIRE# NOW" is 17 characters plus 1, padded to 24 bytes in three frames. The colour
	// comes out as #FF0000 instead of #FF0001 and the text in upper case.
	EXPECT_EQ(lines[starts[0]].data, (std::vector<uint8_t>{18, 0, 25, 0}));
	EXPECT_EQ(textAfter(lines, starts[0]), std::string("#FF0000 FIRE# NOW\0\0\0\0\0\0\0", 24));
	// 0x0280 is 640: the 700 characters are cut to 639 plus the terminator, on lane 1.
	EXPECT_EQ(lines[starts[1]].data, (std::vector<uint8_t>{0x80, 0x02, 25, 1}));
	const std::string long_ = textAfter(lines, starts[1]);
	EXPECT_EQ(long_.size(), 640u) << "80 data frames";
	EXPECT_EQ(long_, std::string(639, 'L') + '\0');

	std::vector<uint32_t> tail;
	// Skips the start frame and its 80 data frames, so `tail` begins with the first settings
	// frame.
	for (std::size_t i = starts[1] + 81; i < lines.size(); ++i)
		tail.push_back(lines[i].id);
	EXPECT_EQ(tail, (std::vector<uint32_t>{toDisplay(eCanMsgDis_MsgSetBrightenss), toDisplay(eCanMsgDis_MsgClockColor),
					       toDisplay(eCanMsgDis_NTCRequest), toDisplay(eCanMsgDis_ModeRequest)}));
	EXPECT_EQ(lines[starts[1] + 82].data, (std::vector<uint8_t>{eClockColor_Green}));
	EXPECT_EQ(lines[starts[1] + 83].data[6], eTIMEFORMAT_24HR);
	EXPECT_EQ(lines.back().data, (std::vector<uint8_t>{eDISMODE_MSG_CLOCK_TOP}));
}

TEST_F(DisplayBus, AMessageSetIsDeliveredToTheDisplayPresentAndKept)
{
	struct Case {
		eDevTypes kind;
		uint8_t startId;
		std::string shown;  // on the wire, terminator and padding left out
		uint8_t mode;
	} cases[] = {
		{eDevTypeDisplay, eCanMsgDis_MsgStart, "Evacuate", eDISMODE_MSG},
		{eDevTypeDisplayXL, eCanMsgDis_MsgStartWPriority, "EVACUATE", eDISMODE_MSG_CLOCK_TOP},
	};
	uint8_t seq = 20;
	for (const auto& c : cases) {
		SCOPED_TRACE(c.kind);
		ChildProcess sniffer = dump({"02001900:0200FFFF"});
		// The same coordinator serves both cases under new serial numbers, so the large display
		// has to replace the wall display before it gets the set.
		KorvaneMsgFrame fr = discover(seq++, c.kind);
		if (c.kind == eDevTypeDisplay)
			coord.display_handle_discovery(fr);
		else
			coord.displayxl_handle_discovery(fr);
		const std::string set = messageLine("e1", 4, "Evacuate", "quad") + messageLine("e2", 1, "", "no-change");
		root.write(incomingMessagePath, set);
		coord.Process();
		EXPECT_FALSE(root.exists(incomingMessagePath));
		EXPECT_EQ(root.read(backupMessagePath), set);

		ASSERT_TRUE(waitUntil(
			[&] {
				for (const auto& l : parseDump(sniffer.out()))
					if (l.id == toDisplay(eCanMsgDis_ModeRequest))
						return true;
				return false;
			},
			kBound))
			<< sniffer.out();
		auto lines = parseDump(sniffer.out());
		std::vector<Line> relevant;
		for (const auto& l : lines)
			if (l.id != toDisplay(eCanMsgDis_NTCRequest))
				relevant.push_back(l);
		// Strobe, start, at least one data frame and mode: the checks below index into these.
		ASSERT_GE(relevant.size(), 4u);
		EXPECT_EQ(relevant[0].id, toDisplay(eCanMsgDis_MsgStrobe));
		EXPECT_EQ(relevant[0].data, (std::vector<uint8_t>{eColorGreen, eFlashBriHigh, eFP_QUAD, 4, 0}));
		EXPECT_EQ(relevant[1].id, toDisplay(c.startId));
		EXPECT_EQ(textAfter(relevant, 1).c_str(), c.shown);
		EXPECT_EQ(relevant.back().id, toDisplay(eCanMsgDis_ModeRequest));
		EXPECT_EQ(relevant.back().data, (std::vector<uint8_t>{c.mode}));
	}
}

TEST_F(DisplayBus, WaitingForAWallDisplayThatNeverAnswersGivesUp)
{
	// No discovery is sent, so the call has to wait out its own limit. Just a lower bound is
	// checked, because a loaded machine can take longer.
	const auto start = std::chrono::steady_clock::now();
	EXPECT_FALSE(coord.getDisplayDetected());
	EXPECT_GE(std::chrono::steady_clock::now() - start, 1400ms);
}

}  // namespace
