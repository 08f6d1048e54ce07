#include "BuiltinNotifyCommands.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "IoOutputRequests.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "ModuleHandler.h"
#include "NotifyActions.h"
#include "LoggedLines.h"
#include "NotifyTestSupport.h"
#include "ToolWorker.h"
#include "media/MulticastTable.h"
#include "platform/RecordingCommandRunner.h"
#include "support/TempRoot.h"

using notifytest::LoggedLines;
using notifytest::notifyText;
using Argv = std::vector<std::string>;

namespace {

class Builtin : public testing::Test {
protected:
	void SetUp() override
	{
		NotifyActions a;
		auto rec = [this](const char* what) { return [this, what] { seen.push_back(what); }; };
		a.enableOpusMulticasts = rec("enableOpus");
		a.disableOpusMulticasts = rec("disableOpus");
		a.stationBasedADMulticastChannel = [this](bool on) { seen.push_back(on ? "adOn" : "adOff"); };
		a.releaseSoundPort = rec("releaseSound");
		a.endAllSessions = rec("endSessions");
		a.closeStreamSocket = rec("closeSocket");
		a.mixerGain = [this](int g) { seen.push_back("gain " + std::to_string(g)); };
		a.mixerMute = rec("mute");
		SetNotifyActions(a);
		IoOutputRequests::Instance().Clear();
		g_krv_mc_cfg.clear();
		g_max_index = 0;
		ModuleHandler::EndCheckSync();
		root.write("/etc/korvane/SIP.config", "realm=test\n");
	}
	void TearDown() override
	{
		EXPECT_TRUE(ToolWorker::Tools().WaitIdle(std::chrono::seconds(20)));
		ModuleHandler::EndCheckSync();
		SetNotifyActions(NotifyActions::Defaults());
		g_device_type.clear();
		g_krv_mc_cfg.clear();
		IoOutputRequests::Instance().Clear();
	}

	// Runs the dispatch for `type`; counts the command's own answers.
	bool run(const std::string& type, const std::string& msg)
	{
		g_device_type = type;
		answers = 0;
		return BuiltinNotifyCommands::Dispatch(msg, [this] { answers++; });
	}

	// The tools run on the tool worker: once it is idle, every one ran.
	std::vector<Argv> argvs() const
	{
		EXPECT_TRUE(ToolWorker::Tools().WaitIdle(std::chrono::seconds(20)));
		std::vector<Argv> out;
		for (const auto& c : runner.calls())
			out.push_back(c.argv);
		return out;
	}

	std::vector<std::string> seen;
	int answers = 0;
	testsupport::TempRoot root;
	platform::RecordingCommandRunner runner;
	platform::ScopedCommandRunner guard{runner};
};

}  // namespace

