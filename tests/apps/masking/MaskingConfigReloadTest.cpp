// Masking configuration reload and firmware-change check on the fake clock,
// with a fake systemd-run in the test root.
#include "KorvaneShared.h"
#include "MaskingConfigReload.h"
#include "MaskingTestSupport.h"
#include "SoundMasking.h"
#include "ToolWorker.h"
#include "mqtt_ctx.h"
#include "platform/Clock.h"
#include "support/FakeTool.h"
#include "support/TempRoot.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::FakeTool;
using testsupport::TempRoot;
using Outcome = MaskingConfigReload::Outcome;
using Args = std::vector<std::string>;

namespace {

// Stands in for the amplifier and records each setting with its port, text and clock time, so a
// test can check what a reload applied and when.
class FakeAmp : public MaskingConfigReload::Amplifier {
public:
	struct Set {
		unsigned port;
		std::string text;
		platform::Clock::TimePoint at;
	};
	void SetImpedance(const std::string& text, unsigned port) override
	{
		impedances.push_back({port, text, platform::clock().now()});
	}
	void SetOutputPower(const std::string& text, unsigned port) override
	{
		powers.push_back({port, text, platform::clock().now()});
	}
	std::string GetCurrentFWVer() const override { return version; }
	void PetWatchdog() override { pets++; }

	// Turns records into short text for comparing: port 2 with "LOW" becomes "2=LOW".
	static Args texts(const std::vector<Set>& sets)
	{
		Args out;
		for (const auto& s : sets)
			out.push_back(std::to_string(s.port) + "=" + s.text);
		return out;
	}

	std::vector<Set> impedances, powers;
	// Ends with a line feed on purpose, because the firmware comparison has to cope with one.
	std::string version = "3.2.1\n";
	int pets = 0;
};

const char* kFifo = "/usr/local/bin/extSMChannel_uc";
const std::string kConfig = "/etc/korvane/SIP.config";

class ConfigReload : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Both flags are globals. They are cleared before and after each test, so a request left
		// by one cannot start a reload in the next.
		gSigHup = 0;
		g_config_reload_update = false;
		root.mkdir("/etc/korvane");
		root.mkdir("/usr/local/bin");
	}
	void TearDown() override
	{
		gSigHup = 0;
		g_config_reload_update = false;
	}
	void writeFifo(const char* systemPath, const std::string& text)
	{
		// Opening a FIFO for writing without blocking fails when nobody has it open for reading.
		// Tests therefore call sm.Initialize first, and a missing reader fails the check below
		// instead of hanging the test.
		int fd = open(root.path(systemPath).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
		close(fd);
	}
	// The reload work of one masking pass of the run loop, `d` after the last.
	Outcome passAfter(platform::Clock::Duration d)
	{
		clock.advance(d);
		// The FIFO check arms the timer and the timer check raises the request, so in this order a
		// timer that has run out is served in the same pass.
		reload.CheckConfigFifo();
		reload.ServiceConfigReloadTimer();
		return gSigHup ? reload.ServeReloadRequest() : Outcome::NotRequested;
	}
	// Each recorded call of the fake systemd-run is one attempt to start the update check.
	size_t updateChecks() const { return systemdRun.calls().size(); }

	// The order of these members matters, as they are built from top to bottom and destroyed in
	// reverse. The tool needs the root, the scoped clock needs the clock, and reload uses sm and
	// amp, so it must be destroyed before them.
	TempRoot root;
	FakeTool systemdRun = FakeTool::installOnPath(root, "systemd-run");
	platform::FakeClock clock;
	platform::ScopedClock scopedClock{clock};
	SoundMasking sm{4};
	FakeAmp amp;
	MaskingConfigReload reload{sm, amp, 2};
};

}  // namespace

