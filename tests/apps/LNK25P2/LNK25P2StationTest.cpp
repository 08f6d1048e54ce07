// Station input of the link speaker from a real bus manager on the host
// bus: requests are handed to its dispatcher as the receive threads would,
// and what goes back to the peripherals is read by a peer socket.
#include <gtest/gtest.h>

#include "CallController.h"
#include "CanFactory.h"
#include "KorvaneConfiguration.h"
#include "KorvaneExit.h"
#include "KorvaneShared.h"
#include "LNK25P2.h"
#include "NotifyTestSupport.h"
#include "ManagerTestBus.h"
#include "VCtrl.h"
#include "media/KorvaneMedia.h"
#include "platform/Clock.h"
#include "platform/RecordingCommandRunner.h"

namespace {

using managertest::frame;

class StationLNK25P2 : public LNK25P2 {
public:
	explicit StationLNK25P2(CanFactory& can) : can_(can) {}
	using LNK25P2::callController_;
	using LNK25P2::CallStateChanged;
	using LNK25P2::pages_;
	using LNK25P2::configuration_;
	using LNK25P2::registrar_;
	using LNK25P2::vctrl;

protected:
	CanFactory* CanManager() override { return &can_; }

private:
	CanFactory& can_;
};

class LNK25P2Station : public ::testing::Test {
protected:
	void SetUp() override
	{
		auto& root = bus.root;
		root.write("/dev/dsp", "");
		root.write("/sys/class/net/eth0/address", "02:00:5e:10:20:30\n");
		root.write("/sys/devices/platform/bone_capemgr/slot-0/board-name", "KR-LNK25P2\n");
		root.write("/etc/korvane/SIP.config", "");
		for (int gpio : {64, 86, 114})
			for (const char* f : {"value", "direction", "edge"})
				root.write("/sys/class/gpio/gpio" + std::to_string(gpio) + "/" + f, "1");
		g_device_type = "kr-lnk25p2";
	}
	void TearDown() override
	{
		g_current_stream.priority = LOWEST_PRIORITY;
		manager.reset();
	}

	CanFactory& start()
	{
		manager = std::make_unique<CanFactory>();
		bus.listen();
		KorvanePort& port = (*manager)[1];
		port_cos_t cos;
		cos.day = {true, true, true};
		cos.night = {true, true, true};
		port.SetCoS(cos);
		port.SetRegistered(true);
		return *manager;
	}

	void deliver(const std::string& text)
	{
		KorvaneMsgFrame f = frame(text);
		GetDispatcher()->handle(f);
	}

	// The next volume frame to the controllers; other traffic is passed over.
	std::string nextVolumeFrame()
	{
		for (std::string f = bus.next(); !f.empty(); f = bus.next())
			if (f.rfind("02140100#", 0) == 0)
				return f;
		return "";
	}

	static std::string callRequest(int level) { return "03010001#0" + std::to_string(level); }
	static std::string volume(int position) { return "03140001#0" + std::to_string(position); }

	managertest::HostBus bus;
	managertest::LogCapture log;
	platform::RecordingCommandRunner runner_;
	platform::ScopedCommandRunner scopedRunner_{runner_};
	platform::FakeClock clock_;
	platform::ScopedClock scopedClock_{clock_};
	ScopedExitHook exitHook_{[](int status) { FAIL() << "unexpected exit " << status; }};
	std::unique_ptr<CanFactory> manager;
};

TEST_F(LNK25P2Station, VolumeStepsReachTheControllersOnlyWhenThePositionMoves)
{
	CanFactory& can = start();
	StationLNK25P2 l(can);
	int callId = -1;
	const int positions[] = {3, 3, 8, 9, 2};
	// Each position the controllers must be told, in order; a repeat and
	// an out-of-range step send nothing, so the next frame is the next move.
	const char* sent[] = {"02140100#03", nullptr, "02140100#08", nullptr, "02140100#02"};
	const int stored[] = {3, 3, 8, 8, 2};
	for (size_t i = 0; i < std::size(positions); ++i) {
		SCOPED_TRACE(positions[i]);
		deliver(volume(positions[i]));
		l.ProcessInputSignals(callId);
		EXPECT_EQ(l.vctrl->GetVolumeControllerPosition(), stored[i]);
		EXPECT_EQ(bus.root.read(CanFactory::kVolumeFile).substr(0, 1), std::to_string(stored[i]));
		if (sent[i]) {
			EXPECT_EQ(nextVolumeFrame(), sent[i]);
		}
	}
}

TEST_F(LNK25P2Station, CallRequestWithoutAnAccountUnregistersThePort)
{
	CanFactory& can = start();
	StationLNK25P2 l(can);
	int callId = -1;
	deliver(callRequest(1));
	l.ProcessInputSignals(callId);
	EXPECT_FALSE(can.FindPort(1)->GetRegistered());
	EXPECT_EQ(callId, -1);
}

TEST_F(LNK25P2Station, CallLevelsDialTheirAdminNumberAndARefusedCallFreesThePort)
{
	bus.root.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\nACCOUNT_REG_URI = sip:10.9.8.7:5070\n");
	CanFactory& can = start();
	StationLNK25P2 l(can);
	l.configuration_->ReadCommonConfigurationItems();
	// The SIP side is not started, so it refuses every call.
	l.registrar_.accountVector = {0};
	const struct {
		int level;
		const char* dialled;
	} cases[] = {{1, "Calling *00 at 10.9.8.7:5070"},
		     {2, "Calling *0 at 10.9.8.7:5070"},
		     {0, "Calling 0 at 10.9.8.7:5070"}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.level);
		int callId = -1;
		deliver(callRequest(c.level));
		l.ProcessInputSignals(callId);
		EXPECT_TRUE(log.has(c.dialled));
		EXPECT_EQ(can.FindPort(1)->GetCallInfo().iCallState, KorvanePort::CALL_STATE_IDLE);
		EXPECT_EQ(callId, -1);
	}
}

