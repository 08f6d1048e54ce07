// Call switch records: serial, HID and the discovery answer through a port.
#include "AnalogSwitchInput.h"
#include "KorvanePort.h"
#include "apps/lib/gpio/GpioTestRoot.h"
#include "KorvaneVolumeController.h"
#include "RecordingPortHost.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

// A request as it comes off the bus, through the frame parser.
KorvaneMsgFrame discovery(uint8_t msgId, uint16_t hid, std::initializer_list<uint8_t> bytes)
{
	can_frame cf{};
	// Bit 24 marks a request; answers go out with it clear. Message 2 for HID 4CE5 gives 01024CE5,
	// and its answer is 00024CE5.
	cf.can_id = CAN_EFF_FLAG | 0x01000000u | uint32_t(msgId) << 16 | hid;
	for (uint8_t b : bytes)
		cf.data[cf.len++] = b;
	KorvaneMsgFrame f;
	EXPECT_TRUE(f.Parse(cf));
	return f;
}

// Sequence 1234 is 0x04D2: high byte first in a version-1 request, low byte first in version 2,
// where the last byte holds the device type instead.
KorvaneMsgFrame v1Request(uint16_t hid) { return discovery(2, hid, {20, 7, 'M', 'R', 'L', 0, 0x04, 0xD2}); }
KorvaneMsgFrame v2Request(uint16_t hid, uint8_t type) { return discovery(3, hid, {20, 7, 'M', 'R', 'L', 0xD2, 0x04, type}); }

// The two HIDs of serial 2007MRL01234, one for each discovery version.
constexpr uint16_t kV1 = 0x4CE5;
constexpr uint16_t kV2 = 0x4C7E;

