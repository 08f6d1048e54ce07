// Masking state and command intake against fake tools in a test root.
#include "KorvaneShared.h"
#include "MaskingTestSupport.h"
#include "apps/config/ConfigTestSupport.h"
#include "SoundMasking.h"
#include "SoundMaskingHook.h"
#include "ToolWorker.h"
#include "mqtt_ctx.h"
#include "platform/RecordingCommandRunner.h"
#include "support/PrivateNetwork.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using maskingtest::Handed;
using testsupport::TempRoot;
using Args = std::vector<std::string>;

namespace {

const char* kMac = "001a2b3c4d5e";
// Handed over as the link's host name; start-ramp writes it as the last field of the ramp file.
const std::string kBroker = "10.0.0.5";

// Runs a two-port unit against fake tools. `runner` notes what the code asks to start, while each
// tool in `tools` logs what really ran, which for a detached start can be later; tests therefore
// wait on the tools' logs but read `runner` at once.
class Masking : public ::testing::Test {
protected:
	void SetUp() override
	{
		ctx.hostname = kBroker;
		sm.SetOutputs(&outputs);
		// These two are globals and outlive the fixture, so a value left by an earlier test would
		// make a reload appear to have happened.
		g_config_reload_update = false;
		gSigHup = 0;
	}
	// One message through the check and the run loop's pass.
	bool mqtt(const Args& words)
	{
		// The check alone decides: an accepted message makes exactly one entry for the run loop, a
		// refused one makes none. Draining here leaves the queue empty for the next message.
		bool queued = sm.ProcessMQTTCommand(words, &ctx);
		EXPECT_EQ(sm.RunQueuedCommands(), queued ? 1u : 0u);
		return queued;
	}
	std::vector<Args> toolCalls() const { return runner.calls(); }
	std::string table() const { return testsupport::readFile(tools.crontab.table); }

	TempRoot root;
	maskingtest::MaskingRoot tools{root};
	maskingtest::ForwardingRecorder runner;
	platform::ScopedCommandRunner scoped{runner};
	maskingtest::RecordingOutputs outputs;
	mqtt_ctx ctx;
	SoundMasking sm{2};
};

struct Refused {
	const char* what;
	Args words;
	const char* logged;
};

}  // namespace

TEST_F(Masking, StartRampWritesTheRampFileAndTheCrontabAndStartsTheScript)
{
	sm.SetRampDays(7, 1);
	sm.SetEndRampGain(-30, 1);
	// The table already holds a ramp line for port 1, spelled with PHP in capitals. It has to be
	// replaced and not joined by a second one, and the unrelated backup line must survive both
	// start-ramp and stop-ramp.
	root.write("/crontab.table",
		   "15 3 * * * /usr/local/bin/backup\n0 0 * * * /usr/bin/PHP /usr/local/bin/sm_ramp 1\n");

	ASSERT_TRUE(mqtt({kMac, "1", "start-ramp", "3", "7"}));

	// The first field is the days left, which RestoreSlowRamp reads back after a restart of the
	// state; 3 is the zone and 1 the port.
	EXPECT_EQ(root.read("/etc/korvane/sm_ramp_1"), "7 7 3 1 " + kBroker);
	EXPECT_EQ(table(), "15 3 * * * /usr/local/bin/backup\n0 0 * * * /usr/bin/php /usr/local/bin/sm_ramp 1\n");
	const Args php = {root.path("/usr/local/bin/sm_ramp"), "1", "start-ramp"};
	// The script is started detached, so its log entry may appear after the command has returned.
	ASSERT_TRUE(testsupport::waitUntil([&] { return tools.php.calls().size() == 1; }, 5s));
	EXPECT_EQ(tools.php.calls()[0], php);
	// 7 days left of 7: the slow ramp starts 10 dB down.
	EXPECT_EQ(sm.GetRampDaysLeft(1), 7u);
	// The end gain -30 less the offset 10 * 7 / 7 = 10 dB.
	EXPECT_EQ(sm.GetCurrentGain(1), -40);
	ASSERT_EQ(outputs.handed.size(), 1u);
	EXPECT_EQ(outputs.handed[0].command, "start-ramp");
	EXPECT_EQ(sm.GetCommand(1), "start-ramp");

	ASSERT_TRUE(mqtt({kMac, "1", "stop-ramp"}));
	// Stopping undoes both traces of the ramp, the file and the crontab line, and still starts the
	// script so that it learns of the stop.
	EXPECT_FALSE(root.exists("/etc/korvane/sm_ramp_1"));
	EXPECT_EQ(table(), "15 3 * * * /usr/local/bin/backup\n");
	ASSERT_TRUE(testsupport::waitUntil([&] { return tools.php.calls().size() == 2; }, 5s));
	EXPECT_EQ(tools.php.calls()[1], (Args{root.path("/usr/local/bin/sm_ramp"), "1", "stop-ramp"}));
	// Only argument vectors: nothing went through a shell.
	for (const auto& c : toolCalls())
		EXPECT_NE(c[0], "/bin/sh");
}

