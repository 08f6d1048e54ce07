// The bus manager on the host bus: requests and discoveries are handed to
// its dispatcher as the receive threads would; what it sends is read by a
// peer socket.
#include "CanFactory.h"
#include "ManagerTestBus.h"
#include "VoIPeventHandler.h"
#include "support/PrivateNetwork.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using managertest::frame;
using managertest::kBoundMs;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// Serial 2007MRL01234: version-1 HID 4CE5, version-2 HID 4C7E.
constexpr const char* kSerial = "2007MRL01234";
// The data bytes spell the serial: 14 07 is 20 and 07 for the year, 4D 52 4C is "MRL" in ASCII,
// and 0004D2 is 1234, high byte first. The low 16 bits of the identifier carry the HID.
constexpr const char* kGen1Discovery = "01024CE5#14074D524C0004D2";
// Here the number comes low byte first, so 1234 (0x04D2) is sent as D2 04, and the device type
// takes the last byte. The type is not part of the hashed serial, which is why the HID stays 4C7E
// whichever type is asked for.
std::string gen2Discovery(int deviceType)
{
	// A one-digit type gets a leading zero so that the data field keeps eight whole bytes; type 6
	// ends the frame in 0406.
	return "01034C7E#14074D524CD204" + std::string(deviceType < 10 ? "0" : "") + std::to_string(deviceType);
}
// Serial 2007MRL01235: version-2 HID CC7E.
constexpr const char* kOtherSerial = "2007MRL01235";
// D3 04 is 0x04D3, that is 1235, low byte first; the final 02 is the same device type that
// gen2Discovery(2) writes.
const std::string kOtherGen2Discovery = "0103CC7E#14074D524CD30402";

// Non-exclusive requests from a station port.
std::string callRequest(int port, int level = 0)
{
	// The port goes into the low byte of the identifier in hex and the level into the single data
	// byte: callRequest(20) gives "03010014#00".
	char id[32];
	std::snprintf(id, sizeof id, "030100%02X#%02X", port, level);
	return id;
}
std::string modeRequest(int port, bool privacy)
{
	// Laid out like a call request, with the data byte as an on/off flag: modeRequest(5, true)
	// gives "03020005#01".
	char id[32];
	std::snprintf(id, sizeof id, "030200%02X#%02X", port, privacy ? 1 : 0);
	return id;
}

// Fixture for one manager on a private host bus. A test calls start(), feeds frames in through
// deliver() on its own thread, collects the resulting events with Process(), and reads what was
// sent with bus.next(). The manager is held by pointer so that a test can set up state before it
// exists and TearDown can destroy it at a chosen moment.
class Manager : public testing::Test {
protected:
	void TearDown() override
	{
		// The manager goes first, while the bus and the log capture still exist. It must also
		// clear the process-wide instance, since a leftover one would make the next test's start()
		// throw.
		manager.reset();
		EXPECT_EQ(CanFactory::Existing(), nullptr);
	}

	CanFactory& start()
	{
		manager = std::make_unique<CanFactory>();
		bus.listen();
		return *manager;
	}

	// A registered port that takes calls of every level.
	KorvanePort& registeredPort(uint8_t number)
	{
		// Indexing creates the port when the manager has none with this number, so this also
		// serves to bring back a port that was removed. The reference is good for as long as
		// something still owns the port.
		KorvanePort& port = (*manager)[number];
		port_cos_t cos;
		// Day and night are both opened, so calls are accepted whichever of the two sets applies
		// when the test runs.
		cos.day = {true, true, true};
		cos.night = {true, true, true};
		port.SetCoS(cos);
		port.SetRegistered(true);
		return port;
	}

	void deliver(const std::string& text)
	{
		KorvaneMsgFrame f = frame(text);
		// Handling happens within this call: a discovered peripheral is already known to the
		// manager when deliver() returns, although its event still has to be fetched with
		// Process().
		GetDispatcher()->handle(f);
	}

	managertest::HostBus bus;
	managertest::LogCapture log;
	// Declared last, so even without TearDown it would be destroyed before the bus and log it
	// works with.
	std::unique_ptr<CanFactory> manager;
};

TEST_F(Manager, ASecondManagerOrHandlerIsRefusedAndTheFirstStays)
{
	CanFactory& first = start();
	// Written out as try and catch because the message is checked as well as the exception type.
	try {
		CanFactory second;
		FAIL() << "second manager constructed";
	} catch (const std::runtime_error& e) {
		EXPECT_THAT(e.what(), StartsWith("BUG: CanFactory new instance "));
		EXPECT_THAT(e.what(), HasSubstr(" exists"));
	}
	// A VoIPeventHandler is subject to the same one-instance rule, so it cannot be built beside a
	// running manager either.
	EXPECT_THROW(VoIPeventHandler handler, std::runtime_error);
	// The failed constructions must leave the registered instance alone; clearing it on the way
	// out would cut off the first manager.
	EXPECT_EQ(CanFactory::Existing(), &first);
	EXPECT_EQ(&CanFactory::Instance(), &first);
}

struct RequestCase {
	const char* name;
	std::string request;
	int eventType;  // -1: none
	// Text the log must contain after the request; null skips the check.
	const char* logLine;
};

