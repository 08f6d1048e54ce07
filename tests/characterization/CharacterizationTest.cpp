// What every device type does on its demo root, step by step, compared
// with a recorded reference (reference/<type>.txt), so that a change that
// should change no behaviour (moving files, splitting libraries) shows
// none. Each type runs the demo (scripts/run-demo) through the steps of its
// row in DeviceScripts.table: zone page, all-call and emergency all-call
// over it, NOTIFY mute and unmute, an incoming call during the page, a call
// the unit places during the page (as its demo places one: a press, else the
// server's NOTIFY; the demo's server answers it at once with a tone), page
// end, SIGHUP, stop. After each step the test compares its log lines, the
// demo's logs, the status datagrams, what the sound sinks played, the
// simulated chip's words and the board files (see UnitObserver.h).
//
// Record the references again after a deliberate change of behaviour:
//
//   KORVANE_RECORD_CHARACTERIZATION=1 ctest --test-dir build/default -L characterization -j4
//
// (one type: -R 'characterization\.kr-voip$'), then review the diff of
// tests/characterization/reference/ before committing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "CallPartner.h"
#include "DeviceScripts.h"
#include "FakeSystem.h"
#include "PagePeers.h"
#include "StepMatch.h"
#include "UnitObserver.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"
#include "support/UnitClock.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

// The demo's groups (scripts/demo/boards.sh) and the tone of each page.
struct Page {
	const char* group;
	int port;
	int hz;
};
constexpr Page kZonePage{"239.0.0.3", 20004, 800};
constexpr Page kAllCall{"239.0.0.2", 20002, 1200};
constexpr Page kEmergencyAllCall{"239.0.0.1", 20000, 1600};
// The all-calls last this long over the zone page.
constexpr double kOverPageSeconds = 3;
// The zone page outlasts any script.
constexpr double kZonePageSeconds = 300;
// Where the unit sends its status datagrams (the test has its own network).
constexpr int kStatusPort = 5090;

constexpr auto kPoll = 50ms;
// Recording: a step is over once its record has stayed the same this long
// (longer than a unit takes from RUNNING to its first registration check),
// and it lasts at least kRecordMinimum so that a tone shows for whole
// seconds. Recording is meant for a quiet machine.
constexpr auto kRecordQuiet = 5s;
constexpr auto kRecordMinimum = 3s;
// Comparing: how long a step may take to reach its recorded end (the
// bound is stretched further by eventBound), and how long it waits for
// optional lines it may never show.
constexpr auto kStepBound = 20s;
constexpr auto kOptionalQuiet = 3s;
// Two NOTIFYs of the demo in the same second share a CSeq, and the unit
// takes the second for a retransmission.
constexpr auto kNotifySpacing = 1100ms;

// Evidence that a step cannot give the same way twice, left out of that
// step's record.
struct LeftOut {
	Step step;
	const char* section;
	// Why.
	const char* reason;
};
const LeftOut kLeftOut[] = {
	{Step::Stop, "server",
	 "the demo stops its paging server right after the unit, and whether sipp logs the unit's last "
	 "REGISTER depends on how long ago the registration's transaction ended"},
};

// Log lines that a race of the product writes in some runs of a step and
// not in others, left out of that step's record.
struct Race {
	Step step;
	const char* line;  // a pattern of the normalised line
	const char* reason;
};
const Race kRaces[] = {
	// An incoming call shuts the playing page down on the SIP thread while
	// the page's next packet, on the media thread, may still find its
	// sound port gone and make a new one.
	{Step::IncomingCall, R"(^media          Sound port failed or missing: making a new one for the page$)",
	 "page keep-alive during the call's page shutdown"},
	{Step::IncomingCall, R"(^media          Attempting sound port recovery$)", "the same race"},
	{Step::IncomingCall, R"(^media            Cannot (Destroy|Disconnect): PJMEDIA Sound Port is NULL$)",
	 "the same race"},
	{Step::IncomingCall, R"(^ \[INFO\] Creating playback sound port, play_dev = \S+$)", "the same race"},
	{Step::IncomingCall, R"(^ \[INFO\] Stream Port strm\S+: created sound port <ptr>$)", "the same race"},
	{Step::IncomingCall, R"(^media          Stream Port strm\S+: Connecting to Sound Port 0x<ptr>$)",
	 "the same race"},
};

