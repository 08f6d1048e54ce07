// sipp plays the paging server and sends NOTIFY commands to the real SIP
// layer with the message module registered; fake tools in a test root
// record what the commands start.
#include "SipIntegrationSupport.h"

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include "IoOutputRequests.h"
#include "KorvaneShared.h"
#include "ModuleHandler.h"
#include "NotifyActions.h"
#include "NotifyTestSupport.h"
#include "SipMessageModule.h"
#include "support/FakeTool.h"
#include "support/TempRoot.h"
#include "ToolWorker.h"

using namespace siptest;
using namespace std::chrono_literals;
using testsupport::FakeTool;

namespace {

struct Answer {
	unsigned cseq;
	int code;
};

class NotifyCommands : public UaFixture {
protected:
	void SetUp() override
	{
		UaFixture::SetUp();
		SipMessageModule::Reset();
		SetNotifyActions(NotifyActions{});
		IoOutputRequests::Instance().Clear();
		ModuleHandler::EndCheckSync();
		root.write("/etc/korvane/SIP.config", "realm=test\n");
		inputPlay = FakeTool::install(root, "/usr/local/bin/input_play");
		rebootNow = FakeTool::install(root, "/usr/local/bin/reboot_now");
		update = FakeTool::install(root, "/usr/local/bin/update_configuration");
		// The sipp host is the registrar of an account: the configured server.
		auto cfg = account(5999, "x");
		cfg.register_on_acc_add = false;
		sua_acc_id acc;
		ASSERT_EQ(sua_acc_add(&cfg, true, &acc), SM_SUCCESS);
		ASSERT_EQ(RegisterModules(sua_get_endpoint()), SM_SUCCESS);
	}
	void TearDown() override
	{
		EXPECT_TRUE(ToolWorker::Tools().WaitIdle(20s));
		ModuleHandler::EndCheckSync();
		UaFixture::TearDown();
		SipMessageModule::Reset();
		SetNotifyActions(NotifyActions::Defaults());
		IoOutputRequests::Instance().Clear();
		g_device_type.clear();
	}

	// Sends the NOTIFY under test and a marker behind it; the codes of the
	// answers to the first, in order of arrival, as sipp received them.
	std::vector<int> send(const std::string& event, unsigned cseq, const std::string& from = "127.0.0.1",
			      const std::string& user = "501")
	{
		int port = testsupport::freePort(true);
		std::string trace = root.dir() + "/sipp_messages_" + std::to_string(cseq) + "_" + from + ".log";
		Sipp sipp("notify_marker_uac.xml", port,
			  {"-i", from, "-trace_msg", "-message_file", trace, "-set", "event", event, "-set", "cseq",
			   std::to_string(cseq), "-set", "marker", std::to_string(cseq + 1), "-set", "user", user,
			   "127.0.0.1:" + std::to_string(localPort)},
			  20);
		int rc = sipp.wait(30s);
		EXPECT_EQ(rc, 0) << sipp.out();
		std::vector<int> codes;
		bool markerSeen = false;
		for (const auto& [cs, code] : receivedAnswers(trace)) {
			if (cs == cseq)
				codes.push_back(code);
			markerSeen = markerSeen || cs == cseq + 1;
		}
		EXPECT_TRUE(markerSeen);
		return codes;
	}

	// (CSeq, code) of every response in a sipp message trace.
	static std::vector<std::pair<unsigned, int>> receivedAnswers(const std::string& trace)
	{
		std::vector<std::pair<unsigned, int>> out;
		std::string text = testsupport::readFile(trace);
		const std::string mark = "message received [";  // not the "Unexpected ..." echo
		for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
			size_t end = text.find("-----", at);
			std::string block = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
			size_t st = block.find("SIP/2.0 ");
			size_t cs = block.find("CSeq: ");
			if (st == std::string::npos || cs == std::string::npos)
				continue;
			out.emplace_back(unsigned(std::stoul(block.substr(cs + 6))), std::stoi(block.substr(st + 8)));
		}
		return out;
	}

	testsupport::TempRoot root;
	FakeTool inputPlay, rebootNow, update;
	// The running personality the run loop's commands go to, as in the
	// program.
	notifytest::RunLoopRecorder runLoop;
};

}  // namespace