// Each request is followed by a call from a fresh port; the pump's batch
// then shows whether the request made an event, and in which order.
TEST_F(Manager, PortRequestsBecomeEventsOnlyForKnownPortsThatAcceptThem)
{
	start();
	registeredPort(5);
	(*manager)[7];  // known, never registered
	// The cases build on each other and must stay in this order: the second expects no event
	// precisely because the first already left port 5 with a call initiated.
	const RequestCase cases[] = {
	    {"call on a registered port", callRequest(5), EventInfo::EVENT_PORT_CALL, "CAN: Got Call Request from 5"},
	    {"call repeated while initiated", callRequest(5), -1, nullptr},
	    {"call on an unknown port", callRequest(6), -1, "CAN: Invalid KORVANE port 6 dropping frame"},
	    {"call on an unregistered port", callRequest(7), -1, nullptr},
	    {"privacy on", modeRequest(5, true), EventInfo::EVENT_PORT_MODE, "CAN: Got Mode Request from 5"},
	    {"volume position", "031400" "05#03", EventInfo::EVENT_VOLUME_CHANGED, nullptr},
	};
	// Each case needs its own sentinel port, because a second call from a port whose call is
	// already initiated raises no event. The six cases use ports 20 to 25.
	uint8_t sentinel = 20;
	for (const RequestCase& c : cases) {
		SCOPED_TRACE(c.name);
		registeredPort(sentinel);
		deliver(c.request);
		// Both requests are queued before Process() runs, so one batch holds whatever they made,
		// in order. For the first case that is a call from port 5 followed by a call from port 20;
		// for the second it is the call from port 21 alone.
		deliver(callRequest(sentinel));
		CanFactory::EventList events = manager->Process(kBoundMs);
		std::vector<std::pair<int, int>> got;
		for (const EventInfo& e : events)
			got.emplace_back(e.tEvent, e.port() ? e.port()->GetPortNumber() : -1);
		std::vector<std::pair<int, int>> want;
		if (c.eventType >= 0)
			want.emplace_back(c.eventType, 5);
		want.emplace_back(EventInfo::EVENT_PORT_CALL, sentinel);
		EXPECT_EQ(got, want);
		if (c.logLine) {
			EXPECT_TRUE(log.has(c.logLine)) << c.logLine;
		}
		++sentinel;
	}
	// FindPort looks up without creating, unlike indexing, so it can show that the dropped frame
	// for port 6 left no port behind.
	EXPECT_EQ(manager->FindPort(6), nullptr) << "a port made from the bus";

	KorvaneMsgFrame unruled = frame(callRequest(5));
	// The message number is altered after parsing and the frame is passed straight to the router,
	// so the test reaches the branch for a number that has no rule.
	unruled.m_msgHeader.msg_id = 30;
	manager->route_non_exclusive(unruled);
	EXPECT_TRUE(log.has("CAN: No non-exclusive rule for msg_id=30"));
}

TEST_F(Manager, AnEventKeepsItsPortAliveAcrossARemoval)
{
	start();
	registeredPort(5);
	deliver(callRequest(5));
	CanFactory::EventList events = manager->Process(kBoundMs);
	ASSERT_EQ(events.size(), 1u);
	// Removal takes the port out of both the lookup and the registered set. The event from before
	// shares ownership, so the port object itself lives on until the event is gone.
	manager->RemovePort(5);
	EXPECT_EQ(manager->FindPort(5), nullptr);
	EXPECT_FALSE(manager->RegisteredPorts().count(5));
	ASSERT_NE(events[0].port(), nullptr);
	EXPECT_EQ(events[0].port()->GetPortNumber(), 5);
}

TEST_F(Manager, ProcessWithoutEventsEndsWithItsBudget)
{
	start();
	EXPECT_TRUE(manager->Process(0).empty());
	// A negative budget has to end like a zero one; taken as "no limit" it would block the run
	// loop.
	EXPECT_TRUE(manager->Process(-5).empty());
}

TEST_F(Manager, BeaconMaskFollowsRegistrations)
{
	start();
	manager->RegistrationChange(1, true);
	manager->RegistrationChange(64, true);
	manager->RegistrationChange(70, true);
	// Port n owns bit n-1: port 1 sets bit 0 and port 64 sets bit 63. Port 70 has no bit in a
	// 64-bit mask, so it shows up in the registered set below but not here.
	EXPECT_EQ(manager->BeaconMask(), 0x8000000000000001ull);
	EXPECT_EQ(manager->RegisteredPorts(), (std::set<uint8_t>{1, 64, 70}));
	manager->RegistrationChange(1, false);
	manager->RegistrationChange(64, false);
	// Port 70 is still registered at this point, and the mask is zero all the same.
	EXPECT_EQ(manager->BeaconMask(), 0u);

	// The beacon thread may have sent the mask with port 1 meanwhile.
	while (!bus.next(50, true).empty()) {
	}
	manager->sendEmptyBeaconFrame();
	EXPECT_EQ(bus.next(kBoundMs, true), "0001FFFF#0000000000000000");
}

struct VolumeCase {
	const char* name;
	std::optional<std::string> file;  // none: no file
	// The value is compared with the data byte of the first frame, so 12 stands for "02140100#0C".
	int sent;                         // -1: nothing sent
	const char* error;
};

