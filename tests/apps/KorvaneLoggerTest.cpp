/*
 * Checks the console logger's level filter and category labels, the process-wide manager that
 * passes calls on to whichever logger is installed, and the settings read from log.cfg. The
 * ConsoleLogger tests build their own logger; the fixture tests install one in the manager, send
 * calls through the manager and read the resulting state from the logger itself. Tests that read
 * settings create a TempRoot first, so the configuration path resolves inside a temporary folder.
 * What is printed is compared as exact text, which is why captures are opened before the call and
 * closed right after it.
 */
#include "KorvaneLogger.h"

#include "support/TempRoot.h"

#include <filesystem>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using testsupport::TempRoot;
using Cat = KorvaneLogCategory;
using Lvl = KorvaneLogLevel;

namespace {

// The path as the program names it; root.path() gives its place inside the temporary folder.
const char kLogCfg[] = "/etc/korvane/log.cfg";

// Compared byte for byte with the file a first start writes. It holds no LOG_ALL line, and the
// first-start test counts on the message that causes.
const char kDefaultLogCfg[] =
	"LOG_LEVEL = ERROR\n"
	"LOG_REGISTRATION = 0\n"
	"LOG_INTERCOM = 0\n"
	"LOG_CHECKIN = 0\n"
	"LOG_MULTICAST = 0\n"
	"LOG_PTT = 0\n"
	"LOG_SOUNDMASKING = 0\n"
	"LOG_ANS = 0\n"
	"LOG_QUEUE = 0\n";

// enabled() walks this table, so the expected lists in SettingsTable have to name their categories
// in this order. NONE is left out because it stands for all of them at once.
const Cat kAllCategories[] = {Cat::REGISTRATION, Cat::INTERCOM, Cat::CHECKIN, Cat::MULTICAST,
			      Cat::PORTS, Cat::STREAM, Cat::PTT, Cat::SOUND_MASKING, Cat::ANS,
			      Cat::QUEUE};

// Returns just what this one call prints; an empty string means the message was dropped.
std::string printed(ConsoleLogger& logger, Lvl level, const std::string& msg)
{
	CaptureStdout();
	logger.log(level, msg);
	return GetCapturedStdout();
}

std::string printed(ConsoleLogger& logger, Cat category, const std::string& msg)
{
	CaptureStdout();
	logger.log(category, msg);
	return GetCapturedStdout();
}

// Installs a console logger in the process-wide manager and leaves the
// start-up state (INFO, no categories) behind.
class LoggerManagerTest : public testing::Test {
protected:
	void SetUp() override
	{
		auto l = std::make_unique<ConsoleLogger>(Lvl::INFO);
		// The raw pointer is taken before the move, since the manager owns the logger afterwards.
		console = l.get();
		LoggerManager::getInstance()->setLogger(std::move(l));
	}
	// Also replaces a null or counting logger a test left installed. The counting one refers to a
	// local variable of its test, so it must not stay in the manager.
	void TearDown() override
	{
		LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(Lvl::INFO));
	}

	// Asks the console logger directly, so it is meaningful only while the one from SetUp is still
	// installed.
	std::vector<Cat> enabled() const
	{
		std::vector<Cat> on;
		for (Cat c : kAllCategories)
			if (console->categoryEnabled(c))
				on.push_back(c);
		return on;
	}

	// Borrowed: the manager owns the object, and a test that installs another logger must not use
	// this pointer afterwards.
	ConsoleLogger* console = nullptr;
};

}  // namespace

// A message passes when it is at least as severe as the setting: under WARNING, ERROR prints and
// INFO does not. An OFF setting drops everything here, even a message whose own level is OFF,
// while an INFO setting lets that message through.
TEST(ConsoleLogger, LevelFiltering)
{
	struct Case {
		Lvl setting;
		Lvl message;
		const char* expected;
	};
	const Case cases[] = {
		{Lvl::WARNING, Lvl::ERROR, " [ERROR] m\n"},
		{Lvl::WARNING, Lvl::WARNING, " [WARNING] m\n"},
		{Lvl::WARNING, Lvl::INFO, ""},
		{Lvl::INFO, Lvl::INFO, " [INFO] m\n"},
		{Lvl::ERROR, Lvl::WARNING, ""},
		{Lvl::ERROR, Lvl::ERROR, " [ERROR] m\n"},
		{Lvl::OFF, Lvl::ERROR, ""},
		{Lvl::OFF, Lvl::OFF, ""},
		// A level outside the named ones gets the UNKNOWN label.
		{Lvl::INFO, Lvl::OFF, " [UNKNOWN] m\n"},
	};
	for (const Case& c : cases) {
		ConsoleLogger logger(c.setting);
		EXPECT_EQ(printed(logger, c.message, "m"), c.expected)
			<< static_cast<int>(c.setting) << " / " << static_cast<int>(c.message);
	}
}