TEST_F(NotifyCommands, AnswersAndToolsPerCommand)
{
	using Argvs = std::vector<std::vector<std::string>>;
	struct Case {
		const char* type;
		std::string event;
		std::vector<int> codes;
		Argvs inputPlay, reboot;
	} cases[] = {
		{"kr-mix", "CRI-enable", {200, 200}, {}, {}},
		{"kr-mix", "stop;stream;1", {200, 200}, {{"stop;stream;1"}}, {}},
		{"kr-mix", "pause;$(touch /tmp/krv-pwned);`id`;'x\"", {200, 200},
		 {{"pause;$(touch/tmp/krv-pwned);`id`;'x\""}}, {}},
		{"kr-obx07", "stream;1", {400}, {}, {}},
		{"kr-obx07", "checkin-status;", {400}, {}, {}},
		{"kr-obx07", "check-sync;reboot=true", {200, 200}, {}, {{}}},
		{"kr-io", "nothing here", {400}, {}, {}},
		{"kr-obx07", "call;dial=1234$(id)", {400}, {}, {}},
	};
	unsigned cseq = 100;
	for (const auto& c : cases) {
		SCOPED_TRACE(std::string(c.type) + " " + c.event);
		std::filesystem::remove(inputPlay.log);
		std::filesystem::remove(rebootNow.log);
		g_device_type = c.type;
		EXPECT_EQ(send(c.event, cseq), c.codes);
		// Tools run after the answer, off the SIP thread.
		ASSERT_TRUE(ToolWorker::Tools().WaitIdle(20s));
		EXPECT_EQ(inputPlay.calls(), c.inputPlay);
		EXPECT_EQ(rebootNow.calls(), c.reboot);
		cseq += 10;
	}
	EXPECT_FALSE(std::filesystem::exists("/tmp/krv-pwned"));
}

TEST_F(NotifyCommands, StreamStartGivesTheBodyToTheInputPlayer)
{
	g_device_type = "kr-mix";
	EXPECT_EQ(send("stream;1;priority=3", 7), (std::vector<int>{200, 200}));
	ASSERT_TRUE(ToolWorker::Tools().WaitIdle(20s));
	auto calls = inputPlay.calls();
	ASSERT_EQ(calls.size(), 1u);
	ASSERT_EQ(calls[0].size(), 1u);
	EXPECT_EQ(calls[0][0].rfind("stream;1;priority=3;;;line1;line2;", 0), 0u) << calls[0][0];
}

TEST_F(NotifyCommands, CheckSyncIsAnsweredThreeTimesAndStartsTheUpdateOnce)
{
	g_device_type = "kr-mix";
	EXPECT_EQ(send("check-sync", 0), (std::vector<int>{200, 200, 200}));
	EXPECT_TRUE(testsupport::waitUntil([&] { return update.calls().size() == 1; }, 20s));
	EXPECT_EQ(root.read("/etc/korvane/SIP.config-orig"), "realm=test\n");
	// The same CSeq again: one 200 and nothing runs.
	EXPECT_EQ(send("check-sync;reboot=true", 0), std::vector<int>{200});
	ASSERT_TRUE(ToolWorker::Tools().WaitIdle(20s));
	EXPECT_TRUE(rebootNow.calls().empty());
	EXPECT_EQ(update.calls().size(), 1u);
}

TEST_F(NotifyCommands, OnlyTheConfiguredServerIsObeyed)
{
	g_device_type = "kr-mix";
	EXPECT_EQ(send("check-sync;reboot=true", 3, "127.0.0.2"), std::vector<int>{403});
	EXPECT_TRUE(rebootNow.calls().empty());
	EXPECT_EQ(send("check-sync;reboot=true", 3), (std::vector<int>{200, 200}));
	ASSERT_TRUE(ToolWorker::Tools().WaitIdle(20s));
	EXPECT_EQ(rebootNow.calls().size(), 1u);
}

namespace {

// The output bank as GPIO value files under the test root, driven by a
// loop thread standing in for the personality's run loop.
class FileBank : public IoOutputBank {
public:
	explicit FileBank(testsupport::TempRoot& r) : root(r)
	{
		for (unsigned t = 1; t <= 8; ++t)
			root.write(file(t), "0");
	}
	static std::string file(unsigned t) { return "/sys/class/gpio/gpio" + std::to_string(100 + t) + "/value"; }
	bool IsOn(unsigned t) override { return root.read(file(t)) == "1"; }
	void SetExpiration(unsigned t, int ms) override { expiry[t] = ms; }
	void Set(unsigned t, bool on) override
	{
		root.write(file(t), on ? "1" : "0");
		since[t] = std::chrono::steady_clock::now();
	}
	void ResetExpired()
	{
		for (unsigned t = 1; t <= 8; ++t)
			if (IsOn(t) && std::chrono::steady_clock::now() - since[t] >= std::chrono::milliseconds(expiry[t]))
				Set(t, false);
	}