// After each case a volume of 200 is sent: the first frame the peer sees
// tells whether the file's value went out.
TEST_F(Manager, VolumeFileIsSentWhenItHoldsANumber)
{
	start();
	const VolumeCase cases[] = {
	    {"plain", "5\n", 5, nullptr},
	    {"blanks around", " \t3\r\n7\n", 3, nullptr},
	    {"above eight is still sent", "12", 12, "Error: Integer value 12 is out of range (0-8)."},
	    {"trailing text", "4abc", 4, "Error: File contains non-integer characters."},
	    {"missing", std::nullopt, -1, "Error: File does not exist at "},
	    {"empty", "", -1, "Error: Unable to read from file or file is empty."},
	    {"not a number", "loud", -1, "Error: Content is not a valid integer."},
	    {"too large", "99999999999", -1, "Error: Integer out of range."},
	};
	for (const VolumeCase& c : cases) {
		SCOPED_TRACE(c.name);
		// The cases share one root directory, so a case without a file has to delete what the case
		// before it wrote.
		if (c.file)
			bus.root.write(CanFactory::kVolumeFile, *c.file);
		else
			std::remove(bus.root.path(CanFactory::kVolumeFile).c_str());
		// The capture encloses just this one call, so the text compared below comes from reading
		// the volume file and not from the marker frame that follows.
		testing::internal::CaptureStderr();
		manager->sendCurrentFileVolumeFrame();
		const std::string err = testing::internal::GetCapturedStderr();
		manager->sendVolumeFrame(200);
		char want[32];
		// With 5 in the file the peer sees #05 and then the marker #C8 (200). When the file gives
		// no number, #C8 is itself the first frame.
		std::snprintf(want, sizeof want, "02140100#%02X", c.sent < 0 ? 200 : c.sent);
		EXPECT_EQ(bus.next(), want);
		if (c.sent >= 0) {
			EXPECT_EQ(bus.next(), "02140100#C8");
		}
		// An error message does not mean that nothing was sent: "12" and "4abc" both report one
		// and still send their value. Cases without an expected error must leave stderr empty.
		if (c.error) {
			EXPECT_THAT(err, HasSubstr(c.error));
		} else {
			EXPECT_EQ(err, "");
		}
	}
}

TEST_F(Manager, CallSwitchEnableGoesOutOnlyWithAVolumeControllerKnown)
{
	start();
	manager->set_dcs_enabled(false);
	// This direct send acts as a marker. If the call before it had put a frame on the bus, #00
	// would be read first instead of #FF.
	KrvUtils::send_dcs_enable_message(true);
	EXPECT_EQ(bus.next(), "02150100#FF") << "set_dcs_enabled sent without a volume controller";

	// Type 6 announces a volume controller. Being discovered is enough to open the way for the
	// enable frame; it does not have to be attached to a port.
	deliver(gen2Discovery(6));
	manager->set_dcs_enabled(false);
	EXPECT_EQ(bus.next(), "02150100#00");
	EXPECT_FALSE(manager->get_dcs_enabled());
}

TEST_F(Manager, FirstDiscoveryOfASwitchRaisesAnEventAndSendsNothing)
{
	start();
	struct Case {
		const char* name;
		std::string discovery;
		const char* log;
	};
	const Case cases[] = {
	    {"dsPIC", kGen1Discovery, "CAN: new switch1"},
	    {"STM32", kOtherGen2Discovery, "CAN: new switch2"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		deliver(c.discovery);
		// The volume frame follows the discovery, so reading it first shows that the discovery
		// itself was not answered.
		manager->sendVolumeFrame(200);
		EXPECT_EQ(bus.next(), "02140100#C8");
		// The second case falls within the coalescing time started by the first, so its event may
		// come late; the long bound covers that wait.
		CanFactory::EventList events = manager->Process(kBoundMs);
		ASSERT_EQ(events.size(), 1u);
		EXPECT_EQ(events[0].tEvent, EventInfo::EVENT_DCS_DISCOVERED);
		ASSERT_NE(events[0].dcs(), nullptr);
		EXPECT_TRUE(log.has(c.log));
	}
	// Both wait unassigned in the file.
	const std::string xml = manager->toXML();
	EXPECT_THAT(xml, HasSubstr(kSerial));
	EXPECT_THAT(xml, HasSubstr(kOtherSerial));
}

TEST_F(Manager, AKnownVolumeControllerOnAPortIsAnsweredThenGivenVolumeAndEnable)
{
	KorvaneDigitalSwitch::initializeVolFWinfo({0xA1B2C3D4, 6, 9});
	start();
	bus.root.write(CanFactory::kVolumeFile, "6\n");
	// The first discovery just creates the controller and raises the event. It is answered once a
	// port holds it, hence the second, identical discovery further down.
	deliver(gen2Discovery(6));
	CanFactory::EventList events = manager->Process(kBoundMs);
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0].tEvent, EventInfo::EVENT_VLCTRL_DISCOVERED);
	ASSERT_NE(events[0].vlctrl(), nullptr);
	EXPECT_EQ(events[0].vlctrl()->get().getHID(), 0x4C7E);

	KorvanePort& port = registeredPort(5);
	port.AddSwitch(events[0].vlctrl()->get(), false);
	// The start-up construction read no image: version and CRC 0.
	KorvaneDigitalSwitch::initializeVolFWinfo({0xA1B2C3D4, 6, 9});
	deliver(gen2Discovery(6));
	// The last four bytes are the CRC given above, low byte first: 0xA1B2C3D4 goes out as D4 C3 B2
	// A1.
	EXPECT_EQ(bus.next(), "00034C7E#09053F00D4C3B2A1");
	// The order is part of the check: the answer to the discovery, then the volume read from the
	// file (6), then the enable state.
	EXPECT_EQ(bus.next(), "02140100#06");
	EXPECT_EQ(bus.next(), "02150100#FF");
	CanConfiguration written;
	// Parsing the printed file back lets the test look at the unassigned list itself, where a text
	// search could not tell an attached entry from an unassigned one.
	ASSERT_TRUE(xmls::Serializable::fromXML(manager->toXML(), &written));
	EXPECT_EQ(written.m_KrvDSwitchesConfig.size(), 0u) << "an attached controller listed as unassigned";
}