// Lines that a timer, or the order of two threads, writes in some runs of
// a step and not in others: a run may lack them or show one where the
// reference has none, never more (see StepMatch.h).
struct Optional {
	Step step;
	const char* line;  // a pattern of the normalised line
	const char* reason;
};
const Optional kOptional[] = {
	// The call pauses the zone page; the page-end check (a one-second
	// timer) ends it once 1.6 s pass with no packet. When that timer runs
	// late, the call's own end three seconds in has set the output idle
	// first, and the check, finding nothing playing, writes nothing.
	{Step::IncomingCall, R"(^ \[MULTICAST\] Elapsed time greater than \d+ ms\.\.\.\.\.finishing multicast$)",
	 "the page-end check against the end of the call that paused the page"},
	{Step::IncomingCall, R"(^ \[MULTICAST\] MulticastFinished: channel = 0$)",
	 "what the same check writes next on a one-output unit"},
	// The call's end gives its output back to the line input (default
	// route, muted) until the next packet of the page it paused takes the
	// output again; the run loop's once-a-second line-input check, when it
	// falls in between, opens the line's level.
	{Step::IncomingCall, R"(^ \[INFO\] Adjusting gain \(async\) to 0 for channel \d+  \(fade: 0 ms\)$)",
	 "the line-input check against the return of the paused page after the call"},
	// A call the unit places is given its level twice: faded in by the
	// run loop once it is placed, and at once by the SIP thread when its
	// media starts. The far end answers at once, so whether the fade has
	// ended when the media's level comes depends on the machine.
	{Step::PlacedCall, R"(^ \[INFO\] Adjusting gain \(sync\) to -?\d+ for channel \d+  \(fade: 0 ms\)$)",
	 "the placement's faded level against the level its media sets"},
	{Step::PlacedCall, R"(^ \[WARNING\] Gain -?\d+ is already set for channel \d+$)", "the same race"},
	// The run loop reports the call once a second; on a busy machine one
	// report may fall before the unit has answered the call.
	{Step::IncomingCall, R"(^ \[INFO\] Call ID: \d+   Call Type: NORMAL   Call State: Incoming \(Pending\)$)",
	 "the run loop's once-a-second call report against the call's answer"},
	// On the demo root a GPIO line's edges are the closes of its value
	// file (inotify), and the way out closes the unit's own descriptor of
	// an input line: the input's thread sees that as an edge of unchanged
	// level if it still runs then.
	{Step::Stop, R"(^GPIO EVENT gpio=\d+ terminal=\d+ old=(HIGH|LOW) new=\1$)",
	 "the close of an input's value file at the way out against the stop of its thread"},
	{Step::Stop, R"(^GPIO EVENT: level unchanged; edge may have been released before userspace read it$)",
	 "what the input's thread writes next"},
	// Written when the start asks whether the wall display is there after
	// the CAN thread has found it; asked before, it waits and says nothing.
	{Step::Start, R"(^CAN: should return true$)", "the display's discovery against the start's question"},
	// A volume controller the unit does not answer announces itself once
	// a second, five times; a start that reaches its end sooner leaves the
	// last announcements to the zone page's step (counted once there).
	{Step::ZonePage, R"(^ \[INFO\] CAN:HEADER\[msg\[0x3\] hid\[0x[0-9A-F]+\] R\] FIELDS\[serial=\w+\]$)",
	 "a volume controller's five announcements against the length of the start"},
};

// The steps a race or optional line written for `step` holds in: a call
// the unit places pauses the zone page and gives it back as an incoming
// call does, against the same timers and threads.
std::vector<Step> StepsOfRule(Step step)
{
	if (step == Step::IncomingCall)
		return {Step::IncomingCall, Step::PlacedCall};
	return {step};
}

bool IsOptional(const std::string& step, const std::string& section, const std::string& line)
{
	static const std::vector<std::pair<std::string, std::regex>> lines = [] {
		std::vector<std::pair<std::string, std::regex>> v;
		for (const Optional& o : kOptional)
			for (Step s : StepsOfRule(o.step))
				v.emplace_back(StepName(s), std::regex(o.line));
		return v;
	}();
	if (section != "log")
		return false;
	for (const auto& [s, pattern] : lines)
		if (s == step && std::regex_search(line, pattern))
			return true;
	return false;
}

