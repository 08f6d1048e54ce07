/*
 * Checks how HBXCallQueue turns queued station requests, button presses and requested intercom
 * calls into placed calls. A fake host holds the request queue and records what it is asked to do,
 * while the channels, the relay controller and the call record are the real classes. A test fills
 * the host's queue or opens pages on the channels, runs the queue code, then compares the host's
 * records with the relay files, the channel state and the call state. Tests with a table of cases
 * call SetUp again for each case, so no case inherits channels or calls from the one before.
 */
#include "HBXCallQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>

#include "CallController.h"
#include "HBXChannels.h"
#include "HBXPortController.h"
#include "KorvaneShared.h"
#include "support/TempRoot.h"

namespace {

struct FakeHost : HBXCallQueue::Host {
	std::deque<StationCall> queue;
	std::vector<unsigned> placed;  // ports, in order
	std::vector<int> accounts;     // stack account ids of the admin calls
	int refusedPort = -1;          // its account was refused by the stack
	std::vector<int> hungUp;
	std::vector<std::string> log;
	int status = 0;
	// SetUp replaces the host, so the first successful call of a test or case has id 20.
	// NotifyRequestedCall looks its channel up by that number.
	int nextId = 20;

	// Copies the front entry and leaves it queued until Dequeue. Servicing the queue twice
	// therefore meets the same head again, which the retry and one-call-at-a-time tests depend on.
	bool Head(StationCall& h) override
	{
		if (queue.empty())
			return false;
		h = queue.front();
		return true;
	}
	void BumpActiveCallForEmergency() override { log.push_back("bump"); }
	// Removes all entries of the port, wherever they stand in the queue, and does nothing if there
	// are none.
	void Dequeue(unsigned p) override
	{
		queue.erase(std::remove_if(queue.begin(), queue.end(),
					   [p](const StationCall& c) { return c.port == static_cast<int>(p); }),
			    queue.end());
	}
	// Records the attempt before looking at status, so refused calls count in placed too. On a
	// nonzero status *id is left untouched.
	int PlaceAdminCall(int account, int* id, int, unsigned port) override
	{
		placed.push_back(port);
		accounts.push_back(account);
		if (status == 0)
			*id = nextId++;
		return status;
	}
	void Hangup(int id) override { hungUp.push_back(id); }
	int Call(int account, int* id, const std::string& dial, unsigned port) override
	{
		log.push_back("call " + dial + " from " + std::to_string(port) + " on " + std::to_string(account));
		placed.push_back(port);
		if (status == 0)
			*id = nextId++;
		return status;
	}
	// Account ids are the port plus 100, so station 6 has account 106. The offset keeps a port
	// number passed by mistake from matching an account.
	int AccountId(unsigned p) override { return static_cast<int>(p) == refusedPort ? -1 : static_cast<int>(p) + 100; }
	// Accepts three characters starting with "50" and returns the last digit: "507" gives 7, while
	// "599" gives -1.
	int PortFromExtension(const std::string& e) override
	{
		return e.size() == 3 && e.compare(0, 2, "50") == 0 ? e[2] - '0' : -1;
	}
	void SelectSoundDevice(unsigned) override {}
	void StationIdle(unsigned p) override { log.push_back("idle " + std::to_string(p)); }
	void ClearCallRequestIndicator(unsigned p) override { log.push_back("cri off " + std::to_string(p)); }
	void ApplyTalkbackGain(unsigned, unsigned) override {}
	void SetIntercomVolume(unsigned, unsigned) override {}
	void Mute(unsigned) override {}
	void SoundPortDisconnect(unsigned) override {}
	void PausePages(unsigned p) override { log.push_back("pause " + std::to_string(p)); }
	void ResumePages(unsigned p) override { log.push_back("resume " + std::to_string(p)); }
	void Sleep(unsigned) override {}
	void Print(const std::string&) override {}
	void PlacementRecorded() override { ++recorded; }
	unsigned recorded = 0;
	bool saw(const std::string& s) const { return std::find(log.begin(), log.end(), s) != log.end(); }
};

struct HBXCallQueueTest : ::testing::Test {
	testsupport::TempRoot root;
	std::unique_ptr<HBXPortController> relays;
	std::unique_ptr<HBXChannels> ch;
	CallController calls;
	FakeHost host;
	std::unique_ptr<HBXCallQueue> q;

