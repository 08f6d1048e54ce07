// The speaker's station inputs over the real bus manager on the host bus:
// the adapter, and how the speaker's configuration step attaches it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "CanFactory.h"
#include "KorvaneExit.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "ManagerTestBus.h"
#include "VoIP.h"
#include "VoIPCanStation.h"
#include "platform/Clock.h"
#include "platform/RecordingCommandRunner.h"

namespace {

using managertest::kBoundMs;

class CanStationTest : public testing::Test {
protected:
	CanStationTest() { LoggerManager::getInstance()->setLogger(std::make_unique<managertest::LockedLogger>(lines_)); }
	~CanStationTest() override
	{
		LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(KorvaneLogLevel::INFO));
	}
	bool logged(const std::string& start) const
	{
		std::lock_guard lock(lines_->mutex);
		return std::any_of(lines_->lines.begin(), lines_->lines.end(),
				   [&](const std::string& l) { return l.rfind(start, 0) == 0; });
	}
	// The next frame of message `msgId` the peer sees; "" when none came.
	std::string nextOf(uint8_t msgId)
	{
		for (int i = 0; i < 20; ++i) {
			std::string text = bus_.next();
			if (text.empty())
				return "";
			// "ccMMddss#...": the message id is the second byte.
			if (std::stoul(text.substr(2, 2), nullptr, 16) == msgId)
				return text;
		}
		return "";
	}

	std::shared_ptr<managertest::LockedLogger::Lines> lines_ = std::make_shared<managertest::LockedLogger::Lines>();
	managertest::HostBus bus_;
};

const std::string kStoredPort1 = R"(<SerializableClass Type="CANconfiguration" Version="0.1">
  <Collection Name="PortsConfiguration">
    <Class Type="PortConfiguration" Version="0.1">
      <Member Name="Port">1</Member>
      <Member Name="Privacy">true</Member>
    </Class>
  </Collection>
</SerializableClass>)";

TEST_F(CanStationTest, CarriesEventsFramesAndTheStoredConfiguration)
{
	bool modified = false;
	std::unique_ptr<VoIPCanStation> station = VoIPCanStation::Open(kStoredPort1, modified);
	ASSERT_NE(station, nullptr);
	KorvanePort& port = station->StationPort();
	EXPECT_EQ(port.GetPortNumber(), 1);
	EXPECT_TRUE(port.GetModeInfo().bModePrivacy) << "the stored port was not loaded";
	EXPECT_NE(station->ConfigXml().find("<Member Name=\"Port\">1</Member>"), std::string::npos)
		<< station->ConfigXml();

	port.SetRegistered(true);
	bus_.listen();
	std::deque<EventInfo> events;
	for (int i = 0; i < 3 && events.empty(); ++i) {
		station->Manager().kickOffNonExclusive();
		std::thread peer([] {
			can_frame cf = managertest::rawFrame("03010001#02");
			platform::openCanSocket("can0")->send(cf);
		});
		events = station->Process(kBoundMs);
		peer.join();
	}
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events.front().tEvent, EventInfo::EVENT_PORT_CALL);
	EXPECT_EQ(events.front().port(), &port);
	EXPECT_EQ(port.GetCallInfo().iCallLevel, KorvanePort::CALL_LVL_EMERGENCY);

	station->SendVolumeFrame(5);
	const std::string volume = nextOf(kCanMsgVolumePosition);
	ASSERT_FALSE(volume.empty());
	EXPECT_EQ(volume.substr(volume.find('#') + 1, 2), "05") << volume;

	station->SetDcsEnabled(false);
	EXPECT_FALSE(station->Manager().get_dcs_enabled());
	station->SetDcsEnabled(true);
	EXPECT_TRUE(station->Manager().get_dcs_enabled());
}

// The speaker keeps running without station inputs, and says why.
TEST_F(CanStationTest, NoStationWhenTheBusOrTheManagerIsNotThere)
{
	bool modified = false;
	// A file where the bus folder belongs: the bus cannot be opened.
	const std::string folder = bus_.root.dir() + "/run/canbus";
	bus_.root.write("/run/canbus", "");
	EXPECT_EQ(VoIPCanStation::Open("", modified), nullptr);
	EXPECT_TRUE(logged("CAN: cannot open the CAN bus can0 ("));
	EXPECT_EQ(CanFactory::Existing(), nullptr);
	std::filesystem::remove(folder);

	CanFactory other;
	EXPECT_EQ(VoIPCanStation::Open("", modified), nullptr);
	EXPECT_TRUE(logged("CAN: the CAN bus manager could not be made: BUG: "));
	EXPECT_EQ(CanFactory::Existing(), &other);
}

// A port object handed to the SIP side stays valid when the manager
// replaces the port.
TEST_F(CanStationTest, ReplacedStationPortStaysAlive)
{
	bool modified = false;
	std::unique_ptr<VoIPCanStation> station = VoIPCanStation::Open("", modified);
	ASSERT_NE(station, nullptr);
	KorvanePort& first = station->StationPort();
	station->Manager().RemovePort(1);
	KorvanePort& second = station->StationPort();
	EXPECT_NE(&first, &second);
	EXPECT_EQ(first.GetPortNumber(), 1);
	EXPECT_EQ(first.GetCallInfo().iCallState, KorvanePort::CALL_STATE_IDLE);
}

class Speaker : public VoIP {
public:
	using VoIP::stationPort_;
};

// The configuration step attaches station port 1; a port type other than a
// call switch with speaker disables it and stores that.
TEST_F(CanStationTest, ConfigurationAttachesStationPortOne)
{
	struct Case {
		const char* portType;
		bool disabled;
		bool stored;
	} cases[] = {
		{"Digital-Call-Switch-With-Speaker", false, false},
		{"Analog-Speaker", true, true},
	};
	bus_.root.write("/dev/dsp", "");
	bus_.root.write("/sys/class/net/eth0/address", "02:00:5e:10:20:30\n");
	g_device_type = "kr-voip";
	platform::RecordingCommandRunner runner;
	platform::ScopedCommandRunner scopedRunner{runner};
	platform::FakeClock clock;
	platform::ScopedClock scopedClock{clock};
	ScopedExitHook exitHook{[](int status) { FAIL() << "unexpected exit " << status; }};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.portType);
		bus_.root.write("/etc/korvane/SIP.config", std::string("ENABLE_LLDP = 0\nACCOUNT_ID = sip:401@127.0.0.1\n"
									   "PORT_TYPE = ") +
								   c.portType + "\n");
		bus_.root.write("/etc/korvane/canconfig.xml", kStoredPort1);
		Speaker v;
		v.GetConfig();
		ASSERT_NE(v.stationPort_.load(), nullptr);
		EXPECT_EQ(v.stationPort_.load()->GetPortNumber(), 1);
		EXPECT_EQ(v.stationPort_.load()->GetDisabled(), c.disabled);
		ASSERT_NE(CanFactory::Existing(), nullptr);
		EXPECT_EQ(CanFactory::Existing()->FindPort(1).get(), v.stationPort_.load());
		const std::string stored = bus_.root.read("/etc/korvane/canconfig.xml");
		EXPECT_EQ(stored != kStoredPort1, c.stored) << stored;
		// A second pass (a soft restart) keeps the same port object.
		KorvanePort* before = v.stationPort_.load();
		v.GetConfig();
		EXPECT_EQ(v.stationPort_.load(), before);
	}
	EXPECT_EQ(CanFactory::Existing(), nullptr) << "the speaker left its bus manager behind";
}

}  // namespace
