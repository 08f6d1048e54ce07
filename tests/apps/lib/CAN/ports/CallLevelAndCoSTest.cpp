// Classes of service from the configuration to the ports, the call level the
// personality places from them, and the call-switch enable frame.
#include "CanPortDirectory.h"
#include "ConfigFile.h"
#include "KorvaneConfigTools.h"
#include "KorvaneConfiguration.h"
#include "KorvaneShared.h"
#include "KrvUtilsDcsEnable.h"
#include "RecordingPortHost.h"
#include "TestAppliance.h"
#include "platform/Clock.h"
#include "support/TempRoot.h"

#include <ctime>
#include <gtest/gtest.h>
#include <map>
#include <memory>

namespace {

// Checks how call levels in the configuration turn into day and night classes of service, how a
// requested call level is fitted to them, and which frames switch the call switches on and off.
// The fake directory takes the place of the bus manager: the configuration code writes classes
// into its ports and display, and the tests read them back as short texts. The device type is a
// global that decides which keys are read, so the fixture clears it after each test.
class FakePortDirectory : public CanPortDirectory {
public:
	KorvanePort& operator[](uint8_t port) override
	{
		// Makes a port on first use and then keeps it, so a test reads back the same object that
		// the configuration code wrote to.
		auto& p = ports[port];
		if (!p)
			p = std::make_unique<KorvanePort>(port);
		return *p;
	}
	void setDISPCOS(const port_cos_t& cos) override { display = cos; }

