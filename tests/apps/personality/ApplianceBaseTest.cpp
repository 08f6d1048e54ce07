#include "TestAppliance.h"
#include "FakeSystem.h"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include <thread>
#include <vector>

#include "KorvaneConfiguration.h"
#include "KorvaneShared.h"
#include "MQTTManager.h"
#include "KorvaneMulticast.h"
#include "RunLoopWake.h"
#include "media/KorvaneMedia.h"
#include "platform/Clock.h"
#include "platform/RecordingCommandRunner.h"
#include "support/FakeTool.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"
#include "HookRouter.h"
#include "KorvaneExit.h"
#include "KorvaneLogger.h"
#include "OrderMarks.h"
#include "MulticastCheckTimer.h"
#include "SipTimer.h"

using namespace std::chrono_literals;
using testsupport::TempRoot;

TEST(ApplianceBase, RunStateTexts)
{
	const char* texts[] = {"startup", "initialized", "configuration", "registering", "registered",
			       "multicast_setup", "running", "restart", "invalid"};
	for (int i = 0; i <= 8; ++i)
		EXPECT_EQ(KorvaneAppliance::ApplicationRunState_str(static_cast<application_run_state>(i)), texts[i]);
	EXPECT_EQ(APPLICATION_RUN_STATE_INVALID, APPLICATION_RUN_STATE_MAX);
}

TEST(ApplianceBase, ConstructorSetsDefaultsAndMode)
{
	FakeSystemRoot root;
	gSigHup = 1;
	testing::internal::CaptureStdout();
	TestAppliance server;
	EXPECT_NE(testing::internal::GetCapturedStdout().find("Appliance is in KORVANE SERVER MODE"), std::string::npos);
	EXPECT_FALSE(server.standaloneMode_);
	EXPECT_EQ(gSigHup, 0);
	EXPECT_FALSE(server.registrationCheckDue_);
	EXPECT_EQ(server.GetRunState(), APPLICATION_RUN_STATE_INVALID);
	EXPECT_EQ(server.regParamMap_.size(), 7u);
	EXPECT_EQ(*server.regParamMap_.at("REG_TIMEOUT"), 120u);
	EXPECT_EQ(*server.regParamMap_.at("MIN_DEVICE_BACKOFF"), 5u);
	EXPECT_EQ(*server.regParamMap_.at("MAX_STATION_BACKOFF"), 500u);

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
		if (sleeps().size() == 6)
			gSigHup = 1;
	}
};

}  // namespace

// A group whose codec the media layer does not know never comes up.
s_multicast_channel_cfg failingGroup()
{
	s_multicast_channel_cfg row;
	row.ip_addr = "239.0.0.9";
	row.port = "20010";
	row.codec = "NO-SUCH-CODEC";
	return row;
}

TEST(ApplianceBase, SighupWhileWaitingForMulticastLeadsToRestart)
{
	FakeSystemRoot root;
	SighupAfterSixSleeps clock;
	TestAppliance app;
	app.SetClock(&clock);
	g_krv_mc_cfg = {failingGroup()};
	testing::internal::CaptureStdout();
	// The request ends the waiting after the current three-second pause.
	app.WaitForMulticastCreation();
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(app.GetRunState(), APPLICATION_RUN_STATE_RESTART);
	EXPECT_TRUE(app.restart_);
	EXPECT_EQ(clock.sleeps().size(), 6u);
	g_krv_mc_cfg.clear();
	gSigHup = 0;
}

// A change applied in place during start-up goes back to the step it
// interrupted: streams and tones are still set up before RUNNING.
TEST(ApplianceBase, SoftRestartResumesTheInterruptedStartUpStep)
{
	FakeSystemRoot root;
	root.write("/etc/korvane/SIP.config", "ACCOUNT_ID = sip:100@10.0.0.1\nACCOUNT_REG_URI = sip:10.0.0.1\n");
	testsupport::FakeTool::install(root, "/usr/local/bin/check_config", "INTERCOM_VOLUME=-6\n");
	SighupAfterSixSleeps clock;
	TestAppliance app;
	app.SetClock(&clock);
	app.configuration_->ReadCommonConfigurationItems();
	app.configuration_->ReadAccountConfigurationItems();
	g_krv_mc_cfg = {failingGroup()};
	app.applicationRunState_ = APPLICATION_RUN_STATE_MULTICAST_SETUP;
	testing::internal::CaptureStdout();
	app.Step();
	ASSERT_EQ(app.GetRunState(), APPLICATION_RUN_STATE_RESTART);
	app.Step();
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(app.GetRunState(), APPLICATION_RUN_STATE_MULTICAST_SETUP) << out;
	EXPECT_EQ(gSigHup, 0);

	// A later change while RUNNING still comes back to RUNNING.
	app.applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
	gSigHup = 1;
	testing::internal::CaptureStdout();
	app.Step();
	app.Step();
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(app.GetRunState(), APPLICATION_RUN_STATE_RUNNING);
	g_krv_mc_cfg.clear();
	gSigHup = 0;
}