	testsupport::TempRoot& root;
	int expiry[9] = {};
	std::chrono::steady_clock::time_point since[9];
};

}  // namespace

TEST_F(NotifyCommands, IoControllerPulsesTheOutput)
{
	g_device_type = "kr-io";
	FileBank bank(root);
	std::atomic<bool> stop{false};
	std::atomic<bool> sawOn{false};
	std::thread loop([&] {
		while (!stop) {
			IoOutputRequests::Instance().Drain(bank);
			sawOn = sawOn || bank.IsOn(3);
			bank.ResetExpired();
			std::this_thread::sleep_for(5ms);
		}
	});
	EXPECT_EQ(send("output;3;2;500", 40), std::vector<int>{200});
	EXPECT_TRUE(testsupport::waitUntil([&] { return sawOn.load(); }, 20s));
	EXPECT_TRUE(testsupport::waitUntil([&] { return root.read(FileBank::file(3)) == "0"; }, 20s));
	stop = true;
	loop.join();
	EXPECT_EQ(bank.expiry[3], 500);
	EXPECT_EQ(root.read(FileBank::file(4)), "0");
}

// A tool that hangs does not hold the SIP thread: its NOTIFY and the next
// one are answered while it still runs.
TEST_F(NotifyCommands, ASlowToolDelaysNoAnswer)
{
	g_device_type = "kr-mix";
	const std::string started = root.path("/input_play.started");
	const std::string release = root.path("/input_play.release");
	// Waits for the test's word, at most a minute.
	root.write("/usr/local/bin/input_play",
		   "#!/bin/sh\ntouch '" + started + "'\ni=0\nwhile [ ! -e '" + release +
			   "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n",
		   0755);
	EXPECT_EQ(send("pause;stream;1", 60), (std::vector<int>{200, 200}));
	ASSERT_TRUE(testsupport::waitUntil([&] { return std::filesystem::exists(started); }, 20s));
	EXPECT_EQ(send("CRI-enable", 62), (std::vector<int>{200, 200}));
	EXPECT_EQ(send("check-sync;reboot=true", 64), (std::vector<int>{200, 200}));
	// All answered, and the tool has not been let go yet.
	EXPECT_FALSE(std::filesystem::exists(release));
	root.write("/input_play.release", "");
	ASSERT_TRUE(ToolWorker::Tools().WaitIdle(60s));
	// The reboot tool ran after the slow one, in order.
	EXPECT_EQ(rebootNow.calls().size(), 1u);
}

// Ten thousand NOTIFYs, commands and junk mixed, as fast as sipp sends
// them with a bounded window: every one is answered, and no command in a
// body runs.
TEST_F(NotifyCommands, TenThousandMixedNotifiesAreEachAnswered)
{
	g_device_type = "kr-mix";
	const char* const events[] = {"CRI-enable",   "mute",		"unmute",	      "presence",
				      "meeting room 3 at 1 pm", "call;dial=1234", "startAudioDist", "stopAudioDist",
				      "msgupdate",    "CRI-disable",	"checkin-status;", "x-check-sync;reboot=true"};
	std::string csv = "SEQUENTIAL\n";
	for (size_t i = 0; i < std::size(events); ++i)
		csv += std::string(events[i]) + ";50" + std::to_string(i % 10) + "\n";
	root.write("/flood.csv", csv);
	constexpr int kNotifies = 10000;
	Sipp sipp("notify_flood_uac.xml", testsupport::freePort(true),
		  {"-inf", root.path("/flood.csv"), "-r", "10000", "-l", "200", "-recv_timeout", "30000",
		   "-max_recv_loops", "10000", "-trace_screen", "-screen_file", root.path("/flood.screen"),
		   "127.0.0.1:" + std::to_string(localPort)},
		  120, kNotifies);
	EXPECT_EQ(sipp.wait(150s), 0) << sipp.out();
	// The final screen: every call succeeded, none failed.
	const std::string screen = root.read("/flood.screen");
	const size_t ok = screen.rfind("Successful call");
	ASSERT_NE(ok, std::string::npos) << screen;
	std::istringstream okLine(screen.substr(ok + 15));
	// "| <periodic> | <cumulative>"
	std::string bar, periodic;
	long long successful = -1;
	okLine >> bar >> periodic >> bar >> successful;
	EXPECT_EQ(successful, kNotifies) << screen;
	EXPECT_TRUE(rebootNow.calls().empty());
	EXPECT_TRUE(update.calls().empty());
}