	void SetUp() override
	{
		// The relay files have to hold a known mode before the controller is built, and a repeated
		// SetUp puts relays switched by an earlier case back to "0".
		for (unsigned s = 1; s <= 24; ++s)
			root.write(HBXPortController::ModePath(s), "0");
		relays = std::make_unique<HBXPortController>();
		HBXChannels::Hooks h;
		h.disableMulticastPriority = [](unsigned) {};
		h.disableLowerPriorityMulticasts = [](unsigned) {};
		h.soundPortDisconnect = [](unsigned) {};
		h.clearStreamPortName = [](unsigned) {};
		// Reads the shared call record at the time of asking, so the channels see the state that
		// the queue or the test has set by then.
		h.normalCallPending = [this] {
			return calls.GetCallState() == CallController::CALL_STATE_OUTGOING_PENDING &&
			       calls.GetCallType() != CallController::CALL_TYPE_EMERGENCY;
		};
		ch = std::make_unique<HBXChannels>(*relays, h);
		q = std::make_unique<HBXCallQueue>(host, *ch, calls);
		// Assigned in place rather than recreated, so the queue built above goes on using this
		// same object.
		host = FakeHost{};
		calls.Update(CallController::CALL_TYPE_NONE, CallController::CALL_STATE_NOT_IN_PROGRESS, -1);
		// A global outlives the fixture, so an emergency id from one case would otherwise show up
		// in the next.
		g_bridge_emergency_call_id = -1;
	}
	// First character of the station's mode file: "0" when closed, otherwise the number of the
	// channel it is connected to.
	std::string relay(unsigned s) const { return root.read(HBXPortController::ModePath(s)).substr(0, 1); }
	// What the end of a call does to the records the queue reads.
	void endCall(unsigned port)
	{
		// The channel must be looked up first, because the id it is found by is cleared from both
		// the channel and the call record below.
		unsigned c = ch->GetChannelFromCallId(calls.GetCallId());
		ch->CloseAnalogPorts(c);
		ch->channel(c).SetCallId(-1);
		ch->channel(c).SetPriority(99);
		calls.Update(CallController::CALL_TYPE_NONE, CallController::CALL_STATE_NOT_IN_PROGRESS, -1);
		host.Dequeue(port);
	}
};

TEST_F(HBXCallQueueTest, ServesOneCallAtATimeInQueueOrder)
{
	// Entries are port, level, state. The queue is served as it stands, and sorting by level is
	// not expected here.
	host.queue = {{5, 1, 1}, {3, 0, 1}, {7, 0, 1}};
	std::vector<unsigned> order;
	for (unsigned port : {5u, 3u, 7u}) {
		int id = -1;
		q->ServiceCallQueue(id);
		q->ServiceCallQueue(id);  // a pending call holds the rest back
		ASSERT_EQ(host.placed.size(), order.size() + 1);
		EXPECT_EQ(host.placed.back(), port);
		// Channel 1 is expected for all three calls, since endCall frees it before the next one is
		// serviced.
		EXPECT_EQ(relay(port), "1");
		order.push_back(port);
		endCall(port);
	}
	EXPECT_TRUE(host.queue.empty());
}

// Station 5's account was refused at registration: its press places no
// call, and station 6 calls from its own account, never a neighbour's.
TEST_F(HBXCallQueueTest, ButtonCallsUseTheStationsOwnStackAccount)
{
	// AccountId now gives -1 for port 5. The press has to fail before a relay is switched, hence
	// the check that relay 5 still reads "0".
	host.refusedPort = 5;
	int id = -1;
	EXPECT_EQ(q->MakeCallFromButtonPress(5, 0, &id), HBXCallQueue::kNoAccount);
	EXPECT_TRUE(host.placed.empty());
	EXPECT_EQ(relay(5), "0");
	EXPECT_EQ(q->MakeCallFromButtonPress(6, 0, &id), 0);
	EXPECT_EQ(host.placed, std::vector<unsigned>{6});
	EXPECT_EQ(host.accounts, std::vector<int>{106});
}

TEST_F(HBXCallQueueTest, EmergencyAtHead)
{
	struct Case {
		const char* name;
		CallController::eCallType running;
		bool wantBump;
	};
	const Case cases[] = {
		{"bumps a normal call", CallController::CALL_TYPE_NORMAL, true},
		{"bumps an urgent call", CallController::CALL_TYPE_URGENT, true},
		{"waits for an emergency call", CallController::CALL_TYPE_EMERGENCY, false},
	};
	for (const Case& k : cases) {
		SCOPED_TRACE(k.name);
		SetUp();
		calls.Update(k.running, CallController::CALL_STATE_OUTGOING_IN_PROGRESS, 9);
		// Station 4 waits at the head with an emergency, behind it station 3 with the entry of the
		// running call.
		host.queue = {{4, 2, 1}, {3, 0, 3}};
		int id = -1;
		q->ServiceCallQueue(id);
		// Even when the running call is bumped, the emergency is not placed in the same pass. The
		// pass hangs up call 9 and leaves the head for a later one.
		EXPECT_TRUE(host.placed.empty());
		EXPECT_EQ(host.saw("bump"), k.wantBump);
		EXPECT_EQ(host.hungUp, k.wantBump ? std::vector<int>{9} : std::vector<int>{});
	}
}

TEST_F(HBXCallQueueTest, ChannelOfAStationCall)
{
	struct Case {
		const char* name;
		// Priorities of what already runs on channels 1 and 2, with 99 for an idle channel. map1
		// and map2 are the stations listening there.
		unsigned p1, p2;
		std::vector<unsigned> map1, map2;
		int heldCall;
		int level;
		int wantStatus;
		// 0 means that no call may be placed.
		unsigned wantChannel;
		const char* wantPause;
	};
	const Case cases[] = {
		{"idle bridge", 99, 99, {}, {}, -1, 0, 0, 1, nullptr},
		{"page on 1", 5, 99, {7, 8}, {}, -1, 0, 0, 2, nullptr},
		{"both busy, own page paused", 5, 4, {7, 8}, {9}, -1, 0, 0, 1, "pause 5"},
		{"both busy, not listening", 5, 4, {8}, {9}, -1, 0, 0, 2, "pause 4"},
		{"emergency intercom keeps the station", 1, 99, {7}, {}, -1, 2, HBXCallQueue::kTooMany, 0, nullptr},
		{"idle channel while a call is held", 99, 99, {}, {}, 12, 0, HBXCallQueue::kTooMany, 0, nullptr},
		{"emergency takes priority 1", 99, 99, {}, {}, -1, 2, 0, 1, nullptr},
	};
	for (const Case& k : cases) {
		SCOPED_TRACE(k.name);
		SetUp();
		// An idle channel is left unopened instead of being opened with priority 99.
		if (k.p1 != 99)
			ch->OpenAnalogPorts(k.map1, 1, static_cast<int>(k.p1));
		if (k.p2 != 99)
			ch->OpenAnalogPorts(k.map2, 2, static_cast<int>(k.p2));
		if (k.heldCall != -1)
			calls.Update(CallController::CALL_TYPE_NORMAL, CallController::CALL_STATE_INCOMING_PENDING,
				     k.heldCall);
		int id = -1;
		EXPECT_EQ(q->MakeCallFromButtonPress(7, k.level, &id), k.wantStatus);
		if (k.wantPause) {
			EXPECT_TRUE(host.saw(k.wantPause));
		}
		if (k.wantChannel == 0) {
			EXPECT_TRUE(host.placed.empty());
			continue;
		}
		// The channel is found through the id the press returned, which proves that the id was
		// stored on the channel and not just handed back.
		EXPECT_EQ(ch->GetChannelFromCallId(id), k.wantChannel);
		EXPECT_EQ(relay(7), std::to_string(k.wantChannel));
		// Station 7 has to be alone on the channel. In the case with map {7, 8} the paused page's
		// station 8 must be gone, or it would hear the call.
		EXPECT_EQ(ch->GetCurrentPortsOnChannel(k.wantChannel), std::vector<unsigned>{7});
		EXPECT_EQ(calls.GetCallState(), CallController::CALL_STATE_OUTGOING_PENDING);
		EXPECT_EQ(ch->intercomPort(), 7u);
		bool emergency = k.level == 2;
		// A normal station call runs at priority 3 and an emergency at 1. Only the emergency is
		// also noted in the global id.
		EXPECT_EQ(ch->GetCurrentPriorityOnChannel(k.wantChannel), emergency ? 1 : 3);
		EXPECT_EQ(g_bridge_emergency_call_id, emergency ? id : -1);
	}
}

TEST_F(HBXCallQueueTest, RefusedCallIsUndoneAndDroppedAfterRetries)
{
	// Both channels are busy and station 7 listens to the page on channel 1, so its call takes
	// that channel and pauses page 5. The refusal then has something to undo.
	ch->OpenAnalogPorts({7}, 1, 5);
	ch->OpenAnalogPorts({8}, 2, 4);
	host.status = 70004;
	host.queue = {{7, 0, 1}, {3, 0, 1}};
	int id = -1;
	q->ServiceCallQueue(id);
	EXPECT_EQ(host.placed, std::vector<unsigned>{7});
	EXPECT_EQ(calls.GetCallId(), -1);
	EXPECT_EQ(calls.GetCallType(), CallController::CALL_TYPE_NONE);
	// No channel may be left holding a call, and a lookup of -1 must give 0 rather than match a
	// channel without one.
	EXPECT_EQ(ch->GetChannelFromCallId(-1), 0u);
	EXPECT_EQ(relay(7), "0");
	EXPECT_EQ(ch->intercomPort(), 0u);
	EXPECT_TRUE(host.saw("resume 5"));
	EXPECT_TRUE(host.saw("cri off 7"));
	// Starts at 1 because the pass above was the first attempt.
	for (unsigned i = 1; i < HBXCallQueue::kMaxAttempts; ++i)
		q->ServiceCallQueue(id);
	EXPECT_EQ(host.placed.size(), HBXCallQueue::kMaxAttempts);
	// Station 7 has been dropped and station 3 is left. The count above shows that the dropping
	// pass did not go on to place station 3's call.
	ASSERT_EQ(host.queue.size(), 1u);
	EXPECT_TRUE(host.saw("idle 7"));
	// The next request is served.
	host.status = 0;
	q->ServiceCallQueue(id);
	EXPECT_EQ(host.placed.back(), 3u);
}

TEST_F(HBXCallQueueTest, NotifyRequestedCall)
{
	struct Case {
		const char* name;
		unsigned p1, p2;
		bool callRunning;
		const char* extension;
		bool wantCall;
	};
	// These calls may use channel 1 only: with a page of priority 5 there, no call is made
	// although channel 2 is free.
	const Case cases[] = {
		{"idle bridge", 99, 99, false, "507", true},
		{"only channel 2 free", 5, 99, false, "507", false},
		{"call running", 99, 99, true, "507", false},
		{"unknown extension", 99, 99, false, "599", false},
	};
	for (const Case& k : cases) {
		SCOPED_TRACE(k.name);
		SetUp();
		if (k.p1 != 99)
			ch->OpenAnalogPorts({3}, 1, static_cast<int>(k.p1));
		if (k.p2 != 99)
			ch->OpenAnalogPorts({4}, 2, static_cast<int>(k.p2));
		if (k.callRunning)
			calls.Update(CallController::CALL_TYPE_NORMAL, CallController::CALL_STATE_INCOMING_IN_PROGRESS, 9);
		q->MakeIntercomCall(k.extension, "200");
		// The log text ties the three values together: extension "507" resolves to port 7, which
		// dials "200" on account 107.
		EXPECT_EQ(host.saw("call 200 from 7 on 107"), k.wantCall);
		if (!k.wantCall) {
			EXPECT_TRUE(host.placed.empty());
			continue;
		}
		EXPECT_EQ(ch->GetChannelFromCallId(20), 1u);
		EXPECT_EQ(relay(7), "1");
		EXPECT_EQ(calls.GetCallState(), CallController::CALL_STATE_OUTGOING_PENDING);
		EXPECT_EQ(ch->intercomPort(), 7u);
	}
}

TEST(HBXCallQueueText, LevelsAndStates)
{
	EXPECT_STREQ(HBXCallQueue::CallLevelToString(0), "Normal");
	EXPECT_STREQ(HBXCallQueue::CallLevelToString(2), "Emergency");
	// Values outside the known range give a printable word, here for one past the last level and
	// for a negative state.
	EXPECT_STREQ(HBXCallQueue::CallLevelToString(3), "Unknown");
	EXPECT_STREQ(HBXCallQueue::CallStateToString(3), "Connected");
	EXPECT_STREQ(HBXCallQueue::CallStateToString(-1), "Unknown");
}

}  // namespace