// The step's record as it compares.
StepRecord Comparable(Step step, StepRecord r)
{
	for (const LeftOut& l : kLeftOut)
		if (l.step == step)
			r.sections.erase(l.section);
	static const std::vector<std::pair<Step, std::regex>> races = [] {
		std::vector<std::pair<Step, std::regex>> v;
		for (const Race& race : kRaces)
			for (Step s : StepsOfRule(race.step))
				v.emplace_back(s, std::regex(race.line));
		return v;
	}();
	auto log = r.sections.find("log");
	if (log == r.sections.end())
		return r;
	std::vector<std::string>& lines = log->second;
	for (const auto& [s, pattern] : races)
		if (s == step)
			std::erase_if(lines, [&](const std::string& l) { return std::regex_search(l, pattern); });
	return r;
}

bool Recording()
{
	const char* v = std::getenv("KORVANE_RECORD_CHARACTERIZATION");
	return v && *v && std::string(v) != "0";
}

std::string ReferencePath(const std::string& type)
{
	return std::string(CHARACTERIZATION_DIR) + "/reference/" + type + ".txt";
}

// Whether the type's demo board has a call switch, button or contact that
// scripts/demo-press presses (scripts/demo/boards.sh).
bool BoardHasPress(const std::string& type)
{
	ChildProcess c({"bash", "-c", ". \"$0\"; [ -n \"${PRESS[$1]:-}\" ]", SCRIPTS_DIR "/demo/boards.sh", type});
	return c.wait(10s) == 0;
}

// Whether the demo server's log `text` shows a call and the end of every
// call it took.
bool ServerCallsEnded(const std::string& text)
{
	size_t calls = 0, ends = 0;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);) {
		calls += line.rfind("INVITE caller=", 0) == 0;
		ends += line.rfind("BYE-IN caller=", 0) == 0 || line.rfind("BYE-OUT caller=", 0) == 0;
	}
	return calls > 0 && ends >= calls;
}

// The pid of the appliance that run-demo started (the test build's name
// is cut to the kernel's 15 characters).
pid_t ApplianceOf(pid_t runDemo)
{
	DIR* d = opendir("/proc");
	if (!d)
		return -1;
	pid_t found = -1;
	while (dirent* e = readdir(d)) {
		const pid_t pid = std::atoi(e->d_name);
		if (pid <= 0)
			continue;
		const std::string stat = testsupport::readFile("/proc/" + std::string(e->d_name) + "/stat");
		const size_t open = stat.find('('), close = stat.rfind(')');
		if (open == std::string::npos || close == std::string::npos)
			continue;
		const std::string comm = stat.substr(open + 1, close - open - 1);
		const pid_t parent = std::atoi(stat.c_str() + close + 4);
		if (comm.rfind("appliance", 0) == 0 && parent == runDemo) {
			found = pid;
			break;
		}
	}
	closedir(d);
	return found;
}

class Characterization : public testing::TestWithParam<DeviceScript> {
protected:
	void SetUp() override
	{
		if (access("/usr/bin/ffmpeg", X_OK) != 0 || system("command -v sipp >/dev/null 2>&1") != 0)
			GTEST_SKIP() << "sipp or ffmpeg is not installed";
		root_ = tmp_.dir() + "/demo";
		serviceManager_ = std::make_unique<ServiceManager>(tmp_.dir() + "/notify");
		ASSERT_TRUE(serviceManager_->bound());
		observer_ = std::make_unique<UnitObserver>(
			root_, std::vector<std::pair<std::string, std::string>>{{root_, "<root>"},
										 {KORVANE_BUILD_DIR, "<build>"},
										 {SCRIPTS_DIR, "<scripts>"},
										 {tmp_.dir(), "<tmp>"}},
			kStatusPort);
		observer_->follow("log", [this] { return demo_.out(); });
		observer_->follow("log", [this] { return demo_.err(); });
		for (const char* f : {"server", "tools", "peripherals", "dspconfd"})
			observer_->followFile(f, root_ + "/" + f + ".log");
	}
	void TearDown() override
	{
		zonePage_.reset();
		if (demo_.running())
			demo_.stop(SIGKILL);
		serviceManager_.reset();
	}