// No retry can bring up a table without a group: one ERROR line names the
// file, the unit waits for the file to change, then ends with status 1.
TEST(ApplianceBase, NoMulticastGroupEndsWithOneErrorLine)
{
	FakeSystemRoot root;
	root.write("/etc/korvane/standalone.config", "DIAL_EXTENSION = 100\n");
	platform::FakeClock clock;
	platform::ScopedClock scoped(clock);
	TestAppliance app;
	app.SetClock(&clock);
	g_krv_mc_cfg.clear();
	std::vector<int> statuses;
	ScopedExitHook hook([&](int s) { statuses.push_back(s); });
	testing::internal::CaptureStdout();
	app.WaitForMulticastCreation();
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(statuses, std::vector<int>{1});
	EXPECT_NE(out.find(" [ERROR] Configuration /etc/korvane/standalone.config defines no multicast group"),
		  std::string::npos)
		<< out;
	EXPECT_EQ(out.find("[ERROR]"), out.rfind("[ERROR]")) << out;
	// A minute at most, unless the file changes first.
	EXPECT_EQ(clock.sleeps().size(), 60u);
}

TEST(ApplianceBase, MqttNeedsAnAccountUri)
{
	FakeSystemRoot root;
	root.write("/etc/korvane/SIP.config", "DEVICE_NAME = x\n");
	TestAppliance app;
	app.configuration_->ReadCommonConfigurationItems();
	app.EnsureMqttStarted();
	EXPECT_EQ(app.mqtt, nullptr);
}

TEST(ApplianceBase, MqttBrokerIsTheRegistrarHost)
{
	FakeSystemRoot root;
	// Loopback, so the link's connection attempts stay on this machine.
	root.write("/etc/korvane/SIP.config", "ACCOUNT_REG_URI = sip:127.0.0.1:5060\n");
	TestAppliance app;
	app.configuration_->ReadCommonConfigurationItems();
	app.EnsureMqttStarted();
	ASSERT_NE(app.mqtt, nullptr);
	EXPECT_EQ(app.mqtt->hostname, "127.0.0.1");
	app.mqtt.reset();
}

// Initialize() puts the shared call and stream records back to idle, so a
// re-initialised personality starts from nothing that the last run left.
TEST(ApplianceBase, InitializeResetsSharedState)
{
	FakeSystemRoot root;
	TestAppliance app;
	g_current_call_id = 7;
	g_incoming_intercom_call = 1;
	g_stream_running = true;
	g_snd_port_busy = true;
	g_call_escalation = true;
	g_pending_intercom_call = true;
	g_current_stream.priority = 2;
	s_multicast_channel_cfg row;
	row.ip_addr = "239.0.0.1";
	g_krv_mc_cfg.push_back(row);
	app.registrar_.accountVector = {3, 4};
	{
		platform::RecordingCommandRunner rec;
		platform::ScopedCommandRunner guard(rec);
		app.leds().Set(2);
	}
	app.slider().SetEnabled(true);  // no slider_enabled file in this root

	testing::internal::CaptureStdout();
	app.Initialize();
	testing::internal::GetCapturedStdout();

	EXPECT_EQ(g_current_call_id, 0);
	EXPECT_EQ(g_incoming_intercom_call, 0);
	EXPECT_FALSE(g_stream_running);
	EXPECT_FALSE(g_snd_port_busy);
	EXPECT_FALSE(g_call_escalation);
	EXPECT_FALSE(g_pending_intercom_call);
	EXPECT_EQ(g_current_stream.priority, LOWEST_PRIORITY);
	EXPECT_TRUE(g_krv_mc_cfg.empty());
	EXPECT_TRUE(app.registrar_.accountVector.empty());
	EXPECT_EQ(app.leds().Shown(), -1);
	EXPECT_FALSE(app.slider().Enabled());
}