TEST_F(Masking, RefusedMessagesChangeNothing)
{
	// Each row is turned down before it is queued. Numbers must be whole words, so 7;reboot is
	// refused and not read as 7. The argument counts in the log include the MAC: seven for
	// scheduled-ramp with its port, zone, direction, minutes and dB.
	const Refused cases[] = {
		{"shell text after the port", {kMac, "1;cmd", "start-ramp", "3", "7"},
		 "Invalid port 1;cmd for command start-ramp"},
		{"port 5 on a two-port unit", {kMac, "5", "start-ramp", "3", "7"}, "Invalid port 5 for command start-ramp"},
		{"port 3 on a two-port unit", {kMac, "3", "pause"}, "Invalid port 3 for command pause"},
		{"port 0", {kMac, "0", "pause"}, "Invalid port 0 for command pause"},
		{"command substitution in the zone", {kMac, "1", "start-ramp", "$(reboot)", "7"},
		 "Invalid zone $(reboot) for command start-ramp, command refused"},
		{"text after the days", {kMac, "1", "start-ramp", "3", "7;reboot"},
		 "Invalid days 7;reboot for command start-ramp, command refused"},
		{"negative days", {kMac, "1", "start-ramp", "3", "-7"},
		 "Invalid days -7 for command start-ramp, command refused"},
		{"days beyond any number", {kMac, "1", "start-ramp", "3", "99999999999999999999"},
		 "Invalid days 99999999999999999999 for command start-ramp, command refused"},
		{"gain not a number", {kMac, "1", "adjust-volume", "-3x"},
		 "Invalid gain -3x for command adjust-volume, command refused"},
		{"minutes not a number", {kMac, "1", "scheduled-ramp", "2", "up", "1e3", "5"},
		 "Invalid minutes 1e3 for command scheduled-ramp, command refused"},
		{"scheduled ramp without dB", {kMac, "1", "scheduled-ramp", "2", "up", "10"},
		 "Invalid argument count for scheduled-ramp: expected 7 arguments, got 6"},
		{"two-word pause", {kMac, "pause"}, "Invalid argument count for pause: expected 3 arguments, got 2"},
		{"unknown command", {kMac, "1", "rm"}, "Unknown command: rm"},
		{"MAC alone", {kMac}, "Invalid command: insufficient arguments"},
	};
	configtest::LogCapture log;
	for (const auto& c : cases) {
		EXPECT_FALSE(mqtt(c.words)) << c.what;
		EXPECT_TRUE(log.hasCategory(KorvaneLogCategory::SOUND_MASKING, c.logged)) << c.what;
	}
	// Nothing was started, handed on or written, and the port still has its initial command, so a
	// refusal leaves no half-done work.
	EXPECT_TRUE(toolCalls().empty());
	EXPECT_TRUE(outputs.handed.empty());
	EXPECT_FALSE(root.exists("/etc/korvane/sm_ramp_1"));
	EXPECT_FALSE(root.exists("/etc/korvane/sm_ramp_5"));
	EXPECT_EQ(sm.GetCommand(1), "none");
}

