// The reset of a call's sound device after audio underflows on the network
// amplifier with a microphone port (kr-zr12p), in process on a test root
// with fake sound devices that admit one opener: an emergency all-call that
// takes the output while the reset waits keeps it, and nothing of the call
// is opened over it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CallController.h"
#include "KorvaneExit.h"
#include "KorvaneShared.h"
#include "MediaTestSupport.h"
#include "MulticastCheckTimer.h"
#include "PageOutput.h"
#include "RunLoopWake.h"
#include "SipTimer.h"
#include "VolumeRig.h"
#include "ZR.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "media/MediaStream.h"
#include "media/MediaTransport.h"
#include "media/MulticastTable.h"
#include "media/StreamSetup.h"

namespace {

class TestZR : public ZR {
public:
	using ZR::callController_;
	using ZR::pages_;
	using ZR::SipSideStarted;
};

// A clock whose first sleep is the moment of `atSleep`.
class MomentClock : public platform::FakeClock {
public:
	void sleepFor(Duration d) override
	{
		if (atSleep)
			std::exchange(atSleep, nullptr)();
		FakeClock::sleepFor(d);
	}
	std::function<void()> atSleep;
};

std::vector<std::string> DeviceEvents()
{
	std::lock_guard<std::mutex> lock(mediatest::fakeDevices().mutex);
	return mediatest::fakeDevices().events;
}

class ZRSoundReset : public ::testing::Test {
protected:
	void SetUp() override
	{
		const testsupport::TempRoot& root = rig_.chip.root;
		root.write("/sys/class/gpio/gpio26/value", "0\n");
		for (const char* line : {"44", "46", "64"})
			root.write(std::string("/sys/class/gpio/gpio") + line + "/value", "0\n");
		root.write("/etc/korvane/SIP.config", "PORT_TYPE = Speaker-Only\nACCOUNT_ID = sip:201@127.0.0.1\n");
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
		g_device_type = "kr-zr12p";
		zr_ = std::make_unique<TestZR>();
		zr_->SetClock(&clock_);
		zr_->SipSideStarted();
		RunLoopWake::Take();
	}
	void TearDown() override
	{
		zr_.reset();
		sm_close_snd_dev();
		if (g_timer && g_timer_entry)
			sm_timer_heap_cancel(g_timer, g_timer_entry);
		g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
		g_krv_mc_cfg.clear();
		g_num_underflows = 0;
		MediaTransport* tp = media_stream_get_transport(allCall_);
		// Nothing is left to do when it fails.
		(void)media_stream_destroy(allCall_);
		(void)media_transport_close(tp);
	}

	mediatest::ScopedFakeDevices devices_;
	VolumeRig rig_;
	MomentClock clock_;
	ScopedExitHook exitHook_{[](int status) { FAIL() << "unexpected exit " << status; }};
	MediaStream* allCall_ = nullptr;
	std::unique_ptr<TestZR> zr_;
};

// A call plays on the intercom device when its audio underflows; an
// emergency all-call takes the output while the reset has the device
// closed. The all-call keeps its sound port, the call's device is not
// opened again, and the count of underflows starts afresh.
TEST_F(ZRSoundReset, AnAllCallDuringTheResetKeepsTheOutput)
{
	{
		std::lock_guard<std::mutex> lock(mediatest::fakeDevices().mutex);
		mediatest::fakeDevices().oneOpener = true;
	}
	zr_->callController_->Update(CallController::CALL_TYPE_NORMAL, CallController::CALL_STATE_INCOMING_IN_PROGRESS,
				     5);
	const CallTake take = zr_->pages_->TakeForCall(5, NORM_INTERCOM_PRIORITY);
	ASSERT_TRUE(take.Taken());
	ASSERT_EQ(zr_->SetupCall(&take), SM_SUCCESS);
	RunLoopWake::Serve();
	ASSERT_NE(media_stack_snd_port(), nullptr) << "the call has no device";

	SoundPort* allCallsPort = nullptr;
	std::vector<std::string> atAllCall;
	clock_.atSleep = [&] {
		zr_->pages_->OnPacket(allCall_);
		allCallsPort = media_stack_snd_port();
		atAllCall = DeviceEvents();
	};
	g_num_underflows = ZR::kUnderflowsBeforeReset + 1;
	zr_->ResetIntercomDevice();

	ASSERT_EQ(g_current_stream.priority.load(), unsigned(E_ALL_CALL_PRIORITY)) << "the all-call never took the output";
	ASSERT_NE(allCallsPort, nullptr) << "the all-call has no sound port";
	EXPECT_EQ(media_stack_snd_port(), allCallsPort) << "the call's device took the all-call's place";
	EXPECT_EQ(DeviceEvents(), atAllCall) << "a device opened or closed under the all-call";
	EXPECT_EQ(g_num_underflows.load(), 0u);
	RunLoopWake::Serve();
}

}  // namespace