TEST_F(Builtin, CommandsByDeviceType)
{
	struct Case {
		const char* type;
		std::string event, body;
		bool handled;
		int ownAnswers;
		std::vector<Argv> tools;  // argv of run/startDetached calls
		std::vector<std::string> actions;
	} cases[] = {
		{"kr-mix", "check-sync;reboot=true", "", true, 1, {{"/usr/local/bin/reboot_now"}},
		 {"releaseSound", "endSessions", "closeSocket", "gain -144", "mute"}},
		{"kr-obx07", "check-sync;reboot=true", "", true, 1, {{"/usr/local/bin/reboot_now"}}, {}},
		{"kr-obx07", "check-sync", "", true, 2, {{"/usr/local/bin/update_configuration"}}, {}},
		{"kr-mix", "stream;1;priority=3", "a\r\nb\r\n", true, 1,
		 {{"/usr/local/bin/input_play", "stream;1;priority=3;;;a;b;"}}, {"disableOpus"}},
		{"kr-mix", "stream-g722;2", "", true, 1, {{"/usr/local/bin/input_play", "stream-g722;2;;;"}}, {"disableOpus"}},
		{"kr-obx07", "stream;1", "", false, 0, {}, {}},
		{"kr-mix", "stopAudioDist", "", true, 1, {}, {"adOff"}},
		{"kr-io", "startAudioDist", "", true, 1, {}, {"adOn"}},
		{"kr-mix", "stop;stream;1", "", true, 1, {{"/usr/local/bin/input_play", "stop;stream;1"}}, {"enableOpus"}},
		{"kr-mix", "pause;stream;1", "", true, 1, {{"/usr/local/bin/input_play", "pause;stream;1"}}, {"enableOpus"}},
		{"kr-mix", "resume;stream;9", "", true, 1, {{"/usr/local/bin/input_play", "resume;stream;9"}}, {}},
		{"kr-io", "pause", "", false, 0, {}, {}},
		{"kr-mix", "CRI-enable", "", true, 1, {}, {}},
		{"kr-mix", "checkin-status;", "", false, 0, {}, {}},
		{"kr-obx07", "checkin-status;", "", false, 0, {}, {}},
		{"kr-obx07", "presence", "", false, 0, {}, {}},
		// Injection text travels as data in one element.
		{"kr-mix", "pause;$(reboot);`id`;'\";x", "", true, 1,
		 {{"/usr/local/bin/input_play", "pause;$(reboot);`id`;'\";x"}}, {"enableOpus"}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(std::string(c.type) + " " + c.event);
		runner.clear();
		seen.clear();
		EXPECT_EQ(run(c.type, notifyText(c.event, c.body)), c.handled);
		EXPECT_EQ(answers, c.ownAnswers);
		EXPECT_EQ(argvs(), c.tools);
		EXPECT_EQ(seen, c.actions);
		for (const auto& call : runner.calls())
			EXPECT_NE(call.kind, platform::RecordingCommandRunner::Call::Shell);
	}
}

TEST_F(Builtin, CommandsOutsideTheFirstEventHeaderRunNothing)
{
	const std::string hidden = "Event: check-sync;reboot=true\r\ncheck-sync;reboot=true\r\nEvent: output;3;1\r\n";
	const std::string messages[] = {
		notifyText("msgupdate", hidden),
		notifyText("presence\r\nEvent: check-sync;reboot=true"),
		notifyText("presence\r\nEvent: output;3;1"),
		notifyText("x-check-sync;reboot=true"),
	};
	for (const char* type : {"kr-mix", "kr-obx07", "kr-io"}) {
		for (const auto& msg : messages) {
			SCOPED_TRACE(std::string(type) + " " + msg);
			runner.clear();
			seen.clear();
			IoOutputRequests::Instance().Clear();
			EXPECT_FALSE(run(type, msg));
			EXPECT_EQ(answers, 0);
			EXPECT_TRUE(argvs().empty());
			EXPECT_TRUE(seen.empty());
			EXPECT_EQ(IoOutputRequests::Instance().Pending(), 0u);
		}
	}
}

TEST_F(Builtin, CheckSyncCopiesTheConfigurationAsideAndStartsTheUpdateDetached)
{
	root.write("/etc/korvane/SIP.config-orig", "old\n");
	EXPECT_EQ(BuiltinNotifyCommands::FinalCode(notifyText("check-sync"), [this] { answers++; }), 200);
	EXPECT_EQ(root.read("/etc/korvane/SIP.config-orig"), "realm=test\n");
	auto calls = runner.calls();
	ASSERT_TRUE(ToolWorker::Tools().WaitIdle(std::chrono::seconds(20)));
	calls = runner.calls();
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].kind, platform::RecordingCommandRunner::Call::Detached);
	EXPECT_EQ(calls[0].argv, Argv{"/usr/local/bin/update_configuration"});
	EXPECT_EQ(answers, 2);

	// While that update is in progress a second one is refused and starts
	// nothing.
	runner.clear();
	answers = 0;
	EXPECT_EQ(BuiltinNotifyCommands::FinalCode(notifyText("check-sync", "", 13), [this] { answers++; }), 400);
	EXPECT_EQ(answers, 0);
	EXPECT_TRUE(argvs().empty());
}

TEST_F(Builtin, CheckSyncWithoutAConfigurationStartsNoUpdate)
{
	std::filesystem::remove(root.path("/etc/korvane/SIP.config"));
	root.write("/etc/korvane/SIP.config-orig", "old\n");
	EXPECT_EQ(BuiltinNotifyCommands::FinalCode(notifyText("check-sync"), [this] { answers++; }),
		  ModuleHandler::kCheckSyncFailedCode);
	EXPECT_EQ(answers, 0);
	EXPECT_TRUE(argvs().empty());
	EXPECT_EQ(root.read("/etc/korvane/SIP.config-orig"), "old\n");
	// The guard is down again: the next check-sync may try.
	EXPECT_FALSE(ModuleHandler::CheckSyncInProgress());
}

