// The demo of every device type, as `scripts/run <type>` runs it: the same
// script (scripts/run-demo) lays out the type's board in a temporary folder,
// starts the demo's paging server and simulated peripherals and runs the
// appliance; the README's demo commands then act on it. Stopping the script
// leaves none of its processes behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <csignal>
#include <fstream>
#include <thread>
#include <string>
#include <unistd.h>
#include <vector>

#include "FakeSystem.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

constexpr int kServerPort = 5070;  // scripts/demo/boards.sh

enum class Action { Page, Press, Notify, Register };

struct DemoCase {
	const char* type;
	Action action;
	// Page: the sound sink the page reaches. Press, Notify: the demo
	// server's log line of the call the unit places. Register: the server's
	// log line of the unit's last account.
	const char* evidence;
	// Sends READY=1 on reaching RUNNING (every type does now).
	bool ready;
	// Press: the arguments of scripts/demo-press, as the README gives them.
	std::vector<std::string> press = {};
	// Lines of peripherals.log: the simulated peripherals the unit answered.
	std::vector<std::string> answered = {};
};

// Each row of the README's demo table that has a press is a Press case here
// with the README's command and the effect it promises.
const DemoCase kCases[] = {
	{"kr-voip", Action::Page, "sound.raw", true},
	{"kr-voip", Action::Press, "INVITE caller=401 dial=0", true, {"1"},
	 {"peripheral switch:2304DCS00001 answered", "peripheral volume:2304DVC00002 answered"}},
	{"kr-m730v2", Action::Press, "INVITE caller=401 dial=0", true, {"1"},
	 {"peripheral switch:2304DCS00001 answered"}},
	{"kr-m730v3", Action::Notify, "INVITE caller=401 dial=100", true},
	{"kr-m730v3", Action::Press, "INVITE caller=401 dial=0", true, {"1"},
	 {"peripheral switch:2304DCS00001 answered"}},
	{"kr-hbx", Action::Press, "INVITE caller=305 dial=0", true, {"5"}},
	{"kr-obx07", Action::Press, "INVITE caller=401 dial=0", true, {}},
	{"kr-lnk25p2", Action::Press, "INVITE caller=401 dial=0", true, {"1"},
	 {"peripheral switch:2304DCS00001 answered"}},
	{"kr-rkt07", Action::Press, "INVITE caller=401 dial=0", true, {"1"},
	 {"peripheral switch:2304DCS00001 answered"}},
	{"kr-io", Action::Press, "INVITE caller=401 dial=00000713", true, {"3"}},
	{"kr-zr12p", Action::Page, "sound-korvane7.raw", true},
	{"kr-zr12pv", Action::Notify, "INVITE caller=401 dial=100", true},
	{"kr-zr450p", Action::Page, "sound-play_ch1.raw", true},
	{"kr-zr25p2", Action::Page, "sound-korvane0.raw", true},
	{"kr-zr45p3", Action::Page, "sound.raw", true},
	{"KR-TW050", Action::Register, "REGISTER 402 at", true},
	{"KR-TW100", Action::Page, "sound-korvane0.raw", true},
	{"KR-TW250", Action::Register, "REGISTER 402 at", true},
	{"KR-TW050-G2", Action::Register, "REGISTER 402 at", true},
	{"KR-TW100-G2", Action::Register, "REGISTER 402 at", true},
	{"KR-TW250-G2", Action::Register, "REGISTER 402 at", true},
	{"KR-QD050", Action::Register, "REGISTER 404 at", true},
	{"KR-QD100", Action::Register, "REGISTER 404 at", true},
	{"KR-QD250", Action::Page, "sound-korvane0.raw", true},
	{"KR-QD050-G2", Action::Register, "REGISTER 404 at", true},
	{"KR-QD100-G2", Action::Register, "REGISTER 404 at", true},
	{"KR-QD250-G2", Action::Register, "REGISTER 404 at", true},
};

void PrintTo(const DemoCase& c, std::ostream* os)
{
	*os << c.type;
}

// A tone (not silence) among the last 3200 samples of a raw 16-bit sink.
bool toneIn(const std::string& file)
{
	std::ifstream f(file, std::ios::binary | std::ios::ate);
	const std::streamoff want = 3200 * 2;
	if (!f.is_open() || f.tellg() < want)
		return false;
	f.seekg(-want, std::ios::end);
	std::vector<int16_t> s(3200);
	f.read(reinterpret_cast<char*>(s.data()), want);
	double energy = 0;
	for (int16_t v : s)
		energy += double(v) * v;
	return std::sqrt(energy / double(s.size())) > 500;
}

