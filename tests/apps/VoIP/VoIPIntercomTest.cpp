// The speaker's NOTIFY commands and station inputs on a test root, with
// recorded commands, a stand-in CAN side and the fake clock.
#include <algorithm>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>

#include "../lib/CAN/ports/CapturingLogger.h"
#include "CallController.h"
#include "EventInfo.h"
#include "KorvaneDigitalSwitch.h"
#include "KorvaneExit.h"
#include "KorvaneMsgFrame.h"
#include "KorvanePort.h"
#include "KorvaneShared.h"
#include "KorvaneVolumeController.h"
#include "ModuleHandler.h"
#include "RunLoopWake.h"
#include "SipMessageModule.h"
#include "ToolWorker.h"
#include "VCtrl.h"
#include "VoIP.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "MediaTestSupport.h"
#include "NotifyTestSupport.h"
#include "platform/Clock.h"
#include "platform/RecordingCommandRunner.h"
#include "SingleOutputTestSupport.h"
#include "support/TempRoot.h"

namespace {

using platform::RecordingCommandRunner;

// The using declarations make these VoIP members public, so that tests can set state directly,
// such as the conference slot, and read results that VoIP offers no public way to see.
class Speaker : public PageOutputProbe<VoIP> {
public:
	using VoIP::callController_;
	using VoIP::CallStateChanged;
	using VoIP::moduleHandler_;
	using VoIP::registrar_;
	using VoIP::standaloneMode_;
	using VoIP::vctrl;
	using VoIP::callConfSlot_;
	using VoIP::micEnable_;
	using VoIP::TalkbackStep;
	using VoIP::stationMonitorCallId_;
	using VoIP::applicationRunState_;
};

// Stands in for the CAN side. A test queues events in pending, one Process call hands them to the
// speaker, and the other overrides record what the speaker sends back.
class FakeBus : public VoIPStationBus {
public:
	std::deque<EventInfo> Process(int ms) override
	{
		// The wait is recorded and not slept, so a test can check the length asked for without
		// taking that time.
		waits.push_back(ms);
		std::deque<EventInfo> out;
		// The swap hands over the whole batch and leaves pending empty, so a second pass never
		// sees the events of the first.
		out.swap(pending);
		return out;
	}
	void SendVolumeFrame(uint8_t position) override { volumeFrames.push_back(position); }
	void SetDcsEnabled(bool enabled) override { dcs.push_back(enabled); }
	std::string ConfigXml() override { return "<CanConfig/>"; }

	std::deque<EventInfo> pending;
	std::vector<int> waits;
	std::vector<unsigned> volumeFrames;
	std::vector<bool> dcs;
};

// Builds a speaker on the fakes, with NOTIFYs routed to it and its run loop work recorded. The
// members are public because the check lambdas of the command table reach them through a plain
// SpeakerTest reference, which protected access would not allow from a derived test class.
class SpeakerTest : public ::testing::Test, public PersonalityFakes {
public:
	void SetUp() override
	{
		// The config file, the device type and the cleared check-sync state come before the
		// speaker is constructed. The check-sync state is static and would otherwise carry over
		// from one test to the next.
		root_.write("/etc/korvane/SIP.config", "");
		g_device_type = "kr-voip";
		ModuleHandler::EndCheckSync();
		// The responder keeps only the status code of each answer. It captures the fixture, so
		// TearDown has to reset the module before the fixture goes away.
		SipMessageModule::SetResponder([this](SipRxData*, int code) { answers_.push_back(code); });
		speaker_ = std::make_unique<Speaker>();
		// As routed: the NOTIFYs reach the speaker through the module.
		routed_.emplace([this](SipRxData* r) { return speaker_->OnRxMessage(r); });
		// After the speaker, which receives them in its own run loop.
		runLoop_.emplace();
	}
	void TearDown() override
	{
		// The route goes first because its lambda dereferences speaker_, which the next line
		// empties.
		routed_.reset();
		speaker_.reset();
		// Tools started by a NOTIFY run on worker threads that may still be using the fakes. Both
		// workers must be idle before the fixture is destroyed, or before the command table clears
		// the runner for its next case.
		EXPECT_TRUE(ToolWorker::Tools().WaitIdle(std::chrono::seconds(20)));
		EXPECT_TRUE(DisplayUpdateTool().WaitIdle(std::chrono::seconds(20)));
		SipMessageModule::Reset();
		ModuleHandler::EndCheckSync();
	}