// NOTIFY commands that come on the SIP thread before the run loop looks
// are each carried out, in the order they came, as if each had come alone;
// one that comes outside RUNNING waits for the next RUNNING pass.
TEST(ApplianceBase, NotifyCommandsAreCarriedOutInTheOrderTheyCame)
{
	FakeSystemRoot root;
	TestAppliance app;
	app.applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
	std::thread sip([] {
		NotifyRunLoop::RequestPageMute(305, true);
		NotifyRunLoop::RequestPageMute(306, true);
		NotifyRunLoop::RequestIntercomCall({"1234", "501"});
		NotifyRunLoop::RequestPageMute(305, false);
	});
	sip.join();
	EXPECT_TRUE(app.commandsDone.empty());
	EXPECT_TRUE(app.RunStep());
	EXPECT_EQ(app.commandsDone,
		  (std::vector<std::string>{"mute 305", "mute 306", "call 1234 from 501", "unmute 305"}));

	app.commandsDone.clear();
	app.applicationRunState_ = APPLICATION_RUN_STATE_REGISTERING;
	NotifyRunLoop::RequestIntercomCall({"77", "502"});
	NotifyRunLoop::RequestPageMute(307, true);
	RunLoopWake::Serve();
	EXPECT_TRUE(app.commandsDone.empty());
	app.applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
	EXPECT_TRUE(app.RunStep());
	EXPECT_EQ(app.commandsDone, (std::vector<std::string>{"call 77 from 502", "mute 307"}));
}

// A restart's check may end in the way out: from its start no server
// command is taken (the message module refuses it at once), and one taken
// before it (here: during the pass that sees the SIGHUP) is carried out
// before the check; a change applied in place lets commands in again.
TEST(ApplianceBase, CommandsTakenBeforeARestartAreCarriedOutAndNoneDuringIt)
{
	FakeSystemRoot root;
	testsupport::FakeTool::install(root, "/usr/local/bin/check_config", "UNCHANGED\n");
	TestAppliance app;
	app.applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
	app.duringPass = [] { NotifyRunLoop::RequestPageMute(305, true); };
	gSigHup = 1;
	testing::internal::CaptureStdout();
	EXPECT_TRUE(app.RunStep());
	EXPECT_EQ(app.GetRunState(), APPLICATION_RUN_STATE_RESTART);
	EXPECT_EQ(app.commandsDone, std::vector<std::string>{"mute 305"});
	{
		const NotifyRunLoop::Admission during = NotifyRunLoop::Admit();
		EXPECT_FALSE(during.Taken());
		EXPECT_EQ(during.Refusal(), "a configuration change is being checked");
	}
	app.duringPass = nullptr;
	EXPECT_TRUE(app.RunStep());
	testing::internal::GetCapturedStdout();
	gSigHup = 0;
	EXPECT_EQ(app.GetRunState(), APPLICATION_RUN_STATE_RUNNING);
	EXPECT_TRUE(NotifyRunLoop::Admit().Taken());
}

// A stop: the commands taken before it are carried out before the unit
// leaves (a call it placed is then hung up with the others), and none is
// taken from then on. Commands held during start-up, for a run that never
// came, are said not to be carried out.
TEST(ApplianceBase, AStopCarriesOutTheCommandsTakenBeforeIt)
{
	for (bool ran : {true, false}) {
		SCOPED_TRACE(ran ? "running" : "starting");
		FakeSystemRoot root;
		LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(KorvaneLogLevel::INFO));
		TestAppliance app;
		app.applicationRunState_ = ran ? APPLICATION_RUN_STATE_RUNNING : APPLICATION_RUN_STATE_REGISTERING;
		NotifyRunLoop::RequestIntercomCall({"100", "401"});
		testing::internal::CaptureStdout();
		gSigTerm = 1;
		try {
			app.RunStep();
		} catch (const KorvaneExitRequested&) {
		}
		gSigTerm = 0;
		const std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ(app.commandsDone, ran ? std::vector<std::string>{"call 100 from 401"} : std::vector<std::string>{})
			<< out;
		EXPECT_EQ(out.find("1 NOTIFY commands taken before the unit ran are not carried out") != std::string::npos, !ran)
			<< out;
		const NotifyRunLoop::Admission later = NotifyRunLoop::Admit();
		EXPECT_FALSE(later.Taken());
		EXPECT_EQ(later.Refusal(), "the unit is leaving");
		EXPECT_EQ(NotifyRunLoop::Waiting(), 0u);
	}
}

