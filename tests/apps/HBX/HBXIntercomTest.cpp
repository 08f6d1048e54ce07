/*
 * Runs the intercom's call handling from ring or placement to hang-up, with real channels, relay
 * files and call state, and with fakes in place of the SIP stack, the sound layer and the call
 * queue's host. Incoming calls enter through OnIncomingCall. Placed calls go through a real call
 * queue, whose host acts as the stack and can deliver callbacks before the queue has recorded the
 * call id. Such callbacks are held and later replayed on the SIP loop, which the tests turn by
 * hand. Effects are logged as text, with a second list for those made outside that loop.
 */
#include "HBXIntercom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "CallController.h"
#include "HBXCallQueue.h"
#include "HBXChannels.h"
#include "HBXPortController.h"
#include "KorvaneShared.h"
#include "media/KorvaneMedia.h"
#include "support/TempRoot.h"

namespace {

// Station n has extension "10n".
struct FakeHost : HBXIntercom::Host {
	unsigned calls = 1;
	// Codes are kept per call and in order, so a test can demand exactly one answer.
	std::map<int, std::vector<unsigned>> answers;
	std::map<int, unsigned> stationOfCall;
	std::map<int, bool> incoming;
	bool mediaActive = true;
	bool privacy = false;
	bool escalated = false;
	bool checkinBlocks = false;
	unsigned streamPriority = 99;
	std::vector<std::string> log;
	std::vector<int> devices;

	unsigned CallCount() override { return calls; }
	void Answer(int id, unsigned code) override { answers[id].push_back(code); }
	std::string CalledExtension(int id) override { return "10" + std::to_string(stationOfCall[id]); }
	unsigned StationOfCall(int id) override
	{
		// The hook is taken out before it runs, so the look-ups made by the callbacks it delivers
		// do not start it again.
		if (auto hook = std::exchange(onStationLookup, nullptr))
			hook();
		return stationOfCall[id];
	}
	bool MediaActive(int) override { return mediaActive; }
	// Call 4 is "stream4"; with the tag "b" it becomes "stream4b", which looks like new media for
	// the same call.
	std::string StreamName(int id) override { return "stream" + std::to_string(id) + streamTag; }
	std::string streamTag;  // a re-INVITE's new stream
	bool IsIncoming(int id) override { return incoming[id]; }
	// Call 4 is on port 14 and call 9 on port 19. Port 0 is the sound device, so "connect 0>14"
	// puts the station's microphone on call 4 and "connect 14>0" plays the caller.
	int ConfPort(int id) override { return 10 + id; }
	void Connect(int a, int b) override { note("connect " + std::to_string(a) + ">" + std::to_string(b)); }
	void Disconnect(int a, int b) override
	{
		note("disconnect " + std::to_string(a) + ">" + std::to_string(b));
	}
	void SelectSoundDevice(int d) override { devices.push_back(d); }
	// Accepts the work but does not run it, so a test decides what happens between posting and
	// running.
	bool PostToSipLoop(std::function<void()> work) override
	{
		sipQueue.push_back(std::move(work));
		return true;
	}
	int PortFromExtension(const std::string& e) override
	{
		// Reverses CalledExtension: "107" gives 7. Station 0 becomes "100" and comes back as 0,
		// which stands for an unknown station.
		if (e.size() < 3 || e.substr(0, 2) != "10")
			return 0;
		return std::stoi(e.substr(2));
	}
	void StationConnected(unsigned p) override { note("connected " + std::to_string(p)); }
	void StationDisconnected(unsigned p) override { note("disconnected " + std::to_string(p)); }
	bool StationEscalatedAndConnected(unsigned) override { return escalated; }
	bool StationPrivacy(unsigned) override { return privacy; }
	void Dequeue(unsigned p) override { note("dequeue " + std::to_string(p)); }
	void Report(unsigned p, bool on) override
	{
		note(std::string(on ? "in progress " : "terminated ") + std::to_string(p));
	}
	void ClearCallRequestIndicator(unsigned p) override { note("cri off " + std::to_string(p)); }
	bool CheckinBlocksMedia(int) override { return checkinBlocks; }
	void ApplyTalkbackGain(unsigned p, unsigned c) override
	{
		note("talkback " + std::to_string(p) + "@" + std::to_string(c));
	}
	void SetIntercomVolume(unsigned p, unsigned c) override
	{
		note("volume " + std::to_string(p) + "@" + std::to_string(c));
	}
	void Mute(unsigned) override {}
	void SoundPortDisconnect(unsigned c) override { note("sp disconnect " + std::to_string(c)); }
	void PausePages(unsigned p) override { note("pause " + std::to_string(p)); }
	void ResumePages(unsigned p) override { note("resume " + std::to_string(p)); }
	unsigned CurrentStreamPriority() override { return streamPriority; }
	void Sleep(unsigned) override {}