	// The tools run on workers after the answer: once they are idle.
	std::vector<std::vector<std::string>> commands(Call::Kind kind) const
	{
		return recorded([kind](const Call& c) { return c.kind == kind; });
	}

	// Hands one NOTIFY from the server to the message module.
	bool notify(const std::string& event, unsigned cseq, const std::string& user = "501")
	{
		// A caller that wants a new command has to pass a new cseq, since a repeated one is
		// answered but not acted on again.
		notifytest::Rx rx(notifytest::notifyText(event, "", cseq, user), true);
		EXPECT_NE(rx.get(), nullptr);
		// The check on get() comes first, so a text that gave no message returns false and never
		// reaches krv_on_rx_msg as null.
		return rx.get() && krv_on_rx_msg(rx.get());
	}

	std::vector<int> answers_;
	std::unique_ptr<Speaker> speaker_;
	std::optional<notifytest::RoutedNotifies> routed_;
	std::optional<notifytest::RunLoopRecorder> runLoop_;
};

using Kind = RecordingCommandRunner::Call::Kind;

// Every command of the table: one final answer and its action.
TEST_F(SpeakerTest, NotifyCommandsGetOneAnswerAndAct)
{
	// One row gives the event text, the only answer code expected and a check of the effect, run
	// against the freshly built fixture.
	struct Case {
		const char* event;
		int answer;
		std::function<void(SpeakerTest&)> check;
	} cases[] = {
		{"check-sync;reboot=true", 200,
		 [](SpeakerTest& t) {
			 // ASSERT leaves only this lambda, which is enough to keep the next line from indexing
			 // an empty list.
			 ASSERT_EQ(t.commands(Kind::Run).size(), 1u);
			 EXPECT_EQ(t.commands(Kind::Run)[0], std::vector<std::string>{"/usr/local/bin/reboot_now"});
		 }},
		{"check-sync", 200,
		 [](SpeakerTest& t) {
			 EXPECT_TRUE(ModuleHandler::CheckSyncInProgress());
			 ASSERT_EQ(t.commands(Kind::Detached).size(), 1u);
			 EXPECT_EQ(t.commands(Kind::Detached)[0][0], "/usr/local/bin/update_configuration");
		 }},
		// Run, not detached: the next run waits for this one's end.
		{"msgupdate", 200,
		 [](SpeakerTest& t) {
			 ASSERT_EQ(t.commands(Kind::Run).size(), 1u);
			 EXPECT_EQ(t.commands(Kind::Run)[0],
				   (std::vector<std::string>{"/usr/local/bin/get_display_update", "msgupdate"}));
		 }},
		{"disable", 200, [](SpeakerTest& t) { EXPECT_TRUE(t.speaker_->AudioDisabled()); }},
		{"mute", 200,
		 [](SpeakerTest& t) { EXPECT_TRUE(t.speaker_->PagesMuted()); }},
		{"call;dial=*22", 200,
		 [](SpeakerTest& t) {
			 ASSERT_EQ(t.runLoop_->calls.size(), 1u);
			 EXPECT_EQ(t.runLoop_->calls[0].dial, "*22");
			 EXPECT_EQ(t.runLoop_->calls[0].extension, "501");
		 }},
		// The dial word ends at the next parameter, which does nothing.
		{"call;dial=1;reboot", 200,
		 [](SpeakerTest& t) {
			 // The call is still handed over once. The loop then looks through commands of every
			 // kind, so a reboot started in any way would show.
			 EXPECT_EQ(t.runLoop_->calls.size(), 1u);
			 for (const auto& call : t.runner_.calls())
				 EXPECT_NE(call.argv.at(0), "/usr/local/bin/reboot_now");
		 }},
		{"CRI-enable", 200,
		 [](SpeakerTest& t) {
			 // Two flags work together: one says that a change is waiting to be applied, the other
			 // holds the wanted value. Disabling therefore also raises the first flag.
			 EXPECT_TRUE(t.speaker_->moduleHandler_->GetUpdateCRI());
			 EXPECT_TRUE(t.speaker_->moduleHandler_->GetCRIEnable());
		 }},
		{"CRI-disable", 200,
		 [](SpeakerTest& t) {
			 EXPECT_TRUE(t.speaker_->moduleHandler_->GetUpdateCRI());
			 EXPECT_FALSE(t.speaker_->moduleHandler_->GetCRIEnable());
		 }},
		{"startAudioDist", 200, [](SpeakerTest&) {}},
		{"stream", 400, [](SpeakerTest& t) { EXPECT_TRUE(t.runner_.calls().empty()); }},
		{"nonsense", 400, [](SpeakerTest& t) { EXPECT_TRUE(t.runner_.calls().empty()); }},
	};
	// Raised before each use, so the first case has CSeq 101 and no case can pass for a repeat of
	// the one before.
	unsigned cseq = 100;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.event);
		// The test framework has already called SetUp for the first round, so each round tears
		// down first and then builds anew. The last round is left for the framework to tear down.
		// The records are cleared in between, once the workers are idle.
		TearDown();
		runner_.clear();
		answers_.clear();
		SetUp();
		EXPECT_TRUE(notify(c.event, ++cseq));
		EXPECT_EQ(answers_, std::vector<int>{c.answer});
		c.check(*this);
	}
}

