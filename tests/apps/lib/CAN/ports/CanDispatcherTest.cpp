// Frames from peripherals through the dispatcher to the bus manager's handlers.
#include "CanDispatcher.h"
#include "CapturingLogger.h"
#include "KorvaneMsgFrame.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Sends hand-made peripheral frames through the dispatcher and checks which handler runs, which
// device objects are made and what is logged. The first accepted exclusive frame of a peripheral
// makes an object through the factory, stores it in the registry and reports its id to a callback;
// later frames reuse that object. Non-exclusive frames go straight to the host's routing rule and
// make no object. The host here records each call as text, so the tests compare whole lists. The
// registry's size bound is tested on its own, without a dispatcher.
class RecordingEventHost : public DeviceEventHost {
public:
// The name is turned into text, so each override records itself with the sender's id in decimal:
// "switchGen1_handle_discovery 4097" for 0x1001.
#define RECORD(name) \
	void name(KorvaneMsgFrame& f) override { calls.push_back(#name " " + std::to_string(f.m_msgHeader.hid)); }
	RECORD(switchGen1_handle_discovery)
	RECORD(switchGen1_handle_boot)
	RECORD(switchGen2_handle_discovery)
	RECORD(switchGen2_handle_boot)
	RECORD(display_handle_discovery)
	RECORD(display_handle_boot)
	RECORD(volumectrl_handle_discovery)
	RECORD(volumectrl_handle_boot)
	RECORD(displayxl_handle_discovery)
	RECORD(displayxl_handle_boot)
	RECORD(strobe_handle_discovery)
	RECORD(strobe_handle_boot)
#undef RECORD
	void route_non_exclusive(KorvaneMsgFrame& f) override
	{
		// Records the message id, not the sender as the handlers above do.
		calls.push_back("route_non_exclusive " + std::to_string(f.m_msgHeader.msg_id));
	}

	// Decides whether a boot-done report from a peripheral without an object is accepted.
	bool knowsPeripheral(uint16_t hid) override { return known.count(hid) != 0; }

	std::vector<std::string> calls;
	// 0x1001 to 0x100C serve the twelve cases of the first test. 0x2222 is absent, so that the
	// boot-done test can start with an unknown sender.
	std::set<uint16_t> known{0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006,
				 0x1007, 0x1008, 0x1009, 0x100A, 0x100B, 0x100C, 0x1234};
};

KorvaneMsgFrame fromPeripheral(uint8_t msgId, uint16_t hid, eDevTypes type, bool exclusive = true)
{
	KorvaneMsgFrame f;
	// Fills in the header and device type directly instead of parsing a payload, so a test can
	// pair any message with any type.
	f.m_msgHeader.req = 1;
	f.m_msgHeader.amode = exclusive ? KorvaneMsgFrame::KRV_MMODE_EXCLUSIVE : KorvaneMsgFrame::KRV_MMODE_NON_EXCLUSIVE;
	f.m_msgHeader.msg_id = msgId;
	f.m_msgHeader.hid = hid;
	f.m_devType = type;
	return f;
}

class DispatcherTest : public testing::Test {
protected:
	ScopedLogCapture log;
	RecordingEventHost host;
	DeviceRegistry registry;
	DeviceFactoryLite factory{host};
	std::vector<DeviceId> created;
	// Must stay last: members are built in the order declared, and the dispatcher is given the
	// registry, factory and host, while its callback writes to created.
	CanDispatcher dispatcher{registry, factory, host, [this](DeviceId id) { created.push_back(id); }};
};

TEST_F(DispatcherTest, FirstReportMakesTheObjectOfItsKindAndRunsItsRule)
{
	struct Case {
		uint8_t msgId;
		eDevTypes type;
		const char* handler;
		const char* log;
	};
	const Case cases[] = {
		{eCanMsg_Discovery, eDevTypeButton, "switchGen1_handle_discovery", "CAN: Created Switch Device"},
		{eCanMsg_BootDone, eDevTypeButtonGen2, "switchGen1_handle_boot", "CAN: Created Switch Device"},
		{eCanMsg_DiscoveryV2, eDevTypeButtonSTM32, "switchGen2_handle_discovery", "CAN: Created Switch Device"},
		{eCanMsg_BootDoneV2, eDevTypeButtonSTM32, "switchGen2_handle_boot", "CAN: Created Switch Device"},
		{eCanMsg_DiscoveryV2, eDevTypeDisplay, "display_handle_discovery", "CAN: Created Display Device"},
		{eCanMsg_BootDoneV2, eDevTypeDisplay, "display_handle_boot", "CAN: Created Display Device"},
		{eCanMsg_DiscoveryV2, eDevTypeVol, "volumectrl_handle_discovery", "CAN: Created Volume Device"},
		{eCanMsg_BootDoneV2, eDevTypeVol, "volumectrl_handle_boot", "CAN: Created Volume Device"},
		{eCanMsg_DiscoveryV2, eDevTypeDisplayXL, "displayxl_handle_discovery", "CAN: Created DisplayXL Device"},
		{eCanMsg_BootDoneV2, eDevTypeDisplayXL, "displayxl_handle_boot", "CAN: Created DisplayXL Device"},
		{eCanMsg_DiscoveryV2, eDevTypeStrobe, "strobe_handle_discovery", "CAN: Created Strobe Device"},
		{eCanMsg_BootDoneV2, eDevTypeStrobe, "strobe_handle_boot", "CAN: Created Strobe Device"},
	};
	// Raised before each use, so the cases run from 0x1001 to 0x100C. A fresh id per case makes
	// each one a first report.
	DeviceId hid = 0x1000;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.handler);
		++hid;
		// Emptied for each case because the checks below compare the full lists.
		host.calls.clear();
		created.clear();
		dispatcher.handle(fromPeripheral(c.msgId, hid, c.type));
		EXPECT_EQ(host.calls, std::vector<std::string>{std::string(c.handler) + " " + std::to_string(hid)});
		EXPECT_EQ(created, std::vector<DeviceId>{hid});
		EXPECT_TRUE(log.has(c.log));
		// Stops the test here if there is no object, before the next line dereferences it.
		ASSERT_TRUE(registry.find(hid));
		EXPECT_EQ(registry.find(hid)->id(), hid);
		// Known now: the next report is not a new device.
		dispatcher.handle(fromPeripheral(c.msgId, hid, c.type));
		// The handler ran again, making two calls, but the callback still has its single entry.
		EXPECT_EQ(host.calls.size(), 2u);
		EXPECT_EQ(created.size(), 1u);
	}
}