TEST_F(Masking, CommandsReachTheAmplifierWithCheckedArguments)
{
	// The gain is passed on as the parsed number and not as the received text: -030 arrives as
	// -30.
	ASSERT_TRUE(mqtt({kMac, "2", "adjust-volume", "-030"}));
	// The zone, 4, is checked but not handed on; the amplifier gets direction, minutes and dB.
	ASSERT_TRUE(mqtt({kMac, "1", "scheduled-ramp", "4", "down", "30", "10"}));
	ASSERT_TRUE(mqtt({kMac, "2", "enable-sm", "closed-plan"}));
	ASSERT_TRUE(mqtt({kMac, "1", "pause"}));
	// Passes the count check but has no work of its own: no reboot.
	ASSERT_TRUE(mqtt({kMac, "1", "reboot"}));
	ASSERT_EQ(outputs.handed.size(), 5u);
	EXPECT_EQ(outputs.handed[0].port, 2u);
	EXPECT_EQ(outputs.handed[0].arguments, (Args{"-30"}));
	EXPECT_EQ(outputs.handed[1].arguments, (Args{"down", "30", "10"}));
	EXPECT_EQ(outputs.handed[2].arguments, (Args{"closed-plan"}));
	EXPECT_EQ(outputs.handed[3].command, "pause");
	EXPECT_EQ(outputs.handed[4].command, "reboot");
	EXPECT_TRUE(sm.GetArguments(2).empty());
	EXPECT_TRUE(toolCalls().empty());
}

TEST_F(Masking, RebootAndConfigurationFetchRunTheirTools)
{
	// Without a port word the command is for the whole unit. That is the difference from the
	// reboot with a port in the test above, which only reaches the amplifier.
	ASSERT_TRUE(mqtt({kMac, "update-config"}));
	// The port word is not used by this command.
	ASSERT_TRUE(mqtt({kMac, "7", "update-config"}));
	// The tools run through the worker's queue, so their logs and the reload flags are settled
	// only once it is idle.
	ASSERT_TRUE(ToolWorker::Tools().WaitIdle(10s));
	EXPECT_EQ(tools.fetch.calls().size(), 2u);
	EXPECT_TRUE(g_config_reload_update);
	// Still 1 after two fetches: it works as a flag here, not as a count of reloads.
	EXPECT_EQ(gSigHup, 1);
	EXPECT_TRUE(tools.reboot.calls().empty());

	ASSERT_TRUE(mqtt({kMac, "reboot"}));
	ASSERT_TRUE(ToolWorker::Tools().WaitIdle(10s));
	EXPECT_EQ(tools.reboot.calls().size(), 1u);
	EXPECT_TRUE(outputs.handed.empty());
	// Both globals are put back so that the requested reload does not leak into other tests of
	// this program.
	g_config_reload_update = false;
	gSigHup = 0;
}

// The hook takes the message on the link's side and only queues it. The amplifier sees nothing
// until RunQueuedCommands, which keeps the masking state with the run loop.
TEST_F(Masking, TheLinkHookQueuesForTheRunLoop)
{
	SoundMaskingHook* hook = soundMaskingHook();
	ASSERT_NE(hook, nullptr);
	EXPECT_TRUE(hook->ProcessMQTTCommand(&sm, {kMac, "2", "resume"}, &ctx));
	EXPECT_TRUE(outputs.handed.empty());
	EXPECT_EQ(sm.RunQueuedCommands(), 1u);
	ASSERT_EQ(outputs.handed.size(), 1u);
	EXPECT_EQ(outputs.handed[0].port, 2u);
}

TEST_F(Masking, WithoutAnAmplifierTheArgumentsAreDropped)
{
	// A null output is allowed: the command is still recorded for the port, but its arguments are
	// cleared so that they cannot turn up under a later command.
	sm.SetOutputs(nullptr);
	ASSERT_TRUE(mqtt({kMac, "1", "adjust-volume", "-20"}));
	EXPECT_EQ(sm.GetCommand(1), "adjust-volume");
	EXPECT_TRUE(sm.GetArguments(1).empty());
}