TEST_F(ConfigReload, AConfigurationFifoWriteReloadsOnceFiveAndThreeSecondsLater)
{
	root.write(kConfig, "OUTPUT_POWER_1=100\nLOAD_IMPEDANCE_2=LOW\nSOUND_MASKING_OUTPUT_GAIN_1=-30\n"
			    "OUTPUT_POWER_3=50\n");
	ASSERT_TRUE(sm.Initialize());
	const auto start = clock.now();
	// The text itself does not matter: any write to this FIFO asks for a reload.
	writeFifo(kFifo, "anything");

	// This pass reads the FIFO and arms the timer, so the 5 s count from here.
	EXPECT_EQ(passAfter(0s), Outcome::NotRequested);
	EXPECT_TRUE(reload.IsConfigReloadTimerArmed());
	EXPECT_EQ(passAfter(4s), Outcome::NotRequested);
	// 4 s and 999 ms make 4.999 s, one millisecond short of the due time.
	EXPECT_EQ(passAfter(999ms), Outcome::NotRequested);
	// The file already says -30, but the gain stays at -62 until the reload takes the key over.
	EXPECT_EQ(sm.GetEndRampGain(1), -62);
	ASSERT_EQ(passAfter(1ms), Outcome::Reloaded);

	// The keys were read again after the 3 s settle wait, on the unit's ports only.
	EXPECT_EQ(clock.sleeps(), (std::vector<platform::Clock::Duration>{3s}));
	EXPECT_EQ(amp.pets, 2);
	// Missing keys are applied as defaults: port 1 has no impedance key and gets HIGH, port 2 has
	// no power key and gets 0. The key for port 3 is ignored because this unit has two ports.
	EXPECT_EQ(FakeAmp::texts(amp.impedances), (Args{"1=HIGH", "2=LOW"}));
	EXPECT_EQ(FakeAmp::texts(amp.powers), (Args{"1=100", "2=0"}));
	// 5 s of timer and 3 s of settle wait put each power setting 8 s after the write.
	for (const auto& s : amp.powers)
		EXPECT_EQ(s.at - start, 8s);
	EXPECT_EQ(sm.GetEndRampGain(1), -30);
	EXPECT_EQ(gSigHup, 0);
	EXPECT_FALSE(g_config_reload_update);
	EXPECT_EQ(updateChecks(), 0u);

	// Once: the timer is spent.
	EXPECT_FALSE(reload.IsConfigReloadTimerArmed());
	EXPECT_EQ(passAfter(1h), Outcome::NotRequested);
	EXPECT_EQ(amp.powers.size(), 2u);
}

TEST_F(ConfigReload, ArmingAgainRestartsTheTimer)
{
	ASSERT_TRUE(sm.Initialize());
	writeFifo(kFifo, "1");
	EXPECT_EQ(passAfter(0s), Outcome::NotRequested);
	// The pass at 3 s reads this write and moves the due time from 5 s to 8 s. The passes at 5 s
	// and 7 s therefore do nothing, and the one at 8 s reloads.
	writeFifo(kFifo, "2");
	EXPECT_EQ(passAfter(3s), Outcome::NotRequested);
	// Five seconds after the first write: nothing, the second write restarted it.
	EXPECT_EQ(passAfter(2s), Outcome::NotRequested);
	EXPECT_EQ(gSigHup, 0);
	EXPECT_EQ(passAfter(2s), Outcome::NotRequested);
	EXPECT_EQ(passAfter(1s), Outcome::Reloaded);
	EXPECT_EQ(passAfter(10min), Outcome::NotRequested);
	EXPECT_EQ(amp.powers.size(), 2u);

	// Direct re-arming: the later due time wins, and a deleted timer never fires.
	reload.CreateConfigReloadTimer(5);
	clock.advance(4s);
	// Armed at 0 s the timer was due at 5 s; armed again at 4 s it is due at 9 s, so the check at
	// 8 s finds nothing.
	reload.CreateConfigReloadTimer(5);
	clock.advance(4s);
	EXPECT_FALSE(reload.ServiceConfigReloadTimer());
	reload.DeleteConfigReloadTimer();
	clock.advance(1h);
	EXPECT_FALSE(reload.ServiceConfigReloadTimer());
	EXPECT_FALSE(g_config_reload_update);
}