// Configuration texts are made with the file model, as the configuration
// side writes them.
struct Entry {
	const char* serial;
	const char* device;
	const char* version;
};
struct PortEntries {
	int number;
	std::vector<Entry> entries;
};
// Builds the text through the same classes that read it, so the tests do not depend on the XML
// layout. An element is added to its list first and filled in through the returned pointer.
// Entries in the unassigned list get no version; that of an Entry passed there is ignored.
std::string configText(const std::vector<PortEntries>& ports, const std::vector<Entry>& unassigned = {})
{
	CanConfiguration c;
	for (const PortEntries& p : ports) {
		CanConfigPort* port = c.m_KrvPortsConfig.newElement();
		port->m_PortNum = p.number;
		for (const Entry& e : p.entries) {
			CanConfigEntry* entry = port->m_KrvDSwitchesConfig.newElement();
			entry->m_SerialNumber = std::string(e.serial);
			entry->m_DeviceNumber = std::string(e.device);
			entry->setVersion(e.version);
		}
	}
	for (const Entry& e : unassigned) {
		CanConfigEntry* entry = c.m_KrvDSwitchesConfig.newElement();
		entry->m_SerialNumber = std::string(e.serial);
		entry->m_DeviceNumber = std::string(e.device);
	}
	return c.toXML();
}

// The serials come in the port's own order, so a caller expecting several compares them without
// regard to order.
std::vector<std::string> attachedSerials(const KorvanePort& port)
{
	std::vector<std::string> serials;
	for (KorvaneDigitalSwitch* ds : port.GetSwitches())
		serials.push_back(ds->m_SerialNumber.value());
	return serials;
}

TEST_F(Manager, APendingAssignmentAttachesTheSwitchWhenItIsDiscovered)
{
	start();
	bool modified = false;
	// The version decides what happens on load. The entry with 0.1 is attached to port 4 at once,
	// while the one with 0.0 stays pending until its switch is discovered on the bus.
	CanFactory::Instance(configText({{4, {{kSerial, "2", "0.1"}, {kOtherSerial, "2", "0.0"}}}}), modified);
	EXPECT_FALSE(modified);
	std::shared_ptr<KorvanePort> port = manager->FindPort(4);
	ASSERT_NE(port, nullptr);
	EXPECT_EQ(attachedSerials(*port), std::vector<std::string>{kSerial});

	deliver(kOtherGen2Discovery);
	CanFactory::EventList events = manager->Process(kBoundMs);
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0].tEvent, EventInfo::EVENT_DCS_DISCOVERED);
	// The discovery alone completes the attachment; the test makes no AddSwitch call for it.
	EXPECT_THAT(attachedSerials(*port), testing::UnorderedElementsAre(kSerial, kOtherSerial));
	// Nothing waits unassigned: both entries sit under port 4.
	CanConfiguration written;
	ASSERT_TRUE(xmls::Serializable::fromXML(manager->toXML(), &written));
	EXPECT_EQ(written.m_KrvDSwitchesConfig.size(), 0u);
	ASSERT_EQ(written.m_KrvPortsConfig.size(), 1u);
	EXPECT_EQ(written.m_KrvPortsConfig.getItem(0)->m_KrvDSwitchesConfig.size(), 2u);
}