TEST_F(SpeakerTest, RepeatedCSeqActsOnceAndOtherRequestsPass)
{
	// The same CSeq twice, as when a request is sent again: both get 200, but only one reboot
	// command is run.
	EXPECT_TRUE(notify("check-sync;reboot=true", 7));
	EXPECT_TRUE(notify("check-sync;reboot=true", 7));
	EXPECT_EQ(answers_, (std::vector<int>{200, 200}));
	EXPECT_EQ(commands(Kind::Run).size(), 1u);

	// A second sync while one runs is refused.
	EXPECT_TRUE(notify("check-sync", 8));
	// CSeq 9 is new, so the 400 comes from the sync still in progress and not from the check for
	// repeats. Nothing in this test ends the sync that CSeq 8 began.
	EXPECT_TRUE(notify("check-sync", 9));
	EXPECT_EQ(answers_, (std::vector<int>{200, 200, 200, 400}));
	EXPECT_EQ(commands(Kind::Detached).size(), 1u);

	// Anything but a NOTIFY is left to the stack, unanswered.
	notifytest::Rx info(notifytest::notifyText("mute", "", 10, "501", "INFO"), true);
	ASSERT_NE(info.get(), nullptr);
	EXPECT_FALSE(krv_on_rx_msg(info.get()));
	// Still the four earlier answers: the INFO added none, and its mute event had no effect.
	EXPECT_EQ(answers_.size(), 4u);
	EXPECT_FALSE(speaker_->PagesMuted());
}