namespace {

// Keeps the ERROR lines only.
class ErrorLines : public IKorvaneLogger {
public:
	explicit ErrorLines(std::shared_ptr<std::string> out) : out_(std::move(out)) {}
	void log(KorvaneLogLevel level, const std::string& m) override
	{
		if (level == KorvaneLogLevel::ERROR)
			*out_ += m + "\n";
	}
	void log(KorvaneLogCategory, const std::string&) override {}
	void setLogLevel(KorvaneLogLevel) override {}
	void setLogCategory(KorvaneLogCategory, bool) override {}

private:
	std::shared_ptr<std::string> out_;
};

}  // namespace

// The configuration folder on a full file system: a small tmpfs in a
// private mount namespace of a child process, so nothing of the host is
// touched. The child reports what it found by its exit status.
TEST_F(Builtin, CheckSyncOnAFullDiskKeepsTheOldCopyAndStartsNoUpdate)
{
	enum : int { Ok = 0, NoNamespace = 10, NoMount, NoFill, WrongCode, Answered, BackupChanged, ToolStarted, NoError };
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
			_exit(NoNamespace);
		const std::string dir = root.path("/etc/korvane");
		if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
			_exit(NoMount);
		const std::string config(6000, 'c');
		root.write("/etc/korvane/SIP.config", config);
		root.write("/etc/korvane/SIP.config-orig", "old\n");
		{
			std::FILE* f = std::fopen((dir + "/filler").c_str(), "we");
			if (!f)
				_exit(NoFill);
			std::string block(1024, 'f');
			while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
			}
			std::fclose(f);
		}
		auto errors = std::make_shared<std::string>();
		LoggerManager::getInstance()->setLogger(std::make_unique<ErrorLines>(errors));
		int answers = 0;
		int code = BuiltinNotifyCommands::FinalCode(notifyText("check-sync"), [&] { answers++; });
		const std::string printed = *errors;
		if (code != ModuleHandler::kCheckSyncFailedCode)
			_exit(WrongCode);
		if (answers != 0)
			_exit(Answered);
		if (root.read("/etc/korvane/SIP.config-orig") != "old\n")
			_exit(BackupChanged);
		if (!runner.calls().empty())
			_exit(ToolStarted);
		if (printed.find("SIP.config-orig") == std::string::npos)
			_exit(NoError);
		_exit(Ok);
	}
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), Ok) << "child step failed (see the enum)";
}

TEST_F(Builtin, StreamStartSetsGainFromTheRowBelowTheHighestStarted)
{
	g_krv_mc_cfg.resize(3);
	g_krv_mc_cfg[1].volume = -12;
	g_krv_mc_cfg[2].volume = -3;
	struct Case {
		int maxIndex;
		std::vector<std::string> actions;
	} cases[] = {
		{2, {"disableOpus", "gain -12"}},
		{0, {"disableOpus"}},   // one started row: gain left alone
		{9, {"disableOpus"}},   // index past the table
	};
	for (const auto& c : cases) {
		seen.clear();
		g_max_index = c.maxIndex;
		EXPECT_TRUE(run("kr-mix", notifyText("stream;1")));
		EXPECT_EQ(seen, c.actions) << c.maxIndex;
	}
}

TEST_F(Builtin, ResumePausesOpusOnlyForALineOutChannel)
{
	DeviceCfg dev;
	MixerCfg mixer;
	mixer.channel_settings[1].line_out = 1;
	dev.pcfg_mixer = &mixer;
	g_krv_sip_cfg.pcfg_device = &dev;
	struct Case {
		const char* event;
		std::vector<std::string> actions;
	} cases[] = {{"resume;stream;2", {"disableOpus"}}, {"resume;stream;1", {}}, {"resume;stream;5", {}},
		     {"resume;stream;0", {}}};
	for (const auto& c : cases) {
		seen.clear();
		EXPECT_TRUE(run("kr-mix", notifyText(c.event)));
		EXPECT_EQ(seen, c.actions) << c.event;
	}
	dev.pcfg_mixer = nullptr;
	g_krv_sip_cfg.pcfg_device = nullptr;
}