TEST_F(ConfigReload, UpdateConfigWrittenIntoAPortFifoReloadsNothing)
{
	ASSERT_TRUE(sm.Initialize());
	writeFifo("/usr/local/bin/extSMChannel_1", "update-config\n");
	SoundMasking::SoundMaskingData data;
	// A port's FIFO is read as a masking command and only handed back in data, which neither arms
	// the timer nor raises a request.
	ASSERT_TRUE(sm.CheckCommand(data, 1));
	EXPECT_EQ(data.command_, "update-config");
	EXPECT_EQ(passAfter(1h), Outcome::NotRequested);
	EXPECT_FALSE(reload.IsConfigReloadTimerArmed());
	EXPECT_TRUE(amp.powers.empty());
}

TEST_F(ConfigReload, RequestsBeforeAPassMakeOneReload)
{
	config_reload_handler();
	config_reload_handler();
	EXPECT_EQ(reload.ServeReloadRequest(), Outcome::Reloaded);
	EXPECT_EQ(reload.ServeReloadRequest(), Outcome::NotRequested);
	// One reload sets the power once for each of the two ports, so two entries mean that the two
	// requests were merged.
	EXPECT_EQ(amp.powers.size(), 2u);
}

TEST_F(ConfigReload, UpdateConfigOverMqttReloadsAtTheNextPassOnce)
{
	maskingtest::MaskingRoot tools{root};
	root.write(kConfig, "OUTPUT_POWER_2=200\n");
	mqtt_ctx ctx;
	ctx.hostname = "10.0.0.5";
	// The command is accepted with or without a port number after the first word, and each form
	// queues its own fetch.
	ASSERT_TRUE(sm.ProcessMQTTCommand({"001a2b3c4d5e", "update-config"}, &ctx));
	ASSERT_TRUE(sm.ProcessMQTTCommand({"001a2b3c4d5e", "1", "update-config"}, &ctx));
	// ProcessMQTTCommand only puts the work in the queue; this call starts it.
	EXPECT_EQ(sm.RunQueuedCommands(), 2u);
	// The fetch runs on the tool worker; the request follows it.
	ASSERT_TRUE(ToolWorker::Tools().WaitIdle(10s));
	EXPECT_EQ(tools.fetch.calls().size(), 2u);
	// No time has to pass here, since this request does not go through the 5 s timer. Two fetches
	// still end in one reload.
	EXPECT_EQ(passAfter(0s), Outcome::Reloaded);
	EXPECT_EQ(FakeAmp::texts(amp.powers), (Args{"1=0", "2=200"}));
	EXPECT_EQ(passAfter(1s), Outcome::NotRequested);
	EXPECT_EQ(amp.powers.size(), 2u);
}

TEST_F(ConfigReload, ARestartRequestAloneIsLeftToTheRunLoop)
{
	// Only the restart flag is set, without g_config_reload_update, so the request is not the
	// reload's to serve and must not be cleared by it.
	gSigHup = 1;
	EXPECT_EQ(reload.ServeReloadRequest(), Outcome::NotRequested);
	EXPECT_EQ(gSigHup, 1);
	EXPECT_TRUE(clock.sleeps().empty());
	EXPECT_TRUE(amp.powers.empty());
}

TEST_F(ConfigReload, AChangedFirmwareStartsTheUpdateCheckAndSkipsTheReload)
{
	root.write(kConfig, "FW_FILENAME=KrvUpdate-3.3.0.tar\nOUTPUT_POWER_1=100\n");
	config_reload_handler();
	EXPECT_EQ(reload.ServeReloadRequest(), Outcome::UpdateStarted);
	ASSERT_EQ(systemdRun.calls(), (std::vector<Args>{{"--no-block", "--service-type=idle",
							   root.path("/usr/local/bin/check_for_updates"), "server"}}));
	EXPECT_TRUE(amp.powers.empty());
	EXPECT_TRUE(amp.impedances.empty());
	// Still empty although the file gives 100, so the new keys were not taken over.
	EXPECT_EQ(sm.GetOutputPower(1), "");
	// The restart request stays for the run loop's next pass, which drops it.
	EXPECT_EQ(gSigHup, 1);
	EXPECT_FALSE(g_config_reload_update);
	// With g_config_reload_update cleared, the restart flag that remains no longer counts as a
	// reload request, and no second check is started.
	EXPECT_EQ(reload.ServeReloadRequest(), Outcome::NotRequested);
	EXPECT_EQ(updateChecks(), 1u);
}