// Two intercom commands that came on the SIP thread before the run loop
// read either: its next pass carries out each, in the order they came,
// each placing its call as if it had come alone (without a user agent
// here, each placement fails at the stack and gives the output back).
TEST_F(SpeakerTest, TwoCallCommandsBeforeTheRunLoopReadsEitherAreEachCarriedOut)
{
	// The speaker's own run loop receives them, not the recorder.
	runLoop_.reset();
	// Handed-over calls now go to this speaker. The loop itself is never started here, so the
	// running state and an account are set by hand below.
	NotifyRunLoop::Attach(speaker_.get());
	speaker_->applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
	speaker_->registrar_.accountVector = {0};
	mediatest::ScopedFakeDevices devices;
	ScopedLogCapture logs;
	std::thread sip([this] {
		EXPECT_TRUE(notify("call;dial=1111", 50));
		EXPECT_TRUE(notify("call;dial=2222", 51));
	});
	// Joining first means that both commands are queued before the run loop's pass, and that the
	// answers and log lines are read with no other thread adding to them.
	sip.join();
	EXPECT_EQ(answers_, (std::vector<int>{200, 200}));
	// Gives the index of the first log line containing the text, or the number of lines if there
	// is none.
	const auto at = [&](const std::string& text) {
		const auto& l = logs.lines();
		return std::find_if(l.begin(), l.end(), [&](const std::string& s) { return s.find(text) != std::string::npos; }) -
		       l.begin();
	};
	// Equal to what at() returns for a missing text, so the comparison below means that no call
	// has been started yet.
	const auto none = std::ptrdiff_t(logs.lines().size());
	EXPECT_EQ(at("Make Intercom Call"), none) << "carried out before the run loop's pass";

	// The run loop's look at its handed-over work.
	RunLoopWake::Serve();
	const auto& l = logs.lines();
	// The expected order has the first call reach its "Calling" line before the second one starts,
	// which shows that the two are not mixed.
	const std::vector<std::ptrdiff_t> steps = {at("Make Intercom Call 501   1111"), at("Calling 1111 at"),
						  at("Make Intercom Call 501   2222"), at("Calling 2222 at")};
	// Presence needs its own check: four missing texts would all give the same index, and equal
	// indexes count as sorted.
	for (std::ptrdiff_t step : steps)
		EXPECT_LT(step, std::ptrdiff_t(l.size())) << testing::PrintToString(l);
	EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end())) << testing::PrintToString(l);
	EXPECT_EQ(g_current_stream.priority.load(), unsigned(LOWEST_PRIORITY)) << "an unplaced call kept the output";
	// Detached while the speaker still exists, since TearDown destroys it afterwards.
	NotifyRunLoop::Detach(speaker_.get());
	sm_media_shutdown();
}

// Builds a non-exclusive request from source 1, the same number that port_ is constructed with.
// The value is written as the call level, and for a volume position also into the first data byte.
KorvaneMsgFrame portFrame(uint8_t msgId, uint8_t value)
{
	KorvaneMsgFrame f;
	f.m_msgHeader.amode = KorvaneMsgFrame::KRV_MMODE_NON_EXCLUSIVE;
	f.m_msgHeader.req = 1;
	f.m_msgHeader.msg_id = msgId;
	f.m_msgHeader.src = 1;
	f.m_msgData.msg_call.req.level = value;
	if (msgId == kCanMsgVolumePosition)
		f.m_msgData.u8SN[0] = value;
	return f;
}

// Adds a registered station port and the fake bus to the speaker. Both are attached by address and
// are members here, so they outlive the speaker, which TearDown destroys first.
class StationTest : public SpeakerTest {
protected:
	void SetUp() override
	{
		SpeakerTest::SetUp();
		port_.SetRegistered(true);
		speaker_->AttachStation(&bus_, &port_);
	}
	// The port takes in the frame before the event is queued, because the event names only the
	// port and the speaker has to find the level in the port's own state.
	void press(int level)
	{
		KorvaneMsgFrame f = portFrame(eCanMsg_CallRequest, static_cast<uint8_t>(level));
		port_.ProcessNonExclusiveMessage(f);
		bus_.pending.emplace_back(EventInfo::EVENT_PORT_CALL, NonOwning(&port_));
	}
	// Works like press: the level is stored in the port first, and the event only says that it
	// changed.
	void volume(uint8_t level)
	{
		KorvaneMsgFrame f = portFrame(kCanMsgVolumePosition, level);
		port_.ProcessNonExclusiveMessage(f);
		bus_.pending.emplace_back(EventInfo::EVENT_VOLUME_CHANGED, NonOwning(&port_));
	}
	FakeBus bus_;
	KorvanePort port_{1};
};