// Each command is posted with its own data: a second one before the run
// loop looked takes nothing from the first.
TEST_F(Builtin, MuteAndIntercomArePostedToTheRunLoopEachWithItsData)
{
	notifytest::RunLoopRecorder runLoop;
	EXPECT_TRUE(run("kr-mix", notifyText("mute", "", 1, "305")));
	EXPECT_TRUE(run("kr-mix", notifyText("mute", "", 1, "307")));
	EXPECT_TRUE(run("kr-mix", notifyText("unmute", "", 1, "306")));
	EXPECT_EQ(runLoop.mutes, (std::vector<std::pair<unsigned, bool>>{{305, true}, {307, true}, {306, false}}));

	EXPECT_TRUE(run("kr-obx07", notifyText("call;dial=1234", "", 1, "501")));
	EXPECT_EQ(answers, 1);
	EXPECT_TRUE(run("kr-obx07", notifyText("call;dial=99", "", 1, "502")));
	EXPECT_FALSE(run("kr-obx07", notifyText("call;dial=12`reboot`", "", 1, "501")));
	ASSERT_EQ(runLoop.calls.size(), 2u);
	EXPECT_EQ(runLoop.calls[0].dial, "1234");
	EXPECT_EQ(runLoop.calls[0].extension, "501");
	EXPECT_EQ(runLoop.calls[1].dial, "99");
	EXPECT_EQ(runLoop.calls[1].extension, "502");
}

// The check-in list is the bridge's own: a unit of the built-in commands
// answers a check-in and says it, and asks its run loop for nothing.
TEST_F(Builtin, CheckinIsAnsweredAndSaidOnly)
{
	notifytest::RunLoopRecorder runLoop;
	testing::internal::CaptureStdout();
	for (const char* event : {"checkin;start;3", "checkin;what", "checkin;stop"}) {
		EXPECT_TRUE(run("kr-mix", notifyText(event, "", 1, "207"))) << event;
		EXPECT_EQ(answers, 1) << event;
	}
	const std::string said = testing::internal::GetCapturedStdout();
	EXPECT_NE(said.find("Starting Check-in\n"), std::string::npos) << said;
	EXPECT_NE(said.find("Stopping Check-in\n"), std::string::npos) << said;
	EXPECT_TRUE(runLoop.calls.empty());
	EXPECT_TRUE(runLoop.mutes.empty());
}

namespace {

class RecordingBank : public IoOutputBank {
public:
	bool IsOn(unsigned t) override { return on[t]; }
	void SetExpiration(unsigned t, int ms) override { log.push_back("exp " + std::to_string(t) + " " + std::to_string(ms)); }
	void Set(unsigned t, bool v) override
	{
		on[t] = v;
		log.push_back("set " + std::to_string(t) + (v ? " on" : " off"));
	}
	bool on[9] = {};
	std::vector<std::string> log;
};

}  // namespace

TEST_F(Builtin, IoOutputCommandIsParsedAndPostedToTheMainLoop)
{
	struct Case {
		std::string event;
		bool handled;
		unsigned terminal, action;
		int duration;
	} cases[] = {
		{"output;3;2;500", true, 3, 2, 500},
		{"3;2;500", true, 3, 2, 500},
		{"1;1", true, 1, 1, 2147483647},
		{"output;8;0;77", true, 8, 0, 2147483647},
		// Only the documented form: free text with digits is no command.
		{"io 1 1", false, 0, 0, 0},
		{"out=8,0,77", false, 0, 0, 0},
		{"meeting room 3 at 1 pm", false, 0, 0, 0},
		{"room;3;1", true, 3, 1, 2147483647},
		{"room 5;3;1", false, 0, 0, 0},
		{"output;3;1;x", false, 0, 0, 0},
		{"output;3;1;2;4", false, 0, 0, 0},
		{"output;3", false, 0, 0, 0},
		{"output;3;2", true, 3, 2, 0},
		{"output;9;1", false, 0, 0, 0},
		{"output;0;1", false, 0, 0, 0},
		{"output;3;3", false, 0, 0, 0},
		{"output;3;2;99999999999999", true, 3, 2, 2147483647},
		{"nothing", false, 0, 0, 0},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.event);
		IoOutputRequests::Instance().Clear();
		EXPECT_EQ(run("kr-io", notifyText(c.event)), c.handled);
		EXPECT_EQ(answers, 0);
		ASSERT_EQ(IoOutputRequests::Instance().Pending(), c.handled ? 1u : 0u);
		if (!c.handled)
			continue;
		RecordingBank bank;
		platform::FakeClock clock;
		IoOutputRequests::Instance().Drain(bank, clock);
		EXPECT_EQ(bank.log, (std::vector<std::string>{"exp " + std::to_string(c.terminal) + " " + std::to_string(c.duration),
							      "set " + std::to_string(c.terminal) + (c.action ? " on" : " off")}));
	}
	// The same line on another type is no command.
	EXPECT_FALSE(run("kr-mix", notifyText("output;3;1")));
}

