/*
 * Tests the lookups over the multicast channel table, the closing of the shared sockets and the
 * argument checks of create_stream(). The lookups read two globals, g_krv_mc_cfg for the rows and
 * g_max_index for the last started row, which the fixture fills and later restores. The socket and
 * stream tests need no table and run without the fixture.
 */
#include "media/KorvaneMedia.h"
#include "media/MulticastTable.h"
#include "media/StreamSetup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

// Fills the table with six rows whose priorities are 2, 4, 5, 6, 7 and 8, in row order. The rows
// at index 4 and 5 are the primary and secondary audio distribution.
class MediaStreamLookup : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_ = g_krv_mc_cfg;
		savedMax_ = g_max_index.load();
		g_krv_mc_cfg.clear();
		const e_stream_type types[] = {E_ALL_CALL_G722, ZONE_PAGE_G722, ALL_CALL_G722, ZONE_PAGE_OPUS,
					       AUDIO_DIST_PRIMARY, AUDIO_DIST_SECONDARY};
		for (unsigned i = 0; i < 6; ++i) {
			s_multicast_channel_cfg row;
			row.st = types[i];
			row.stream_config.stream_info = KorvaneStreamInfo(names_[i], i == 0 ? 2 : i + 3);
			g_krv_mc_cfg.push_back(row);
		}
		// This is the index of the last row, not a count, so all six rows are in reach.
		g_max_index = 5;
	}
	void TearDown() override
	{
		g_krv_mc_cfg = saved_;
		g_max_index = savedMax_;
	}
	// "strm2" appears at index 1 and index 5 on purpose, to show which of two equal names is
	// found.
	const char* names_[6] = {"strm1", "strm2", "strm3", "strm4", "strm5", "strm2"};
	std::vector<s_multicast_channel_cfg> saved_;
	int savedMax_ = 0;
};

TEST_F(MediaStreamLookup, FindsTheLastStartedRowOfAPortName)
{
	KorvaneStreamInfo found;
	ASSERT_TRUE(GetStreamInfo(&found, "strm4"));
	EXPECT_EQ(found.priority.load(), 6u);
	EXPECT_STREQ(found.stream_port_name.load(), "strm4");
	// Two rows with one name: the search runs from the last row.
	ASSERT_TRUE(GetStreamInfo(&found, "strm2"));
	EXPECT_EQ(found.priority.load(), 8u);
	// Rows past the last started index are not seen.
	g_max_index = 3;
	ASSERT_TRUE(GetStreamInfo(&found, "strm2"));
	EXPECT_EQ(found.priority.load(), 4u);
	EXPECT_FALSE(GetStreamInfo(&found, "strm5"));
}

TEST_F(MediaStreamLookup, UnknownNameLeavesTheResultAlone)
{
	// The preset name and priority make any write by a failed search visible.
	KorvaneStreamInfo found("mine", 42);
	EXPECT_FALSE(GetStreamInfo(&found, "nobody"));
	EXPECT_STREQ(found.stream_port_name.load(), "mine");
	EXPECT_EQ(found.priority.load(), 42u);
	EXPECT_FALSE(GetStreamInfo(nullptr, "strm1"));
}

TEST_F(MediaStreamLookup, AudioDistributionByPriority)
{
	struct Case {
		unsigned priority;
		bool ad;
	};
	// The name "x" is in no row, so only the priority can match. 7 and 8 belong to the audio
	// distribution rows, 2, 4 and 6 to other types, and 99 to none.
	const Case cases[] = {{2, false}, {4, false}, {6, false}, {7, true}, {8, true}, {99, false}};
	for (const Case& c : cases)
		EXPECT_EQ(IsAudioDistribution(KorvaneStreamInfo("x", c.priority)), c.ad) << c.priority;
	// Index 4 as the last started row hides the secondary row at index 5, so its priority 8 no
	// longer counts.
	g_max_index = 4;
	EXPECT_FALSE(IsAudioDistribution(KorvaneStreamInfo("x", 8)));
}

TEST_F(MediaStreamLookup, PrimaryAudioDistributionIndex)
{
	// Despite the function's name the result is the row index: the primary row sits at index 4,
	// while its priority is 7.
	EXPECT_EQ(GetPrimaryAudioDistributionPriority(), 4u);
	g_krv_mc_cfg.resize(3);
	testing::internal::CaptureStdout();
	// 0 is also a valid row index, so only the printed line tells a missing primary row from one
	// at index 0.
	EXPECT_EQ(GetPrimaryAudioDistributionPriority(), 0u);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "There is no Primary Audio Distribution configured\n");
}

TEST(MediaCloseSocket, TwiceClosesNothingAndSaysSoEachTime)
{
	testing::internal::CaptureStdout();
	EXPECT_EQ(close_socket(), SM_SUCCESS);
	EXPECT_EQ(close_socket(), SM_SUCCESS);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Closed socket\nClosed socket\n");
	EXPECT_EQ(si.rtp_sock, -1);
	EXPECT_EQ(si.rtcp_sock, -1);
}

// Without a group the stream is a plain unicast one on an even port pair.
TEST(MediaCreateStream, UnicastStreamAndRefusedArguments)
{
	const CodecInfo* g722 = media_find_codec("g722");
	ASSERT_NE(g722, nullptr);
	in_addr group{};
	group.s_addr = htonl(0xef0a0101);
	MediaStream* s = nullptr;
	// Refused in turn: no codec, no place for the result, a multicast stream without a codec, and
	// one without a group. The result pointer must still be null after them.
	EXPECT_EQ(create_stream(nullptr, SM_MEDIA_DIR_DECODING, 0, nullptr, false, nullptr, &s), SM_EINVAL);
	EXPECT_EQ(create_stream(g722, SM_MEDIA_DIR_DECODING, 0, nullptr, false, nullptr, nullptr), SM_EINVAL);
	EXPECT_EQ(create_stream(nullptr, SM_MEDIA_DIR_DECODING, 0, nullptr, true, &group, &s), SM_EINVAL);
	EXPECT_EQ(create_stream(g722, SM_MEDIA_DIR_DECODING, 0, nullptr, true, nullptr, &s), SM_EINVAL);
	EXPECT_EQ(s, nullptr);

	ASSERT_EQ(create_stream(g722, SM_MEDIA_DIR_DECODING, 0, nullptr, false, nullptr, &s), SM_SUCCESS);
	ASSERT_NE(s, nullptr);
	// Fetched while the stream still exists, because the transport is closed separately after the
	// stream is destroyed.
	MediaTransport* tp = media_stream_get_transport(s);
	ASSERT_NE(tp, nullptr);
	EXPECT_FALSE(tp->isMulticast());
	EXPECT_NE(tp->localPort(), 0);
	EXPECT_EQ(tp->localPort() % 2, 0);
	// Nothing is left to do when it fails.
	(void)media_stream_destroy(s);
	(void)media_transport_close(tp);
}

}  // namespace