TEST_F(StationTest, VolumePositionsUpToEightAreTaken)
{
	// The rows build on each other. From 0, level 3 is taken and sent; a second 3 changes nothing
	// and sends no frame; 9 is over the limit, so the position stays 3; 8 is the highest level
	// taken.
	struct Case {
		uint8_t level;
		unsigned position;
		std::vector<unsigned> frames;
	} cases[] = {{3, 3, {3}}, {3, 3, {}}, {9, 3, {}}, {8, 8, {8}}};
	speaker_->vctrl->SetVolumeControllerPosition(0);
	for (const Case& c : cases) {
		SCOPED_TRACE(int(c.level));
		bus_.volumeFrames.clear();
		volume(c.level);
		int callId = -1;
		speaker_->ProcessInputSignals(callId);
		EXPECT_EQ(speaker_->vctrl->GetVolumeControllerPosition(), c.position);
		EXPECT_EQ(bus_.volumeFrames, c.frames);
		// Only the first character is compared, which is enough because positions up to 8 have one
		// digit.
		EXPECT_EQ(root_.read("/etc/korvane/vctrl_vol").substr(0, 1), std::to_string(c.position));
	}
	// Four rows make four passes, and each asked the bus to wait 1000 ms.
	EXPECT_EQ(bus_.waits, std::vector<int>(4, 1000));
}

TEST_F(StationTest, StandaloneCallPressAsksForTheDialAndDropsTheBatch)
{
	speaker_->standaloneMode_ = true;
	speaker_->vctrl->SetVolumeControllerPosition(2);
	// The order matters: the press is ahead of the volume change in the same batch. Handling the
	// press ends the pass, so level 5 is never applied and the position stays 2.
	press(KorvanePort::CALL_LVL_NORMAL);
	volume(5);
	int callId = -1;
	speaker_->ProcessInputSignals(callId);
	ASSERT_EQ(runLoop_->calls.size(), 1u);
	EXPECT_EQ(speaker_->vctrl->GetVolumeControllerPosition(), 2u);
	EXPECT_TRUE(bus_.volumeFrames.empty());
}

TEST_F(StationTest, CallPressWithoutAccountUnregistersThePort)
{
	// The fixture sets up no account. The frame alone moves the port to INITIATED, and the
	// speaker's pass then puts it back to IDLE and drops its registration without starting a call
	// in the controller.
	press(KorvanePort::CALL_LVL_URGENT);
	ASSERT_EQ(port_.GetCallInfo().iCallState, KorvanePort::CALL_STATE_INITIATED);
	int callId = -1;
	speaker_->ProcessInputSignals(callId);
	EXPECT_FALSE(port_.GetRegistered());
	EXPECT_EQ(port_.GetCallInfo().iCallState, KorvanePort::CALL_STATE_IDLE);
	EXPECT_EQ(speaker_->callController_->GetCallState(), CallController::CALL_STATE_NOT_IN_PROGRESS);
}

TEST_F(StationTest, OnlyTheRecordedCallsEndResetsTheCall)
{
	sua_call_info ended;
	ended.state = SUA_INV_STATE_DISCONNECTED;
	ended.state_text = "DISCONNCTD";
	CallController& calls = *speaker_->callController_;
	press(KorvanePort::CALL_LVL_EMERGENCY);
	ASSERT_EQ(port_.GetCallInfo().iCallState, KorvanePort::CALL_STATE_INITIATED);
	// The press only changes the port. No stack places a call here, so the test records call 4 by
	// hand and takes the page output for it, as a placed call would have.
	calls.RecordPlaced(CallController::CALL_TYPE_EMERGENCY, 4);
	ASSERT_TRUE(speaker_->Pages().TakeForCall(4, EMER_INTERCOM_PRIORITY).Taken());

	// An earlier call's late end leaves the emergency call alone.
	speaker_->CallStateChanged(3, ended);
	EXPECT_EQ(calls.GetCallId(), 4);
	EXPECT_EQ(g_current_stream.priority.load(), 1u);
	EXPECT_EQ(port_.GetCallInfo().iCallState, KorvanePort::CALL_STATE_INITIATED);

	// Now the id matches the recorded call, so the controller, the output priority and the port
	// are all reset together.
	speaker_->CallStateChanged(4, ended);
	EXPECT_EQ(calls.GetCallType(), CallController::CALL_TYPE_NONE);
	EXPECT_EQ(g_current_stream.priority.load(), unsigned(LOWEST_PRIORITY));
	EXPECT_EQ(port_.GetCallInfo().iCallState, KorvanePort::CALL_STATE_IDLE);
}