// A close of an output that is already closed opens it and closes it a
// wiggle later, as a step of its own: the drain never sleeps, and the
// requests after it wait for that close, in their order.
TEST_F(Builtin, DrainWigglesAnOutputThatIsAlreadyOn)
{
	using std::chrono::milliseconds;
	RecordingBank bank;
	bank.on[5] = true;
	platform::FakeClock clock;
	IoOutputRequests& requests = IoOutputRequests::Instance();
	requests.Post({5, 1, 2147483647});
	requests.Post({5, 0, 2147483647});
	requests.Post({6, 1, 2147483647});
	EXPECT_EQ(requests.Drain(bank, clock), 0u);
	EXPECT_EQ(bank.log, std::vector<std::string>{"set 5 off"});
	EXPECT_TRUE(clock.sleeps().empty()) << "the drain slept";
	EXPECT_EQ(requests.NextDue(clock), IoOutputRequests::kWiggle);
	clock.advance(IoOutputRequests::kWiggle - milliseconds(1));
	EXPECT_EQ(requests.Drain(bank, clock), 0u);
	EXPECT_EQ(bank.log.size(), 1u) << "closed before its time";
	EXPECT_EQ(requests.NextDue(clock), milliseconds(1));
	clock.advance(milliseconds(1));
	EXPECT_EQ(requests.Drain(bank, clock), 3u);
	EXPECT_EQ(bank.log, (std::vector<std::string>{"set 5 off", "exp 5 2147483647", "set 5 on", "exp 5 2147483647",
						      "set 5 off", "exp 6 2147483647", "set 6 on"}));
	EXPECT_EQ(requests.NextDue(clock), std::nullopt);
	EXPECT_TRUE(clock.sleeps().empty());
}

// Before a step that drains nothing for a while, a wiggle under way is
// closed at its time, waited for; what waits behind it is left for the next
// drain, so the wait is one wiggle at most.
TEST_F(Builtin, FinishWiggleClosesAtItsTimeAndLeavesTheRest)
{
	using std::chrono::milliseconds;
	RecordingBank bank;
	bank.on[5] = true;
	platform::FakeClock clock;
	IoOutputRequests& requests = IoOutputRequests::Instance();
	EXPECT_FALSE(requests.FinishWiggle(bank, clock));
	requests.Post({5, 1, 2147483647});
	requests.Post({5, 0, 2147483647});
	requests.Post({5, 1, 2147483647});
	EXPECT_EQ(requests.Drain(bank, clock), 0u);
	clock.advance(milliseconds(30));
	EXPECT_TRUE(requests.FinishWiggle(bank, clock));
	EXPECT_EQ(clock.sleeps(), std::vector<platform::Clock::Duration>{milliseconds(70)});
	EXPECT_EQ(bank.log, (std::vector<std::string>{"set 5 off", "exp 5 2147483647", "set 5 on"}));
	EXPECT_EQ(requests.Pending(), 2u);
	EXPECT_EQ(requests.NextDue(clock), std::nullopt);
}

TEST_F(Builtin, IoQueueIsBounded)
{
	// Each unlike the one before it for its terminal: none is one waiting.
	for (size_t i = 0; i < IoOutputRequests::kMaxPending; ++i)
		ASSERT_TRUE(IoOutputRequests::Instance().Post({1, unsigned(i % 2), 10}));
	EXPECT_FALSE(IoOutputRequests::Instance().Post({1, 0, 10}));
	EXPECT_EQ(IoOutputRequests::Instance().Pending(), IoOutputRequests::kMaxPending);
}

