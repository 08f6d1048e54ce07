// Session starts that fail before any page could play, and the release of
// pages for an intercom call when nothing may be released.
#include "KorvaneCall.h"
#include "KorvaneExit.h"
#include "KorvaneMulticast.h"
#include "KorvaneShared.h"
#include "platform/RecordingCommandRunner.h"

#include <gtest/gtest.h>

namespace {

TEST(MulticastSessionStart, RefusedStarts)
{
	s_multicast_channel_cfg row;
	g_krv_mc_cfg = {row};
	g_stream_running = false;
	platform::RecordingCommandRunner runner;
	platform::ScopedCommandRunner useRunner(runner);
	std::vector<int> exits;
	ScopedExitHook hook([&](int status) { exits.push_back(status); });

	struct Case {
		const char* codec;
		const char* address;
		unsigned index;
		sm_status_t status;
		const char* printed;
	} cases[] = {
		{"speex/8000", "239.1.1.1", 0, SM_ENOTFOUND, "Error: unable to find codec speex/8000\n"},
		{"g722/16000", "239.1.1", 0, 1, "Invalid mcast address\n"},
		{"g722/16000", "239.1.1.1", 1, SM_EINVAL, ""},
	};
	for (const Case& c : cases) {
		testing::internal::CaptureStdout();
		EXPECT_EQ(MulticastSessionStart(c.codec, c.address, 0, SM_MEDIA_DIR_DECODING, c.index), c.status)
			<< c.codec << " " << c.address;
		EXPECT_NE(testing::internal::GetCapturedStdout().find(c.printed), std::string::npos) << c.printed;
	}
	EXPECT_TRUE(runner.calls().empty());
	EXPECT_TRUE(exits.empty());

	// A stream that cannot be made (no group to join on a unicast
	// address) hands over to the recovery tool and ends the process.
	testing::internal::CaptureStdout();
	EXPECT_NE(MulticastSessionStart("g722/16000", "10.1.2.3", 0, SM_MEDIA_DIR_DECODING, 0), SM_SUCCESS);
	testing::internal::GetCapturedStdout();
	ASSERT_EQ(runner.calls().size(), 1u);
	EXPECT_EQ(runner.calls()[0].kind, platform::RecordingCommandRunner::Call::Shell);
	EXPECT_EQ(runner.calls()[0].argv, std::vector<std::string>{"/usr/local/bin/recover_multicast_network.sh &"});
	EXPECT_EQ(exits, std::vector<int>{1});

	EXPECT_FALSE(g_stream_running);
	EXPECT_EQ(g_krv_mc_cfg[0].stream_config.stream, nullptr);
	g_krv_mc_cfg.clear();
}

TEST(MulticastSessionEnd, NothingToEnd)
{
	g_stream_running = false;
	testing::internal::CaptureStdout();
	MulticastSessionEnd(nullptr);
	EXPECT_EQ(testing::internal::GetCapturedStdout(),
		  "Tearing down multicast transport\nThere is no multicast transport currently running\n");
	g_stream_running = true;
	testing::internal::CaptureStdout();
	MulticastSessionEnd(nullptr);
	EXPECT_EQ(testing::internal::GetCapturedStdout(),
		  "Tearing down multicast transport\nNo multicast stream was found, has it been created?\n");
	g_stream_running = false;
	// An empty table has nothing to end.
	g_krv_mc_cfg.clear();
	testing::internal::CaptureStdout();
	MulticastEndAllSessions();
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