TEST_F(ConfigReload, OnlyAnOfferedVersionThatDiffersOverTheShorterLengthStartsAnUpdate)
{
	struct Case {
		const char* what;
		const char* config;  // SIP.config content; nullptr: no file
		const char* running;
		bool update;
	} cases[] = {
		{"3.2 offered, 3.2.1 runs: the first 3 characters agree", "FW_FILENAME=KrvUpdate-3.2.tar\n", "3.2.1",
		 false},
		{"3.3.0 offered, 3.2.1 runs", "FW_FILENAME=KrvUpdate-3.3.0.tar\n", "3.2.1", true},
		{"the same version", "FW_FILENAME=KrvUpdate-3.2.1.tar\n", "3.2.1\n", false},
		{"a longer version whose start runs", "FW_FILENAME=KrvUpdate-3.2.1.5.tar\n", "3.2.1", false},
		{"the version file's line end counts", "FW_FILENAME=KrvUpdate-3.2.10.tar\n", "3.2.1\n", true},
		{"a folder before and a suffix after", "FW_FILENAME=/srv/fw/KrvUpdate-4.0.0.tar.gz\n", "3.2.1", true},
		{"running version unknown", "FW_FILENAME=KrvUpdate-3.3.0.tar\n", "", false},
		{"no FW_FILENAME key", "OUTPUT_POWER_1=100\n", "3.2.1", false},
		{"empty FW_FILENAME", "FW_FILENAME=\n", "3.2.1", false},
		{"no configuration file", nullptr, "3.2.1", false},
		{"malformed: no .tar", "FW_FILENAME=KrvUpdate-3.3.0.zip\n", "3.2.1", false},
		{"malformed: no KrvUpdate-", "FW_FILENAME=Update-3.3.0.tar\n", "3.2.1", false},
		{"malformed: .tar first", "FW_FILENAME=old.tar KrvUpdate-3.3.0\n", "3.2.1", false},
		{"malformed: no version between", "FW_FILENAME=KrvUpdate-.tar\n", "3.2.1", false},
	};
	for (const auto& c : cases) {
		if (c.config)
			root.write(kConfig, c.config);
		else
			unlink(root.path(kConfig).c_str());
		// The tool's log grows over all cases, so each case is judged by the difference.
		const size_t before = updateChecks();
		// The comparison covers the shorter of the two lengths. "3.2.10" against "3.2.1" and a
		// line feed compares six characters, and the sixth differs, so an update starts. "3.2.1"
		// against the same text compares five, which agree.
		EXPECT_EQ(CheckForFirmwareChange(c.running), c.update) << c.what;
		EXPECT_EQ(updateChecks() - before, c.update ? 1u : 0u) << c.what;
	}
}

TEST_F(ConfigReload, WithoutAnUpdateTheReloadGoesAhead)
{
	struct Case {
		const char* what;
		const char* fwFilename;
		int systemdRunStatus;
		size_t updateChecks;
	} cases[] = {
		{"malformed file name", "KrvUpdate-3.3.0", 0, 0},
		// Nothing would update the unit, and the new keys would be lost too.
		{"update check not queued", "KrvUpdate-3.3.0.tar", 1, 1},
	};
	for (const auto& c : cases) {
		// The last argument is the status the tool exits with; 1 makes the attempt to queue the
		// check fail.
		FakeTool tool = FakeTool::installOnPath(root, "systemd-run", "", c.systemdRunStatus);
		root.write(kConfig, std::string("FW_FILENAME=") + c.fwFilename + "\nOUTPUT_POWER_2=200\n");
		// The amplifier is shared by both cases, so the settings of the one before are removed.
		amp.powers.clear();
		config_reload_handler();
		EXPECT_EQ(reload.ServeReloadRequest(), Outcome::Reloaded) << c.what;
		EXPECT_EQ(FakeAmp::texts(amp.powers), (Args{"1=0", "2=200"})) << c.what;
		EXPECT_EQ(gSigHup, 0) << c.what;
		// A failed attempt is counted too, which is how the second case has one call and still
		// reloads.
		EXPECT_EQ(tool.calls().size(), c.updateChecks) << c.what;
		// The log file outlives the tool object, so it is deleted to let the next case count from
		// zero.
		unlink(tool.log.c_str());
	}
}