// Work that applies a state as it is when it runs (an amplifier's audio
// disable or enable) is queued once, however often it is asked for before
// the run loop comes round, and again once it ran.
TEST(ApplianceBase, WorkThatAppliesAStateIsQueuedOnce)
{
	FakeSystemRoot root;
	TestAppliance app;
	app.applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
	std::atomic<bool> pending{false};
	int applied = 0;
	for (int i = 0; i < 1000; ++i)
		app.PostToRunLoopOnce(pending, [&] { ++applied; });
	EXPECT_TRUE(app.RunStep());
	EXPECT_EQ(applied, 1);
	app.PostToRunLoopOnce(pending, [&] { ++applied; });
	EXPECT_TRUE(app.RunStep());
	EXPECT_EQ(applied, 2);
}

// A RUNNING pass of the base serves the personality's pass and stays in
// RUNNING until a restart is requested.
TEST(ApplianceBase, RunningPassServesThePersonalityUntilARestartRequest)
{
	FakeSystemRoot root;
	TestAppliance app;
	app.applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
	app.registrationCheckDue_ = true;
	EXPECT_TRUE(app.RunStep());
	EXPECT_EQ(app.servedPasses, 1u);
	EXPECT_EQ(app.registrationChecks, 1u);
	EXPECT_FALSE(app.registrationCheckDue_);
	EXPECT_EQ(app.GetRunState(), APPLICATION_RUN_STATE_RUNNING);

	gSigHup = 1;
	EXPECT_TRUE(app.RunStep());
	EXPECT_EQ(app.servedPasses, 2u);
	EXPECT_EQ(app.GetRunState(), APPLICATION_RUN_STATE_RESTART);
	EXPECT_TRUE(app.restart_);
	gSigHup = 0;
	// Without a request the RESTART state waits.
	EXPECT_TRUE(app.RunStep());
	EXPECT_EQ(app.GetRunState(), APPLICATION_RUN_STATE_RESTART);
	EXPECT_EQ(app.volumeChangesApplied, 0u);
}

// An exception that nobody caught, thrown on another thread (as from a SIP
// callback or a peripheral thread), ends the process with the one ERROR
// line and status 1, not an abort.
TEST(ApplianceBase, UncaughtExceptionOnAThreadEndsWithStatusOne)
{
	// A fresh process runs the statement: this one has threads of its own.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			dup2(STDERR_FILENO, STDOUT_FILENO);
			InstallFatalHandler();
			std::thread([] {
				throw std::runtime_error("Error accessing GPIO via /sys/class/gpio/gpio9/value gone");
			}).join();
		},
		testing::ExitedWithCode(1),
		" \\[ERROR\\] Error accessing GPIO via /sys/class/gpio/gpio9/value gone \\.\\.\\.terminating");
}

// The same fault on another thread while the run loop runs is handed to
// the run loop: it hangs up and unregisters, then the program ends with 1
// on the run loop's thread, still with only the one ERROR line.
TEST(ApplianceBase, UncaughtExceptionOnAThreadEndsThroughTheRunLoop)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			dup2(STDERR_FILENO, STDOUT_FILENO);
			int status = -1;
			{
				FakeSystemRoot root;
				LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(KorvaneLogLevel::INFO));
				TestAppliance app;
				app.applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
				InstallFatalHandler();
				app.RunStep();
				std::thread([] {
					throw std::runtime_error("Error accessing GPIO via /sys/class/gpio/gpio9/value gone");
				}).detach();
				platform::SystemClock clock;
				RunLoopWake::Wait(clock, 60s);
				try {
					while (app.RunStep()) {
					}
				} catch (const KorvaneExitRequested& e) {
					status = e.status;
				}
			}
			std::printf("run loop ended with %d\n", status);
			std::fflush(stdout);
			::_exit(status == 1 ? 1 : 2);
		},
		testing::ExitedWithCode(1),
		// No "[E" after the fault's ERROR line.
		" \\[ERROR\\] Error accessing GPIO via /sys/class/gpio/gpio9/value gone \\.\\.\\.terminating\n"
		"([^[]|\\[[^E])*Hanging up calls and unregistering before the exit\n"
		"([^[]|\\[[^E])*run loop ended with 1\n([^[]|\\[[^E])*$");
}