// A switch is answered through its port while the run loop removes and
// reloads that port: the answer never reaches a port that is gone (the
// address sanitizer build watches), and the switch is answered again once
// a port holds it.
TEST_F(Manager, APortRemovedOrReloadedWhileItsSwitchIsAnsweredIsNotUsedAfterwards)
{
	start();
	deliver(gen2Discovery(2));
	CanFactory::EventList events = manager->Process(kBoundMs);
	ASSERT_EQ(events.size(), 1u);
	ASSERT_NE(events[0].dcs(), nullptr);
	// The port is given a bare reference to the switch, so this shared pointer is what guarantees
	// that ds stays usable while the manager drops ports and reloads.
	std::shared_ptr<void> keep = events[0].keep;
	KorvaneDigitalSwitch* ds = events[0].dcs();
	// ds is captured by reference, so after a reload the lambda attaches the newly made switch.
	// Indexing inside registeredPort() recreates port 4 each time.
	const auto attach = [&] {
		KorvanePort& port = registeredPort(4);
		port.AddSwitch(*ds, false);
	};
	attach();
	std::atomic<bool> done{false};
	std::thread receiver([&] {
		KorvaneMsgFrame request = frame(gen2Discovery(2));
		while (!done) {
			// Each round handles a fresh copy, so nothing done to the frame while it is handled
			// carries over into the next round.
			KorvaneMsgFrame f = request;
			GetDispatcher()->handle(f);
		}
	});
	for (int i = 0; i < 400; ++i) {
		// True for i = 49, 99, up to 399: eight reloads among 392 plain removals. The second port
		// in the reloaded text is 5 + i % 7, between 5 and 11, so it does not collide with port 4.
		if (i % 50 == 49) {
			// A reload forgets the switch: its next request makes it anew.
			CanFactory::Instance(configText({{4, {}}, {5 + i % 7, {}}}));
			const auto end = std::chrono::steady_clock::now() + testsupport::eventBound(std::chrono::milliseconds(kBoundMs));
			bool found = false;
			while (!found && std::chrono::steady_clock::now() < end)
				for (const EventInfo& e : manager->Process(100))
					if (e.dcs()) {
						// Replacing the pointer may release the previous switch, so ds has to be
						// moved to the new one before attach() uses it again.
						keep = e.keep;
						ds = e.dcs();
						found = true;
					}
			ASSERT_TRUE(found);
		} else {
			manager->RemovePort(4);
		}
		attach();
	}
	done = true;
	receiver.join();
	// Opened after the receiver thread has ended, so the answers sent during the loop are not
	// mistaken for the one requested next.
	auto peer = platform::openCanSocket("can0");
	ASSERT_TRUE(peer);
	deliver(gen2Discovery(2));
	can_frame cf{};
	bool answered = false;
	const auto end = std::chrono::steady_clock::now() + testsupport::eventBound(std::chrono::milliseconds(kBoundMs));
	// Other traffic, such as a beacon, may arrive first; frames are read until one bears the
	// switch's answer identifier or time runs out.
	while (!answered && std::chrono::steady_clock::now() < end && peer->receive(cf, kBoundMs) == 1)
		answered = managertest::text(cf).rfind("00034C7E#", 0) == 0;
	EXPECT_TRUE(answered);
}

// canconfig.xml is printed while discovery adds switches on the receive
// thread and the run loop attaches them: every text printed is whole (the
// thread sanitizer build watches the printing against both).
TEST_F(Manager, TheFileIsPrintedWhileDiscoveryAndAttachmentChangeIt)
{
	start();
	// Twenty attachments, as many as five ports hold.
	constexpr int kPorts = 5;
	constexpr int kAttach = kPorts * static_cast<int>(KorvanePort::kMaxSwitches);
	std::vector<KorvanePort*> ports;
	// Ports 4 to 8. The pointers stay usable through the test because no port is removed in it.
	for (int p = 0; p < kPorts; ++p)
		ports.push_back(&registeredPort(static_cast<uint8_t>(4 + p)));
	constexpr int kSwitches = 200;
	std::atomic<bool> done{false};
	std::thread receiver([&] {
		for (int i = 1; i <= kSwitches; ++i) {
			char serial[16], text[64];
			std::snprintf(serial, sizeof serial, "2007MRL%05d", i);
			// The HID is taken from the class itself, because a discovery whose HID does not match
			// its serial is refused. For i = 1 the serial is 2007MRL00001 and the data ends in
			// 000001.
			const unsigned hid = KorvaneDigitalSwitch(serial, "1").getHID();
			std::snprintf(text, sizeof text, "0102%04X#14074D524C%06X", hid, i);
			deliver(text);
		}
		done = true;
	});
	// Keeps the attached switches alive, since the ports receive them by reference.
	std::vector<std::shared_ptr<void>> held;
	int attached = 0;
	int discovered = 0;
	const auto take = [&](const CanFactory::EventList& events) {
		for (const EventInfo& e : events) {
			if (!e.dcs())
				continue;
			++discovered;
			if (attached < kAttach) {
				held.push_back(e.keep);
				// Integer division fills the ports one after another: with four switches to a
				// port, attachments 0 to 3 go to the first and 16 to 19 to the last.
				ports[attached / KorvanePort::kMaxSwitches]->AddSwitch(*e.dcs(), false);
				++attached;
			}
		}
	};
	// Runs until the receiver has sent everything and all twenty attachments are made. The
	// one-millisecond budget keeps printing frequent, so that it overlaps with both kinds of
	// change.
	while (!done || attached < kAttach) {
		take(manager->Process(1));
		CanConfiguration written;
		ASSERT_TRUE(xmls::Serializable::fromXML(manager->toXML(), &written));
	}
	receiver.join();
	// Those discovered since the last release come with the next one.
	take(manager->Process(static_cast<int>(
	    std::chrono::duration_cast<std::chrono::milliseconds>(CanFactory::kDiscoveryCoalesce).count() + 1000)));
	// New switches past the rate were ignored, never half taken.
	EXPECT_GE(discovered, CanFactory::kNewPeripheralBurst);
	// Two hundred new switches in quick succession exceed the allowed rate, so some must be
	// missing; the burst allowance is the least that gets through.
	EXPECT_LT(discovered, kSwitches);
	CanConfiguration written;
	ASSERT_TRUE(xmls::Serializable::fromXML(manager->toXML(), &written));
	ASSERT_EQ(written.m_KrvPortsConfig.size(), static_cast<size_t>(kPorts));
	for (int p = 0; p < kPorts; ++p)
		EXPECT_EQ(written.m_KrvPortsConfig.getItem(p)->m_KrvDSwitchesConfig.size(), KorvanePort::kMaxSwitches);
	// Every discovered switch is listed exactly once: twenty under ports and the rest here. If 50
	// were discovered, 30 would be unassigned.
	EXPECT_EQ(written.m_KrvDSwitchesConfig.size(), static_cast<size_t>(discovered - kAttach));
}