TEST_F(DispatcherTest, TheFirstReportFixesTheKind)
{
	// The button type given here settles the object's kind. The volume type in the second frame
	// does not replace it.
	dispatcher.handle(fromPeripheral(eCanMsg_Discovery, 0x1234, eDevTypeButton));
	host.calls.clear();
	// A version-2 request to a dsPIC object has no rule.
	dispatcher.handle(fromPeripheral(eCanMsg_DiscoveryV2, 0x1234, eDevTypeVol));
	EXPECT_TRUE(host.calls.empty());
	EXPECT_EQ(created.size(), 1u);
}

TEST_F(DispatcherTest, UnknownSendersAreLoggedAndDropped)
{
	// The id 0x1234, 4660 in decimal, is known to the host, so the refusal comes from the device
	// type alone.
	dispatcher.handle(fromPeripheral(eCanMsg_BootDoneV2, 0x1234, eDevTypeNFCReader));
	EXPECT_TRUE(log.has("CAN: Unsupported Device (HID=4660)"));
	EXPECT_FALSE(registry.find(0x1234));

	// Here the type is a supported one, but a beacon is neither a discovery nor a boot-done report
	// and so makes no object.
	dispatcher.handle(fromPeripheral(KorvaneMsgFrame::KRV_BEACON, 0x1234, eDevTypeButton));
	EXPECT_TRUE(log.has("CAN: Exclusive frame for unknown HID=4660"));
	EXPECT_TRUE(host.calls.empty());
	EXPECT_TRUE(created.empty());
}