// A page fault on the media thread (the page-end check cannot be armed)
// does not end the program there: the run loop's next step hangs up,
// unregisters and ends with status 1, on its own thread.
TEST(ApplianceBase, PageFaultOnTheMediaThreadEndsThroughTheRunLoop)
{
	FakeSystemRoot root;
	LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(KorvaneLogLevel::INFO));
	TestAppliance app;
	app.applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
	KorvaneTimerHeap* savedHeap = g_timer;
	g_timer = nullptr;  // arming fails
	std::vector<std::pair<int, std::thread::id>> exits;
	ScopedExitHook hook([&](int status) { exits.emplace_back(status, std::this_thread::get_id()); });
	ASSERT_TRUE(app.RunStep());

	bool armed = true;
	testing::internal::CaptureStdout();
	std::thread media([&] { armed = KrvUtils::ArmSingleOutputCheck("test", "pj_timer_heap_schedule failed"); });
	media.join();
	EXPECT_FALSE(armed);
	EXPECT_TRUE(exits.empty()) << "ended on the media thread";
	EXPECT_TRUE(RunLoopWake::Raised());

	int thrown = -100;
	try {
		app.RunStep();
	} catch (const KorvaneExitRequested& e) {
		thrown = e.status;
	}
	const std::string out = testing::internal::GetCapturedStdout();
	g_timer = savedHeap;
	EXPECT_EQ(thrown, 1);
	ASSERT_EQ(exits.size(), 1u);
	EXPECT_EQ(exits[0].first, 1);
	EXPECT_EQ(exits[0].second, std::this_thread::get_id());
	EXPECT_NE(out.find("Hanging up calls and unregistering before the exit"), std::string::npos) << out;
	// Taken once: a later step runs on.
	EXPECT_FALSE(TakeHandedOverExit());
}

// A fault another thread hands over closes the gate of the server's
// commands from the handover to the exit: the run loop that takes it up
// refuses commands when it sees the stop, and still when the way out
// begins, although no stop signal came.
TEST(ApplianceBase, HandedOverFaultRefusesCommandsUntilTheExit)
{
	FakeSystemRoot root;
	LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(KorvaneLogLevel::INFO));
	TestAppliance app;
	app.applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
	ScopedExitHook hook([](int) {});
	testing::internal::CaptureStdout();
	ASSERT_TRUE(app.RunStep());
	ASSERT_EQ(app.Refusal(), nullptr);

	// What the SIP thread's gate would answer at each mark of the run loop.
	struct Gate : OrderHook {
		const TestAppliance& app;
		std::vector<std::pair<OrderMark, std::string>> seen;
		explicit Gate(const TestAppliance& a) : app(a) {}
		void Reached(OrderMark mark) override
		{
			if (mark == OrderMark::StopSeen || mark == OrderMark::ExitBegins) {
				const char* refusal = app.Refusal();
				seen.emplace_back(mark, refusal ? refusal : "(open)");
			}
		}
	} gate(app);
	std::thread([] { KorvaneExit(1); }).join();
	EXPECT_STREQ(app.Refusal(), "the unit is leaving");
	OrderMarks::Install(&gate);
	int thrown = -100;
	try {
		app.RunStep();
	} catch (const KorvaneExitRequested& e) {
		thrown = e.status;
	}
	OrderMarks::Install(nullptr);
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(thrown, 1);
	const std::vector<std::pair<OrderMark, std::string>> expected{
		{OrderMark::StopSeen, "the unit is leaving"}, {OrderMark::ExitBegins, "the unit is leaving"}};
	EXPECT_EQ(gate.seen, expected);
	EXPECT_STREQ(app.Refusal(), "the unit is leaving");
}

// An exit the run loop itself asks for (a set-up step that cannot go on)
// unwinds to main rather than ending the process where it stands, so the
// personality and its threads go first.
TEST(ApplianceBase, ExitOnTheRunLoopUnwindsToMain)
{
	FakeSystemRoot root;
	LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(KorvaneLogLevel::INFO));
	TestAppliance app;
	app.applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
	testing::internal::CaptureStdout();
	ASSERT_TRUE(app.RunStep());
	testing::internal::GetCapturedStdout();
	int thrown = -100;
	try {
		KorvaneExit(3);
	} catch (const KorvaneExitRequested& e) {
		thrown = e.status;
	}
	EXPECT_EQ(thrown, 3);
}

