// Firmware updates over the host CAN bus against a simulated peripheral in
// boot mode, in process and through canflash, and canflash's discovery.
#include "BootTiming.h"
#include "HexImages.h"
#include "KR6040Bootloader.h"

#include <gtest/gtest.h>

#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

class BootUpload : public ::testing::Test {
protected:
	void SetUp() override
	{
		setenv("KORVANE_CAN", "host", 1);
		root.mkdir("/run/lock");
		// The node answers at once; waits only pace the transfer.
		BootTiming& t = bootTiming();
		t.receiveTimeoutMs = 3000;
		t.afterHandshakeMs = 0;
		t.dspicAfterPageDlMs = 0;
		t.betweenFramesMs = 0;
	}
	void TearDown() override
	{
		bootTiming() = BootTiming{};
		unsetenv("KORVANE_CAN");
	}

	std::string writeImage(const std::string& name, const std::string& text)
	{
		std::string path = root.dir() + "/" + name;
		std::ofstream(path) << text;
		return path;
	}
	ChildProcess startNode(const std::string& hid, const std::string& kind, std::vector<std::string> extra = {})
	{
		result = root.dir() + "/node-" + hid + "-" + kind + "-" + std::to_string(nodes++) + ".result";
		std::vector<std::string> argv = {BOOT_NODE_SIM, hid, kind, result};
		argv.insert(argv.end(), extra.begin(), extra.end());
		ChildProcess p(argv);
		EXPECT_TRUE(testsupport::waitUntil([&] { return access((result + ".ready").c_str(), F_OK) == 0; }, 10s));
		return p;
	}
	std::string nodeResult()
	{
		std::string text;
		testsupport::waitUntil([&] {
			text = testsupport::readFile(result);
			return !text.empty();
		}, 20s);
		return text;
	}

	testsupport::TempRoot root;
	std::string result;
	int nodes = 0;
};

}  // namespace

TEST_F(BootUpload, ImagesReachTheNodeWithTheirCrc)
{
	struct Case {
		const char* kind;
		bool stm;
		std::string image;
		const char* expected;
	} cases[] = {
		{"stm", true, heximage::stmImage(3, 6), "pages=2 crc=ok started=1\n"},
		{"dspic", false, heximage::dspicImage(), "pages=2 crc=ok started=1\n"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.kind);
		ChildProcess node = startNode("0x1234", c.kind);
		std::string image = writeImage(std::string(c.kind) + ".hex", c.image);
		int progress = 0;
		testing::internal::CaptureStdout();
		KR6040Bootloader update(0x1234, image, c.stm, [&] { ++progress; });
		std::string out = testing::internal::GetCapturedStdout();
		EXPECT_TRUE(KR6040Bootloader::updateSuccess) << out;
		EXPECT_EQ(progress, 2);
		EXPECT_EQ(nodeResult(), c.expected);
		EXPECT_EQ(node.wait(10s), 0);
	}
}

TEST_F(BootUpload, NodeThatStopsAnsweringFailsTheUpdate)
{
	ChildProcess node = startNode("0x0042", "stm", {"stop-after=1"});
	bootTiming().receiveTimeoutMs = 300;
	testing::internal::CaptureStdout();
	KR6040Bootloader update(0x42, writeImage("a.hex", heximage::stmImage(1, 2)), true, {});
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_FALSE(KR6040Bootloader::updateSuccess);
	EXPECT_NE(out.find("Failed Program Page: 3f000"), std::string::npos) << out;
}