// A pending assignment under a port outside 1-64 is dropped with its port:
// port 300 is not port 44 (300 mod 256).
TEST_F(Manager, APendingAssignmentUnderAPortOutOfRangeIsDropped)
{
	start();
	// Port 44 is in the text without entries, so a port number cut down to eight bits would find a
	// real port to attach the switch to and the test would notice.
	CanFactory::Instance(configText({{300, {{kOtherSerial, "2", "0.0"}}}, {44, {}}}));
	EXPECT_TRUE(log.has("CAN: Skipping port 300 outside 1-64 in the configuration"));
	std::shared_ptr<KorvanePort> port = manager->FindPort(44);
	ASSERT_NE(port, nullptr);

	deliver(kOtherGen2Discovery);
	CanFactory::EventList events = manager->Process(kBoundMs);
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0].tEvent, EventInfo::EVENT_DCS_DISCOVERED);
	EXPECT_TRUE(attachedSerials(*port).empty());
	CanConfiguration written;
	ASSERT_TRUE(xmls::Serializable::fromXML(manager->toXML(), &written));
	// With its assignment gone the switch is treated like any newly found one and waits in the
	// unassigned list.
	ASSERT_EQ(written.m_KrvDSwitchesConfig.size(), 1u);
	EXPECT_EQ(written.m_KrvDSwitchesConfig.getItem(0)->m_SerialNumber.value(), kOtherSerial);
}

// Firmware updates are only for peripherals the manager discovered or was
// configured with.
TEST_F(Manager, OnlyDiscoveredOrConfiguredPeripheralsAreKnown)
{
	start();
	EXPECT_FALSE(manager->KnowsPeripheral(0x4C7E));
	deliver(gen2Discovery(2));
	// No Process() call is needed in between; the manager knows the peripheral as soon as the
	// frame is handled.
	EXPECT_TRUE(manager->KnowsPeripheral(0x4C7E));
	EXPECT_FALSE(manager->KnowsPeripheral(0x4C7F));
	// This one was never on the bus: an entry with a version other than 0.0 makes its switch known
	// on load.
	CanFactory::Instance(configText({{4, {{kOtherSerial, "2", "0.1"}}}}));
	EXPECT_TRUE(manager->KnowsPeripheral(KorvaneDigitalSwitch(kOtherSerial, "2").getHID()));
}