TEST(ConsoleLogger, CategoryLabelsAndSwitches)
{
	struct Case {
		Cat category;
		const char* label;
	};
	const Case cases[] = {
		{Cat::REGISTRATION, "REGISTRATION"}, {Cat::INTERCOM, "INTERCOM"},
		{Cat::CHECKIN, "CHECK-IN"},          {Cat::MULTICAST, "MULTICAST"},
		{Cat::PORTS, "PORTS"},               {Cat::STREAM, "STEAM"},
		{Cat::PTT, "PTT"},                   {Cat::SOUND_MASKING, "SOUND MASKING"},
		{Cat::ANS, "ANS"},                   {Cat::QUEUE, "QUEUE"},
	};
	// Category lines ignore the level, OFF included.
	ConsoleLogger logger(Lvl::OFF);
	// Each category is tried off, on and off again on the same logger, so a switch that failed to
	// go back would show in the last check.
	for (const Case& c : cases) {
		EXPECT_EQ(printed(logger, c.category, "x"), "") << c.label << " is off at start";
		logger.setLogCategory(c.category, true);
		EXPECT_EQ(printed(logger, c.category, "x"), std::string(" [") + c.label + "] x\n");
		logger.setLogCategory(c.category, false);
		EXPECT_EQ(printed(logger, c.category, "x"), "");
	}

	// NONE switches every category to the opposite of the argument.
	logger.setLogCategory(Cat::NONE, false);
	for (const Case& c : cases)
		EXPECT_TRUE(logger.categoryEnabled(c.category)) << c.label;
	EXPECT_EQ(printed(logger, Cat::NONE, "x"), "");
	// With every category switched on, neither NONE nor a value that matches no category prints
	// anything.
	EXPECT_EQ(printed(logger, static_cast<Cat>(3), "x"), "");
	logger.setLogCategory(Cat::NONE, true);
	for (const Case& c : cases)
		EXPECT_FALSE(logger.categoryEnabled(c.category)) << c.label;
	// A combined value is no category.
	logger.setLogCategory(static_cast<Cat>(3), true);
	for (const Case& c : cases)
		EXPECT_FALSE(logger.categoryEnabled(c.category)) << c.label;
}

// Names match exactly: other letter case, a leading space, an unknown word and empty text all fall
// back to ERROR.
TEST(LoggerManager, LevelNames)
{
	struct Case {
		const char* text;
		Lvl level;
	};
	for (const Case& c : {Case{"OFF", Lvl::OFF}, Case{"ERROR", Lvl::ERROR},
			      Case{"WARNING", Lvl::WARNING}, Case{"INFO", Lvl::INFO},
			      Case{"info", Lvl::ERROR}, Case{"Warning", Lvl::ERROR},
			      Case{"DEBUG", Lvl::ERROR}, Case{"", Lvl::ERROR}, Case{" INFO", Lvl::ERROR}})
		EXPECT_EQ(LoggerManager::GetLogLevelFromString(c.text), c.level) << c.text;
}

TEST_F(LoggerManagerTest, ForwardsToTheInstalledLogger)
{
	LoggerManager* m = LoggerManager::getInstance();
	EXPECT_EQ(m, LoggerManager::getInstance());
	// One capture spans the whole sequence, so the final comparison proves the order of the lines
	// as well as the two drops: PTT before it is switched on, and INFO after the level goes to
	// ERROR.
	CaptureStdout();
	m->log(Lvl::INFO, "hello");
	m->log(Cat::PTT, "dropped");
	m->setLogCategory(Cat::PTT, true);
	m->log(Cat::PTT, "ptt line");
	m->setLogLevel(Lvl::ERROR);
	m->log(Lvl::INFO, "dropped");
	EXPECT_EQ(GetCapturedStdout(), " [INFO] hello\n [PTT] ptt line\n");
}

TEST_F(LoggerManagerTest, WithoutALoggerMessagesAreDropped)
{
	LoggerManager* m = LoggerManager::getInstance();
	m->setLogger(nullptr);
	CaptureStdout();
	CaptureStderr();
	m->log(Lvl::ERROR, "lost");
	m->log(Cat::PTT, "lost");
	m->setLogLevel(Lvl::INFO);
	m->setLogCategory(Cat::PTT, true);
	// Two lines for four calls: the log calls report the missing logger, while the two setters do
	// nothing and stay silent.
	EXPECT_EQ(GetCapturedStderr(), "No logger set!\nNo logger set!\n");
	EXPECT_EQ(GetCapturedStdout(), "");
}