TEST(DigitalSwitch, SerialHidAndDeviceNumberByConstruction)
{
	serialno_t sn{};
	// The same serial as the text 2007MRL01234, so the rows below can share their expectations.
	sn.SN = {20, 7, {'M', 'R', 'L', 0}, 1234};
	struct Case {
		const char* what;
		KorvaneDigitalSwitch ds;
		uint16_t hid;
		const char* deviceNumber;
		const char* className;
	};
	const Case cases[] = {
		{"record", KorvaneDigitalSwitch(sn), kV1, "", "DCSentry"},
		{"MRL text", KorvaneDigitalSwitch("2007MRL01234"), kV2, "", "DCSentry"},
		{"other text", KorvaneDigitalSwitch("2007MRX01234"), 0, "", "DCSentry"},
		{"text, dsPIC", KorvaneDigitalSwitch("2007MRL01234", "1"), kV1, "1", "DCSentry"},
		{"text, STM32", KorvaneDigitalSwitch("2007MRL01234", "2"), kV2, "2", "DCSentry"},
		{"text, volume", KorvaneDigitalSwitch("2007MRL01234", "6"), kV2, "6", "VLCTRLentry"},
		{"V1 frame", KorvaneDigitalSwitch(v1Request(kV1)), kV1, "1", "DCSentry"},
		{"V2 frame, volume", KorvaneDigitalSwitch(v2Request(kV2, 6)), kV2, "6", "VLCTRLentry"},
		{"V2 frame, switch", KorvaneDigitalSwitch(v2Request(kV2, 2)), kV2, "2", "DCSentry"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// A zero hid in the table means no fixed value to compare; the row with the MRX serial is
		// checked after the loop instead.
		if (c.hid) {
			EXPECT_EQ(c.ds.getHID(), c.hid);
		}
		EXPECT_EQ(c.ds.m_DeviceNumber.value(), c.deviceNumber);
		EXPECT_EQ(c.ds.getClassName(), c.className);
		EXPECT_EQ(c.ds.serial().SN.u16Sequence, 1234);
		EXPECT_EQ(c.ds.m_SerialNumber.value(), c.what == std::string("other text") ? "2007MRX01234" : "2007MRL01234");
	}
	// Not MRL: the version-1 hash.
	EXPECT_EQ(KorvaneDigitalSwitch("2007MRX01234").getHID(), KorvaneDigitalSwitch("2007MRX01234", "1").getHID());
}

TEST(DigitalSwitch, UnreadableSerialTextIsRefused)
{
	// Too short or too long a text leaves a zero record and HID 0, even though a device number is
	// given.
	for (const char* text : {"", "12345678", "2007TOOLONG01234"}) {
		KorvaneDigitalSwitch ds(text, "2");
		EXPECT_FALSE(ds.HasValidSerial()) << text;
		EXPECT_EQ(ds.getHID(), 0) << text;
		EXPECT_EQ(ds.serial().u64SN, 0u) << text;
	}
}

class DiscoveryTest : public testing::Test {
protected:
	DiscoveryTest()
	{
		// The third number of each record comes back as the first byte of the answer (07, 08, 09),
		// and the first number as its last four bytes.
		KorvaneDigitalSwitch::initializeFWinfo({0x11223344, 1, 7}, {0x55667788, 2, 8});
		KorvaneDigitalSwitch::initializeVolFWinfo({0xA1B2C3D4, 6, 9});
		port_cos_t cos;
		// Day flags fill bits 0 to 2 and night flags bits 3 to 5: day gives 0x01 + 0x04, night
		// gives 0x20, together 0x25.
		cos.day = {true, false, true};
		cos.night = {false, false, true};
		port.SetCoS(cos);  // cos bits 0x25
	}

	// Declared before the port, so it is destroyed after it: a port hands its switches back to the
	// host when it goes.
	RecordingPortHost host;
	KorvanePort port{5, host};
};

// Answer bytes: image number, port, class of service, 00, then the CRC. Version 2 sends the CRC
// low byte first, so 0x55667788 goes out as 88776655.
TEST_F(DiscoveryTest, AnAttachedSwitchAnswersWithItsImageAndThePort)
{
	struct Case {
		const char* what;
		const char* deviceNumber;
		KorvaneMsgFrame request;
		std::string response;
	};
	const Case cases[] = {
		{"dsPIC, CRC big-endian", "1", v1Request(kV1), "00024CE5#0705250011223344"},
		{"STM32 switch", "2", v2Request(kV2, 2), "00034C7E#0805250088776655"},
		{"volume controller", "6", v2Request(kV2, 6), "00034C7E#09052500D4C3B2A1"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		host.sent.clear();
		// Made anew for each row; its destructor takes it off the port before the next row
		// attaches another with the same serial.
		KorvaneDigitalSwitch ds("2007MRL01234", c.deviceNumber);
		port.AddSwitch(ds, false);
		KorvaneMsgFrame f = c.request;
		EXPECT_TRUE(ds.ProcessExclusiveMessage(f));
		EXPECT_EQ(host.wire(), std::vector<std::string>{c.response});
	}
}

TEST_F(DiscoveryTest, ModesFollowTheAnswerWhenAnyIsSet)
{
	KorvaneDigitalSwitch ds("2007MRL01234", "2");
	port.AddSwitch(ds, false);
	port.SetModes({true, false, false});
	// With a switch attached, changing the modes already sent a frame. Dropping it leaves just
	// what the request brings about.
	host.sent.clear();
	KorvaneMsgFrame f = v2Request(kV2, 2);
	EXPECT_TRUE(ds.ProcessExclusiveMessage(f));
	EXPECT_EQ(host.wire(), (std::vector<std::string>{"00034C7E#0805250088776655", "02020500#05"}));
}

TEST_F(DiscoveryTest, RequestsNotForThisSwitchOrWithoutAPortAreNotAnswered)
{
	KorvaneDigitalSwitch loose("2007MRL01234", "2");
	KorvaneMsgFrame f = v2Request(kV2, 2);
	EXPECT_FALSE(loose.ProcessExclusiveMessage(f)) << "not attached";

	KorvaneDigitalSwitch ds("2007MRL01234", "2");
	port.AddSwitch(ds, false);
	host.sent.clear();
	// A version-2 request under the version-1 HID of the same serial: the serial alone isn't
	// enough for an answer.
	KorvaneMsgFrame wrong = v2Request(kV1, 2);
	EXPECT_FALSE(ds.ProcessExclusiveMessage(wrong)) << "HID mismatch";
	KorvaneMsgFrame beacon = discovery(1, kV2, {});
	EXPECT_FALSE(ds.ProcessExclusiveMessage(beacon));
	EXPECT_TRUE(host.sent.empty());
}

TEST_F(DiscoveryTest, NewClassOfServiceGoesToEverySwitchInItsVersion)
{
	KorvaneDigitalSwitch dspic("2007MRL01234", "1");
	KorvaneDigitalSwitch stm("2007MRL01235", "2");
	port.AddSwitch(dspic, false);
	port.AddSwitch(stm, false);
	host.sent.clear();
	port_cos_t cos;
	// Day now gives 0x02 + 0x04 and the unchanged night 0x20, hence 26 as the third byte of both
	// frames.
	cos.day = {false, true, true};  // bits 0x06
	cos.night = port.GetCoSInfo().night;
	port.SetCoS(cos);
	port.SetCoS(cos);  // unchanged: nothing more
	auto wire = host.wire();
	// Sorted because the order in which the port visits its switches isn't part of the check.
	std::sort(wire.begin(), wire.end());
	// The second switch has another serial, so its HID is neither of the constants above and is
	// computed here.
	const std::string v2Hid = [] {
		char buf[8];
		std::snprintf(buf, sizeof buf, "%04X", KorvaneDigitalSwitch("2007MRL01235", "2").getHID());
		return std::string(buf);
	}();
	EXPECT_EQ(wire, (std::vector<std::string>{"00024CE5#0705260011223344", "0003" + v2Hid + "#0805260088776655"}));
}

TEST_F(DiscoveryTest, AttachmentFollowsSwitchAndPortLifetimes)
{
	{
		// The inner blocks end the life of a switch, then of a port, while the other side lives on
		// to be checked.
		KorvaneDigitalSwitch ds("2007MRL01234", "2");
		port.AddSwitch(ds, false);
		EXPECT_EQ(port.m_KrvDSwitchesConfig.size(), 1u);
		EXPECT_EQ(ds.host(), &port);
	}
	EXPECT_EQ(port.m_KrvDSwitchesConfig.size(), 0u) << "a destroyed switch detaches";
	EXPECT_TRUE(port.GetSwitches().empty());

	KorvaneDigitalSwitch kept("2007MRL01236", "2");
	{
		KorvanePort other{6, host};
		other.AddSwitch(kept, false);
		EXPECT_EQ(host.unassigned.count(&kept), 0u);
		KorvaneDigitalSwitch copy(kept);
		EXPECT_EQ(copy.host(), &other) << "a copy joins the source's port";
	}
	EXPECT_EQ(kept.host(), nullptr);
	EXPECT_EQ(host.unassigned.count(&kept), 1u) << "a removed port hands its switches back";

	port.SetDisabled(true);
	port.AddSwitch(kept, false);
	EXPECT_EQ(kept.host(), nullptr) << "a disabled port takes no switch";
}

// Copying takes over the entries rather than duplicating them: each readable one ends up as the
// host's registered object, attached to the copy, and the source list is left empty.
TEST_F(DiscoveryTest, CopyOfAFilePortAttachesItsEntries)
{
	KorvanePort loaded;
	loaded.m_PortNum = 9;
	loaded.m_Privacy = true;
	// The middle serial can't be read, so two of the three entries survive the copy.
	for (const char* serial : {"2007MRL01234", "broken", "2007MRL01235"}) {
		KorvaneDigitalSwitch* entry = loaded.m_KrvDSwitchesConfig.newElement();
		entry->m_SerialNumber = serial;
		entry->m_DeviceNumber = "2";
	}
	// Must come before the copy, which registers the entries through this host.
	loaded.SetHost(host);
	KorvanePort stored(loaded);
	EXPECT_EQ(stored.GetPortNumber(), 9);
	EXPECT_TRUE(stored.GetModeInfo().bModePrivacy);
	EXPECT_EQ(loaded.m_KrvDSwitchesConfig.size(), 0u);
	auto switches = stored.GetSwitches();
	ASSERT_EQ(switches.size(), 2u);
	for (KorvaneDigitalSwitch* ds : switches) {
		EXPECT_EQ(ds->host(), &stored);
		EXPECT_EQ(host.registry.at(ds->m_SerialNumber.value()), ds) << "the registry's object is attached";
	}
}

// Exclusive attachment: a digital switch silences the analog input, an
// analog input sends the digital switches back to the unassigned list.
TEST(AnalogAndDigital, ExclusiveAttachmentDisplacesTheOtherKind)
{
	gpiotest::GpioRoot g;
	g.line(40);
	AnalogSwitchInput analog(40, 1000, 3, 20);
	const int set = epoll_create1(EPOLL_CLOEXEC);
	ASSERT_EQ(analog.SetEnabled(set), 0);
	{
		RecordingPortHost host;
		KorvanePort port(5, host);
		KorvaneDigitalSwitch ds("2007MRL01234", "2");
		bool update = false;
		port.AddSwitch(analog, update, false);
		EXPECT_FALSE(update);
		port.AddSwitch(ds, true);
		// SetDisabled returns -1 when there is nothing to take out, which shows that attaching the
		// digital switch had already done so.
		EXPECT_EQ(analog.SetDisabled(), -1) << "already out of the set";

		port.AddSwitch(analog, update, true);
		// Set because a digital switch was displaced; the first attachment displaced nothing and
		// left it false.
		EXPECT_TRUE(update);
		EXPECT_EQ(ds.host(), nullptr);
		EXPECT_EQ(host.unassigned.count(&ds), 1u);
		EXPECT_TRUE(port.GetSwitches().empty());
		ASSERT_EQ(analog.SetEnabled(-1), -1) << "enabled again by the port";
	}
	EXPECT_EQ(analog.SetDisabled(), -1) << "a removed port disables its input";
	close(set);
}

TEST_F(DiscoveryTest, APortPrintsItsAttachmentsAsFileEntries)
{
	KorvaneDigitalSwitch vol("2007MRL01234", "6");
	KorvaneDigitalSwitch button("2007MRL01235", "2");
	port.AddSwitch(vol, false);
	port.AddSwitch(button, false);
	port.SetModes({true, false, false});
	const std::string xml = port.toXML();
	// Looks for fragments only, so the order and layout of the elements stay open. The device
	// number picks the element name: 6 gives VLCTRLentry, 2 gives DCSentry.
	for (const char* part : {"PortConfiguration", "VLCTRLentry", "DCSentry", "2007MRL01234", "2007MRL01235", ">5<", ">true<"})
		EXPECT_NE(xml.find(part), std::string::npos) << part << " in " << xml;
	KorvanePort back;
	ASSERT_TRUE(xmls::Serializable::fromXML(xml, &back));
	EXPECT_EQ(back.m_PortNum.value(), 5);
	EXPECT_TRUE(back.m_Privacy.value());
	// Both element names load into the same list.
	ASSERT_EQ(back.m_KrvDSwitchesConfig.size(), 2u);
	port.RemoveSwitch(vol, false);
	port.RemoveSwitch(button, false);
}

TEST(VolumeController, FrameToThePortsVolumeControllers)
{
	KorvaneMsgFrame f;
	KorvaneVolumeController::setVolMsgFrame(f, 3);
	f.m_msgHeader.msg_id = kCanMsgVolumePosition;
	f.m_msgData.u8SN[0] = 0x40;
	can_frame cf{};
	ASSERT_TRUE(f.Unparse(cf));
	// Port 3 lands in the second-lowest byte of the identifier, 0x0300. The mask drops the flag
	// bits that share can_id with the address.
	EXPECT_EQ(cf.can_id & CAN_EFF_MASK, 0x02140300u);
	EXPECT_EQ(cf.len, 1);
	EXPECT_EQ(cf.data[0], 0x40);

	KorvaneDigitalSwitch a("2007MRL01234", "6"), b("2007MRL01235", "6");
	KorvaneVolumeController va(a), vb(b);
	// Controllers sort by the HID of the switch they wrap, and get() returns that very switch, not
	// a copy.
	EXPECT_EQ(va < vb, a.getHID() < b.getHID());
	EXPECT_EQ(&va.get(), &a);
}

}  // namespace