TEST_F(Manager, ConfigurationLoadKeepsValidPortsOnceAndReportsDroppedEntries)
{
	start();
	struct Case {
		const char* name;
		std::string text;
		std::vector<uint8_t> ports;
		bool modified;
	};
	const std::string good = configText({{3, {}}, {9, {}}});
	// One manager runs through the cases in order. The two unreadable texts expect ports 3 and 9
	// because the first case loaded them and a failed load must not disturb them. The flag reports
	// dropped unassigned entries; skipped and repeated ports leave it false.
	const Case cases[] = {
	    {"plain", good, {3, 9}, false},
	    {"unparsable text keeps what runs", "<SerializableClass Type=", {3, 9}, false},
	    {"another root keeps what runs", "<Other/>", {3, 9}, false},
	    {"unassigned entries dropped", configText({{2, {}}}, {{kSerial, "2", "0.1"}}), {2}, true},
	    {"port outside 1-64 skipped", configText({{0, {}}, {65, {}}, {64, {}}}), {64}, false},
	    {"port listed twice kept once", configText({{8, {}}, {8, {}}, {1, {}}}), {1, 8}, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		bool modified = false;
		// Loading broken text may print parser errors; they are captured and discarded to keep the
		// test output readable.
		testing::internal::CaptureStderr();
		CanFactory::Instance(c.text, modified);
		testing::internal::GetCapturedStderr();
		// The numbers come back in ascending order whatever the order in the text: 8, 8, 1 gives
		// 1, 8.
		EXPECT_EQ(manager->PortNumbers(), c.ports);
		EXPECT_EQ(modified, c.modified);
		CanConfiguration written;
		ASSERT_TRUE(xmls::Serializable::fromXML(manager->toXML(), &written));
		EXPECT_EQ(written.m_KrvPortsConfig.size(), c.ports.size());
		EXPECT_EQ(written.m_KrvDSwitchesConfig.size(), 0u);
	}
	EXPECT_TRUE(log.has("CAN: Skipping port 65 outside 1-64 in the configuration"));
	// The block passes whether the construction of port 65 or its use as an index throws.
	EXPECT_THROW(
	    {
		    KorvanePort outside(65);
		    (*manager)[outside];
	    },
	    std::runtime_error);
}

// Stands in for the display side. It notes each discovery with its kind and whether the manager
// called it the first, and returns a settable answer, on which the marker file depends.
class RecordingDisplays : public DisplayCoordination {
public:
	bool OnDisplayDiscovery(KorvaneMsgFrame&, bool first) override
	{
		calls.push_back(first ? "plx first" : "plx");
		return answers;
	}
	bool OnDisplayXLDiscovery(KorvaneMsgFrame&, bool first) override
	{
		calls.push_back(first ? "xl first" : "xl");
		return answers;
	}
	bool OnStrobeDiscovery(KorvaneMsgFrame&, bool first) override
	{
		calls.push_back(first ? "strobe first" : "strobe");
		return answers;
	}
	bool answers = true;
	void Service() override { ++services; }

	std::vector<std::string> calls;
	int services = 0;
};

TEST_F(Manager, DisplayDiscoveriesMakeMarkersAndTheLastKindWins)
{
	start();
	auto displays = std::make_shared<RecordingDisplays>();
	manager->setDisplayCoordination(displays);
	// A pass before any discovery, to show that the service call depends on a detected display and
	// not merely on a coordination object being set.
	manager->Process(1);
	EXPECT_EQ(displays->services, 0) << "message service without a display";

	bus.root.mkdir("/etc/korvane");
	KorvaneMsgFrame wall = frame(gen2Discovery(3));
	KorvaneMsgFrame large = frame(gen2Discovery(7));
	KorvaneMsgFrame strobe = frame(gen2Discovery(8));
	manager->display_handle_discovery(wall);
	EXPECT_FALSE(bus.root.exists(CanFactory::kPlxMarker)) << "made on the run loop, not the receive thread";
	manager->Process(1);
	EXPECT_TRUE(bus.root.exists(CanFactory::kPlxMarker));
	EXPECT_FALSE(bus.root.exists(CanFactory::kRktMarker));
	EXPECT_TRUE(manager->DisplayDetected());
	manager->display_handle_discovery(wall);
	manager->displayxl_handle_discovery(large);
	manager->Process(1);
	EXPECT_TRUE(bus.root.exists(CanFactory::kRktMarker));
	// Detecting the larger kind withdraws the earlier detection, so at most one of the two is
	// reported at a time.
	EXPECT_FALSE(manager->DisplayDetected());
	EXPECT_TRUE(manager->DisplayXLDetected());
	manager->strobe_handle_discovery(strobe);
	manager->Process(1);
	EXPECT_TRUE(bus.root.exists(CanFactory::kStrobeMarker));
	EXPECT_TRUE(manager->StrobeDetected());
	EXPECT_EQ(displays->calls, (std::vector<std::string>{"plx first", "plx", "xl first", "strobe first"}));

	// The three passes are the Process() calls after the wall, large and strobe discoveries; the
	// pass at the start had no display and does not count.
	EXPECT_EQ(displays->services, 3) << "once per pass while a display is detected";
}

// A marker says a display of that kind answered: a discovery the display
// side did not answer (no such display) makes none.
TEST_F(Manager, AMarkerOnlyForADisplayThatWasAnswered)
{
	start();
	auto displays = std::make_shared<RecordingDisplays>();
	displays->answers = false;
	manager->setDisplayCoordination(displays);
	bus.root.mkdir("/etc/korvane");
	struct Case {
		int type;
		const char* marker;
		void (CanFactory::*handler)(KorvaneMsgFrame&);
	} cases[] = {
	    {3, CanFactory::kPlxMarker, &CanFactory::display_handle_discovery},
	    {7, CanFactory::kRktMarker, &CanFactory::displayxl_handle_discovery},
	    {8, CanFactory::kStrobeMarker, &CanFactory::strobe_handle_discovery},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.marker);
		KorvaneMsgFrame f = frame(gen2Discovery(c.type));
		// Refused first and answered second, so the test also shows that an unanswered discovery
		// does not keep a later one from making the marker.
		displays->answers = false;
		(manager.get()->*c.handler)(f);
		manager->Process(1);
		EXPECT_FALSE(bus.root.exists(c.marker));
		displays->answers = true;
		(manager.get()->*c.handler)(f);
		manager->Process(1);
		EXPECT_TRUE(bus.root.exists(c.marker));
	}
	// A discovery whose HID is not its serial's reaches no display at all.
	displays->calls.clear();
	// This serial hashes to 4C7E, so a frame sent under 1234 fails the check before the
	// coordination object is called.
	KorvaneMsgFrame forged = frame("01031234#14074D524CD20403");
	manager->display_handle_discovery(forged);
	EXPECT_TRUE(displays->calls.empty());
}