// A stop ends an upload between two pages (the node stays in its
// bootloader, to be updated again later), or at once while the node is
// waited for, however long the node would take to answer.
TEST_F(BootUpload, AStopEndsTheUploadAtTheNextPage)
{
	ChildProcess node = startNode("0x0044", "stm");
	int progress = 0;
	testing::internal::CaptureStdout();
	KR6040Bootloader paged(0x44, writeImage("p.hex", heximage::stmImagePages(6, 1, 2)), true, [&] { ++progress; },
			       [&] { return progress >= 2; });
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_FALSE(KR6040Bootloader::updateSuccess);
	EXPECT_EQ(progress, 2);
	EXPECT_NE(out.find("Update stopped before page 3/7"), std::string::npos) << out;
	node.stop();

	// Nobody answers the reboot; the stop comes while the first answer is
	// waited for.
	bootTiming().receiveTimeoutMs = 60000;
	const auto from = std::chrono::steady_clock::now();
	testing::internal::CaptureStdout();
	KR6040Bootloader silent(0x45, writeImage("s.hex", heximage::stmImagePages(2, 1, 2)), true, {},
				[&] { return std::chrono::steady_clock::now() - from > 300ms; });
	out = testing::internal::GetCapturedStdout();
	EXPECT_FALSE(KR6040Bootloader::updateSuccess);
	EXPECT_LT(std::chrono::steady_clock::now() - from, 10s) << "the stop waited for the node";
	EXPECT_NE(out.find("Update stopped before page 1/3"), std::string::npos) << out;
}

// A dsPIC node that keeps talking without ever rebooting is given up on once
// the handshake's bound has passed, so it cannot hold the update for good.
TEST_F(BootUpload, ANodeThatNeverRebootsFailsWithinTheHandshakeBound)
{
	ChildProcess node = startNode("0x0043", "dspic", {"chatty"});
	bootTiming().receiveTimeoutMs = 300;
	bootTiming().handshakeMs = 1000;
	testing::internal::CaptureStdout();
	KR6040Bootloader update(0x43, writeImage("d.hex", heximage::dspicImage()), false, {});
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_FALSE(KR6040Bootloader::updateSuccess);
	EXPECT_NE(out.find("Waiting for reboot"), std::string::npos) << out;
	EXPECT_NE(out.find("Bootloader Failed: no boot-done within 1 s"), std::string::npos) << out;
}

// A damaged image is refused before anything reaches the bus: a sniffer
// sees the test's own marker frame first.
TEST_F(BootUpload, CorruptImageSendsNothing)
{
	ChildProcess dump({CANTOOL_BINARY, "dump", "can0"});
	ASSERT_TRUE(testsupport::waitUntil([&] { return dump.out().find("ready") != std::string::npos; }, 10s));
	std::string text = heximage::stmImage(1, 2);
	text[12] = text[12] == '0' ? '1' : '0';  // breaks a checksum
	testing::internal::CaptureStdout();
	KR6040Bootloader update(0x77, writeImage("bad.hex", text), true, {});
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_FALSE(KR6040Bootloader::updateSuccess);
	EXPECT_NE(out.find("Memory Error"), std::string::npos);
	ChildProcess marker({CANTOOL_BINARY, "send", "can0", "0000ABCD#01"});
	ASSERT_EQ(marker.wait(10s), 0);
	ASSERT_TRUE(testsupport::waitUntil([&] { return dump.out().find("ABCD") != std::string::npos; }, 10s));
	std::string frames = dump.out();
	frames = frames.substr(frames.find("ready") + 5);
	// The marker's line is the first after "ready".
	EXPECT_LT(frames.find("ABCD"), frames.find('\n', frames.find_first_not_of(" \n"))) << frames;
}