	// Compares whole entries and ignores their order.
	bool saw(const std::string& s) const { return std::find(log.begin(), log.end(), s) != log.end(); }

	// The SIP loop: posted work waits until the test turns the loop, and a
	// callback delivered through sip() runs as that loop runs it.
	std::deque<std::function<void()>> sipQueue;
	bool onSip = false;
	std::vector<std::string> offSip;  // effects made on another thread
	// Runs at the first station look-up: the SIP loop delivering a
	// callback while a held one runs.
	std::function<void()> onStationLookup;

	// Puts back the earlier value instead of false. A callback delivered inside another one would
	// otherwise make the rest of the outer one look as if it ran off the loop.
	void sip(const std::function<void()>& callback)
	{
		const bool was = std::exchange(onSip, true);
		callback();
		onSip = was;
	}
	void turnSip()
	{
		// The entry leaves the queue before it runs, so work that posts more work, or turns the
		// loop again, does not run it twice. Anything posted meanwhile is handled in this same
		// turn.
		while (!sipQueue.empty()) {
			std::function<void()> work = std::move(sipQueue.front());
			sipQueue.pop_front();
			sip(work);
		}
	}
	// Answers and sound device choices do not pass through here, so offSip says nothing about
	// them.
	void note(const std::string& s)
	{
		log.push_back(s);
		if (!onSip)
			offSip.push_back(s);
	}
};

// The call queue's side of a placement, wired to the intercom as the
// bridge wires it. `answer` runs while the stack places the call: after
// PlacementStarted, before the queue has recorded the call.
struct PlacingHost : HBXCallQueue::Host {
	// Not owned. SetUp points it at the intercom it has just built.
	HBXIntercom* intercom = nullptr;
	// A non-zero value makes the placement fail after PlacementStarted, with no call id handed
	// out.
	int status = 0;
	std::function<void(int)> answer;

	// The order matters: PlacementStarted must come before the answer, as that is what makes the
	// intercom hold callbacks of a call no channel knows yet. Placed calls get id 9, so tests map
	// call 9 to a station beforehand.
	int place(int* callId)
	{
		intercom->NewCall();
		intercom->PlacementStarted();
		if (status != 0)
			return status;
		*callId = 9;
		// The stack knows the id here, but the queue has not yet had it back and so cannot have
		// put it on a channel.
		if (answer)
			answer(*callId);
		return 0;
	}
	// Nothing waits in line, so the calls placed are the ones a test asks for directly.
	bool Head(StationCall&) override { return false; }
	void BumpActiveCallForEmergency() override {}
	void Dequeue(unsigned) override {}
	int PlaceAdminCall(int, int* callId, int, unsigned) override { return place(callId); }
	void Hangup(int) override {}
	int Call(int, int* callId, const std::string&, unsigned) override { return place(callId); }
	// Held callbacks wait for this signal from the queue. Without passing it on they would not be
	// replayed.
	void PlacementRecorded() override { intercom->PlacementRecorded(); }
	int AccountId(unsigned p) override { return static_cast<int>(p) + 100; }
	// Reads the last digit alone, so it suits stations 1 to 9: "107" gives 7.
	int PortFromExtension(const std::string& e) override { return e.size() == 3 ? e[2] - '0' : 0; }
	void SelectSoundDevice(unsigned) override {}
	void StationIdle(unsigned) override {}
	void ClearCallRequestIndicator(unsigned) override {}
	void ApplyTalkbackGain(unsigned, unsigned) override {}
	void SetIntercomVolume(unsigned, unsigned) override {}
	void Mute(unsigned) override {}
	void SoundPortDisconnect(unsigned) override {}
	void PausePages(unsigned) override {}
	void ResumePages(unsigned) override {}
	void Sleep(unsigned) override {}
	void Print(const std::string&) override {}
};

enum class Sip { Media, Confirmed, Digit, Disconnected };

// The intercom and the queue share one channels object and one call state, as the placement tests
// need: what the queue records is what the replayed callbacks look up.
struct HBXIntercomTest : ::testing::Test {
	testsupport::TempRoot root;
	std::unique_ptr<HBXPortController> relays;
	std::unique_ptr<HBXChannels> ch;
	CallController calls;
	FakeHost host;
	std::unique_ptr<HBXIntercom> ic;
	PlacingHost placing;
	std::unique_ptr<HBXCallQueue> queue;

