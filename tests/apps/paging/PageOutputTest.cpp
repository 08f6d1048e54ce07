// The page output on a real (unicast) stream of the channel table: which
// packets take the output, with the mute list of the server's commands.
#include "CallController.h"
#include "KorvaneShared.h"
#include "MulticastCheckTimer.h"
#include "PageOutput.h"
#include "SipTimer.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStream.h"
#include "media/MediaTransport.h"
#include "media/MulticastTable.h"
#include "media/StreamSetup.h"

#include <gtest/gtest.h>

namespace {

class RecordingOwner : public PageOutputOwner {
public:
	void SetPageVolume(int volume, unsigned fadeMs) override
	{
		++connects;
		lastVolume = volume;
		lastFade = fadeMs;
	}
	void PostPageWork(std::function<void()>) override { ++posted; }

	int connects = 0;
	int lastVolume = 0;
	unsigned lastFade = 0;
	int posted = 0;
};

constexpr PagePolicy kPolicy = {
	.sender = "test",
	.errorPrefix = "",
	.primaryAdText = nullptr,
	.secondaryAdText = nullptr,
	.allCallText = nullptr,
	.opusText = nullptr,
	.g722Text = "G722 page",
	.plainFadeMs = 50,
	.restartText = nullptr,
	.holdCallUnderAllCall = true,
	.finishedText = "finished ",
	.finishedWithChannel = true,
	.quietEndWhileCallPlays = false,
	.reportEndDuringCall = false,
	.lastPriorityText = nullptr,
	.priorityResetText = nullptr,
	.handBackPriorityText = nullptr,
	.keepPortForIncomingCall = false,
};

class PageOutputTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// A page start arms the page-end timer; nobody polls it here.
		if (!g_timer) {
			ASSERT_EQ(sm_timer_heap_create(4, &g_timer), SM_SUCCESS);
		}
		ASSERT_TRUE(KrvUtils::InitSingleOutputCheckTimer());
		ASSERT_EQ(create_stream(media_find_codec("g722"), SM_MEDIA_DIR_DECODING, 0, nullptr, false, nullptr,
					&stream_),
			  SM_SUCCESS);
		MediaPort* port = nullptr;
		ASSERT_EQ(media_stream_get_port(stream_, &port), SM_SUCCESS);
		// A zone page (priority 4, row 1) at -10 dB.
		g_krv_mc_cfg.assign(2, s_multicast_channel_cfg{});
		g_krv_mc_cfg[1].volume = -10;
		g_krv_mc_cfg[1].st = ZONE_PAGE_G722;
		g_krv_mc_cfg[1].stream_config.stream_info = KorvaneStreamInfo(port->name(), 4);
		g_max_index = 1;
		g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
	}
	void TearDown() override
	{
		if (g_timer && g_timer_entry)
			sm_timer_heap_cancel(g_timer, g_timer_entry);
		g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
		g_krv_mc_cfg.clear();
		g_max_index = 0;
		MediaTransport* tp = media_stream_get_transport(stream_);
		// Nothing is left to do when it fails.
		(void)media_stream_destroy(stream_);
		(void)media_transport_close(tp);
	}

	MediaStream* stream_ = nullptr;
	RecordingOwner owner_;
	CallController calls_{1};
	PageOutput pages_{kPolicy, owner_, calls_};
};

// Every MUTE holds the output's pages back until UNMUTE: a second MUTE
// does not let them through.
TEST_F(PageOutputTest, MutesHoldPagesBackUntilUnmute)
{
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	struct Step {
		int mutes;  // MUTE commands before the packet; -1: UNMUTE
		bool takes;
	} steps[] = {{1, false}, {1, false}, {1, false}, {-1, true}};
	for (const Step& s : steps) {
		if (s.mutes < 0)
			pages_.UnmutePages("201");
		for (int i = 0; i < s.mutes; ++i)
			pages_.MutePages("201");
		g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
		const int before = owner_.connects;
		pages_.OnPacket(stream_);
		EXPECT_EQ(owner_.connects > before, s.takes) << "after " << pages_.MutedCount() << " mutes";
	}
	testing::internal::GetCapturedStderr();
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(owner_.lastVolume, -10);
	EXPECT_EQ(owner_.lastFade, 50u);
	EXPECT_EQ(owner_.posted, 1);
	EXPECT_EQ(g_current_stream.priority.load(), 4u);
}

// A page of lower rank than what plays, or any page during an Emergency
// call, leaves the output alone.
TEST_F(PageOutputTest, OutrankedOrEmergencyCallKeepsTheOutput)
{
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	g_current_stream = KorvaneStreamInfo(nullptr, NORM_INTERCOM_PRIORITY);
	pages_.OnPacket(stream_);
	EXPECT_EQ(owner_.connects, 0);
	g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
	calls_.Update(CallController::CALL_TYPE_EMERGENCY, CallController::CALL_STATE_OUTGOING_IN_PROGRESS, 5);
	pages_.OnPacket(stream_);
	EXPECT_EQ(owner_.connects, 0);
	calls_.Update(CallController::CALL_TYPE_NONE, CallController::CALL_STATE_NOT_IN_PROGRESS, -1);
	pages_.OnPacket(stream_);
	EXPECT_EQ(owner_.connects, 1);
	testing::internal::GetCapturedStderr();
	testing::internal::GetCapturedStdout();
}

}  // namespace