// A request the same as the last one waiting for its terminal (queued, or
// the wiggle whose close is still to come) is that one: a flood of one
// command waits as one, and the outputs end as each request alone would
// leave them.
TEST_F(Builtin, RepeatedOutputRequestWaitsAsOne)
{
	struct Case {
		const char* name;
		bool wiggling;  // output 1 is on and its close of {1, 1} under way
		std::vector<IoOutputRequest> posted;
		size_t pending;
	} cases[] = {
		{"the same close", false, {{1, 1}, {1, 1}, {1, 1}}, 1},
		{"another terminal between", false, {{1, 1}, {2, 1}, {1, 1}, {2, 1}}, 2},
		{"an open between", false, {{1, 1}, {1, 0}, {1, 1}}, 3},
		{"the same pulse", false, {{1, 2, 500}, {1, 2, 500}}, 1},
		{"a pulse of another length", false, {{1, 2, 500}, {1, 2, 600}}, 2},
		{"the close under way", true, {{1, 1}, {1, 1}}, 1},
		{"after the close under way", true, {{1, 0}, {1, 1}}, 3},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		IoOutputRequests& requests = IoOutputRequests::Instance();
		requests.Clear();
		RecordingBank bank;
		platform::FakeClock clock;
		if (c.wiggling) {
			bank.on[1] = true;
			requests.Post({1, 1});
			requests.Drain(bank, clock);
			ASSERT_TRUE(requests.NextDue(clock));
		}
		for (const IoOutputRequest& r : c.posted)
			EXPECT_TRUE(requests.Post(r));
		EXPECT_EQ(requests.Pending(), c.pending);
		clock.advance(IoOutputRequests::kWiggle);
		requests.Drain(bank, clock);
		EXPECT_EQ(bank.on[1], c.posted.back().action != 0);
		EXPECT_EQ(requests.Pending(), 0u);
	}
}

// A flood that finds the queue full is logged once as it begins and once
// with its count when it is over (a quiet while without a refusal), never a
// line per request.
TEST_F(Builtin, IoRefusalsAreLoggedOncePerBurst)
{
	LoggedLines log;
	platform::FakeClock clock;
	platform::ScopedClock scoped(clock);
	IoOutputRequests& requests = IoOutputRequests::Instance();
	RecordingBank bank;
	for (int burst = 1; burst <= 2; ++burst) {
		SCOPED_TRACE(burst);
		for (size_t i = 0; i < IoOutputRequests::kMaxPending; ++i)
			ASSERT_TRUE(requests.Post({1, unsigned(i % 2), 10}));
		// Each unlike any waiting.
		for (int i = 0; i < 500; ++i)
			EXPECT_FALSE(requests.Post({2, 2, 1000 + i}));
		clock.advance(std::chrono::milliseconds(RefusalBursts::kQuiet) / 2);
		requests.Drain(bank, clock);
		EXPECT_EQ(log.count("GPIO: output requests dropped: 64 wait for the run loop"), size_t(burst));
		EXPECT_EQ(log.count("GPIO: 500 output requests dropped: 64 wait for the run loop"), size_t(burst - 1));
		clock.advance(std::chrono::milliseconds(RefusalBursts::kQuiet) / 2);
		requests.Drain(bank, clock);
		EXPECT_EQ(log.count("GPIO: 500 output requests dropped: 64 wait for the run loop"), size_t(burst)) << log.text();
	}
	EXPECT_EQ(log.count("dropped"), 4u);
}

// The display update tool runs once at a time: requests during a run make
// one more run, not one each.
TEST(DisplayUpdate, OneRunAtATimeWithOnePendingRerun)
{
	platform::RecordingCommandRunner runner;
	platform::ScopedCommandRunner guard(runner);
	std::mutex m;
	std::condition_variable cv;
	bool release = false;
	int running = 0, most = 0;
	runner.answerWith([&](const platform::RecordingCommandRunner::Call&) {
		std::unique_lock l(m);
		most = std::max(most, ++running);
		cv.notify_all();
		cv.wait_for(l, std::chrono::seconds(30), [&] { return release; });
		--running;
		return platform::CommandResult{true, 0, ""};
	});
	CoalescedTool tool({"/usr/local/bin/get_display_update", "msgupdate"});
	tool.Request();
	{
		std::unique_lock l(m);
		ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return running == 1; }));
	}
	for (int i = 0; i < 50; ++i)
		tool.Request();
	{
		std::lock_guard l(m);
		release = true;
	}
	cv.notify_all();
	ASSERT_TRUE(tool.WaitIdle(std::chrono::seconds(20)));
	EXPECT_EQ(runner.calls().size(), 2u);
	EXPECT_EQ(most, 1);
	// Idle again: the next request runs at once.
	tool.Request();
	ASSERT_TRUE(tool.WaitIdle(std::chrono::seconds(20)));
	EXPECT_EQ(runner.calls().size(), 3u);
}