// Updates are only for peripherals that were discovered or configured: the
// boot-done report of any other makes no object and reaches no handler.
TEST_F(DispatcherTest, ABootDoneOfAnUnknownPeripheralStartsNothing)
{
	for (uint8_t msgId : {uint8_t(eCanMsg_BootDone), uint8_t(eCanMsg_BootDoneV2)}) {
		dispatcher.handle(fromPeripheral(msgId, 0x2222, eDevTypeButtonSTM32));
		EXPECT_TRUE(host.calls.empty());
		EXPECT_TRUE(created.empty());
		EXPECT_FALSE(registry.find(0x2222));
	}
	// Once discovered, its reports go to its handler.
	dispatcher.handle(fromPeripheral(eCanMsg_DiscoveryV2, 0x2222, eDevTypeButtonSTM32));
	// Plays the part of the bus manager taking the peripheral in after its discovery. The 8738
	// expected below is 0x2222 in decimal.
	host.known.insert(0x2222);
	dispatcher.handle(fromPeripheral(eCanMsg_BootDoneV2, 0x2222, eDevTypeButtonSTM32));
	EXPECT_EQ(host.calls, (std::vector<std::string>{"switchGen2_handle_discovery 8738", "switchGen2_handle_boot 8738"}));
}

// The objects are bounded: when the registry is full, objects of
// peripherals the bus manager never took in go first.
TEST(DeviceRegistryBound, PhantomsGoFirstWhenFull)
{
	RecordingEventHost host;
	DeviceFactoryLite factory{host};
	DeviceRegistry registry;
	const auto make = [&](DeviceId id) { return factory.make(id, eDevTypeButtonSTM32); };
	// Ids below 0x100 stand for peripherals that the bus manager took in; 0x201 and 0x202 are the
	// phantoms.
	const auto keep = [](DeviceId id) { return id < 0x100; };
	EXPECT_TRUE(registry.insertBounded(make(0x001), 3, keep));
	EXPECT_TRUE(registry.insertBounded(make(0x201), 3, keep));
	EXPECT_TRUE(registry.insertBounded(make(0x202), 3, keep));
	// The registry is at its bound of 3 here. Both phantoms go, not just one, so 0x001 and 0x002
	// remain and the size is 2.
	EXPECT_TRUE(registry.insertBounded(make(0x002), 3, keep));
	EXPECT_TRUE(registry.find(0x001));
	EXPECT_TRUE(registry.find(0x002));
	EXPECT_FALSE(registry.find(0x201));
	EXPECT_EQ(registry.size(), 2u);
	EXPECT_TRUE(registry.insertBounded(make(0x003), 3, keep));
	// 0x001, 0x002 and 0x003 fill the bound and are all kept, so the new object is refused and the
	// size stays 3.
	EXPECT_FALSE(registry.insertBounded(make(0x004), 3, keep)) << "full of peripherals that are kept";
	EXPECT_EQ(registry.size(), 3u);
}

TEST_F(DispatcherTest, NonExclusiveFramesGoToTheBusManagerRules)
{
	// No object exists for id 5 and the host does not know it, yet the frame is routed.
	dispatcher.handle(fromPeripheral(eCanMsg_CallRequest, 0x0005, eDevTypeButton, false));
	EXPECT_EQ(host.calls, std::vector<std::string>{"route_non_exclusive 1"});
	dispatcher.handle(fromPeripheral(eCanMsg_Discovery, 0x0005, eDevTypeButton));
	host.calls.clear();
	// The same frame once more, now that the discovery has made an object for id 5: the route must
	// not change.
	dispatcher.handle(fromPeripheral(eCanMsg_CallRequest, 0x0005, eDevTypeButton, false));
	EXPECT_EQ(host.calls, std::vector<std::string>{"route_non_exclusive 1"});
	EXPECT_EQ(created.size(), 1u) << "a non-exclusive frame makes no object";
}

}  // namespace