	std::map<uint8_t, std::unique_ptr<KorvanePort>> ports;
	// Empty until setDISPCOS is called, which tells a missing call from a class with all levels
	// off.
	std::optional<port_cos_t> display;
};

// What a port may place as "NUE/NUE" (day/night), '-' for a level it may not.
std::string flags(const port_cos_t& cos)
{
	auto one = [](const port_cos_level_t& l) {
		// One letter per level in fixed order: {false, true, true} becomes "-UE".
		return std::string{l.bNormal ? 'N' : '-', l.bUrgent ? 'U' : '-', l.bEmergency ? 'E' : '-'};
	};
	return one(cos.day) + "/" + one(cos.night);
}

std::chrono::system_clock::time_point localTime(int h)
{
	// Gives 15 March 2024 at hour h in local time. Months count from 0, so 2 is March, and
	// tm_isdst -1 lets mktime work out daylight saving, which keeps the hour as asked.
	std::tm t{};
	t.tm_year = 2024 - 1900;
	t.tm_mon = 2;
	t.tm_mday = 15;
	t.tm_hour = h;
	t.tm_isdst = -1;
	return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

class ConfigCoS : public testing::Test {
protected:
	ConfigCoS() { root.mkdir("/etc/korvane"); }
	~ConfigCoS() override { g_device_type.clear(); }

	testsupport::TempRoot root;
	FakePortDirectory factory;
};

TEST_F(ConfigCoS, AccountLevelsReachThePortAndTheDisplays)
{
	// Day level 2 gives "-UE". Night level 7 is out of range and ends as level 1, "N-E".
	root.write("/etc/korvane/SIP.config", "ACCOUNT_ID = 1001\nDAY_CALLIN_LEVEL = 2\nNIGHT_CALLIN_LEVEL = 7\n");
	KorvaneConfiguration cfg("/etc/korvane/SIP.config");
	// Captured only to keep the output of the read out of the test log; the text is not checked.
	testing::internal::CaptureStdout();
	cfg.ReadAccountConfigurationItems();
	testing::internal::GetCapturedStdout();

	cfg.SetDCScosFromConfig(factory, 1);
	EXPECT_EQ(flags(factory[1].GetCoSInfo()), "-UE/N-E");
	EXPECT_EQ(cfg.GetNightCOS(1), 1u) << "an invalid level is mended in the record too";
	cfg.SetDISPcosFromConfig(factory, 1);
	ASSERT_TRUE(factory.display);
	EXPECT_EQ(flags(*factory.display), "-UE/N-E");
}

TEST_F(ConfigCoS, StationKeysCarryThePortUnlessTheUnitHasOneStation)
{
	struct Case {
		const char* deviceType;
		const char* expected;
	};
	const Case cases[] = {
		{"kr-hbx", "--E/-UE"},   // per-port keys
		{"kr-voip", "-UE/--E"},  // one station: plain keys
		{"kr-zr12p", "-UE/--E"},
	};
	// The plain and the _4 keys hold swapped values, so the result shows which pair was read: 2
	// and 3 give "-UE/--E", 3 and 2 give "--E/-UE".
	root.write("/etc/korvane/SIP.config",
		   "DAY_CALLIN_LEVEL = 2\nNIGHT_CALLIN_LEVEL = 3\n"
		   "DAY_CALLIN_LEVEL_4 = 3\nNIGHT_CALLIN_LEVEL_4 = 2\n");
	HD::ConfigFile sip("/etc/korvane/SIP.config");
	for (const Case& c : cases) {
		SCOPED_TRACE(c.deviceType);
		g_device_type = c.deviceType;
		// Drops the port of the previous case; otherwise a call that sets nothing could pass on
		// the old class.
		factory.ports.clear();
		SetDCScosFromConfig(factory, sip, 4);
		EXPECT_EQ(flags(factory[4].GetCoSInfo()), c.expected);
	}
	// Missing keys and level 0: normal and emergency.
	g_device_type = "kr-hbx";
	// For port 2 the day key is 0 and the night key is absent, which covers both ways to the
	// default.
	root.write("/etc/korvane/SIP.config", "DAY_CALLIN_LEVEL_2 = 0\n");
	HD::ConfigFile sparse("/etc/korvane/SIP.config");
	testing::internal::CaptureStdout();
	SetDCScosFromConfig(factory, sparse, 2);
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(flags(factory[2].GetCoSInfo()), "N-E/N-E");
}

TEST(CallLevel, NormalAndUrgentFollowTheClassOfServiceOfTheTimeOfDay)
{
	struct Case {
		port_cos_level_t day, night;
		int hour;
		int level;
		int expected;
	};
	const port_cos_level_t normal{true, false, true}, urgent{false, true, true}, emergency{false, false, true};
	// Hour 10 takes the day class and hour 20 the night class. Level 0 at hour 10 with only urgent
	// and emergency allowed becomes 1; level 1 at hour 20 with normal allowed becomes 0. When
	// neither normal nor urgent is allowed, level 1 also gives 0.
	const Case cases[] = {
		{urgent, normal, 10, 0, 1},    // day, only Urgent allowed
		{urgent, normal, 10, 1, 1},
		{urgent, normal, 20, 1, 0},    // night allows Normal
		{normal, urgent, 20, 0, 1},
		{emergency, emergency, 10, 1, 0},
		{urgent, urgent, 10, 2, 2},    // Emergency passes unchanged
		{urgent, urgent, 10, 3, 3},
	};
	testsupport::TempRoot root;
	platform::FakeClock fake;
	// Declared after the fake clock, so it is destroyed first and the clock outlives its use.
	platform::ScopedClock scoped(fake);
	TestAppliance app;
	KorvanePort port(1);
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << "hour " << c.hour << " level " << c.level);
		port_cos_t cos;
		cos.day = c.day;
		cos.night = c.night;
		port.SetCoS(cos);
		fake.setWall(localTime(c.hour));
		testing::internal::CaptureStdout();
		EXPECT_EQ(app.GetCallLevel(c.level, "", "", &port), c.expected);
		testing::internal::GetCapturedStdout();
	}
	// Without a port there is no class to apply, and the level comes back unchanged.
	EXPECT_EQ(app.GetCallLevel(1, "", "", nullptr), 1);
}

TEST(DcsEnable, FrameToPortOne)
{
	RecordingPortHost bus;
	testing::internal::CaptureStdout();
	EXPECT_TRUE(KrvUtils::send_dcs_enable_message(true, bus));
	EXPECT_TRUE(KrvUtils::send_dcs_enable_message(false, bus));
	EXPECT_EQ(testing::internal::GetCapturedStdout(),
		  "Sent DCS Enable message: enabled\nSent DCS Enable message: disabled\n");
	// Both frames use the same identifier and differ only in the payload byte, FF for on and 00
	// for off, in the order sent.
	EXPECT_EQ(bus.wire(), (std::vector<std::string>{"02150100#FF", "02150100#00"}));
}

}  // namespace