class DemoRoot : public testing::TestWithParam<DemoCase> {
protected:
	void SetUp() override
	{
		if (access("/usr/bin/ffmpeg", X_OK) != 0 || system("command -v sipp >/dev/null 2>&1") != 0)
			GTEST_SKIP() << "sipp or ffmpeg is not installed";
		demo_ = tmp_.dir() + "/demo";
		serviceManager_ = std::make_unique<ServiceManager>(tmp_.dir() + "/notify");
		ASSERT_TRUE(serviceManager_->bound());
	}
	void TearDown() override
	{
		if (app_.running())
			app_.stop(SIGKILL);
		serviceManager_.reset();
	}

	std::vector<std::string> env() const { return {"KORVANE_BUILD=" KORVANE_BUILD_DIR, "KORVANE_DEMO_ROOT=" + demo_}; }

	// One of the README's demo commands, to its end.
	int demoCommand(const std::vector<std::string>& argv) const
	{
		ChildProcess c(argv, env());
		int status = c.wait(30s);
		if (status != 0)
			std::fprintf(stderr, "%s: %s%s\n", argv[0].c_str(), c.out().c_str(), c.err().c_str());
		return status;
	}

	bool acted(const DemoCase& c) const
	{
		if (c.action == Action::Page)
			return toneIn(demo_ + "/" + c.evidence);
		return testsupport::readFile(demo_ + "/server.log").find(c.evidence) != std::string::npos;
	}

	void act(const DemoCase& c) const
	{
		const std::string scripts = SCRIPTS_DIR;
		switch (c.action) {
		case Action::Page:
			demoCommand({scripts + "/demo-page", "zone", "3"});
			break;
		case Action::Press: {
			std::vector<std::string> argv = {scripts + "/demo-press"};
			argv.insert(argv.end(), c.press.begin(), c.press.end());
			demoCommand(argv);
			break;
		}
		case Action::Notify:
			demoCommand({scripts + "/demo-notify"});
			break;
		case Action::Register:
			// The unit registers by itself.
			break;
		}
	}

	std::string out() const { return app_.out(); }

	testsupport::TempRoot tmp_;
	std::string demo_;
	std::unique_ptr<ServiceManager> serviceManager_;
	ChildProcess app_;
};

TEST_P(DemoRoot, ReachesRunningAndActsOnTheDemoCommands)
{
	const DemoCase& c = GetParam();
	app_ = ChildProcess({SCRIPTS_DIR "/run-demo", demo_, c.type}, env(), ChildProcess::Streams::OneStream);
	if (c.ready) {
		ASSERT_TRUE(testsupport::waitUntil([&] { return serviceManager_->ready(); }, 60s)) << out();
	}

	// Until the unit has registered (and, without READY=1, is known to
	// run) a press may find it not yet serving presses: try again.
	const auto end = std::chrono::steady_clock::now() + testsupport::eventBound(90s);
	bool done = false;
	while (!done && app_.running() && std::chrono::steady_clock::now() < end) {
		act(c);
		done = testsupport::pollUntil([&] { return acted(c); }, 5s);
	}
	EXPECT_TRUE(done) << out() << "\nserver log:\n" << testsupport::readFile(demo_ + "/server.log");
	for (const std::string& line : c.answered)
		EXPECT_TRUE(testsupport::waitUntil(
			[&] {
				return testsupport::readFile(demo_ + "/peripherals.log").find(line + "\n") !=
				       std::string::npos;
			},
			30s))
			<< "no '" << line << "' in peripherals.log:\n"
			<< testsupport::readFile(demo_ + "/peripherals.log");
	EXPECT_TRUE(app_.running()) << out();

	// Stopping the script stops the appliance and the demo's peers.
	const pid_t group = app_.pid();
	ASSERT_EQ(::kill(group, SIGTERM), 0);
	EXPECT_NE(app_.wait(30s), -1) << out();
	EXPECT_TRUE(testsupport::waitUntil([&] { return ::kill(-group, 0) != 0 && errno == ESRCH; }, 10s))
		<< "a process of the demo outlived it";
	EXPECT_FALSE(testsupport::udpPortTaken(kServerPort));
}