TEST_F(StationTest, ModeChangeStoresTheCanConfiguration)
{
	KorvaneMsgFrame f = portFrame(eCanMsg_ModeRequest, 0);
	// The data is zeroed before pm is set, so that nothing portFrame wrote remains in it and the
	// mode bit is not wiped afterwards.
	f.m_msgData.can_data = 0;
	f.m_msgData.msg_mode.req.pm = 1;
	port_.ProcessNonExclusiveMessage(f);
	bus_.pending.emplace_back(EventInfo::EVENT_PORT_MODE, NonOwning(&port_));
	int callId = -1;
	speaker_->ProcessInputSignals(callId);
	EXPECT_EQ(root_.read("/etc/korvane/canconfig.xml"), "<CanConfig/>");
}

// Discovered peripherals join the station port and are stored; a volume
// controller also re-reads whether call switches may call.
TEST_F(StationTest, DiscoveriesAreStored)
{
	KorvaneDigitalSwitch sw(std::string("0011223344"));
	KorvaneDigitalSwitch vcBase(std::string("0055667788"));
	KorvaneVolumeController vc(vcBase);
	bus_.pending.emplace_back(EventInfo::EVENT_DCS_DISCOVERED, NonOwning(&sw));
	int callId = -1;
	speaker_->ProcessInputSignals(callId);
	EXPECT_EQ(root_.read("/etc/korvane/canconfig.xml"), "<CanConfig/>");
	// A plain switch is stored, but it does not cause the call switches to be enabled or disabled.
	EXPECT_TRUE(bus_.dcs.empty());

	// Emptied so that the content found after the second discovery must come from a second store.
	root_.write("/etc/korvane/canconfig.xml", "");
	bus_.pending.emplace_back(EventInfo::EVENT_VLCTRL_DISCOVERED, NonOwning(&vc));
	speaker_->ProcessInputSignals(callId);
	EXPECT_EQ(bus_.dcs, std::vector<bool>{true});
	EXPECT_EQ(root_.read("/etc/korvane/canconfig.xml"), "<CanConfig/>");
	// The volume controller counts as a switch too, so the port ends up with both peripherals.
	EXPECT_EQ(port_.GetSwitches().size(), 2u);
}

TEST_F(StationTest, IndicatorWaitsForTheCallToEnd)
{
	speaker_->moduleHandler_->SetUpdateCRI(true);
	speaker_->callController_->Update(CallController::CALL_TYPE_NORMAL,
					  CallController::CALL_STATE_OUTGOING_IN_PROGRESS, 4);
	// With a call in progress the change is put off: the indicator stays off and the update flag
	// stays set, so that a later call of the same method can still apply it.
	speaker_->SetCallRequestIndicator();
	EXPECT_FALSE(port_.GetModeInfo().bModeCRI);
	EXPECT_TRUE(speaker_->moduleHandler_->GetUpdateCRI());

	speaker_->callController_->Update(CallController::CALL_TYPE_NONE, CallController::CALL_STATE_NOT_IN_PROGRESS, 4);
	// The controller is idle now, so the waiting change is applied and the flag is cleared, which
	// keeps it from being applied again.
	speaker_->SetCallRequestIndicator();
	EXPECT_TRUE(port_.GetModeInfo().bModeCRI);
	EXPECT_FALSE(speaker_->moduleHandler_->GetUpdateCRI());

	speaker_->ClearCallRequestIndicator();
	EXPECT_FALSE(port_.GetModeInfo().bModeCRI);
}

