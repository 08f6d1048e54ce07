/*
 * Checks how CAN frames are turned into KorvaneMsgFrame records and back, how the records are
 * logged and how they are classified. Raw frames are built by id and wire and go through Parse,
 * which judges the message and fills in header, data and device type; outgoing records are filled
 * by hand and go through Unparse, which picks the length and byte order. Header and data are
 * overlaid views of the same bits, so a test may write a field and compare the whole word, or the
 * reverse. The expected byte patterns assume a little-endian host.
 */
#include "FrameClassifier.h"
#include "KorvaneMsgFrame.h"

#include <array>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

namespace {

// Values of the mode bit: exclusive is the zero value, so a header whose amode was never set
// counts as exclusive.
constexpr uint32_t NE = 1, EX = 0;

// Identifier word of a frame: mode, message id, req bit, low 16 bits.
uint32_t id(uint32_t amode, uint32_t msg, uint32_t req, uint32_t low)
{
	// For example id(NE, 1, 1, 5) gives 0x83010005. In non-exclusive frames the low 16 bits are
	// destination, then source, so a low part of 0x500 addresses device 5. Nothing is masked: a
	// message id above 255 would spill into the req bit.
	return CAN_EFF_FLAG | amode << 25 | req << 24 | msg << 16 | low;
}

// Without dlc the length follows from the bytes. An explicit dlc can claim a length that does not
// match them, such as 9 or 255, while at most eight bytes are ever copied and the rest stay zero.
can_frame wire(uint32_t canId, std::vector<uint8_t> bytes, int dlc = -1)
{
	can_frame f{};
	f.can_id = canId;
	for (std::size_t i = 0; i < bytes.size() && i < 8; ++i)
		f.data[i] = bytes[i];
	f.len = static_cast<uint8_t>(dlc >= 0 ? dlc : static_cast<int>(bytes.size()));
	return f;
}

// Needs a length of at most 8, because it reads straight from the frame's eight-byte array.
std::vector<uint8_t> bytesOf(const can_frame& f)
{
	return std::vector<uint8_t>(f.data, f.data + f.len);
}

TEST(KorvaneMsgFrame, NewFrameIsAnExtendedFrameWithNothingElse)
{
	KorvaneMsgFrame f;
	EXPECT_EQ(f.m_msgHeader.can_id, CAN_EFF_FLAG);
	EXPECT_EQ(f.m_msgData.can_data, 0u);
	EXPECT_EQ(f.m_devType, eDevTypeButton);
	EXPECT_EQ(f.manual_dlc_override, 255);
	EXPECT_EQ(f.m_canAddr.can_family, 29);
	EXPECT_EQ(f.m_canAddr.can_ifindex, 0);
}

TEST(KorvaneMsgFrame, HeaderFieldsSitWhereTheWireHasThem)
{
	KorvaneMsgFrame f;
	f.m_msgHeader.reserved = 1;  // boot flag
	f.m_msgHeader.msg_id = eCanMsgBoot_Reboot;
	f.m_msgHeader.hid = 0x1234;
	// Made up of the extended flag 0x80000000, the reserved bit 0x04000000, message id 0xF1 in
	// bits 16 to 23 and the hid in the low half. The flags field is the top byte of the same word,
	// hence 0x84.
	EXPECT_EQ(f.m_msgHeader.can_id, 0x84F11234u);
	EXPECT_EQ(f.m_msgHeader.flags, 0x84);

	KorvaneMsgFrame g;
	g.m_msgHeader.amode = KorvaneMsgFrame::KRV_MMODE_NON_EXCLUSIVE;
	g.m_msgHeader.req = 1;
	g.m_msgHeader.msg_id = KorvaneMsgFrame::KRV_MODE;
	g.m_msgHeader.dst = 0x12;
	g.m_msgHeader.src = 0x34;
	// The top byte 0x83 is the extended flag 0x80, the mode bit 0x02 and the req bit 0x01. The hid
	// field covers the same 16 bits as dst and src, with dst in the upper byte.
	EXPECT_EQ(g.m_msgHeader.can_id, 0x83021234u);
	EXPECT_EQ(g.m_msgHeader.hid, 0x1234u);
}

struct ValidityCase {
	const char* what;
	can_frame frame;
	bool valid;
};

class FrameValidity : public testing::TestWithParam<ValidityCase> {};

TEST_P(FrameValidity, ParseTellsAValidMessage)
{
	KorvaneMsgFrame f;
	EXPECT_EQ(f.Parse(GetParam().frame), GetParam().valid) << GetParam().what;
}

// Validity depends on mode, message id, direction and length together: id 20 with one byte passes
// as a request and fails as a response. The cases are named by index because GoogleTest allows no
// spaces in test names; the what text shows up in the failure message instead.
INSTANTIATE_TEST_SUITE_P(
	Table, FrameValidity,
	testing::Values(
		ValidityCase{"call request", wire(id(NE, 1, 1, 5), {1}), true},
		ValidityCase{"call request without data", wire(id(NE, 1, 1, 5), {}), false},
		ValidityCase{"call request with two bytes", wire(id(NE, 1, 1, 5), {1, 0}), false},
		ValidityCase{"call response", wire(id(NE, 1, 0, 0x500), {1}), true},
		ValidityCase{"mode request", wire(id(NE, 2, 1, 5), {3}), true},
		ValidityCase{"non-exclusive id 0 without data", wire(id(NE, 0, 1, 5), {}), true},
		ValidityCase{"volume report", wire(id(NE, 20, 1, 5), {4}), true},
		ValidityCase{"volume command received", wire(id(NE, 20, 0, 0x100), {4}), false},
		ValidityCase{"volume report with two bytes", wire(id(NE, 20, 1, 5), {4, 0}), false},
		ValidityCase{"call-switch enable received", wire(id(NE, 21, 1, 5), {255}), false},
		ValidityCase{"non-exclusive id 3", wire(id(NE, 3, 1, 5), {0}), false},
		ValidityCase{"boot done without data", wire(id(EX, 244, 1, 0x1234), {}), false},
		ValidityCase{"boot done with one byte", wire(id(EX, 244, 1, 0x1234), {1}), true},
		ValidityCase{"boot done with eight bytes", wire(id(EX, 244, 1, 0x1234), {1, 2, 3, 4, 5, 6, 7, 8}), true},
		ValidityCase{"boot done V2 without data", wire(id(EX, 246, 1, 0x1234), {}), false},
		ValidityCase{"boot done V2 with three bytes", wire(id(EX, 246, 1, 0x1234), {1, 6, 3}), true},
		ValidityCase{"discovery request", wire(id(EX, 2, 1, 0x1234), {20, 7, 'M', 'R', 'L', 'X', 4, 0xD2}), true},
		ValidityCase{"discovery request with seven bytes", wire(id(EX, 2, 1, 0x1234), {20, 7, 'M', 'R', 'L', 'X', 4}), false},
		ValidityCase{"discovery V2 request", wire(id(EX, 3, 1, 0x1234), {20, 7, 'M', 'R', 'L', 0xD2, 4, 6}), true},
		ValidityCase{"discovery response", wire(id(EX, 2, 0, 0x1234), {0, 0, 0, 0, 0, 0, 0, 0}), true},
		ValidityCase{"beacon", wire(id(EX, 1, 0, 0xFFFF), {1, 0, 0, 0, 0, 0, 0, 0x80}), true},
		ValidityCase{"beacon request without data", wire(id(EX, 1, 1, 0xFFFF), {}), true},
		ValidityCase{"exclusive id 4", wire(id(EX, 4, 1, 0x1234), {}), false},
		ValidityCase{"standard-format frame", wire(id(NE, 1, 1, 5) & ~CAN_EFF_FLAG, {1}), false},
		ValidityCase{"error frame", wire(CAN_ERR_FLAG | 0x40, {0, 0, 0, 0, 0, 0, 0, 0}), false},
		ValidityCase{"length 9", wire(id(EX, 2, 1, 0x1234), {20, 7, 'M', 'R', 'L', 'X', 4, 0xD2}, 9), false},
		ValidityCase{"length 255", wire(id(EX, 244, 1, 0x1234), {1}, 255), false}),
	[](const testing::TestParamInfo<ValidityCase>& info) { return "case" + std::to_string(info.index); });

// The last two bytes are the board number, high byte first: 0x04 * 256 + 0xD2 = 1234. The type
// takes all four characters and has no terminator, so the length must be given when it is made
// into a string.
TEST(KorvaneMsgFrame, DiscoveryV1RequestSequenceIsReadBigEndian)
{
	KorvaneMsgFrame f;
	ASSERT_TRUE(f.Parse(wire(id(EX, 2, 1, 0xABCD), {20, 7, 'M', 'R', 'L', 'X', 0x04, 0xD2})));
	const auto& serial = f.m_msgData.msg_discovery.req;
	EXPECT_EQ(serial.year, 20);
	EXPECT_EQ(serial.week, 7);
	EXPECT_EQ(std::string(serial.type, 4), "MRLX");
	EXPECT_EQ(serial.board_num, 1234);
	EXPECT_EQ(f.m_devType, eDevTypeButton);
}

// Version 2 packs the serial differently: three type characters, the board number low byte first
// and the device type in the last byte. Parse rearranges this into the version 1 record and pads
// the type with a NUL, so code that reads msg_discovery.req need not know which version arrived.
// Here 0xD2 + 0x04 * 256 gives 1234, and the 6 becomes m_devType.
TEST(KorvaneMsgFrame, DiscoveryV2RequestBecomesTheSerialRecord)
{
	KorvaneMsgFrame f;
	ASSERT_TRUE(f.Parse(wire(id(EX, 3, 1, 0xABCD), {0x14, 0x07, 'M', 'R', 'L', 0xD2, 0x04, 0x06})));
	const auto& serial = f.m_msgData.msg_discovery.req;
	EXPECT_EQ(serial.year, 20);
	EXPECT_EQ(serial.week, 7);
	EXPECT_EQ(std::string(serial.type, 4), std::string("MRL\0", 4));
	EXPECT_EQ(serial.board_num, 1234);
	EXPECT_EQ(f.m_devType, eDevTypeVol);
}

TEST(KorvaneMsgFrame, BootDoneV2TellsTheDeviceType)
{
	KorvaneMsgFrame f;
	ASSERT_TRUE(f.Parse(wire(id(EX, 246, 1, 0x1234), {1, eDevTypeDisplayXL, 9})));
	EXPECT_EQ(f.m_devType, eDevTypeDisplayXL);
	// An out-of-range type is carried as it came.
	ASSERT_TRUE(f.Parse(wire(id(EX, 246, 1, 0x1234), {1, 200, 9})));
	EXPECT_EQ(static_cast<int>(f.m_devType), 200);
	// Message 244 carries no device type, so the 7 in its second byte is ignored. The frame still
	// held type 200 from the parse before, which shows that Parse sets the type back to the button
	// default.
	ASSERT_TRUE(f.Parse(wire(id(EX, 244, 1, 0x1234), {1, 7})));
	EXPECT_EQ(f.m_devType, eDevTypeButton);
}

// The second frame has the same id but only one byte, so a type byte left over from the first
// would pass for its own. A can_data of 1 means that the other seven bytes were cleared.
TEST(KorvaneMsgFrame, AReusedFrameKeepsNoBytesOfThePreviousOne)
{
	KorvaneMsgFrame f;
	ASSERT_TRUE(f.Parse(wire(id(EX, 246, 1, 0x1234), {1, eDevTypeStrobe, 9})));
	ASSERT_TRUE(f.Parse(wire(id(EX, 246, 1, 0x1234), {1})));
	EXPECT_EQ(f.m_devType, eDevTypeButton);
	EXPECT_EQ(f.m_msgData.can_data, 1u);
}

// The mode and req bits stay zero, which makes this an exclusive response. The day_normal bit is
// the lowest of the third data byte, so the bytes on the wire start with 3, 7, 1, 0.
KorvaneMsgFrame discoveryResponse(uint32_t msg)
{
	KorvaneMsgFrame f;
	f.m_msgHeader.msg_id = msg;
	f.m_msgHeader.hid = 0xABCD;
	auto& res = f.m_msgData.msg_discovery.res;
	res.fwrev = 3;
	res.port = 7;
	res.cos.day_normal = 1;
	res.crc = 0x11223344;
	return f;
}

TEST(KorvaneMsgFrame, DiscoveryResponseCrcByteOrderFollowsTheVersion)
{
	struct Case {
		uint32_t msg;
		std::vector<uint8_t> bytes;
	} cases[] = {
		{KorvaneMsgFrame::KRV_DISCOVERY, {3, 7, 1, 0, 0x11, 0x22, 0x33, 0x44}},
		{KorvaneMsgFrame::KRV_DISCOVERYV2, {3, 7, 1, 0, 0x44, 0x33, 0x22, 0x11}},
	};
	for (const Case& c : cases) {
		KorvaneMsgFrame f = discoveryResponse(c.msg);
		// The same frame is sent twice because the CRC bytes may be swapped only in the output. If
		// Unparse swapped them in the frame itself, the second send would carry them the wrong way
		// round.
		for (int round = 0; round < 2; ++round) {
			can_frame out;
			ASSERT_TRUE(f.Unparse(out));
			EXPECT_EQ(out.can_id, id(EX, c.msg, 0, 0xABCD));
			EXPECT_EQ(bytesOf(out), c.bytes) << "message " << c.msg << ", send " << round + 1;
		}
	}
}

TEST(KorvaneMsgFrame, BeaconForPorts1And64)
{
	KorvaneMsgFrame f;
	f.m_msgHeader.can_id = 0x0001FFFF;  // beacon, extended flag not set by its sender
	f.m_msgData.msg_beacon.p1 = 1;
	// Port n is bit n - 1, so port 64 is bit 63, the top bit of the eighth byte. The cast to 64
	// bits is needed, as shifting a plain int that far is undefined.
	f.m_msgData.can_data |= uint64_t(1) << 63;
	can_frame out;
	ASSERT_TRUE(f.Unparse(out));
	EXPECT_EQ(out.can_id, CAN_EFF_FLAG | 0x0001FFFFu);
	EXPECT_EQ(bytesOf(out), (std::vector<uint8_t>{0x01, 0, 0, 0, 0, 0, 0, 0x80}));
}

// A dlcOverride of 255 stands for no override. The expected dlc counts only where ok is true,
// since the test stops after a refusal.
struct UnparseCase {
	const char* what;
	eDevTypes devType;
	uint32_t amode;
	uint32_t msg;
	uint8_t dlcOverride;
	bool ok;
	uint8_t dlc;
};

class UnparseLength : public testing::TestWithParam<UnparseCase> {};

TEST_P(UnparseLength, LengthComesFromTheDeviceTables)
{
	const UnparseCase& c = GetParam();
	KorvaneMsgFrame f;
	f.m_devType = c.devType;
	f.m_msgHeader.amode = c.amode;
	f.m_msgHeader.msg_id = c.msg;
	f.m_msgHeader.dst = 9;
	// Byte i holds i + 1, so a byte that is moved, lost or sent beyond the length shows up in the
	// loops below.
	f.m_msgData.can_data = 0x0807060504030201;
	f.manual_dlc_override = c.dlcOverride;
	can_frame out{};
	// Unparse reports an unsupported device type on standard output. The capture is closed before
	// the first assertion, because a failed ASSERT returns at once and would leave the output
	// captured.
	testing::internal::CaptureStdout();
	bool ok = f.Unparse(out);
	std::string printed = testing::internal::GetCapturedStdout();
	ASSERT_EQ(ok, c.ok) << c.what;
	if (!ok)
		return;
	EXPECT_EQ(out.len, c.dlc) << c.what;
	for (unsigned i = 0; i < out.len; ++i)
		EXPECT_EQ(out.data[i], i + 1) << c.what;
	// Data beyond the chosen length must be zero on the wire, although the record has all eight
	// bytes filled.
	for (unsigned i = out.len; i < 8; ++i)
		EXPECT_EQ(out.data[i], 0) << c.what;
	// Types without a length table of their own are still sent in non-exclusive mode, with one
	// byte, but each send prints the message. The strobe case goes this way: id 7 gives length 1,
	// where a display gets 5.
	const bool unknownType = c.amode == NE && c.devType != eDevTypeButton && c.devType != eDevTypeButtonGen2 &&
				 c.devType != eDevTypeButtonSTM32 && c.devType != eDevTypeDisplay &&
				 c.devType != eDevTypeDisplayXL && c.devType != eDevTypeVol;
	EXPECT_EQ(printed, unknownType ? "CAN: Outgoing Non Exclsuive Message ID not supported\n" : "") << c.what;
}

// An override from the table replaces the looked-up length: display id 6 normally sends no bytes
// and sends 3 with an override of 3. An override of 9 exceeds a frame's eight bytes and is passed
// over, so the volume frame keeps its length of 1.
INSTANTIATE_TEST_SUITE_P(
	Table, UnparseLength,
	testing::Values(
		UnparseCase{"call response", eDevTypeButton, NE, 1, 255, true, 1},
		UnparseCase{"mode response to an STM32 switch", eDevTypeButtonSTM32, NE, 2, 255, true, 1},
		UnparseCase{"id 0 to a switch", eDevTypeButtonGen2, NE, 0, 255, true, 0},
		UnparseCase{"id 3 to a switch", eDevTypeButton, NE, 3, 255, false, 0},
		UnparseCase{"volume controller id 20", eDevTypeVol, NE, 20, 255, true, 1},
		UnparseCase{"volume controller any id", eDevTypeVol, NE, 200, 255, true, 1},
		UnparseCase{"display mode", eDevTypeDisplay, NE, 1, 255, true, 1},
		UnparseCase{"display NTC", eDevTypeDisplay, NE, 2, 255, true, 7},
		UnparseCase{"display time format", eDevTypeDisplayXL, NE, 3, 255, true, 7},
		UnparseCase{"display message start", eDevTypeDisplay, NE, 4, 255, true, 2},
		UnparseCase{"display message data", eDevTypeDisplayXL, NE, 5, 255, true, 8},
		UnparseCase{"display message format", eDevTypeDisplay, NE, 6, 255, true, 0},
		UnparseCase{"display strobe", eDevTypeDisplay, NE, 7, 255, true, 5},
		UnparseCase{"display brightness", eDevTypeDisplay, NE, 8, 255, true, 1},
		UnparseCase{"display invert", eDevTypeDisplay, NE, 9, 255, true, 1},
		UnparseCase{"display start with priority", eDevTypeDisplayXL, NE, 10, 255, true, 4},
		UnparseCase{"display clock colour", eDevTypeDisplayXL, NE, 11, 255, true, 1},
		UnparseCase{"display test colour", eDevTypeDisplayXL, NE, 12, 255, true, 0},
		UnparseCase{"display id 0", eDevTypeDisplay, NE, 0, 255, false, 0},
		UnparseCase{"display id 13", eDevTypeDisplay, NE, 13, 255, false, 0},
		UnparseCase{"strobe has no table", eDevTypeStrobe, NE, 7, 255, true, 1},
		UnparseCase{"override", eDevTypeDisplay, NE, 6, 3, true, 3},
		UnparseCase{"override 8 on a volume frame", eDevTypeVol, NE, 20, 8, true, 8},
		UnparseCase{"override above 8 is none", eDevTypeVol, NE, 20, 9, true, 1},
		UnparseCase{"beacon", eDevTypeButton, EX, 1, 255, true, 8},
		UnparseCase{"exclusive id 0", eDevTypeButton, EX, 0, 255, true, 0},
		UnparseCase{"exclusive id 4", eDevTypeButton, EX, 4, 255, false, 0},
		UnparseCase{"bootloader frames are not unparsed", eDevTypeButton, EX, 241, 255, false, 0}),
	[](const testing::TestParamInfo<UnparseCase>& info) { return "case" + std::to_string(info.index); });

// The result of Parse is dropped on purpose: error frames are refused as messages but must still
// be loggable from what Parse left in the record.
KorvaneMsgFrame parsed(const can_frame& f)
{
	KorvaneMsgFrame k;
	k.Parse(f);
	return k;
}

// With req left at zero the printer reads the data as a response, so it shows type, typerc and
// srefresh, where a request shows only the level.
KorvaneMsgFrame callResponse()
{
	KorvaneMsgFrame f;
	f.m_msgHeader.amode = 1;
	f.m_msgHeader.msg_id = 1;
	f.m_msgHeader.dst = 5;
	f.m_msgData.msg_call.res.level = 1;
	f.m_msgData.msg_call.res.type = 1;
	f.m_msgData.msg_call.res.typerc = 3;
	f.m_msgData.msg_call.res.srefresh = 2;
	return f;
}

KorvaneMsgFrame modeResponse()
{
	KorvaneMsgFrame f;
	f.m_msgHeader.amode = 1;
	f.m_msgHeader.msg_id = 2;
	f.m_msgHeader.dst = 12;
	f.m_msgData.msg_mode.res.pm = 1;
	f.m_msgData.msg_mode.res.cri = 1;
	f.m_msgData.msg_mode.res.type = 2;
	return f;
}

TEST(KorvaneMsgFrame, LogLines)
{
	KorvaneMsgFrame discovery = discoveryResponse(2);
	discovery.m_msgData.msg_discovery.res.cos.night_urgent = 1;
	discovery.m_msgData.msg_discovery.res.cos.day_emergency = 1;
	// In the mode request the byte 3 sets the two lowest bits, printed as PM:1 and PE:1. Serials
	// pad year and week to two digits and the board number to five, so 5, 11 and 42 give
	// 0511MRL00042. Error id 0x144 is 0x100 + 0x40 + 0x04, with the classes listed from the lowest
	// bit up, while 0x200 is masked off and leaves none. Only error lines end with a newline.
	const std::pair<KorvaneMsgFrame, std::string> cases[] = {
		{parsed(wire(id(NE, 1, 1, 5), {2})), "HEADER[msg[0x1] src[5] dst[0] R] FIELDS[level=2]"},
		{callResponse(), "HEADER[msg[0x1] src[0] dst[5]] FIELDS[level=1,type=1,typerc=3,srefresh=2]"},
		{parsed(wire(id(NE, 2, 1, 12), {3})), "HEADER[msg[0x2] src[12] dst[0] R] FIELDS[mode=PM:1|PE:1]"},
		{modeResponse(), "HEADER[msg[0x2] src[0] dst[12]] FIELDS[mode=PM:1|PE:0|CRI:1,type=2]"},
		{parsed(wire(id(NE, 0, 1, 12), {})), "HEADER[msg[0x0] src[12] dst[0] R] FIELDS[]"},
		{parsed(wire(id(NE, 20, 1, 3), {4})), "HEADER[msg[0x14] src[3] dst[0] R] FIELDS[Un-supported message id 20]"},
		{parsed(wire(id(EX, 1, 0, 0xFFFF), {1, 0, 0, 0, 0, 0, 0, 0x80})),
		 "HEADER[msg[0x1] hid[0xFFFF]] FIELDS[registration(s)=0x8000000000000001]"},
		{parsed(wire(id(EX, 2, 1, 0xABCD), {20, 7, 'M', 'R', 'L', 'X', 0x04, 0xD2})),
		 "HEADER[msg[0x2] hid[0xABCD] R] FIELDS[serial=2007MRLX01234]"},
		{parsed(wire(id(EX, 3, 1, 0xAB), {5, 11, 'M', 'R', 'L', 0x2A, 0, 6})),
		 "HEADER[msg[0x3] hid[0xAB] R] FIELDS[serial=0511MRL00042]"},
		{discovery, "HEADER[msg[0x2] hid[0xABCD]] FIELDS[fwrev=3,port=7,dcos=N:1|U:0|E:1,ncos=N:0|U:1|E:0]"},
		{parsed(wire(id(EX, 244, 1, 0xBEEF), {1})), "HEADER[msg[0xF4] hid[0xBEEF] R] FIELDS[Un-supported message id 244]"},
		{parsed(wire(CAN_ERR_FLAG | 0x144, {})), "ERROR[id[0x144] class[controller,busoff,restarted]]\n"},
		{parsed(wire(CAN_ERR_FLAG | 0x200, {})), "ERROR[id[0x0] class[none]]\n"},
	};
	for (const auto& [frame, line] : cases) {
		std::ostringstream os;
		os << frame;
		EXPECT_EQ(os.str(), line);
	}
}

// The caller's hex and fill settings must not leak into the line, so src prints as 10 and not as
// a. They must also be back in force afterwards: 255 prints as ff, and the 7 in a width of four is
// padded with asterisks.
TEST(KorvaneMsgFrame, LoggingLeavesTheStreamAsItWas)
{
	std::ostringstream os;
	os << std::hex << std::setfill('*');
	os << parsed(wire(id(NE, 1, 1, 10), {2})) << ' ' << 255 << ' ';
	os << std::dec << parsed(wire(CAN_ERR_FLAG | 0x40, {})) << 255 << std::setw(4) << 7;
	EXPECT_EQ(os.str(), "HEADER[msg[0x1] src[10] dst[0] R] FIELDS[level=2] ff ERROR[id[0x40] class[busoff]]\n255***7");
}

// isDiscovery looks at the message id alone, so ids 2 and 3 count in non-exclusive mode too, where
// a valid id 2 is a mode message. Code that means the exclusive discovery has to ask isExclusive
// as well.
TEST(FrameClassifier, Tests)
{
	struct Case {
		uint32_t canId;
		bool exclusive, discovery, bootDone;
	} cases[] = {
		{id(EX, 2, 1, 1), true, true, false},   {id(EX, 3, 1, 1), true, true, false},
		{id(NE, 2, 1, 1), false, true, false},  {id(NE, 3, 0, 1), false, true, false},
		{id(EX, 244, 1, 1), true, false, true}, {id(EX, 246, 1, 1), true, false, true},
		{id(NE, 1, 1, 1), false, false, false}, {id(EX, 1, 0, 0xFFFF), true, false, false},
	};
	for (const Case& c : cases) {
		KorvaneMsgFrame f;
		f.m_msgHeader.can_id = c.canId;
		EXPECT_EQ(FrameClassifier::isExclusive(f), c.exclusive) << std::hex << c.canId;
		EXPECT_EQ(FrameClassifier::isNonExclusive(f), !c.exclusive) << std::hex << c.canId;
		EXPECT_EQ(FrameClassifier::isDiscovery(f), c.discovery) << std::hex << c.canId;
		EXPECT_EQ(FrameClassifier::isBootDone(f), c.bootDone) << std::hex << c.canId;
	}
}

}  // namespace
