// The end of a call on the network amplifiers (kr-zr12p, kr-zr25p2), in
// process on a test root with the simulated chip and the in-memory mixer:
// which end ends the call that runs, what it leaves behind, and on which
// thread its status report is sent.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CallController.h"
#include "KorvaneExit.h"
#include "KorvaneShared.h"
#include "RunLoopWake.h"
#include "StatusReport.h"
#include "StatusReportSeam.h"
#include "VolumeRig.h"
#include "ZR.h"
#include "ZR25.h"
#include "media/KorvaneMedia.h"
#include "support/PrivateNetwork.h"

using namespace std::chrono_literals;

namespace {

// What the SIP side reports of a call that has ended.
sua_call_info Ended()
{
	sua_call_info info;
	info.state = SUA_INV_STATE_DISCONNECTED;
	info.state_text = "DISCONNCTD";
	return info;
}

class TestZR : public ZR {
public:
	using ZR::callController_;
	using ZR::pages_;
	using ZR::pttCallId_;
};

class TestZR25 : public ZR25 {
public:
	using ZR25::callController_;
	using ZR25::pages_;
};

// What the status reports sent, from which thread; a held network keeps
// every send waiting until it is let go.
struct Reports {
	static inline std::mutex mutex;
	static inline std::condition_variable released;
	static inline bool held = false;
	static inline std::vector<std::string> sent;
	static inline std::vector<std::thread::id> senders;

	static ssize_t send(int, const void* data, size_t len, const sockaddr_in&)
	{
		std::unique_lock<std::mutex> lock(mutex);
		sent.emplace_back(static_cast<const char*>(data), len);
		senders.push_back(std::this_thread::get_id());
		released.wait(lock, [] { return !held; });
		return static_cast<ssize_t>(len);
	}
	static void hold(bool on)
	{
		{
			std::lock_guard<std::mutex> lock(mutex);
			held = on;
		}
		released.notify_all();
	}
	static void clear()
	{
		std::lock_guard<std::mutex> lock(mutex);
		sent.clear();
		senders.clear();
	}
	static size_t count(const std::string& what)
	{
		std::lock_guard<std::mutex> lock(mutex);
		size_t n = 0;
		for (const auto& s : sent)
			n += s.find(what) != std::string::npos;
		return n;
	}
	static bool allFrom(std::thread::id id)
	{
		std::lock_guard<std::mutex> lock(mutex);
		for (const auto& s : senders)
			if (s != id)
				return false;
		return true;
	}
};

const std::string kTerminated = "\"event\":\"INTERCOM\",\"state\":\"TERMINATED\"";

// One model under test: the unit, its call controller and its page
// output.
struct Unit {
	std::unique_ptr<NetworkAmplifier> unit;
	CallController* calls;
	PageOutput* pages;
};

class ZRCallEnd : public ::testing::TestWithParam<const char*> {
protected:
	void SetUp() override
	{
		const testsupport::TempRoot& root = rig.chip.root;
		root.write("/sys/class/gpio/gpio26/value", "0\n");
		for (const char* line : {"44", "46", "64"})
			root.write(std::string("/sys/class/gpio/gpio") + line + "/value", "0\n");
		root.write("/etc/korvane/SIP.config", "PORT_TYPE = Speaker-Only\nACCOUNT_ID = sip:201@127.0.0.1\n");
		root.write("/etc/korvane/network_reporting.config",
			   "NETWORK_STATUS_REPORTING=ON\nNETWORK_STATUS_IP_ADDR=127.0.0.1\nNETWORK_STATUS_PORT=9\n"
			   "NETWORK_STATUS_INTERCOM=ON\n");
		sr_seam::setSendFunction(&Reports::send);
		sr_apply_network_reporting_config("/etc/korvane/network_reporting.config");
		Reports::clear();
		g_device_type = GetParam();
		if (g_device_type == "kr-zr12p") {
			auto zr = std::make_unique<TestZR>();
			model = {nullptr, zr->callController_.get(), zr->pages_.get()};
			model.unit = std::move(zr);
		} else {
			auto zr = std::make_unique<TestZR25>();
			model = {nullptr, zr->callController_.get(), zr->pages_.get()};
			model.unit = std::move(zr);
		}
		RunLoopWake::Take();
	}
	void TearDown() override
	{
		Reports::hold(false);
		model.unit.reset();
		sr_seam::setSendFunction(nullptr);
		g_current_stream.priority = LOWEST_PRIORITY;
	}
	// The posted work runs, as the waiting run loop would run it.
	static void runLoop() { RunLoopWake::Serve(); }
	// Log lines that set output 1's level since line `from`.
	size_t outputChanges(size_t from) const
	{
		const auto lines = rig.log.lines();
		size_t n = 0;
		for (size_t i = from; i < lines.size(); ++i)
			n += lines[i].text.find("for channel 1") != std::string::npos;
		return n;
	}