// Uses ProcessMQTTCommand directly because mqtt() would empty the queue after each message. A
// message that finds the queue full is refused and does not push out an older one; one run makes
// room again, and dropping discards entries without carrying them out.
TEST_F(Masking, TheQueueIsBounded)
{
	for (size_t i = 0; i < SoundMasking::kMaxQueued; i++)
		ASSERT_TRUE(sm.ProcessMQTTCommand({kMac, "1", "pause"}, &ctx));
	EXPECT_FALSE(sm.ProcessMQTTCommand({kMac, "1", "resume"}, &ctx));
	EXPECT_EQ(sm.RunQueuedCommands(), SoundMasking::kMaxQueued);
	EXPECT_EQ(outputs.handed.size(), SoundMasking::kMaxQueued);
	EXPECT_TRUE(sm.ProcessMQTTCommand({kMac, "1", "resume"}, &ctx));
	sm.DropQueuedCommands();
	EXPECT_EQ(sm.RunQueuedCommands(), 0u);
}

TEST(SoundMaskingSlowRamp, OffsetIsBetweenZeroAndTenDB)
{
	// The offset is 10 * left / days, rounded up: 3 of 7 days is 30 / 7 = 4.3, so 5 dB. A ramp of
	// 0 days gives 0 and no division, and 25 of 10 days is held at 10 dB.
	struct Case {
		unsigned days, left;
		int offset;
	} cases[] = {{10, 10, 10}, {10, 0, 0}, {7, 3, 5}, {10, 5, 5}, {0, 0, 0}, {0, 4, 0}, {10, 25, 10}};
	SoundMasking sm(4);
	for (const auto& c : cases) {
		sm.SetRampDays(c.days, 3);
		sm.SetRampDaysLeft(c.left, 3);
		EXPECT_EQ(sm.GetDBRemainingForSlowRamp(3), c.offset) << c.left << " of " << c.days;
	}
}

