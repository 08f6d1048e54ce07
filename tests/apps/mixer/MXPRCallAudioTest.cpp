// The mixer's call audio joining the conference bridge its pages play
// through, in process on a test root with the simulated chip: a call whose
// media comes up after an emergency all-call took the output from it is
// not mixed into the all-call, nor is one whose audio joined before.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KorvaneExit.h"
#include "KorvaneShared.h"
#include "MXPR.h"
#include "MediaTestSupport.h"
#include "MulticastCheckTimer.h"
#include "PageOutput.h"
#include "RunLoopWake.h"
#include "SipTimer.h"
#include "VolumeRig.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "media/MediaStream.h"
#include "media/MediaTransport.h"
#include "media/MulticastTable.h"
#include "media/StreamSetup.h"

namespace {

class TestMXPR : public MXPR {
public:
	using MXPR::pages_;
};

class MXPRCallAudio : public ::testing::Test {
protected:
	void SetUp() override
	{
		const testsupport::TempRoot& root = rig_.chip.root;
		root.write("/sys/class/gpio/gpio19/value", "1\n");
		root.write("/sys/class/gpio/gpio19/edge", "none\n");
		root.write("/etc/korvane/SIP.config", "ACCOUNT_ID = sip:201@127.0.0.1\n");
		if (!g_timer) {
			ASSERT_EQ(sm_timer_heap_create(4, &g_timer), SM_SUCCESS);
		}
		ASSERT_TRUE(KrvUtils::InitSingleOutputCheckTimer());
		ASSERT_EQ(create_stream(media_find_codec("g722"), SM_MEDIA_DIR_DECODING, 0, nullptr, false, nullptr,
					&allCall_),
			  SM_SUCCESS);
		MediaPort* port = nullptr;
		ASSERT_EQ(media_stream_get_port(allCall_, &port), SM_SUCCESS);
		g_krv_mc_cfg.assign(1, s_multicast_channel_cfg{});
		g_krv_mc_cfg[0].st = E_ALL_CALL_G722;
		g_krv_mc_cfg[0].stream_config.stream_info = KorvaneStreamInfo(port->name(), E_ALL_CALL_PRIORITY);
		g_max_index = 0;
		g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
		g_device_type = "kr-mix";
		mixer_ = std::make_unique<TestMXPR>();
		RunLoopWake::Take();
		ASSERT_EQ(sm_conf_add_port(&caller_, &slot_), SM_SUCCESS);
	}
	void TearDown() override
	{
		RunLoopWake::Serve();
		(void)sm_conf_remove_port(slot_);
		mixer_.reset();
		sm_close_snd_dev();
		if (g_timer && g_timer_entry)
			sm_timer_heap_cancel(g_timer, g_timer_entry);
		g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
		g_krv_mc_cfg.clear();
		MediaTransport* tp = media_stream_get_transport(allCall_);
		// Nothing is left to do when it fails.
		(void)media_stream_destroy(allCall_);
		(void)media_transport_close(tp);
	}
	bool callHeard() const { return sm_conf()->connected(slot_, 0); }

	mediatest::ScopedFakeDevices devices_;
	VolumeRig rig_;
	ScopedExitHook exitHook_{[](int status) { FAIL() << "unexpected exit " << status; }};
	MediaStream* allCall_ = nullptr;
	std::unique_ptr<TestMXPR> mixer_;
	// The call's audio on the bridge.
	mediatest::SilentPort caller_{"call", 16000};
	int slot_ = -1;
};

// The call's media comes up while it holds the output: the caller is
// heard. It comes up after an all-call took the output from the call: the
// caller is not mixed into the all-call.
TEST_F(MXPRCallAudio, ACallsMediaJoinsOnlyWhileTheCallHoldsTheOutput)
{
	for (const bool allCallFirst : {false, true}) {
		SCOPED_TRACE(allCallFirst ? "after an all-call" : "holding the output");
		const int id = allCallFirst ? 6 : 5;
		AmplifierCall call{.id = id};
		ASSERT_EQ(mixer_->TakeForCall(call).verdict, CallTake::Verdict::Taken);
		if (allCallFirst) {
			mixer_->pages_->OnPacket(allCall_);
			ASSERT_EQ(g_current_stream.priority.load(), unsigned(E_ALL_CALL_PRIORITY));
		}
		mixer_->CallMediaActive(id, slot_);
		RunLoopWake::Serve();
		EXPECT_EQ(callHeard(), !allCallFirst);
		// The call ends and gives back what it still holds.
		ASSERT_TRUE(mixer_->EndCall(id));
		(void)mixer_->GiveBackFromCall(call);
		RunLoopWake::Serve();
		(void)sm_conf_disconnect(slot_, 0);
	}
}

// An emergency all-call over a call whose audio has joined the bridge
// takes it off the bridge in its own connect, before its first frame,
// whenever the call's hang-up (queued for the SIP loop) comes.
TEST_F(MXPRCallAudio, AnAllCallTakesTheCallsAudioOffTheBridgeAtOnce)
{
	AmplifierCall call{.id = 5};
	ASSERT_EQ(mixer_->TakeForCall(call).verdict, CallTake::Verdict::Taken);
	mixer_->CallMediaActive(5, slot_);
	RunLoopWake::Serve();
	ASSERT_TRUE(callHeard());
	mixer_->pages_->OnPacket(allCall_);
	ASSERT_EQ(g_current_stream.priority.load(), unsigned(E_ALL_CALL_PRIORITY));
	EXPECT_FALSE(callHeard());
	ASSERT_TRUE(mixer_->EndCall(5));
	(void)mixer_->GiveBackFromCall(call);
	RunLoopWake::Serve();
}

}  // namespace