std::string CaseName(const DemoCase& c)
{
	static const char* const kActions[] = {"page", "press", "notify", "register"};
	std::string name = std::string(c.type) + "_" + kActions[int(c.action)];
	for (char& ch : name)
		if (ch == '-')
			ch = '_';
	return name;
}

INSTANTIATE_TEST_SUITE_P(Types, DemoRoot, testing::ValuesIn(kCases),
			 [](const auto& info) { return CaseName(info.param); });

// A board file that is missing from a device's root: one ERROR line that
// names it, and status 1 for the service manager, never an abort. One test
// per case: laying out a root and starting a unit takes a busy machine
// some 20 s each.
struct MissingBoardFile {
	const char* type;
	const char* removed;
	const char* named;  // what the ERROR line names
};
const MissingBoardFile kMissingBoardFiles[] = {
	{"kr-hbx", "/sys/relays/stations/st1/mode", "/sys/relays/stations/st1/mode"},
	{"kr-hbx", "/sys/relays/stations/st24/mode", "/sys/relays/stations/st24/mode"},
	{"kr-io", "/sys/class/gpio/gpio10/value", "/sys/class/gpio/gpio10/value"},
	{"kr-io", "/sys/class/gpio/gpio47/value", "/sys/class/gpio/gpio47/value"},
	{"kr-lnk25p2", "/sys/class/gpio/gpio64/value", "/sys/class/gpio/gpio64/value: No such file or directory"},
	{"kr-rkt07", "/sys/class/gpio/gpio64/value", "/sys/class/gpio/gpio64/value: No such file or directory"},
	{"KR-TW100", "/sys/class/gpio/gpio45/value", "/sys/class/gpio/gpio45/value"},
	{"kr-zr12p", "/sys/class/gpio/gpio26/value", "/sys/class/gpio/gpio26/value"},
	{"kr-zr12pv", "/sys/bus/iio/devices/iio:device0/out_resistance0_raw",
	 "/sys/bus/iio/devices/iio:device0/out_resistance0_raw"},
	{"KR-QD250-G2", "/sys/class/gpio/gpio23/value", "/sys/class/gpio/gpio23/value"},
	{"kr-zr450p", "/sys/class/gpio/gpio69/value", "/sys/class/gpio/gpio69/value"},
	{"kr-zr450p", "/dev/dsp", "/dev/dsp"},
	{"kr-zr25p2", "/sys/class/gpio/gpio64/value", "/sys/class/gpio/gpio64/value: No such file or directory"},
	{"kr-zr45p3", "/dev/dsp", "/dev/dsp"},
};

class DemoBoard : public testing::TestWithParam<MissingBoardFile> {};

TEST_P(DemoBoard, AMissingBoardFileEndsWithOneErrorLine)
{
	const MissingBoardFile& c = GetParam();
	testsupport::TempRoot tmp;
	const std::string root = tmp.dir() + "/demo";
	ChildProcess lay({SCRIPTS_DIR "/make-demo-root", root, c.type});
	ASSERT_EQ(lay.wait(60s), 0) << lay.out() << lay.err();
	ASSERT_EQ(::unlink((root + c.removed).c_str()), 0);
	ChildProcess app({KORVANE_BUILD_DIR "/apps/appliance", std::string("device_id=") + c.type},
			 {"KORVANE_ROOT=" + root, "KORVANE_CAN=host", "ALSA_CONFIG_PATH=" + root + "/etc/asound.conf",
			  "PATH=" + root + "/fakebin:" + std::getenv("PATH")},
			 ChildProcess::Streams::OneStream);
	const int status = app.wait(60s);
	const std::string out = app.out();
	EXPECT_EQ(status, 1) << out;
	const auto at = out.find(" [ERROR] ");
	ASSERT_NE(at, std::string::npos) << out;
	const std::string line = out.substr(at, out.find('\n', at) - at);
	EXPECT_NE(line.find(c.named), std::string::npos) << line;
	EXPECT_EQ(out.find(" [ERROR] ", at + 1), std::string::npos) << "one ERROR line\n" << out;
	EXPECT_EQ(out.find("terminate called"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Files, DemoBoard, testing::ValuesIn(kMissingBoardFiles), [](const auto& info) {
	std::string name = std::string(info.param.type) + "_without_" + info.param.removed;
	for (char& ch : name)
		if (!std::isalnum(static_cast<unsigned char>(ch)))
			ch = '_';
	return name;
});

}  // namespace