// The outcome depends on the machine: without a www-data group, or without root rights to change
// the owner, the call returns 0 after the file is written. The checks of content, mode and
// leftovers come first because they hold in all three cases.
TEST_F(LoggerManagerTest, FirstStartWritesTheDefaultFileAndReadsItBack)
{
	TempRoot root;
	root.mkdir("/etc/korvane");
	bool haveGroup = getgrnam("www-data") != nullptr;
	bool canChown = geteuid() == 0;

	CaptureStderr();
	int r = LoggerManager::getInstance()->ReadConfigurationItems(false);
	std::string err = GetCapturedStderr();

	ASSERT_TRUE(root.exists(kLogCfg));
	EXPECT_EQ(root.read(kLogCfg), kDefaultLogCfg);
	struct stat st;
	ASSERT_EQ(stat(root.path(kLogCfg).c_str(), &st), 0);
	// The mask drops the file type and keeps the permission, set-id and sticky bits, so the
	// comparison covers those too.
	EXPECT_EQ(st.st_mode & 07777, 0664u);
	// No temporary file is left beside it.
	EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.path("/etc/korvane")),
				std::filesystem::directory_iterator()),
		  1);

	if (!haveGroup) {
		EXPECT_EQ(r, 0);
		EXPECT_NE(err.find("Error: Unable to find user/group for chown"), std::string::npos);
		// The level is still the fixture's INFO although the file on disk says ERROR: a failed
		// start does not apply it.
		EXPECT_EQ(console->logLevelNow(), Lvl::INFO);
		return;
	}
	if (!canChown) {
		EXPECT_EQ(r, 0);
		EXPECT_NE(err.find("Error: Unable to change ownership for /etc/korvane/log.cfg"),
			  std::string::npos);
		return;
	}
	EXPECT_EQ(r, 1);
	EXPECT_EQ(st.st_uid, 0u);
	EXPECT_EQ(st.st_gid, getgrnam("www-data")->gr_gid);
	// ERROR comes from the file just written, since the fixture installed INFO; this proves the
	// read-back.
	EXPECT_EQ(console->logLevelNow(), Lvl::ERROR);
	EXPECT_TRUE(enabled().empty());
	// The default file has no LOG_ALL: its miss is reported at every start.
	EXPECT_EQ(err, "Could not read key: LOG_ALL in file: /etc/korvane/log.cfg\n");

	// Second start: the file is there and is not written again.
	root.write(kLogCfg, "LOG_LEVEL = INFO\n");
	// The file now differs from the defaults, so both the unchanged text and the INFO level show
	// that the existing file was used.
	CaptureStdout();
	CaptureStderr();
	EXPECT_EQ(LoggerManager::getInstance()->ReadConfigurationItems(true), 1);
	GetCapturedStderr();
	EXPECT_EQ(GetCapturedStdout(), "File already exists at /etc/korvane/log.cfg\n");
	EXPECT_EQ(root.read(kLogCfg), "LOG_LEVEL = INFO\n");
	EXPECT_EQ(console->logLevelNow(), Lvl::INFO);
}

TEST_F(LoggerManagerTest, FileThatCannotBeCreatedLeavesTheStartUpLevels)
{
	TempRoot root;  // no /etc/korvane folder
	CaptureStderr();
	EXPECT_EQ(LoggerManager::getInstance()->ReadConfigurationItems(false), 0);
	EXPECT_EQ(GetCapturedStderr(), "Error: Unable to create file at /etc/korvane/log.cfg\n");
	EXPECT_FALSE(root.exists(kLogCfg));
	EXPECT_EQ(console->logLevelNow(), Lvl::INFO);
	EXPECT_TRUE(enabled().empty());
}