// The voice switch: the microphone joins after 51 quiet frames of a call
// and leaves as soon as the far end talks.
TEST_F(SpeakerTest, TalkbackSwitchesTheMicrophoneByFarEndLevel)
{
	// Steps run in order on one speaker, and the silence count carries over between them: 50 quiet
	// frames and then 1 more reach the 51 needed. The 60 frames without a call must leave the
	// count at zero, or the next step would connect too early.
	struct Step {
		const char* what;
		int slot;
		unsigned level, frames;
		bool micAfter;
	} steps[] = {
		{"no call: quiet frames count for nothing", -1, 0, 60, false},
		{"50 quiet frames are not enough", 3, 0, 50, false},
		{"the 51st connects", 3, 0, 1, true},
		{"far end talks: disconnected", 3, 2000, 1, false},
		{"quiet again: counts from zero", 3, 0, 50, false},
		{"and connects after 51", 3, 0, 1, true},
	};
	// The counter is a global and may hold frames counted by an earlier test.
	g_consecutive_silent_pkts = 0;
	for (const Step& s : steps) {
		SCOPED_TRACE(s.what);
		speaker_->callConfSlot_ = s.slot;
		for (unsigned i = 0; i < s.frames; ++i)
			speaker_->TalkbackStep(s.level);
		EXPECT_EQ(speaker_->micEnable_.load(), s.micAfter);
	}
	// Back to the value for no call before the speaker is torn down.
	speaker_->callConfSlot_ = -1;
}

// During an emergency intercom call another call changes nothing; at any
// other priority it becomes the pending incoming intercom call.
TEST_F(SpeakerTest, IncomingCallDuringAnEmergencyCallChangesNothing)
{
	std::string invite = notifytest::notifyText("x", "", 1, "401", "INVITE");
	// The header goes in front of an existing one, so the text must contain Max-Forwards; insert
	// would throw on a position that was not found.
	invite.insert(invite.find("Max-Forwards"), "Station-Monitor: true\r\n");
	notifytest::Rx rx(invite, true);
	ASSERT_NE(rx.get(), nullptr);

	// Priority 1 stands for the emergency intercom call. The incoming call must then leave the
	// priority, the controller and the monitor id as they were.
	g_current_stream.priority = 1;
	speaker_->OnIncomingCall(0, 7, rx.get());
	EXPECT_EQ(g_current_stream.priority.load(), 1u);
	EXPECT_EQ(speaker_->callController_->GetCallState(), CallController::CALL_STATE_NOT_IN_PROGRESS);
	EXPECT_EQ(speaker_->stationMonitorCallId_, -1);

	g_current_stream.priority = 99;
	speaker_->OnIncomingCall(0, 7, rx.get());
	// The same INVITE now takes the output at priority 3, and call 7 is recorded both as the
	// pending call and, through its Station-Monitor header, as the monitored one.
	EXPECT_EQ(g_current_stream.priority.load(), 3u);
	EXPECT_EQ(speaker_->callController_->GetCallState(), CallController::CALL_STATE_INCOMING_PENDING);
	EXPECT_EQ(speaker_->callController_->GetCallId(), 7);
	EXPECT_EQ(speaker_->stationMonitorCallId_, 7);
	// The stream priority is a global that outlives this fixture, so it is put back for the tests
	// that follow.
	g_current_stream.priority = 99;
}

TEST_F(SpeakerTest, WithoutCanSideThePassWaitsOnTheClock)
{
	// No station is attached, so there is no bus to do the waiting. The fake clock must advance by
	// exactly the 1000 ms that a bus would have been asked for, which keeps such a pass from
	// returning at once.
	auto before = clock_.now();
	int callId = -1;
	speaker_->ProcessInputSignals(callId);
	EXPECT_EQ(clock_.now() - before, std::chrono::milliseconds(1000));
}

}  // namespace