	std::vector<std::string> env() const
	{
		// The test build, on a clock the reference was recorded at.
		std::vector<std::string> e = {"KORVANE_BUILD=" KORVANE_BUILD_DIR, "KORVANE_DEMO_ROOT=" + root_,
					      "KORVANE_DEMO_STATUS_PORT=" + std::to_string(observer_->statusPort()),
					      "KORVANE_APPLIANCE=" TEST_BUILD_APPLIANCE, testsupport::unitWallClock()};
		e.insert(e.end(), extraEnv_.begin(), extraEnv_.end());
		return e;
	}

	// The type's reference as it compares: what compares once folded, the
	// races of each step left out. Empty when there is none.
	std::unique_ptr<StepMatch> reference(const DeviceScript& script) const
	{
		const std::string text = testsupport::readFile(ReferencePath(script.type));
		std::vector<StepRecord> steps = text.empty() ? std::vector<StepRecord>{} : ParseRecords(text);
		for (size_t i = 0; i < steps.size(); ++i) {
			steps[i] = observer_->fold(std::move(steps[i]));
			if (i < script.steps.size())
				steps[i] = Comparable(script.steps[i], std::move(steps[i]));
		}
		return std::make_unique<StepMatch>(observer_->normaliser(), std::move(steps), &IsOptional);
	}

	// Polls the observer until `done` holds or `bound` passes.
	template <class Pred>
	bool watchUntil(Pred done, std::chrono::milliseconds bound)
	{
		const auto end = std::chrono::steady_clock::now() + bound;
		for (;;) {
			observer_->poll();
			if (done())
				return true;
			if (std::chrono::steady_clock::now() >= end)
				return false;
			std::this_thread::sleep_for(kPoll);
		}
	}

	// Runs a demo command to its end; its output is what the far end saw.
	void demoCommand(const std::vector<std::string>& argv)
	{
		ChildProcess c(argv, env());
		watchUntil([&] { return !testsupport::processAlive(c.pid()); }, testsupport::eventBound(30s));
		const int status = c.wait(1s);
		std::istringstream out(c.out() + c.err());
		for (std::string line; std::getline(out, line);)
			observer_->note("far end", line);
		observer_->note("far end", argv[0].substr(argv[0].rfind('/') + 1) + " exit status " +
						   std::to_string(status));
	}

	// "": the demo's default command for the type.
	void notify(const std::string& event)
	{
		const auto since = std::chrono::steady_clock::now() - lastNotify_;
		if (since < kNotifySpacing)
			watchUntil([] { return false; }, std::chrono::duration_cast<std::chrono::milliseconds>(
								 kNotifySpacing - since));
		demoCommand({SCRIPTS_DIR "/demo-notify", event});
		lastNotify_ = std::chrono::steady_clock::now();
	}

	void page(const Page& p, double seconds)
	{
		ChildProcess c = pagepeers::ffmpegPage(p.group, p.port, p.hz, seconds);
		watchUntil([&] { return !testsupport::processAlive(c.pid()); }, testsupport::eventBound(30s));
		observer_->note("far end", "page to " + std::string(p.group) + " ended with status " +
						   std::to_string(c.wait(1s)));
	}

	std::string unitAddress() { return RegisteredAt(root_, users_.front()); }