	void SetUp() override
	{
		// Tests with a table call SetUp again for a fresh start. It does not reset the host or the
		// call state, so those loops do that themselves.
		for (unsigned s = 1; s <= 24; ++s)
			root.write(HBXPortController::ModePath(s), "0");
		relays = std::make_unique<HBXPortController>();
		HBXChannels::Hooks h;
		h.disableMulticastPriority = [](unsigned) {};
		h.disableLowerPriorityMulticasts = [](unsigned) {};
		h.soundPortDisconnect = [](unsigned) {};
		h.clearStreamPortName = [](unsigned) {};
		h.normalCallPending = [] { return false; };
		ch = std::make_unique<HBXChannels>(*relays, h);
		// The first entry serves channel 1 and the second channel 2.
		const int devs[2] = {12, 13};
		ic = std::make_unique<HBXIntercom>(host, *ch, calls, devs);
		// Drops the last case's status and answer, and also clears the pointer, which is why it is
		// set again straight after.
		placing = PlacingHost{};
		placing.intercom = ic.get();
		queue = std::make_unique<HBXCallQueue>(placing, *ch, calls);
		// These are globals and would carry over from the test before.
		g_incoming_intercom_call = 0;
		g_num_underflows = 0;
		g_call_escalation = false;
		g_bridge_emergency_call_id = -1;
	}