// Discoveries that no real peripheral sends, or more than a port holds, are
// not taken: the HID must be the serial's, and a port holds at most
// KorvanePort::kMaxSwitches.
TEST_F(Manager, ForgedDiscoveriesAndAFullPortAreRefused)
{
	start();
	deliver("01021234#14074D524C0004D2");  // dsPIC serial under another HID
	deliver("01031234#14074D524CD20402");  // STM32 likewise
	deliver("01031234#14074D524CD20406");  // volume controller likewise
	EXPECT_TRUE(manager->Process(200).empty());
	EXPECT_FALSE(manager->KnowsPeripheral(0x1234));

	KorvanePort& port = registeredPort(7);
	std::vector<std::unique_ptr<KorvaneDigitalSwitch>> switches;
	// Two more than fit are offered. The port takes the first four and ignores the last two
	// without reporting an error to the caller.
	for (int i = 0; i < static_cast<int>(KorvanePort::kMaxSwitches) + 2; ++i) {
		char serial[16];
		std::snprintf(serial, sizeof serial, "2007MRL%05d", 500 + i);
		switches.push_back(std::make_unique<KorvaneDigitalSwitch>(serial, "2"));
		port.AddSwitch(*switches.back(), false);
	}
	EXPECT_EQ(port.GetSwitches().size(), KorvanePort::kMaxSwitches);
	// Taken back off, the port has room again.
	port.RemoveSwitch(*switches.front(), false);
	// This switch was refused while the port was full, so the count returns to the maximum only if
	// the removal really freed a place.
	port.AddSwitch(*switches.back(), false);
	EXPECT_EQ(port.GetSwitches().size(), KorvanePort::kMaxSwitches);
	// The switches belong to this test and are destroyed before the manager is, so the port has to
	// let go of them first.
	for (auto& ds : switches)
		port.RemoveSwitch(*ds, false);
}

// Discovered peripherals reach the run loop together: the first at once,
// those after it within the coalescing time in one batch, so the
// configuration is written back once for them.
TEST_F(Manager, DiscoveriesInABurstReachTheRunLoopInOneBatch)
{
	start();
	deliver(kGen1Discovery);
	// Taken before the call: the window starts when the call releases the
	// first, a moment later, so the batch is at least this far away.
	const auto released = std::chrono::steady_clock::now();
	CanFactory::EventList first = manager->Process(kBoundMs);
	ASSERT_EQ(first.size(), 1u);
	deliver(kOtherGen2Discovery);
	// This has the same serial as the first discovery but another generation's HID (4C7E, not
	// 4CE5), so it counts as a separate peripheral.
	deliver(gen2Discovery(6));
	CanFactory::EventList rest;
	while (rest.size() < 2 && std::chrono::steady_clock::now() - released < std::chrono::milliseconds(kBoundMs))
		for (EventInfo& e : manager->Process(kBoundMs))
			rest.push_back(e);
	ASSERT_EQ(rest.size(), 2u) << "the switch and the volume controller, together";
	EXPECT_GE(std::chrono::steady_clock::now() - released, CanFactory::kDiscoveryCoalesce);
}

// A reload replaces the pending assignments with the new text's: a switch
// pending under port 4 before is not attached to it afterwards.
TEST_F(Manager, AReloadDropsThePendingAssignmentsOfTheOldText)
{
	start();
	CanFactory::Instance(configText({{4, {{kOtherSerial, "2", "0.0"}}}}));
	// Port 4 is kept in the new text without entries, so the later check shows a dropped
	// assignment and not merely a missing port.
	CanFactory::Instance(configText({{4, {}}, {9, {}}}));
	deliver(kOtherGen2Discovery);
	CanFactory::EventList events = manager->Process(kBoundMs);
	ASSERT_EQ(events.size(), 1u);
	std::shared_ptr<KorvanePort> port = manager->FindPort(4);
	ASSERT_NE(port, nullptr);
	EXPECT_TRUE(attachedSerials(*port).empty());
	CanConfiguration written;
	ASSERT_TRUE(xmls::Serializable::fromXML(manager->toXML(), &written));
	ASSERT_EQ(written.m_KrvDSwitchesConfig.size(), 1u);
	EXPECT_EQ(written.m_KrvDSwitchesConfig.getItem(0)->m_SerialNumber.value(), kOtherSerial);
}

TEST(EventInfoNames, TypeAndSourceNameTheRecord)
{
	// The pointers in the records are null but typed. The source name follows from the pointer
	// type the record was built with, which is how the same call event is named "Port" in one case
	// and "ACS" in another.
	struct Case {
		EventInfo record;
		const char* type;
		const char* source;
	};
	const Case cases[] = {
	    {EventInfo(EventInfo::EVENT_PORT_CALL, std::shared_ptr<KorvanePort>()), "Call", "Port"},
	    {EventInfo(EventInfo::EVENT_DCS_DISCOVERED, std::shared_ptr<KorvaneDigitalSwitch>()), "DCS_Add", "DCS"},
	    {EventInfo(EventInfo::EVENT_PORT_CALL, std::shared_ptr<AnalogSwitchInput>()), "Call", "ACS"},
	    {EventInfo(EventInfo::EVENT_VLCTRL_DISCOVERED, std::shared_ptr<KorvaneVolumeController>()), "VLCTRL_Add",
	     "VLCTRL"},
	    {EventInfo(EventInfo::EVENT_VOLUME_CHANGED, std::shared_ptr<KorvanePort>()), "VOL_Change", "Port"},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(c.record.Type(), c.type);
		EXPECT_EQ(c.record.Source(), c.source);
		// Without a port to read it from, the call level stays at -1.
		EXPECT_EQ(c.record.callLevelSnapshot, -1);
	}
}

}  // namespace