	// Starts the step's action and waits until it has run its course.
	void act(Step step)
	{
		switch (step) {
		case Step::Start: {
			demo_ = ChildProcess({SCRIPTS_DIR "/run-demo", root_, GetParam().type}, env(), ChildProcess::Streams::OneStream);
			const bool up = watchUntil(
				[&] {
					if (!serviceManager_->ready())
						return false;
					users_ = AccountUsers(root_);
					const std::string log = testsupport::readFile(root_ + "/server.log");
					for (const std::string& u : users_)
						if (log.find("REGISTER " + u + " at ") == std::string::npos)
							return false;
					return !users_.empty();
				},
				testsupport::eventBound(60s));
			ASSERT_TRUE(up) << "the demo did not come up:\n" << demo_.out() << demo_.err();
			break;
		}
		case Step::ZonePage:
			zonePage_ = std::make_unique<ChildProcess>(
				pagepeers::ffmpegPage(kZonePage.group, kZonePage.port, kZonePage.hz, kZonePageSeconds));
			break;
		case Step::AllCall:
			page(kAllCall, kOverPageSeconds);
			break;
		case Step::EmergencyAllCall:
			page(kEmergencyAllCall, kOverPageSeconds);
			break;
		case Step::Mute:
			notify("mute");
			break;
		case Step::Unmute:
			notify("unmute");
			break;
		case Step::IncomingCall: {
			CallPartner call(CHARACTERIZATION_DIR "/scenarios/incoming_call_uac.xml", unitAddress(),
					 users_.front(), tmp_.dir() + "/call.log");
			watchUntil([&] { return call.done(); }, testsupport::eventBound(60s));
			const int status = call.wait();
			for (const std::string& l : call.outcome())
				observer_->note("far end", l);
			observer_->note("far end", "call: sipp exit status " + std::to_string(status));
			break;
		}
		case Step::PlacedCall: {
			const std::string log = root_ + "/server.log";
			const size_t before = testsupport::readFile(log).size();
			if (BoardHasPress(GetParam().type))
				demoCommand({SCRIPTS_DIR "/demo-press"});
			else
				notify("");  // the demo's call command
			// The server answers at once and hangs up ten seconds on.
			watchUntil([&] { return ServerCallsEnded(testsupport::readFile(log).substr(before)); },
				   testsupport::eventBound(60s));
			break;
		}
		case Step::PageEnd:
			if (zonePage_)
				zonePage_->stop(SIGTERM);
			zonePage_.reset();
			break;
		case Step::Sighup: {
			const pid_t app = ApplianceOf(demo_.pid());
			ASSERT_GT(app, 0) << "the appliance is not running";
			::kill(app, SIGHUP);
			break;
		}
		case Step::Stop:
			::kill(demo_.pid(), SIGTERM);
			watchUntil([&] { return !testsupport::processAlive(demo_.pid()); }, testsupport::eventBound(30s));
			observer_->note("far end", "the demo ended with status " + std::to_string(demo_.wait(1s)));
			break;
		}
	}

	// Recording: the step's record once it has settled.
	StepRecord settle(Step step)
	{
		const std::string name = StepName(step);
		const auto begun = std::chrono::steady_clock::now();
		StepRecord last = Comparable(step, observer_->record(name));
		auto changed = begun;
		watchUntil(
			[&] {
				StepRecord now = Comparable(step, observer_->record(name));
				const auto t = std::chrono::steady_clock::now();
				if (!(now == last)) {
					last = std::move(now);
					changed = t;
				}
				return t - changed >= kRecordQuiet && t - begun >= kRecordMinimum;
			},
			testsupport::eventBound(60s));
		return Comparable(step, observer_->endStep(name));
	}

	// Comparing: the step's record once it shows all the reference has for
	// it, or once it differs only by optional lines and has stayed so for
	// kOptionalQuiet, or as it is when the bound has passed.
	StepRecord match(size_t i, Step step, const StepMatch& reference)
	{
		StepRecord last;
		auto since = std::chrono::steady_clock::now();
		watchUntil(
			[&] {
				StepRecord now = Comparable(step, observer_->record(StepName(step)));
				if (reference.complete(i, now))
					return true;
				const auto t = std::chrono::steady_clock::now();
				if (!reference.acceptable(i, now) || !(now == last))
					since = t;
				last = std::move(now);
				return t - since >= kOptionalQuiet;
			},
			testsupport::eventBound(kStepBound));
		return Comparable(step, observer_->endStep(StepName(step)));
	}

	testsupport::TempRoot tmp_;
	std::string root_;
	std::unique_ptr<ServiceManager> serviceManager_;
	std::unique_ptr<UnitObserver> observer_;
	ChildProcess demo_;
	std::unique_ptr<ChildProcess> zonePage_;
	std::vector<std::string> users_;
	std::chrono::steady_clock::time_point lastNotify_{};
	std::vector<std::string> extraEnv_;
};