	VolumeRig rig;
	Unit model;
	ScopedExitHook exitHook_{[](int status) { FAIL() << "unexpected exit " << status; }};
};

// The end of a call the unit refused busy during an emergency call leaves
// that call as it is: recorded, its priority kept (so a next call is
// refused too), the output untouched, nothing reported. The end of the
// emergency call itself ends it.
TEST_P(ZRCallEnd, EndOfARefusedCallLeavesTheEmergencyCallRunning)
{
	CallController& calls = *model.calls;
	calls.Update(CallController::CALL_TYPE_EMERGENCY, CallController::CALL_STATE_OUTGOING_IN_PROGRESS, 5);
	ASSERT_TRUE(model.pages->TakeForCall(5, EMER_INTERCOM_PRIORITY).Taken());
	const size_t lines = rig.log.lines().size();

	model.unit->CallDisconnected(9, Ended());
	runLoop();
	EXPECT_EQ(g_current_stream.priority, unsigned(EMER_INTERCOM_PRIORITY));
	EXPECT_EQ(calls.GetCallId(), 5);
	EXPECT_EQ(calls.GetCallType(), CallController::CALL_TYPE_EMERGENCY);
	EXPECT_EQ(outputChanges(lines), 0u);
	EXPECT_EQ(Reports::count(kTerminated), 0u);
	EXPECT_TRUE(rig.log.hasCategory(KorvaneLogCategory::INTERCOM, "  Call 9 is not the current call - ignored"));

	model.unit->CallDisconnected(5, Ended());
	runLoop();
	EXPECT_EQ(g_current_stream.priority, unsigned(LOWEST_PRIORITY));
	EXPECT_EQ(calls.GetCallType(), CallController::CALL_TYPE_NONE);
	EXPECT_EQ(calls.GetCallId(), SUA_INVALID_ID);
	EXPECT_GT(outputChanges(lines), 0u) << "the output is quiet after the call";
	EXPECT_GT(Reports::count(kTerminated), 0u);
}

// The end of a call is reported from the run loop: the SIP thread that
// saw the call end goes on while the report's datagrams are still being
// sent.
TEST_P(ZRCallEnd, EndOfACallIsReportedFromTheRunLoop)
{
	model.calls->Update(CallController::CALL_TYPE_NORMAL, CallController::CALL_STATE_INCOMING_IN_PROGRESS, 5);
	ASSERT_TRUE(model.pages->TakeForCall(5, NORM_INTERCOM_PRIORITY).Taken());
	Reports::hold(true);
	std::atomic<bool> returned{false};
	std::thread::id sipThread;
	std::thread sip([&] {
		sipThread = std::this_thread::get_id();
		model.unit->CallDisconnected(5, Ended());
		returned = true;
	});
	EXPECT_TRUE(testsupport::waitUntil([&] { return returned.load(); }, 10s))
		<< "the SIP thread waited for the status report";
	Reports::hold(false);
	sip.join();
	EXPECT_EQ(Reports::count(kTerminated), 0u) << "reported on the SIP thread";
	EXPECT_EQ(g_current_stream.priority, unsigned(LOWEST_PRIORITY));

	runLoop();
	EXPECT_EQ(Reports::count(kTerminated), 3u);
	EXPECT_TRUE(Reports::allFrom(std::this_thread::get_id()));
}

INSTANTIATE_TEST_SUITE_P(Models, ZRCallEnd, ::testing::Values("kr-zr12p", "kr-zr25p2"));

// The push-to-talk page is no call the controller records; its end still
// ends the call on the microphone unit, and the page it shut down holds
// the output no more.
TEST(ZRPushToTalkEnd, EndOfThePageCallIsAnEndOfCall)
{
	VolumeRig rig;
	rig.chip.root.write("/sys/class/gpio/gpio26/value", "0\n");
	rig.chip.root.write("/etc/korvane/SIP.config", "PORT_TYPE = Push-To-Talk-Microphone\n");
	ScopedExitHook exitHook{[](int status) { FAIL() << "unexpected exit " << status; }};
	g_device_type = "kr-zr12p";
	TestZR zr;
	zr.pttCallId_ = 7;
	static const char page[] = "strm2-mc5410";
	g_current_stream = KorvaneStreamInfo(page, 4);
	zr.CallDisconnected(8, Ended());
	EXPECT_EQ(g_current_stream.priority, 4u) << "another call's end";
	zr.CallDisconnected(7, Ended());
	EXPECT_EQ(g_current_stream.priority, unsigned(LOWEST_PRIORITY));
	EXPECT_EQ(g_current_stream.stream_port_name.load(), nullptr);
	EXPECT_EQ(zr.pttCallId_, -1);
	RunLoopWake::Serve();
	g_current_stream.priority = LOWEST_PRIORITY;
}

}  // namespace