// Each row gives a file's text and the complete state expected after reading it. A missing or
// unknown level becomes ERROR, and only the text 1 switches a category on, so 01, yes and TRUE do
// not. PORTS and STREAM turn up only in the LOG_ALL row.
TEST_F(LoggerManagerTest, SettingsTable)
{
	struct Case {
		const char* name;
		const char* text;
		Lvl level;
		std::vector<Cat> on;
	};
	const Case cases[] = {
		{"default file", kDefaultLogCfg, Lvl::ERROR, {}},
		{"lower-case level", "LOG_LEVEL = info\n", Lvl::ERROR, {}},
		{"unknown level", "LOG_LEVEL = VERBOSE\n", Lvl::ERROR, {}},
		{"missing level", "LOG_PTT = 1\n", Lvl::ERROR, {Cat::PTT}},
		{"warning", "LOG_LEVEL = WARNING\n", Lvl::WARNING, {}},
		{"off", "LOG_LEVEL = OFF\nLOG_QUEUE = 1\n", Lvl::OFF, {Cat::QUEUE}},
		{"only 1 switches on",
		 "LOG_LEVEL = INFO\nLOG_REGISTRATION = yes\nLOG_INTERCOM = on\nLOG_CHECKIN = TRUE\n"
		 "LOG_MULTICAST = 1\nLOG_PTT = 01\n",
		 Lvl::INFO,
		 {Cat::MULTICAST}},
		{"every key",
		 "LOG_REGISTRATION = 1\nLOG_INTERCOM = 1\nLOG_CHECKIN = 1\nLOG_MULTICAST = 1\nLOG_PTT = 1\n"
		 "LOG_SOUNDMASKING = 1\nLOG_ANS = 1\nLOG_QUEUE = 1\n",
		 Lvl::ERROR,
		 {Cat::REGISTRATION, Cat::INTERCOM, Cat::CHECKIN, Cat::MULTICAST, Cat::PTT,
		  Cat::SOUND_MASKING, Cat::ANS, Cat::QUEUE}},
		{"LOG_ALL is applied last", "LOG_PTT = 0\nLOG_ALL = 1\n", Lvl::ERROR,
		 {Cat::REGISTRATION, Cat::INTERCOM, Cat::CHECKIN, Cat::MULTICAST, Cat::PORTS, Cat::STREAM,
		  Cat::PTT, Cat::SOUND_MASKING, Cat::ANS, Cat::QUEUE}},
		{"LOG_ALL other than 1", "LOG_ALL = yes\nLOG_ANS = 1\n", Lvl::ERROR, {Cat::ANS}},
	};
	// Setting NONE to false turns every category on, as the switch test shows. Each row therefore
	// starts with all of them on, and an empty list proves that the read itself turned them off.
	for (const Case& c : cases) {
		TempRoot root;
		root.write(kLogCfg, c.text);
		// Settings left by an earlier case must not leak into this one.
		console->setLogCategory(Cat::NONE, false);
		CaptureStdout();
		CaptureStderr();
		EXPECT_EQ(LoggerManager::getInstance()->ReadConfigurationItems(false), 1) << c.name;
		GetCapturedStderr();
		GetCapturedStdout();
		EXPECT_EQ(console->logLevelNow(), c.level) << c.name;
		EXPECT_EQ(enabled(), c.on) << c.name;
	}
}

namespace {

// Counts messages of both kinds in a counter it does not own, so the total carries on when one
// instance replaces another. The counter is atomic because several threads log at once.
class CountingLogger : public IKorvaneLogger {
public:
	explicit CountingLogger(std::atomic<int>& count) : count_(count) {}
	void log(KorvaneLogLevel, const std::string&) override { ++count_; }
	void log(KorvaneLogCategory, const std::string&) override { ++count_; }
	void setLogLevel(KorvaneLogLevel) override {}
	void setLogCategory(KorvaneLogCategory, bool) override {}

private:
	std::atomic<int>& count_;
};

}  // namespace

TEST_F(LoggerManagerTest, LoggerCanBeReplacedWhileOtherThreadsLog)
{
	std::atomic<int> count{0};
	LoggerManager* m = LoggerManager::getInstance();
	m->setLogger(std::make_unique<CountingLogger>(count));
	std::atomic<bool> stop{false};
	std::vector<std::thread> threads;
	// t is captured by value because the loop changes it while the threads run; the rest is shared
	// by reference and must outlive the join.
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([&, t] {
			while (!stop)
				m->log(t % 2 ? Lvl::INFO : Lvl::ERROR, "x");
		});
	for (int i = 0; i < 200; ++i)
		m->setLogger(std::make_unique<CountingLogger>(count));
	// The 200 replacements may be over before the threads get going, so the test waits until
	// enough messages have been counted.
	while (count < 1000)
		std::this_thread::yield();
	// The threads use locals of this test, so they have to be stopped and joined before it
	// returns.
	stop = true;
	for (auto& th : threads)
		th.join();
	EXPECT_GE(count.load(), 1000);
}