TEST_P(Characterization, DoesWhatItsReferenceRecords)
{
	const DeviceScript& script = GetParam();
	const bool recording = Recording();
	std::unique_ptr<StepMatch> reference;
	if (!recording) {
		reference = this->reference(script);
		ASSERT_GT(reference->steps(), 0u) << "no reference for " << script.type << " at "
						  << ReferencePath(script.type)
						  << "; record one with KORVANE_RECORD_CHARACTERIZATION=1";
		ASSERT_EQ(reference->steps(), script.steps.size())
			<< "the reference has other steps than DeviceScripts.table; record it again";
	}

	std::vector<StepRecord> records;
	bool matching = true;
	for (size_t i = 0; i < script.steps.size(); ++i) {
		const std::string name = StepName(script.steps[i]);
		act(script.steps[i]);
		if (HasFatalFailure())
			return;
		// Once a step has differed, later steps start from another state:
		// they settle instead of waiting for the reference, and each says
		// how it differs.
		records.push_back(recording || !matching ? settle(script.steps[i])
							 : match(i, script.steps[i], *reference));
		if (recording)
			continue;
		const std::string diff = reference->close(i, records.back());
		if (!diff.empty()) {
			matching = false;
			ADD_FAILURE() << "step " << name << " differs from the reference (- recorded, + now):\n" << diff;
		}
	}
	if (recording) {
		std::filesystem::create_directories(CHARACTERIZATION_DIR "/reference");
		std::ofstream out(ReferencePath(script.type));
		out << FormatRecords(script.type, records);
		out.close();
		ASSERT_TRUE(out) << "cannot write " << ReferencePath(script.type);
		std::printf("recorded %s\n", ReferencePath(script.type).c_str());
	}
}

// A peripheral repeats its announcement until it hears the unit's answer,
// so how many a run sees follows how fast the unit answers: here each
// simulated peripheral announces itself once more after its answer, and
// the start still compares with the reference.
class RepeatedAnnouncements : public Characterization {};

TEST_P(RepeatedAnnouncements, StartComparesWithTheReference)
{
	const std::unique_ptr<StepMatch> reference = this->reference(GetParam());
	ASSERT_GT(reference->steps(), 0u) << "no reference for " << GetParam().type;
	extraEnv_.push_back("KORVANE_DEMO_ANNOUNCE_AGAIN=1");
	act(Step::Start);
	if (HasFatalFailure())
		return;
	// The peripheral's second announcement after its answer, answered again.
	const std::regex answer(R"(^ \[INFO\] CAN:HEADER\[msg\[0x[23]\] hid\[0x[0-9A-F]+\]\] FIELDS\[fwrev=)");
	const bool repeated = watchUntil(
		[&] {
			const std::vector<std::string>& log = observer_->lines("log");
			return std::count_if(log.begin(), log.end(),
					     [&](const std::string& l) { return std::regex_search(l, answer); }) >= 2;
		},
		testsupport::eventBound(30s));
	ASSERT_TRUE(repeated) << "no peripheral was answered twice:\n" << demo_.out();
	const StepRecord got = settle(Step::Start);
	const std::string diff = reference->close(0, got);
	EXPECT_EQ(diff, "") << "start differs from the reference (- recorded, + now):\n" << diff;
}

INSTANTIATE_TEST_SUITE_P(Repeats, RepeatedAnnouncements, testing::ValuesIn([] {
				 std::vector<DeviceScript> picked;
				 for (const DeviceScript& s : ReadDeviceScripts(CHARACTERIZATION_DIR "/DeviceScripts.table"))
					 // Every kind of simulated peripheral: switch, volume
					 // controller, display, large display.
					 if (s.type == "kr-lnk25p2" || s.type == "kr-voip" || s.type == "kr-m730v2")
						 picked.push_back(s);
				 return picked;
			 }()),
			 [](const auto& info) { return TestNameOf(info.param); });

INSTANTIATE_TEST_SUITE_P(Types, Characterization,
			 testing::ValuesIn(ReadDeviceScripts(CHARACTERIZATION_DIR "/DeviceScripts.table")),
			 [](const auto& info) { return TestNameOf(info.param); });

}  // namespace