// Adds a four-port unit and a writer for its FIFOs. Both units use the same paths under the test
// root, so a test initializes just one of them.
class MaskingFifo : public Masking {
protected:
	void write(const std::string& systemPath, const std::string& text)
	{
		// With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of hanging the
		// test. There is no O_CREAT either, so a path that Initialize did not make is an error and
		// not a new plain file.
		int fd = open(root.path(systemPath).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
		ASSERT_GE(fd, 0);
		// The member function hides the system call, hence the `::`. A short write fails here, so
		// a test can rely on the whole text being in the FIFO.
		ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
		close(fd);
	}
	SoundMasking four{4};
};

TEST_F(MaskingFifo, FifosAreMadeWithTheirFinalModeAndNoLinkIsFollowed)
{
	root.mkdir("/usr/local/bin");
	root.write("/target", "keep");
	// A link already stands where the second FIFO belongs. Initialize has to replace it; opening
	// or changing it in place would reach /target.
	ASSERT_EQ(symlink(root.path("/target").c_str(), root.path("/usr/local/bin/extSMChannel_2").c_str()), 0);
	ASSERT_TRUE(four.Initialize());
	struct group* www = getgrnam("www-data");
	for (const char* name : {"extSMChannel_1", "extSMChannel_2", "extSMChannel_3", "extSMChannel_4", "extSMChannel_uc"}) {
		struct stat st{};
		// lstat looks at the entry itself, so a link left in place would fail the FIFO check even
		// if it led to a FIFO.
		ASSERT_EQ(lstat(root.path(std::string("/usr/local/bin/") + name).c_str(), &st), 0) << name;
		EXPECT_TRUE(S_ISFIFO(st.st_mode)) << name;
		// The mask covers the set-id and sticky bits too, and the exact 0770 shows that the
		// process umask took nothing away.
		EXPECT_EQ(st.st_mode & 07777, 0770u) << name;
		// The group is compared only on systems that have www-data.
		if (www) {
			EXPECT_EQ(st.st_gid, www->gr_gid) << name;
		}
	}
	EXPECT_EQ(root.read("/target"), "keep");
	EXPECT_GE(four.GetChannelFd(4), 0);
	EXPECT_GE(four.GetConfigFd(), 0);
}

TEST_F(MaskingFifo, EachLineOfOneWriteIsOneCommand)
{
	four.SetOutputs(&outputs);
	ASSERT_TRUE(four.Initialize());
	SoundMasking::SoundMaskingData data;
	// An empty FIFO means no command, and the call returns without waiting for a writer.
	EXPECT_FALSE(four.CheckCommand(data, 2));

	write("/usr/local/bin/extSMChannel_2", "adjust-volume -30\npause\n");
	// FIFO lines carry neither MAC nor port: the channel names the port. One call yields one
	// command, and the rest of the same write stays for the next call.
	ASSERT_TRUE(four.CheckCommand(data, 2));
	EXPECT_EQ(data.command_, "adjust-volume");
	EXPECT_EQ(data.arguments_, (Args{"-30"}));
	SoundMasking::SoundMaskingData second;
	ASSERT_TRUE(four.CheckCommand(second, 2));
	EXPECT_EQ(second.command_, "pause");
	EXPECT_FALSE(four.CheckCommand(data, 2));

	// Refused lines are skipped; the next line still counts; a last line
	// without its end is a command too.
	write("/usr/local/bin/extSMChannel_3", "adjust-volume $(x)\nbogus\nstart-ramp\nscheduled-ramp up 30\nstart-ramp 3 2");
	// Set before the line is taken, because start-ramp works out the gain from them: 3 days left
	// of 10 is 3 dB, and -20 - 3 = -23.
	four.SetRampDays(10, 3);
	four.SetEndRampGain(-20, 3);
	ASSERT_TRUE(four.CheckCommand(data, 3));
	EXPECT_EQ(data.command_, "start-ramp");
	EXPECT_EQ(four.GetRampDaysLeft(3), 3u);
	EXPECT_EQ(four.GetCurrentGain(3), -23);
	EXPECT_FALSE(four.CheckCommand(data, 3));
	// CheckCommand returns the command to its caller through `data`; it does not hand it to the
	// outputs as RunQueuedCommands does.
	EXPECT_TRUE(outputs.handed.empty());
	// The FIFO start-ramp changes the state only.
	EXPECT_TRUE(toolCalls().empty());
}

// A writer's line may be cut where a read of the FIFO ends: it counts
// once its end has come, whole. Each case's writes follow one another,
// each served to the end before the next; `taken` is what the amplifier
// gets, command and arguments.
TEST_F(MaskingFifo, ALineCountsWholeWhereverAReadEnds)
{
	std::string resumes;
	// 17 lines of 7 bytes are 119 bytes, so the adjust-volume line after them fills bytes 120 to
	// 137 and is cut by a read that ends between those.
	for (int i = 0; i < 17; i++)
		resumes += "resume\n";
	// 64 KiB, the usual capacity of a Linux pipe: one write fills it without a line end. The next
	// write brings the tail of that same line, which must not be taken for a line of its own.
	const std::string fifoFull(65536, 'x');
	struct Case {
		const char* what;
		std::vector<std::string> writes;
		std::vector<std::string> taken;
	} cases[] = {
		{"a line across the first read's end", {resumes + "adjust-volume -30\npause\n"},
		 {"resume", "resume", "resume", "resume", "resume", "resume", "resume", "resume", "resume", "resume",
		  "resume", "resume", "resume", "resume", "resume", "resume", "resume", "adjust-volume -30", "pause"}},
		{"a last line without its end, nothing after it", {"pause\nadjust-volume -12"},
		 {"pause", "adjust-volume -12"}},
		{"a line longer than the FIFO holds is dropped to its end",
		 {fifoFull, "x adjust-volume -5\nresume\n"}, {"resume"}},
	};
	four.SetOutputs(&outputs);
	ASSERT_TRUE(four.Initialize());
	for (const auto& c : cases) {
		configtest::LogCapture log;
		std::vector<std::string> taken;
		for (const auto& text : c.writes) {
			write("/usr/local/bin/extSMChannel_4", text);
			SoundMasking::SoundMaskingData data;
			// Reading to the end before the next write matters for the full FIFO, where a second
			// write would find no room.
			while (four.CheckCommand(data, 4)) {
				std::string line = data.command_;
				for (const auto& a : data.arguments_)
					line += " " + a;
				taken.push_back(line);
			}
		}
		EXPECT_EQ(taken, c.taken) << c.what;
		// A fragment taken for a command would be logged as undefined even where the list of taken
		// commands looks right.
		EXPECT_FALSE(log.hasCategory(KorvaneLogCategory::SOUND_MASKING, "Undefined sound masking command"))
			<< c.what;
	}
}

// The amplifier ignores commands for a port that is not a masking port:
// their arguments are gone all the same, and the next command carries
// only its own.
TEST_F(MaskingFifo, ArgumentsNeverPileUpUnderLaterCommands)
{
	outputs.ignores = true;
	four.SetOutputs(&outputs);
	ASSERT_TRUE(four.Initialize());
	for (const char* gain : {"-30", "-20"})
		ASSERT_TRUE(four.ProcessMQTTCommand({kMac, "2", "adjust-volume", gain}, &ctx));
	EXPECT_EQ(four.RunQueuedCommands(), 2u);
	ASSERT_EQ(outputs.handed.size(), 2u);
	EXPECT_EQ(outputs.handed[1].arguments, (Args{"-20"}));
	EXPECT_TRUE(four.GetArguments(2).empty());

	write("/usr/local/bin/extSMChannel_3", "adjust-volume -30\nscheduled-ramp down 30 10\n");
	std::vector<Args> carried;
	SoundMasking::SoundMaskingData data;
	while (four.CheckCommand(data, 3))
		carried.push_back(data.arguments_);
	EXPECT_EQ(carried, (std::vector<Args>{{"-30"}, {"down", "30", "10"}}));
	EXPECT_TRUE(four.GetArguments(3).empty());
}

TEST_F(MaskingFifo, PortsBeyondTheUnitAreRefused)
{
	ASSERT_TRUE(sm.Initialize());
	// The write succeeds because a two-port unit makes the FIFO for port 3 as well; the refusal
	// comes from the port check, and asking for that port's command still gives "none".
	write("/usr/local/bin/extSMChannel_3", "pause\n");
	SoundMasking::SoundMaskingData data;
	EXPECT_FALSE(sm.CheckCommand(data, 3));
	EXPECT_EQ(sm.GetCommand(3), "none");
}

TEST_F(MaskingFifo, OneConfigurationWriteIsOneReload)
{
	SoundMasking::SoundMaskingData data;
	// Before Initialize there is no FIFO to read, which counts as no request.
	EXPECT_FALSE(four.CheckConfigCommand(data));
	ASSERT_TRUE(four.Initialize());
	EXPECT_FALSE(four.CheckConfigCommand(data));
	// The content does not matter and needs no line end. All 300 bytes must be consumed by one
	// call, or the rest would cause a second reload.
	write("/usr/local/bin/extSMChannel_uc", std::string(300, 'x'));
	EXPECT_TRUE(four.CheckConfigCommand(data));
	EXPECT_FALSE(four.CheckConfigCommand(data));
}

TEST_F(Masking, ConfigurationKeysWithDefaults)
{
	// Port 1 has usable values, including an enabled flag with a semicolon after it. Port 2 has
	// two values that are not numbers and lacks the other keys, so it shows the defaults: gain
	// -62, 0 days, disabled, in phase.
	root.write("/etc/korvane/SIP.config",
		   "OUTPUT_POWER_1=100\nLOAD_IMPEDANCE_1=LOW\nSOUND_MASKING_ZONE_NUMBER_1=12\n"
		   "SOUND_MASKING_SPECTRUM_TEMPLATE_1=closed-plan\nSOUND_MASKING_SPEAKER_ORIENTATION_1=up\n"
		   "SOUND_MASKING_SLOW_RAMP_DAYS_1=7\nSOUND_MASKING_OUTPUT_GAIN_1=-35\nSOUND_MASKING_ZONE_ENABLED_1=1;\n"
		   "SOUND_MASKING_IN_PHASE_1=0\nSOUND_MASKING_OUTPUT_GAIN_2=loud\nSOUND_MASKING_SLOW_RAMP_DAYS_2=x\n");
	ASSERT_TRUE(sm.GetConfig("/etc/korvane/SIP.config"));
	EXPECT_EQ(sm.GetOutputPower(1), "100");
	EXPECT_EQ(sm.GetLoadImpedance(1), "LOW");
	EXPECT_EQ(sm.GetZoneNumber(1), 12u);
	EXPECT_EQ(sm.GetSpeakerPreset(1), "closed-plan");
	EXPECT_EQ(SoundMasking::GetMaskingPresetEnumFromString(sm.GetSpeakerPreset(1)), eMaskingPreset_Closed);
	EXPECT_EQ(sm.GetOrientation(1), "up");
	EXPECT_EQ(sm.GetRampDays(1), 7u);
	EXPECT_EQ(sm.GetRampDaysLeft(1), 7u);
	EXPECT_EQ(sm.GetEndRampGain(1), -35);
	EXPECT_TRUE(sm.IsEnabled(1));
	EXPECT_FALSE(sm.GetInPhase(1));
	EXPECT_EQ(SoundMasking::GetPhaseEnum(sm.GetInPhase(1)), eAmpChannelPhase_0);

	EXPECT_EQ(sm.GetOutputPower(2), "0");
	EXPECT_EQ(sm.GetLoadImpedance(2), "HIGH");
	EXPECT_EQ(sm.GetEndRampGain(2), -62);
	EXPECT_EQ(sm.GetRampDays(2), 0u);
	EXPECT_FALSE(sm.IsEnabled(2));
	EXPECT_TRUE(sm.GetInPhase(2));
	EXPECT_EQ(SoundMasking::GetMaskingPresetEnumFromString("pink"), eMaskingPreset_None);
}

TEST_F(Masking, LedFollowsTheLinkStatusAndTheEnabledPorts)
{
	// The tool runs only when the wanted state changes: five calls give three runs. No status file
	// gives red, status 1 without an enabled port gives green with "yes", and enabling port 2
	// gives green without it.
	sm.SetLEDs(2);
	sm.SetLEDs(2);
	root.write("/etc/korvane/mqtt_status", "1");
	sm.SetLEDs(2);
	sm.SetEnabled(true, 2);
	sm.SetLEDs(2);
	sm.SetLEDs(2);
	EXPECT_EQ(tools.led.calls(), (std::vector<Args>{{"status", "red", "on", "yes"},
							 {"status", "green", "on", "yes"},
							 {"status", "green", "on"}}));
}

TEST_F(Masking, ASlowRampResumesFromItsFileOneDayBack)
{
	using File = SoundMasking::SlowRampFile;
	struct Case {
		const char* content;  // nullptr: no file
		File result;
		unsigned daysLeft;
		int gain;
	} cases[] = {
		{nullptr, File::None, 0, -62},
		{"", File::Corrupt, 0, -62},
		{"x7 7 3 1 10.0.0.5", File::Corrupt, 0, -62},
		{"99999999999999 7 3 1 10.0.0.5", File::Corrupt, 0, -62},
		{"4 7 3 1 10.0.0.5", File::Resumed, 5, -25},
		// More days left than the ramp has: still at most 10 dB down.
		{"12 7 3 1 10.0.0.5", File::Resumed, 13, -30},
	};
	sm.SetRampDays(10, 1);
	for (const auto& c : cases) {
		// A resumed ramp changes the gain and the days left, so each case starts from known
		// values; for a missing or corrupt file they must come back unchanged.
		sm.SetEndRampGain(-20, 1);
		sm.SetCurrentGain(-62, 1);
		sm.SetRampDaysLeft(0, 1);
		std::remove(root.path("/etc/korvane/sm_ramp_1").c_str());
		if (c.content)
			root.write("/etc/korvane/sm_ramp_1", c.content);
		EXPECT_EQ(sm.RestoreSlowRamp(1), c.result) << (c.content ? c.content : "no file");
		EXPECT_EQ(sm.GetRampDaysLeft(1), c.daysLeft) << (c.content ? c.content : "no file");
		EXPECT_EQ(sm.GetCurrentGain(1), c.gain) << (c.content ? c.content : "no file");
	}
}
