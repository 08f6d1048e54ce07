/*
 * Checks the appliance base without a network peer: the state texts, what construction sets up,
 * when multicast set-up is refused, how a restart request ends a wait, and when the MQTT client
 * stays absent. Apart from the text check, the tests work on a fresh fake root, so configuration
 * must be written there before the code that reads it runs. Several inputs are process-wide
 * globals, which the tests set beforehand and partly put back for those that follow.
 */
#include "TestAppliance.h"
#include "FakeSystem.h"

#include <gtest/gtest.h>

#include "KorvaneConfiguration.h"
#include "KorvaneShared.h"
#include "KorvaneMulticast.h"
#include "media/KorvaneMedia.h"
#include "platform/Clock.h"
#include "support/TempRoot.h"

using namespace std::chrono_literals;
using testsupport::TempRoot;

TEST(ApplianceBase, RunStateTexts)
{
	const char* texts[] = {"startup", "initialized", "configuration", "registering", "registered",
			       "multicast_setup", "running", "restart", "invalid"};
	// The last index, 8, must give "invalid".
	for (int i = 0; i <= 8; ++i)
		EXPECT_EQ(KorvaneAppliance::ApplicationRunState_str(static_cast<application_run_state>(i)), texts[i]);
	EXPECT_EQ(APPLICATION_RUN_STATE_INVALID, APPLICATION_RUN_STATE_MAX);
}

TEST(ApplianceBase, ConstructorSetsDefaultsAndMode)
{
	FakeSystemRoot root;
	// Both globals start out dirty, so the checks below prove that construction resets them.
	gSigInt = 1;
	gCheckRegistration = true;
	testing::internal::CaptureStdout();
	TestAppliance server;
	EXPECT_NE(testing::internal::GetCapturedStdout().find("Appliance is in KORVANE SERVER MODE"), std::string::npos);
	EXPECT_FALSE(server.standaloneMode_);
	EXPECT_EQ(gSigInt, 0);
	EXPECT_FALSE(gCheckRegistration);
	EXPECT_EQ(server.GetRunState(), APPLICATION_RUN_STATE_INVALID);
	EXPECT_EQ(server.regParamMap_.size(), 7u);
	EXPECT_EQ(*server.regParamMap_.at("REG_TIMEOUT"), 120u);
	EXPECT_EQ(*server.regParamMap_.at("MIN_DEVICE_BACKOFF"), 5u);
	EXPECT_EQ(*server.regParamMap_.at("MAX_STATION_BACKOFF"), 500u);

	// Written only after the first appliance exists: the mode is settled during construction, so
	// just the second one sees it.
	root.write("/etc/korvane/standalone.config", "MULTICAST_ALL_CALL = 239.0.0.2:20002\n");
	testing::internal::CaptureStdout();
	TestAppliance standalone;
	EXPECT_NE(testing::internal::GetCapturedStdout().find("Appliance is in STANDALONE MODE"), std::string::npos);
	EXPECT_TRUE(standalone.standaloneMode_);
}

TEST(ApplianceBase, MulticastSetupRefusesWhileStreamsRunAndForTheIOController)
{
	FakeSystemRoot root;
	TestAppliance app;
	g_stream_running = true;
	EXPECT_FALSE(app.MulticastSetup());
	g_stream_running = false;

	std::string saved = g_device_type;
	g_device_type = "kr-io";
	// Emptied first, so an entry found afterwards could only come from InitializeMulticast.
	g_krv_mc_cfg.clear();
	app.InitializeMulticast(false);
	EXPECT_TRUE(g_krv_mc_cfg.empty());
	EXPECT_FALSE(app.MulticastSetup());
	g_device_type = saved;
}

namespace {

// Raises the restart request, as a SIGHUP would, during the sixth pause.
class SighupAfterSixSleeps : public platform::FakeClock {
public:
	void sleepFor(Duration d) override
	{
		platform::FakeClock::sleepFor(d);
		// The base class has already recorded this pause, so the size is 6 during the sixth one,
		// and the request is raised just once.
		if (sleeps().size() == 6)
			gSigInt = 1;
	}
};

}  // namespace

TEST(ApplianceBase, SighupWhileWaitingForMulticastLeadsToRestart)
{
	FakeSystemRoot root;
	// Declared before the appliance, so it outlives the object that holds its address.
	SighupAfterSixSleeps clock;
	TestAppliance app;
	app.SetClock(&clock);
	g_krv_mc_cfg.clear();
	// The empty table never comes up; the request ends the waiting after
	// the current three-second pause.
	app.WaitForMulticastCreation();
	EXPECT_EQ(app.GetRunState(), APPLICATION_RUN_STATE_RESTART);
	EXPECT_TRUE(app.restart_);
	EXPECT_FALSE(app.runAppliance_);
	// Exactly six: no further pause may begin once the request is raised.
	EXPECT_EQ(clock.sleeps().size(), 6u);
	gSigInt = 0;
}

TEST(ApplianceBase, MqttNeedsAnAccountUri)
{
	FakeSystemRoot root;
	// Gives a device name but no account entry, which is the case under test.
	root.write("/etc/korvane/SIP.config", "DEVICE_NAME = x\n");
	TestAppliance app;
	app.configuration_->ReadCommonConfigurationItems();
	app.EnsureMqttStarted();
	EXPECT_EQ(app.mqtt, nullptr);
}