// A transport lost under a running unit (the SIP thread's callback) is only
// noted; the run loop's next step tears the SIP side down and starts again
// on a fresh configuration, so no later pass reads a released one.
TEST(ApplianceBase, LostTransportIsRebuiltOnTheRunLoop)
{
	FakeSystemRoot root;
	root.write("/etc/korvane/SIP.config", "ACCOUNT_ID = sip:100@10.0.0.1\nACCOUNT_REG_URI = sip:10.0.0.1\n");
	TestAppliance app;
	app.applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
	KorvaneAppliance::OnTransportState(nullptr, SUA_TP_STATE_CONNECTED, nullptr);
	KorvaneAppliance::OnTransportState(nullptr, SUA_TP_STATE_DISCONNECTED, nullptr);
	// The callback itself changes nothing.
	EXPECT_EQ(app.GetRunState(), APPLICATION_RUN_STATE_RUNNING);
	ASSERT_NE(app.configuration_, nullptr);
	testing::internal::CaptureStdout();
	app.Step();
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(app.GetRunState(), APPLICATION_RUN_STATE_STARTUP) << out;
	EXPECT_EQ(app.forgotten, 1u);
	ASSERT_NE(app.configuration_, nullptr) << "a fresh configuration for the start-up";
	EXPECT_EQ(app.servedPasses, 0u);
	// Once only.
	app.applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
	testing::internal::CaptureStdout();
	app.Step();
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(app.GetRunState(), APPLICATION_RUN_STATE_RUNNING);
	EXPECT_EQ(app.forgotten, 1u);
}

// Side work posted from other threads (a page start on the media thread)
// runs on the run loop, once and in order, at the start of the next
// RUNNING pass.
TEST(ApplianceBase, PostedWorkRunsInOrderOnTheRunLoop)
{
	FakeSystemRoot root;
	TestAppliance app;
	app.applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
	std::vector<int> ran;
	std::vector<std::thread::id> where;
	std::thread media([&] {
		for (int i = 0; i < 3; ++i)
			app.PostToRunLoop([&ran, &where, i] {
				ran.push_back(i);
				where.push_back(std::this_thread::get_id());
			});
	});
	media.join();
	EXPECT_TRUE(ran.empty()) << "nothing runs on the posting thread";
	EXPECT_TRUE(app.RunStep());
	EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
	for (const auto& id : where)
		EXPECT_EQ(id, std::this_thread::get_id());
	EXPECT_TRUE(app.RunStep());
	EXPECT_EQ(ran.size(), 3u);
}

namespace {

// Real time, which a test can move on at once to end a long wait.
class JumpClock : public platform::SystemClock {
public:
	TimePoint now() const override { return SystemClock::now() + std::chrono::nanoseconds(jumped_.load()); }
	void jump(Duration d) { jumped_ += d.count(); }

private:
	std::atomic<int64_t> jumped_{0};
};

}  // namespace

// Work posted while the run loop sits in a pass's pause runs at once, on
// the run loop, and the pause then goes on to its end: a page start's
// relay or switch does not wait for the next pass.
TEST(ApplianceBase, PostedWorkRunsAtOnceWhileThePassPauses)
{
	FakeSystemRoot root;
	TestAppliance app;
	JumpClock clock;
	app.SetClock(&clock);
	std::atomic<bool> pausing{false};
	std::atomic<bool> paused{false};
	std::thread::id loopThread;
	std::thread loop([&] {
		loopThread = std::this_thread::get_id();
		pausing = true;
		app.RunLoopSleep(std::chrono::minutes(10));
		paused = true;
	});
	ASSERT_TRUE(testsupport::waitUntil([&] { return pausing.load(); }, 10s));

	std::atomic<bool> ran{false};
	bool duringPause = false;
	std::thread::id ranOn;
	std::thread media([&] {
		app.PostToRunLoop([&] {
			ranOn = std::this_thread::get_id();
			duringPause = !paused;
			ran = true;
		});
	});
	media.join();
	EXPECT_TRUE(testsupport::waitUntil([&] { return ran.load(); }, 10s)) << "the work waited for the pause to end";
	EXPECT_FALSE(paused) << "the pause goes on after the work";

	clock.jump(std::chrono::minutes(11));
	RunLoopWake::Raise();
	loop.join();
	EXPECT_TRUE(ran);
	EXPECT_TRUE(duringPause);
	EXPECT_EQ(ranOn, loopThread);
}