	std::string relay(unsigned s) const { return root.read(HBXPortController::ModePath(s)).substr(0, 1); }
	void page(unsigned c, unsigned prio, std::vector<unsigned> ports)
	{
		ch->OpenAnalogPorts(ports, c, prio);
	}
	// The station is stored first because the handler looks it up. The call is made directly and
	// not through sip, so its effects also land in offSip, which tests using this helper do not
	// check.
	void incoming(int id, unsigned station, bool autoAnswer = true)
	{
		host.stationOfCall[id] = station;
		host.incoming[id] = true;
		ic->OnIncomingCall(id, autoAnswer, false);
	}
	// The stack delivering a callback of call `id`.
	void deliver(Sip event, int id)
	{
		// Passing through sip marks the effects as made on the loop. What the intercom postpones
		// is marked when turnSip runs it.
		host.sip([&] {
			switch (event) {
			case Sip::Media: ic->OnMediaState(id); break;
			case Sip::Confirmed: ic->OnConfirmed(id); break;
			case Sip::Digit: ic->OnDTMF(id); break;
			case Sip::Disconnected: ic->OnDisconnected(id); break;
			}
		});
	}
	// A placed call of station 7 on channel 1 in progress with both
	// directions joined, done on the SIP loop alone.
	void expectPlacedCallAudio()
	{
		// Port 19 is 10 plus call id 9, and the two connections are the two directions.
		EXPECT_TRUE(host.saw("connect 0>19")) << "the station's microphone is not on the call";
		EXPECT_TRUE(host.saw("connect 19>0"));
		EXPECT_TRUE(host.saw("talkback 7@1"));
		EXPECT_TRUE(host.saw("connected 7"));
		EXPECT_TRUE(host.saw("in progress 7"));
		EXPECT_EQ(ch->GetChannelFromCallId(9), 1u);
		EXPECT_EQ(ch->channel(1).GetStreamPortName(), "stream9");
		EXPECT_EQ(relay(7), "1");
		EXPECT_EQ(calls.GetCallState(), CallController::CALL_STATE_OUTGOING_IN_PROGRESS);
		// The request to open the sound device is still waiting, as nothing has run
		// ServeSoundDevice.
		EXPECT_EQ(g_incoming_intercom_call, 1);
		// The text after the check is built when the check fails, so front() is not reached on an
		// empty list.
		EXPECT_TRUE(host.offSip.empty()) << "ran off the SIP loop: " << host.offSip.front();
	}
};

TEST_F(HBXIntercomTest, IncomingCallAnswers)
{
	struct Case {
		const char* name;
		unsigned p1, p2;  // priorities already on the channels (99 idle)
		unsigned calls;
		unsigned station;
		bool autoAnswer;
		unsigned wantCode;
		unsigned wantChannel;  // 0: no channel held
	};
	// A ringing call (180) already holds its channel and relay, just like an answered one. Pages
	// at 2 on both channels give way to the call, while two channels at 1 do not and the caller
	// gets busy.
	const Case cases[] = {
		{"idle bridge, Alert-Info", 99, 99, 1, 7, true, 200, 1},
		{"idle bridge, rings without Alert-Info", 99, 99, 1, 7, false, 180, 1},
		{"second call busy", 99, 99, 2, 7, true, 486, 0},
		{"unknown extension refused", 99, 99, 1, 0, true, 404, 0},
		{"page on 1 gives channel 2", 5, 99, 1, 7, true, 200, 2},
		{"emergency all-call may be interrupted", 2, 2, 1, 7, true, 200, 1},
		{"emergency intercom keeps its station", 1, 1, 1, 7, true, 486, 0},
	};
	for (const Case& k : cases) {
		SCOPED_TRACE(k.name);
		SetUp();
		// Assigned in place, so the intercom that SetUp built keeps working with the same host
		// object.
		host = FakeHost{};
		calls.Update(CallController::CALL_TYPE_NONE, CallController::CALL_STATE_NOT_IN_PROGRESS, -1);
		if (k.p1 != 99)
			page(1, k.p1, {7, 8});
		if (k.p2 != 99)
			page(2, k.p2, {9});
		host.calls = k.calls;
		incoming(4, k.station, k.autoAnswer);
		// Comparing the whole list also catches a second answer to the same call. It stops the
		// test here, since the checks below depend on the code.
		ASSERT_EQ(host.answers[4], std::vector<unsigned>{k.wantCode});
		EXPECT_EQ(ch->GetChannelFromCallId(4), k.wantChannel);
		if (k.wantChannel) {
			EXPECT_EQ(relay(7), std::to_string(k.wantChannel));
			EXPECT_EQ(calls.GetCallState(), CallController::CALL_STATE_INCOMING_PENDING);
			// The call runs at 3 whatever priority the page on the channel had.
			EXPECT_EQ(ch->GetCurrentPriorityOnChannel(k.wantChannel), 3);
			EXPECT_EQ(ch->intercomPort(), 7u);
		} else {
			EXPECT_EQ(calls.GetCallId(), -1);
		}
	}
}

TEST_F(HBXIntercomTest, CallLifeFromConfirmToStreamEnd)
{
	// The page holds station 7 on channel 1, so the call must use channel 2 and take the relay
	// over until it ends.
	page(1, 5, {7, 8});
	incoming(4, 7);
	ASSERT_EQ(ch->GetChannelFromCallId(4), 2u);
	EXPECT_EQ(relay(7), "2");

	// Confirming connects the station but just raises the flag for the sound device.
	// ServeSoundDevice then opens 13, the device of channel 2, and lowers the flag.
	ic->OnConfirmed(4);
	EXPECT_EQ(calls.GetCallState(), CallController::CALL_STATE_INCOMING_IN_PROGRESS);
	EXPECT_TRUE(host.saw("connected 7"));
	EXPECT_TRUE(host.saw("talkback 7@2"));
	EXPECT_EQ(g_incoming_intercom_call, 1);

	ic->ServeSoundDevice();
	EXPECT_EQ(host.devices, std::vector<int>{13});
	EXPECT_EQ(g_incoming_intercom_call, 0);

	ic->OnMediaState(4);
	EXPECT_TRUE(host.saw("volume 7@2"));
	EXPECT_EQ(ch->channel(2).GetStreamPortName(), "stream4");

	// The incoming caller's microphone waits for a digit.
	EXPECT_FALSE(host.saw("connect 0>14"));
	ic->OnDTMF(4);
	EXPECT_TRUE(host.saw("connect 0>14"));

	// The end of the stream undoes everything at once: channel, call state, station and relay.
	// "resume 3" carries the call's own priority.
	ic->OnStreamDestroyed(4);
	EXPECT_EQ(ch->GetChannelFromCallId(4), 0u);
	EXPECT_FALSE(ch->channel(2).IsChannelActive());
	EXPECT_EQ(calls.GetCallType(), CallController::CALL_TYPE_NONE);
	EXPECT_TRUE(host.saw("disconnected 7"));
	EXPECT_TRUE(host.saw("dequeue 7"));
	EXPECT_TRUE(host.saw("resume 3"));
	EXPECT_TRUE(host.saw("terminated 7"));
	// Back on the page it left.
	EXPECT_EQ(relay(7), "1");
}

// A re-INVITE later in the call brings a new stream: once the sound device
// was opened again, its media state is acted on.
TEST_F(HBXIntercomTest, MediaChangeLaterInTheCallIsTaken)
{
	incoming(4, 7);
	ic->OnConfirmed(4);
	ic->OnMediaState(4);
	unsigned c = ch->GetChannelFromCallId(4);
	ASSERT_NE(c, 0u);
	EXPECT_EQ(ch->channel(c).GetStreamPortName(), "stream4");
	// The stream has a new name, but until a change is expected a second media state counts as a
	// repeat and the old name stays.
	host.streamTag = "b";
	ic->OnMediaState(4);
	EXPECT_EQ(ch->channel(c).GetStreamPortName(), "stream4") << "a repeat of the same media is ignored";
	ic->ExpectMediaChange();
	ic->OnMediaState(4);
	EXPECT_EQ(ch->channel(c).GetStreamPortName(), "stream4b");
}

TEST_F(HBXIntercomTest, PrivacyKeepsMicrophoneOff)
{
	host.privacy = true;
	incoming(4, 7);
	ic->OnConfirmed(4);
	// The digit would normally open the microphone. In privacy mode it must not, and no talkback
	// gain is applied either.
	ic->OnDTMF(4);
	EXPECT_TRUE(calls.IsPrivacyMode());
	EXPECT_FALSE(host.saw("connect 0>14"));
	EXPECT_FALSE(host.saw("talkback 7@1"));
	ic->OnStreamDestroyed(4);
	EXPECT_FALSE(calls.IsPrivacyMode());
}

TEST_F(HBXIntercomTest, CallWithoutAudioEndsOnDisconnect)
{
	// A call that merely rings holds channel 1 but has no stream whose end could free it, so the
	// disconnect has to do it.
	incoming(4, 7, false);
	ASSERT_EQ(ch->GetChannelFromCallId(4), 1u);
	ic->OnDisconnected(4);
	EXPECT_EQ(ch->GetChannelFromCallId(4), 0u);
	EXPECT_EQ(relay(7), "0");
	EXPECT_EQ(calls.GetCallId(), -1);
	// A second end (the stream after all) changes nothing.
	host.log.clear();
	ic->OnStreamDestroyed(4);
	ic->OnDisconnected(4);
	EXPECT_TRUE(host.log.empty());
}

TEST_F(HBXIntercomTest, EmergencyCallIdResetsAtItsEnd)
{
	ch->OpenAnalogPorts({7}, 1, 1);
	// Builds by hand what a placement would leave behind. The finish finds channel and station
	// through this call id, and the call state must name the same id.
	ch->channel(1).SetCallId(9);
	calls.Update(CallController::CALL_TYPE_EMERGENCY, CallController::CALL_STATE_OUTGOING_IN_PROGRESS, 9);
	g_bridge_emergency_call_id = 9;
	host.streamPriority = 1;
	ic->HandleIntercomFinish(9);
	EXPECT_EQ(g_bridge_emergency_call_id, -1);
	// The emergency's own indicator is left for the server.
	EXPECT_FALSE(host.saw("cri off 7"));
}

TEST_F(HBXIntercomTest, PlacedCallEndClearsIndicatorAndEscalation)
{
	ch->OpenAnalogPorts({7}, 1, 3);
	ch->channel(1).SetCallId(9);
	calls.Update(CallController::CALL_TYPE_NORMAL, CallController::CALL_STATE_OUTGOING_IN_PROGRESS, 9);
	// An escalated and connected station gets its disconnect twice, as the count below requires.
	host.escalated = true;
	g_call_escalation = true;
	ic->HandleIntercomFinish(9);
	EXPECT_TRUE(host.saw("cri off 7"));
	EXPECT_FALSE(g_call_escalation);
	EXPECT_EQ(std::count(host.log.begin(), host.log.end(), "disconnected 7"), 2);
}

TEST_F(HBXIntercomTest, UnderflowsResetDeviceOnce)
{
	incoming(4, 7);
	ic->OnConfirmed(4);
	ic->ServeSoundDevice();
	// Forgets the ordinary opening, so that the list shows the reset alone.
	host.devices.clear();
	g_num_underflows = HBXIntercom::kUnderflowLimit;
	ic->ServeSoundDevice();
	// The reset selects -1 before 12, the device of channel 1. The count then returns to 0, so the
	// next pass leaves the device alone.
	EXPECT_EQ(host.devices, (std::vector<int>{-1, 12}));
	EXPECT_EQ(g_num_underflows, 0u);
	ic->ServeSoundDevice();
	EXPECT_EQ(host.devices.size(), 2u);
}

TEST_F(HBXIntercomTest, PlacedCallJoinsMediaAtOnceUnlessCheckinHoldsIt)
{
	ch->OpenAnalogPorts({7}, 1, 3);
	ch->channel(1).SetCallId(9);
	host.stationOfCall[9] = 7;
	calls.Update(CallController::CALL_TYPE_NORMAL, CallController::CALL_STATE_OUTGOING_PENDING, 9);
	host.checkinBlocks = true;
	ic->OnMediaState(9);
	EXPECT_FALSE(host.saw("connect 19>0"));
	// The media state that was held back must not count as handled. The next one has the same
	// stream name and would otherwise be ignored as a repeat. A placed call joins both directions
	// at once, without waiting for a digit.
	host.checkinBlocks = false;
	ic->OnMediaState(9);
	EXPECT_TRUE(host.saw("connect 19>0"));
	EXPECT_TRUE(host.saw("connect 0>19"));
}

// The far end answers a call the bridge places (a station press, a NOTIFY)
// before the queue has put the stack's call id on the channel: the call's
// callbacks are held, then run on the SIP loop in the stack's order, even
// when the loop delivers more of them around the replay.
TEST_F(HBXIntercomTest, PlacedCallAnsweredBeforeItIsRecordedRunsItsCallbacksInOrder)
{
	// The three lists are the moments when the stack can deliver: before the id is recorded,
	// inside a replayed callback, and after recording with the replay still queued.
	struct Case {
		const char* name;
		bool notify;  // placed for a NOTIFY, else for a station press
		std::vector<Sip> whilePlacing;
		std::vector<Sip> duringReplay;  // while a held callback runs
		std::vector<Sip> beforeReplay;  // recorded, the replay not yet run
		bool ended;
	};
	// In each row, a late event must queue behind those already held. A digit that overtook the
	// confirmation, or a hang-up that ended the call ahead of it, would break the stack's order.
	const Case cases[] = {
		{"press, answered while placing", false, {Sip::Media, Sip::Confirmed}, {}, {}, false},
		{"NOTIFY, answered while placing", true, {Sip::Media, Sip::Confirmed}, {}, {}, false},
		{"press, confirmed during the replay", false, {Sip::Media}, {Sip::Confirmed}, {}, false},
		{"NOTIFY, confirmed during the replay", true, {Sip::Media}, {Sip::Confirmed}, {}, false},
		{"press, confirmed before the replay", false, {Sip::Media}, {}, {Sip::Confirmed}, false},
		{"press, digit before the replay", false, {Sip::Media, Sip::Confirmed}, {}, {Sip::Digit}, false},
		{"press, hung up during the replay", false, {Sip::Media, Sip::Confirmed}, {Sip::Disconnected}, {},
		 true},
	};
	for (const Case& k : cases) {
		SCOPED_TRACE(k.name);
		SetUp();
		host = FakeHost{};
		calls.Update(CallController::CALL_TYPE_NONE, CallController::CALL_STATE_NOT_IN_PROGRESS, -1);
		host.stationOfCall[9] = 7;
		placing.answer = [&](int id) {
			for (Sip e : k.whilePlacing)
				deliver(e, id);
			// Armed after the deliveries above, so it waits for a look-up made later. The id is
			// copied because this lambda has returned by the time the hook runs.
			if (!k.duringReplay.empty())
				host.onStationLookup = [&, id] {
					for (Sip e : k.duringReplay)
						deliver(e, id);
				};
		};
		if (k.notify) {
			queue->MakeIntercomCall("107", "0");
		} else {
			int id = -1;
			ASSERT_EQ(queue->MakeCallFromButtonPress(7, 0, &id), 0);
		}
		// The call is recorded, but its replay still sits in sipQueue, so these events arrive
		// ahead of it.
		for (Sip e : k.beforeReplay)
			deliver(e, 9);
		host.turnSip();
		if (!k.ended) {
			expectPlacedCallAudio();
			continue;
		}
		// An entry that is missing gets the log's size as its position, so a call that was not
		// reported in progress fails the comparison below.
		const auto at = [&](const std::string& s) {
			return std::find(host.log.begin(), host.log.end(), s) - host.log.begin();
		};
		ASSERT_TRUE(host.saw("terminated 7"));
		EXPECT_LT(at("in progress 7"), at("terminated 7")) << "the call ended before it was confirmed";
		EXPECT_EQ(ch->GetChannelFromCallId(9), 0u);
		EXPECT_EQ(relay(7), "0");
		EXPECT_EQ(calls.GetCallId(), -1);
		EXPECT_TRUE(host.offSip.empty()) << "ran off the SIP loop: " << host.offSip.front();
	}
}

// A failed placement leaves its replay queued on the SIP loop. When the
// loop gets to it during the next placement, the next call's callbacks stay
// held until that call is recorded.
TEST_F(HBXIntercomTest, ReplayOfAFailedPlacementKeepsTheNextCallsCallbacksHeld)
{
	host.stationOfCall[9] = 7;
	int id = -1;
	// The first placement fails after it has started, and no callback arrived for it.
	placing.status = 1;
	ASSERT_NE(queue->MakeCallFromButtonPress(7, 0, &id), 0);
	placing.status = 0;
	placing.answer = [&](int placed) {
		deliver(Sip::Media, placed);
		// Runs the first placement's leftover replay in the middle of the second one. If that
		// released the media state just delivered, it would run before any channel carries call 9
		// and its audio would be lost.
		host.turnSip();
		deliver(Sip::Confirmed, placed);
	};
	ASSERT_EQ(queue->MakeCallFromButtonPress(7, 0, &id), 0);
	// The second call is recorded by now, so this turn replays its media state and confirmation in
	// order.
	host.turnSip();
	expectPlacedCallAudio();
}

}  // namespace