TEST_F(LNK25P2Station, StandalonePressAsksForTheExtensionCallAndDropsTheRestOfTheBatch)
{
	bus.root.write("/etc/korvane/standalone.config", "SIP_ENABLED = 0\n");
	CanFactory& can = start();
	StationLNK25P2 l(can);
	notifytest::RunLoopRecorder runLoop;
	const uint8_t before = l.vctrl->GetVolumeControllerPosition();
	int callId = -1;
	deliver(callRequest(0));
	deliver(volume(before == 5 ? 6 : 5));
	l.ProcessInputSignals(callId);
	EXPECT_EQ(runLoop.calls.size(), 1u);
	EXPECT_EQ(l.vctrl->GetVolumeControllerPosition(), before);
}

// An urgent call escalated to an emergency one: the urgent call's end, when
// it comes again after the emergency call is recorded, and the end of a call
// refused while busy leave the emergency call, its port and its priority
// alone; the emergency call's own end resets them.
TEST_F(LNK25P2Station, OnlyTheRecordedCallsEndResetsTheCall)
{
	CanFactory& can = start();
	StationLNK25P2 l(can);
	KorvanePort& port = *can.FindPort(1);
	CallController& calls = *l.callController_;
	sua_call_info ended;
	ended.state = SUA_INV_STATE_DISCONNECTED;
	ended.state_text = "DISCONNCTD";
	sua_call_info confirmed;
	confirmed.state = SUA_INV_STATE_CONFIRMED;
	confirmed.state_text = "CONFIRMED";
	const int urgentCall = 0, emergencyCall = 1, refusedCall = 2;

	deliver(callRequest(KorvanePort::CALL_LVL_URGENT));
	calls.Update(CallController::CALL_TYPE_URGENT, CallController::CALL_STATE_OUTGOING_PENDING, urgentCall);
	ASSERT_TRUE(l.pages_->TakeForCall(urgentCall, NORM_INTERCOM_PRIORITY).Taken());
	deliver(callRequest(KorvanePort::CALL_LVL_EMERGENCY));
	ASSERT_TRUE(port.GetCallInfo().bEscallated);
	// The hang-up of the urgent call ends it while it is still recorded:
	// the port keeps its escalated request.
	l.CallStateChanged(urgentCall, ended);
	EXPECT_EQ(port.GetCallInfo().iCallState, KorvanePort::CALL_STATE_INITIATED);
	EXPECT_EQ(calls.GetCallType(), CallController::CALL_TYPE_NONE);
	calls.Update(CallController::CALL_TYPE_EMERGENCY, CallController::CALL_STATE_OUTGOING_PENDING, emergencyCall);
	ASSERT_TRUE(l.pages_->TakeForCall(emergencyCall, EMER_INTERCOM_PRIORITY).Taken());

	for (int stale : {urgentCall, refusedCall}) {
		SCOPED_TRACE(stale);
		l.CallStateChanged(stale, ended);
		EXPECT_TRUE(log.has("  Call " + std::to_string(stale) + " is not the current call - ignored"));
		EXPECT_EQ(calls.GetCallId(), emergencyCall);
		EXPECT_EQ(calls.GetCallType(), CallController::CALL_TYPE_EMERGENCY);
		EXPECT_EQ(calls.GetCallState(), CallController::CALL_STATE_OUTGOING_PENDING);
		EXPECT_EQ(g_current_stream.priority.load(), 1u);
		EXPECT_EQ(port.GetCallInfo().iCallState, KorvanePort::CALL_STATE_INITIATED);
		EXPECT_EQ(port.GetCallInfo().iCallLevel, KorvanePort::CALL_LVL_EMERGENCY);
	}

	l.CallStateChanged(emergencyCall, confirmed);
	EXPECT_EQ(port.GetCallInfo().iCallState, KorvanePort::CALL_STATE_CONNECTED);
	EXPECT_EQ(calls.GetCallState(), CallController::CALL_STATE_OUTGOING_IN_PROGRESS);
	l.CallStateChanged(emergencyCall, ended);
	EXPECT_EQ(port.GetCallInfo().iCallState, KorvanePort::CALL_STATE_IDLE);
	EXPECT_EQ(calls.GetCallType(), CallController::CALL_TYPE_NONE);
	EXPECT_EQ(calls.GetCallId(), SUA_INVALID_ID);
	EXPECT_EQ(g_current_stream.priority.load(), unsigned(LOWEST_PRIORITY));
}

}  // namespace
