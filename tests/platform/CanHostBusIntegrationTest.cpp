// The host CAN bus between processes: cantool is the peer on the other side.
#include "platform/CanSocket.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

#include <chrono>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::waitUntil;

namespace {

// Upper limit for waits on a cantool process, so a frame that never arrives ends in a failed check
// instead of a hang.
constexpr auto kBound = 30s;

class HostBusPeers : public testing::Test {
protected:
	// Set before a test body opens a socket or starts cantool, so both sides of the bus run with
	// the same form.
	HostBusPeers() { setenv("KORVANE_CAN", "host", 1); }
	~HostBusPeers() override { unsetenv("KORVANE_CAN"); }

	// A sniffer process with the given filters, once its socket is bound.
	ChildProcess dump(std::vector<std::string> filters)
	{
		std::vector<std::string> argv{CANTOOL_BINARY, "dump", "can0"};
		argv.insert(argv.end(), filters.begin(), filters.end());
		ChildProcess p(argv);
		// A frame sent before the peer's socket is bound would be missed, so the process is handed
		// out only after its ready line. EXPECT is used because ASSERT cannot leave a function
		// that returns a value.
		EXPECT_TRUE(waitUntil([&] { return p.out().find("ready\n") != std::string::npos; }, kBound)) << p.err();
		return p;
	}

	testsupport::TempRoot root;
};

TEST_F(HostBusPeers, FramesReachOnlyTheProcessesWhoseFiltersTakeThem)
{
	// The mask keeps bit 25 and the low byte: 0x3010005 & 0x20000FF is 0x2000005, which port5
	// takes, while 0x3020007 gives 0x2000007 and goes to port7.
	ChildProcess port5 = dump({"02000005:020000FF"});
	ChildProcess port7 = dump({"02000007:020000FF"});
	ChildProcess all = dump({});

	auto sender = platform::openCanSocket("can0");
	ASSERT_TRUE(sender);
	can_frame call{};
	call.can_id = CAN_EFF_FLAG | 0x3010005;  // call request from port 5
	call.len = 1;
	call.data[0] = 2;
	can_frame mode{};
	mode.can_id = CAN_EFF_FLAG | 0x3020007;  // mode request from port 7
	mode.len = 1;
	mode.data[0] = 1;
	ASSERT_EQ(sender->send(call), 0);
	ASSERT_EQ(sender->send(mode), 0);

	const std::string callLine = "can0  03010005   [1]  02\n";
	const std::string modeLine = "can0  03020007   [1]  01\n";
	EXPECT_TRUE(waitUntil([&] { return port5.out().find(callLine) != std::string::npos; }, kBound)) << port5.out();
	// The mode request is sent last, so once it shows up the exact comparison below covers both
	// frames.
	EXPECT_TRUE(waitUntil([&] { return all.out().find(modeLine) != std::string::npos; }, kBound)) << all.out();
	EXPECT_EQ(all.out(), "ready\n" + callLine + modeLine);
	// The mode request was sent after the call request: once it is there,
	// a wrongly delivered call request would be there too.
	ASSERT_TRUE(waitUntil([&] { return port7.out().find(modeLine) != std::string::npos; }, kBound)) << port7.out();
	EXPECT_EQ(port7.out(), "ready\n" + modeLine);
	EXPECT_EQ(port5.out(), "ready\n" + callLine);
}

TEST_F(HostBusPeers, AFilteredSocketHereReceivesWhatAnotherProcessSends)
{
	auto port3 = platform::openCanSocket("can0");
	ASSERT_TRUE(port3);
	ASSERT_EQ(port3->setFilters({{0x2000003, 0x20000FF}}), 0);

	// Under the mask the three ids become 0x2000003, 0x2000004 and 0x2000003, so the middle frame
	// must be dropped.
	ChildProcess sender({CANTOOL_BINARY, "send", "can0", "03010003#01", "03010004#02", "03140003#05"});
	// The sender has exited before the first receive, so the final receive can use timeout 0 to
	// show that nothing else was queued.
	EXPECT_EQ(sender.wait(kBound), 0) << sender.err();

	can_frame got{};
	ASSERT_EQ(port3->receive(got, 30000), 1);
	EXPECT_EQ(got.can_id, CAN_EFF_FLAG | 0x3010003u);
	ASSERT_EQ(port3->receive(got, 30000), 1);
	EXPECT_EQ(got.can_id, CAN_EFF_FLAG | 0x3140003u);
	EXPECT_EQ(got.data[0], 5);
	EXPECT_EQ(port3->receive(got, 0), 0);
}

TEST_F(HostBusPeers, ABurstReachesAReaderInAnotherProcessWhole)
{
	// dump() appends its arguments unchanged, so it carries options as well as filters.
	ChildProcess reader = dump({"-n", "300"});
	auto sender = platform::openCanSocket("can0");
	ASSERT_TRUE(sender);
	for (int i = 0; i < 300; ++i) {
		can_frame f{};
		f.can_id = CAN_EFF_FLAG | 0x4F30000 | uint32_t(i);
		f.len = 8;
		ASSERT_EQ(sender->send(f), 0);
	}
	EXPECT_EQ(reader.wait(kBound), 0) << "the reader ends after its 300 frames";
	const std::string out = reader.out();
	// The last id sent is 0x4F30000 | 299, and 299 is 0x12B.
	EXPECT_NE(out.find("can0  04F3012B   [8]"), std::string::npos);
}

}  // namespace