// The wake itself: a raise from another thread ends a wait at once; on a
// fake clock an unraised wait takes its whole time without sleeping.
TEST(RunLoopWake, RaiseEndsTheWait)
{
	RunLoopWake::Take();
	platform::FakeClock fake;
	EXPECT_FALSE(RunLoopWake::Wait(fake, std::chrono::seconds(1)));
	EXPECT_EQ(fake.sleeps(), (std::vector<platform::Clock::Duration>{std::chrono::seconds(1)}));

	platform::SystemClock real;
	std::atomic<bool> waiting{false};
	std::atomic<bool> woken{false};
	std::thread waiter([&] {
		waiting = true;
		woken = RunLoopWake::Wait(real, std::chrono::minutes(1));
	});
	ASSERT_TRUE(testsupport::waitUntil([&] { return waiting.load(); }, 10s));
	RunLoopWake::Raise();
	EXPECT_TRUE(testsupport::waitUntil([&] { return woken.load(); }, 10s));
	waiter.join();
	EXPECT_TRUE(RunLoopWake::Raised()) << "the wait leaves the work to be served";
	RunLoopWake::Take();
	EXPECT_FALSE(RunLoopWake::Raised());
}

namespace {

// A personality whose call hook meets a bad board file.
class FaultyHooks : public ApplianceHooks {
public:
	void OnCallState(int, SipEvent*) override
	{
		throw std::runtime_error("Error accessing RELAY using fd: 7 Bad file descriptor");
	}
};

}  // namespace

// A fault in a hook on the SIP thread is handed to the run loop and the
// hook comes back at once: the SIP thread goes on serving (the way out
// needs it for the BYEs and un-REGISTERs), and the run loop's next step
// leaves in order and ends with status 1, after the one ERROR line.
TEST(ApplianceBase, FaultInAHookComesBackAndEndsThroughTheRunLoop)
{
	FakeSystemRoot root;
	LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(KorvaneLogLevel::INFO));
	TestAppliance app;
	app.applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
	FaultyHooks hooks;
	sua_callback cb;
	HookRouter::Route(&hooks, cb, {});
	testing::internal::CaptureStdout();
	ASSERT_TRUE(app.RunStep());

	std::atomic<bool> back{false};
	std::thread sip([&] {
		cb.on_call_state(0, nullptr);
		back = true;
	});
	EXPECT_TRUE(testsupport::waitUntil([&] { return back.load(); }, 10s)) << "the SIP thread waits on its fault";
	sip.join();
	int status = -100;
	try {
		app.RunStep();
	} catch (const KorvaneExitRequested& e) {
		status = e.status;
	}
	HookRouter::Unroute(&hooks);
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(status, 1) << out;
	const size_t error = out.find(" [ERROR] Error accessing RELAY using fd: 7 Bad file descriptor ...terminating\n");
	ASSERT_NE(error, std::string::npos) << out;
	EXPECT_NE(out.find("Hanging up calls and unregistering before the exit", error), std::string::npos) << out;
}

// A fault in work that runs while the way out waits (posted before the
// stop) does not cut the rest of it: the SIP side is still torn down and
// the unit ends with status 1, after the fault's ERROR line.
TEST(ApplianceBase, FaultOnTheWayOutDoesNotCutTheRest)
{
	FakeSystemRoot root;
	LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(KorvaneLogLevel::INFO));
	TestAppliance app;
	app.applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
	app.PostToRunLoop([] { throw std::runtime_error("Error accessing RELAY using fd: 7 Bad file descriptor"); });
	testing::internal::CaptureStdout();
	gSigTerm = 1;
	int status = -100;
	try {
		app.RunStep();
	} catch (const KorvaneExitRequested& e) {
		status = e.status;
	} catch (...) {
		status = -1;
	}
	gSigTerm = 0;
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(status, 1) << out;
	const size_t error = out.find(" [ERROR] On the way out: Error accessing RELAY using fd: 7 Bad file descriptor\n");
	ASSERT_NE(error, std::string::npos) << out;
	EXPECT_NE(out.find("-- Destroy PJSUA instance", error), std::string::npos) << out;
}
