/*
 * Checks the configuration checksum, which comes from an external tool, and the replacement of
 * canconfig.xml. Most checksum tests queue a result in a recording command runner and look at the
 * command line and exit requests, while one runs a fake tool placed under the temporary root. The
 * runner guard has to be in place before the checksum is computed. The canconfig.xml tests work on
 * real files under the root and check text, mode, group and owner.
 */
#include "ConfigTestSupport.h"
#include "KorvaneConfigTools.h"
#include "KorvaneConfiguration.h"
#include "support/FakeTool.h"

#include <gmock/gmock.h>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>

using configtest::ExitRecorder;
using configtest::LogCapture;
using platform::CommandResult;
using platform::RecordingCommandRunner;
using platform::ScopedCommandRunner;
using testing::HasSubstr;
using testsupport::FakeTool;
using testsupport::TempRoot;

namespace {

const std::string kSum = "0123456789abcdef0123456789abcdef";

// A command that never started carries status -1; one that did start is given status 0.
CommandResult output(const std::string& text, bool started = true)
{
	CommandResult r;
	r.started = started;
	r.status = started ? 0 : -1;
	r.output = text;
	return r;
}

TEST(ConfigChecksum, TakesTheToolsFirstLine)
{
	struct Case {
		std::string out;
		std::string sum;
	};
	// The checksum is whatever stands before the first newline, with no check of length or digits,
	// so "abc" is accepted. Empty output gives an empty checksum and requests no exit.
	const Case cases[] = {
		{kSum + "\n", kSum},
		{kSum, kSum},
		{kSum + "\nsecond line\n", kSum},
		{"abc\n", "abc"},
		{"", ""},
		{"\n", ""},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.out);
		TempRoot root;
		RecordingCommandRunner runner;
		ScopedCommandRunner guard(runner);
		ExitRecorder exits;
		runner.queue(output(c.out));
		KorvaneConfiguration cfg("/etc/korvane/SIP.config");
		EXPECT_EQ(cfg.ComputeConfigChecksum(), 0);
		EXPECT_EQ(cfg.GetChecksum(), c.sum);
		ASSERT_EQ(runner.calls().size(), 1u);
		// The tool is recorded under its plain path, but the file argument already points into the
		// temporary root.
		std::vector<std::string> want = {"/usr/local/bin/krv_md5", root.path("/etc/korvane/SIP.config")};
		EXPECT_EQ(runner.calls()[0].argv, want);
		EXPECT_TRUE(exits.statuses.empty());
	}
}

TEST(ConfigChecksum, ToolThatCannotStartRequestsExitMinusOne)
{
	TempRoot root;
	RecordingCommandRunner runner;
	ScopedCommandRunner guard(runner);
	// The hook records the request and lets the process go on, so the return value and messages
	// can still be checked.
	ExitRecorder exits;
	runner.queue(output("", false));
	KorvaneConfiguration cfg("/etc/korvane/SIP.config");
	testing::internal::CaptureStderr();
	// The return value is 0 here too; the failure shows in the exit request of -1, the stderr line
	// and the empty checksum.
	EXPECT_EQ(cfg.ComputeConfigChecksum(), 0);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(err, "HD_ASSERT: Failed to calculate MD5 checksum for /etc/korvane/SIP.config!\n");
	EXPECT_EQ(exits.statuses, std::vector<int>{-1});
	EXPECT_EQ(cfg.GetChecksum(), "");
}

// No recording runner is installed, so a process is really started, and the tool's path must
// resolve to the copy under the root.
TEST(ConfigChecksum, RealToolThroughThePathSeam)
{
	TempRoot root;
	root.write("/etc/korvane/SIP.config", "ACCOUNT_ID = sip:1@h\n");
	FakeTool tool = FakeTool::install(root, "/usr/local/bin/krv_md5", kSum + "\n");
	KorvaneConfiguration cfg("/etc/korvane/SIP.config");
	cfg.ComputeConfigChecksum();
	EXPECT_EQ(cfg.GetChecksum(), kSum);
	std::vector<std::vector<std::string>> want = {{root.path("/etc/korvane/SIP.config")}};
	EXPECT_EQ(tool.calls(), want);
}

class UpdateApplianceConfigTest : public testing::Test {
protected:
	TempRoot root;
	LogCapture log;
	const std::string file = "/etc/korvane/canconfig.xml";

	// A failed stat marks the test as failed and returns a zeroed structure.
	struct stat statOf() const
	{
		struct stat st {};
		EXPECT_EQ(stat(root.path(file).c_str(), &st), 0);
		return st;
	}
	// Hosts without this group skip the group check.
	static bool haveWebGroup() { return getgrnam("www-data") != nullptr; }
};

TEST_F(UpdateApplianceConfigTest, WritesTextWithGroupAndMode)
{
	root.mkdir("/etc/korvane");
	// Empty text is valid and must leave an empty file. The second round then replaces an existing
	// file.
	for (std::string text : {std::string(), std::string("<CanConfig>\n  <Port id=\"1\"/>\n</CanConfig>\n")}) {
		SCOPED_TRACE(text);
		EXPECT_TRUE(UpdateApplianceConfig(text));
		EXPECT_EQ(root.read(file), text);
		struct stat st = statOf();
		// The mask drops the file type but keeps the set-id and sticky bits, so those must be
		// clear as well.
		EXPECT_EQ(st.st_mode & 07777, 0664u);
		if (haveWebGroup()) {
			EXPECT_EQ(st.st_gid, getgrnam("www-data")->gr_gid);
		}
	}
}

TEST_F(UpdateApplianceConfigTest, ReplacesOldFileWholeAndKeepsOwner)
{
	// The old file is far longer than the new text, so a tail left by overwriting in place would
	// show. Its 0600 mode must become 0664.
	root.write(file, std::string(10000, 'x'), 0600);
	struct stat before = statOf();
	EXPECT_TRUE(UpdateApplianceConfig("<short/>"));
	EXPECT_EQ(root.read(file), "<short/>");
	struct stat after = statOf();
	EXPECT_EQ(after.st_uid, before.st_uid);
	EXPECT_EQ(after.st_mode & 07777, 0664u);
	// No temporary file is left behind.
	unsigned entries = 0;
	for (const auto& e : std::filesystem::directory_iterator(root.path("/etc/korvane"))) {
		(void)e;
		++entries;
	}
	// The single entry is canconfig.xml itself.
	EXPECT_EQ(entries, 1u);
}

TEST_F(UpdateApplianceConfigTest, MissingFolderIsReportedNotCrashed)
{
	// The folder was not created in this test, so the write cannot succeed.
	EXPECT_FALSE(UpdateApplianceConfig("<x/>"));
	EXPECT_FALSE(root.exists(file));
	EXPECT_TRUE(log.contains("UpdateApplianceConfig: cannot write /etc/korvane/canconfig.xml"));
}

}  // namespace
