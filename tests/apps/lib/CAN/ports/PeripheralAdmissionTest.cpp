// Which new peripherals the bus manager takes in, on the fake clock.
#include "PeripheralAdmission.h"

#include "CapturingLogger.h"
#include "DevTypes.h"
#include "KorvaneMsgFrame.h"
#include "SerialNo.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace std::chrono_literals;

namespace {

// A discovery as the receive thread hands it over (parsed): the serial
// record in the payload, `hid` in the header.
KorvaneMsgFrame discovery(uint8_t msgId, eDevTypes type, const serialno_t& sn, uint16_t hid)
{
	KorvaneMsgFrame f;
	f.m_msgHeader.msg_id = msgId;
	f.m_msgHeader.req = 1;
	f.m_msgHeader.amode = KorvaneMsgFrame::KRV_MMODE_EXCLUSIVE;
	f.m_msgHeader.hid = hid;
	f.m_devType = type;
	std::memcpy(f.m_msgData.u8SN, sn.u8SN, 8);
	return f;
}

class Admission : public testing::Test {
protected:
	platform::FakeClock clock;
	platform::ScopedClock scoped{clock};
	ScopedLogCapture log;
	PeripheralAdmission admission{{128, 32, 16}};
};

TEST_F(Admission, ADiscoveryCountsOnlyUnderItsSerialsHid)
{
	serialno_t sn{};
	ASSERT_TRUE(ParseSerialNumberText("2007MRL01234", sn));
	struct Case {
		uint8_t msgId;
		eDevTypes type;
		uint16_t hid;
		bool genuine;
	} cases[] = {
		{eCanMsg_Discovery, eDevTypeButton, HashSerialNumber(sn), true},
		{eCanMsg_Discovery, eDevTypeButton, HashSerialNumberV2(sn), false},
		{eCanMsg_DiscoveryV2, eDevTypeButtonSTM32, HashSerialNumberV2(sn), true},
		{eCanMsg_DiscoveryV2, eDevTypeVol, HashSerialNumberV2(sn), true},
		{eCanMsg_DiscoveryV2, eDevTypeDisplay, HashSerialNumberV2(sn), true},
		{eCanMsg_DiscoveryV2, eDevTypeDisplayXL, HashSerialNumberV2(sn), true},
		{eCanMsg_DiscoveryV2, eDevTypeStrobe, HashSerialNumberV2(sn), true},
		{eCanMsg_DiscoveryV2, eDevTypeButtonSTM32, HashSerialNumber(sn), false},
		{eCanMsg_DiscoveryV2, eDevTypeDisplayXL, 0x1234, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.hid));
		EXPECT_EQ(admission.genuine(discovery(c.msgId, c.type, sn, c.hid)), c.genuine);
	}
	EXPECT_EQ(admission.refused(), 3u);
}

// A whole bus powering up is taken in within seconds; a flood of new HIDs
// is not, and nothing past what the bus holds.
TEST_F(Admission, NewPeripheralsComeAtABoundedRateUpToWhatTheBusHolds)
{
	int taken = 0;
	for (int i = 0; i < 100; ++i)
		taken += admission.admitNew(static_cast<uint16_t>(i), static_cast<std::size_t>(taken));
	EXPECT_EQ(taken, 32) << "the burst";
	EXPECT_EQ(log.lines().size(), 1u) << "a flood is logged now and then";
	EXPECT_EQ(log.lines().front(), "CAN: Ignoring discovery of HID=32: new peripherals announce themselves too fast");

	clock.advance(1s);
	for (int i = 0; i < 100; ++i)
		taken += admission.admitNew(static_cast<uint16_t>(i), static_cast<std::size_t>(taken));
	EXPECT_EQ(taken, 48) << "a second's worth more";

	// Ten quiet seconds refill the burst, not more.
	clock.advance(10s);
	int burst = 0;
	for (int i = 0; i < 100; ++i)
		burst += admission.admitNew(static_cast<uint16_t>(i), 0);
	EXPECT_EQ(burst, 32);

	// However long the wait, a full bus takes no more.
	clock.advance(1h);
	EXPECT_FALSE(admission.admitNew(1, 128));
	EXPECT_TRUE(admission.admitNew(1, 127));
}

}  // namespace