TEST_F(BootUpload, CanflashCommandLine)
{
	struct Case {
		std::vector<std::string> args;
		int status;
		const char* text;
	} cases[] = {
		{{}, 1, "Error: --hid is required (or use --discover to find devices)"},
		{{"-H"}, 0, "CAN Firmware Update Tool"},
		{{"--hid", "0x1234"}, 1, "Error: --hex is required"},
		{{"-h", "0x12345", "-f", "x"}, 1, "Error: Invalid HID value: 0x12345"},
		{{"-h", "12ab", "-f", "x"}, 1, "Error: Invalid HID value: 12ab"},
		{{"-t", "0", "-D"}, 1, "Error: timeout must be a positive integer"},
		{{"-h", "4660", "-f", "nothere"}, 1, "  Tried: nothere"},
		{{"--bogus"}, 1, "Usage: "},
	};
	for (const Case& c : cases) {
		std::vector<std::string> argv = {CANFLASH_BINARY};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		ChildProcess p(argv);
		EXPECT_EQ(p.wait(20s), c.status) << c.text;
		EXPECT_NE((p.out() + p.err()).find(c.text), std::string::npos) << c.text << "\n" << p.out() << p.err();
	}
	// A name finds its image in the firmware folder; --info takes no lock.
	root.write("/lib/firmware/vlctrl.hex", heximage::stmImage(9, 6));
	int held = open(root.path("/run/lock/korvane-can-fw.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
	ASSERT_EQ(flock(held, LOCK_EX), 0);
	ChildProcess info({CANFLASH_BINARY, "-h", "0x1234", "-f", "vlctrl", "--info"});
	EXPECT_EQ(info.wait(20s), 0) << info.err();
	EXPECT_NE(info.out().find("  HID:       0x1234 (4660)"), std::string::npos) << info.out();
	EXPECT_NE(info.out().find("  Dev Type:  Volume Controller (6)"), std::string::npos);
	EXPECT_NE(info.out().find("  SW Ver:    9"), std::string::npos);
	EXPECT_NE(info.out().find("  Mode:      Info Only"), std::string::npos);
	close(held);
}

// An update waits while another updater holds the lock, then flashes.
TEST_F(BootUpload, CanflashUpdateWaitsForTheLock)
{
	root.write("/lib/firmware/sdxl.hex", heximage::stmImage(4, 7));
	int held = open(root.path("/run/lock/korvane-can-fw.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
	ASSERT_EQ(flock(held, LOCK_EX), 0);
	ChildProcess node = startNode("0x0abc", "stm");
	ChildProcess flash({CANFLASH_BINARY, "--hid", "0xabc", "--hex", "sdxl"});
	ASSERT_TRUE(testsupport::waitUntil([&] { return flash.out().find("=====\n") != std::string::npos; }, 20s));
	// Holding the lock, no update starts.
	EXPECT_EQ(flash.out().find("Starting firmware update..."), std::string::npos);
	close(held);
	EXPECT_EQ(flash.wait(60s), 0) << flash.out() << flash.err();
	EXPECT_NE(flash.out().find("=== UPDATE SUCCESSFUL ==="), std::string::npos) << flash.out();
	EXPECT_EQ(nodeResult(), "pages=2 crc=ok started=1\n");
}

TEST_F(BootUpload, CanflashDiscoveryListsWhatItHears)
{
	ChildProcess discover({CANFLASH_BINARY, "--discover", "-t", "3", "-v"});
	// Its socket on the bus is its file in the bus folder.
	ASSERT_TRUE(testsupport::waitUntil([&] {
		std::error_code ec;
		auto it = std::filesystem::directory_iterator(root.path("/run/canbus/can0"), ec);
		return !ec && it != std::filesystem::directory_iterator();
	}, 10s));
	ChildProcess send({CANTOOL_BINARY, "send", "can0",
			   "00030042#170541424339301B",  // discovery, second form
			   "00F40077#00",                // boot done, first form
			   "02030099#0000000000000000",  // addressed by port: not counted
			   "000#00"});
	ASSERT_EQ(send.wait(10s), 0) << send.err();
	EXPECT_EQ(discover.wait(30s), 0);
	std::string out = discover.out();
	EXPECT_NE(out.find("  0x0042 | Unknown            |      0 | 23W05-ABC-12345"), std::string::npos) << out;
	EXPECT_NE(out.find("  0x0077 | Button (Gen2)      |      - | 00W00--0"), std::string::npos) << out;
	EXPECT_EQ(out.find("0x0099"), std::string::npos);
	EXPECT_NE(out.find("Found 2 device(s)."), std::string::npos);
	EXPECT_NE(out.find("Received 2 CAN messages during discovery."), std::string::npos);
}
