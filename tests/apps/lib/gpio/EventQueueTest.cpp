/*
 * Checks the order, escalation and removal of queued station calls. FakePorts plays the ports: the
 * queue asks it for a call's current level and state, so a test raises a queued call by changing
 * the fake and adding an event for the same port again. Higher levels come first, equal levels
 * keep their arrival order and entries without a port stay last. Most checks read the recorded log
 * or take entries off the front one by one. A GpioRoot supplies the log and the line for the
 * analog switch test.
 */
#include "AnalogSwitchInput.h"
#include "EventQueue.h"
#include "GpioTestRoot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>

using gpiotest::GpioRoot;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// The level values rise with urgency from 0 to 2, and the escalation log lines print them as
// numbers.
constexpr int N = EventQueue::CALL_LVL_NORMAL;
constexpr int U = EventQueue::CALL_LVL_URGENT;
constexpr int E = EventQueue::CALL_LVL_EMERGENCY;
constexpr int INIT = EventQueue::CALL_STATE_INITIATED;
constexpr int RING = EventQueue::CALL_STATE_RINGING;
constexpr int CONN = EventQueue::CALL_STATE_CONNECTED;

// Station ports by number; a port's identity is the address of its slot.
class FakePorts : public StationCallPorts {
public:
	// Calling this again for a port that is already queued changes what the queue sees on its next
	// lookup, not the queued entry itself.
	void set(int number, int level, int state = RING) { calls_[number] = {number, level, state}; }

	// No KorvanePort exists behind this pointer. It may be compared and passed on but never
	// dereferenced, and the number must be below 32 to stay inside slots_.
	KorvanePort* port(int number) { return static_cast<KorvanePort*>(static_cast<void*>(&slots_[number])); }

	EventInfo event(int number, EventInfo::EVENT type = EventInfo::EVENT_PORT_CALL)
	{
		return EventInfo(type, NonOwning(port(number)));
	}

	StationCall PortCall(const KorvanePort& p) override
	{
		// Each slot is one byte, so the distance from the start of the array is the port number:
		// &slots_[7] gives 7.
		int number = static_cast<int>(static_cast<const char*>(static_cast<const void*>(&p)) - slots_);
		// A port that was never set() makes at() throw instead of passing for an idle call.
		return calls_.at(number);
	}
	StationCall StationPortCall(uint8_t number) override
	{
		// Noted so that a test can tell a lookup by station number from one by port.
		asked.push_back(number);
		return calls_.at(number);
	}

	std::vector<int> asked;

private:
	char slots_[32] = {};
	std::map<int, StationCall> calls_;
};

// A record whose source is no port.
EventInfo portless()
{
	// Only the address is used, as a non-null switch pointer; nothing may read through it.
	static int dcs;
	return EventInfo(EventInfo::EVENT_DCS_DISCOVERED, NonOwning(static_cast<KorvaneDigitalSwitch*>(static_cast<void*>(&dcs))));
}

class EventQueueTest : public testing::Test {
protected:
	void add(int number, int level)
	{
		ports.set(number, level);
		EventInfo e = ports.event(number);
		q.AddEvent(e, ports);
	}
	void addPortless()
	{
		EventInfo e = portless();
		q.AddEvent(e, ports);
	}
	// Port numbers in queue order, -1 for an entry without a port.
	std::vector<int> order()
	{
		std::vector<int> out;
		std::vector<EventInfo> taken;
		while (!q.Empty()) {
			taken.push_back(q.Front());
			out.push_back(EventQueue::GetPortNumberFromEvent(taken.back(), ports));
			// Removing by port is the only removal; portless entries stay.
			if (out.back() < 0 || !q.RemoveFromQueueAfterIntercomFinish(out.back()))
				break;
		}
		for (EventInfo& e : taken)
			q.AddEvent(e, ports);
		return out;
	}
	std::vector<std::string>& log() { return *g.logLines; }

	GpioRoot g;
	FakePorts ports;
	EventQueue q{ports};
};

TEST_F(EventQueueTest, OrderedByLevelThenArrival)
{
	add(5, U);
	add(3, N);
	add(7, N);
	add(9, E);
	add(2, U);
	EXPECT_THAT(log().back(), "Added Port 2 at level Urgent  (queue size = 5)");
	std::vector<int> seen;
	while (!q.Empty()) {
		int port = EventQueue::GetPortNumberFromEvent(q.Front(), ports);
		seen.push_back(port);
		// This has to be an ASSERT: if a removal failed, the queue would never empty and the loop
		// would not end.
		ASSERT_TRUE(q.RemoveFromQueueAfterIntercomFinish(port));
	}
	// Port 9 is the only Emergency; 5 came before 2 among the Urgent calls, and 3 before 7 among
	// the Normal ones.
	EXPECT_THAT(seen, ElementsAre(9, 5, 2, 3, 7));
}

TEST_F(EventQueueTest, RaisedLevelMovesTheQueuedEntryAhead)
{
	add(5, U);
	add(7, N);
	ports.set(3, N);
	EventInfo call = ports.event(3, EventInfo::EVENT_PORT_CALL);
	q.AddEvent(call, ports);

	ports.set(3, U);
	EventInfo mode = ports.event(3, EventInfo::EVENT_PORT_MODE);
	q.AddEvent(mode, ports);
	EXPECT_EQ(log().back(), "Port 3 escalated from 0 to 1 (moved ahead)");
	// The same event at an unchanged level neither moves the entry nor adds a second one.
	q.AddEvent(mode, ports);
	EXPECT_EQ(log().back(), "Port 3 already queued (level 1)");

	// With port 5 gone, port 3 is at the front only if it really passed port 7, which was queued
	// before it.
	ASSERT_TRUE(q.RemoveFromQueueAfterIntercomFinish(5));
	EventInfo front = q.Front();
	EXPECT_EQ(EventQueue::GetPortNumberFromEvent(front, ports), 3);
	EXPECT_EQ(front.tEvent, EventInfo::EVENT_PORT_CALL) << "the queued record is kept, not the new one";
	// The kept record still takes over the raised level, from 0 to 1.
	EXPECT_EQ(front.callLevelSnapshot, U);
}

TEST_F(EventQueueTest, EscalationWithNothingLowerGoesToTheEnd)
{
	add(4, E);
	add(3, N);
	// Port 4 is already at Emergency, so there is no lower entry to go in front of, and port 3
	// stays behind it.
	ports.set(3, E);
	EventInfo again = ports.event(3);
	q.AddEvent(again, ports);
	EXPECT_EQ(log().back(), "Port 3 escalated from 0 to 2 (moved to end)");
	EXPECT_THAT(order(), ElementsAre(4, 3));
}

TEST_F(EventQueueTest, EntriesWithoutPortStayBehindPorts)
{
	add(6, N);
	size_t logged = log().size();
	addPortless();
	EXPECT_EQ(log().size(), logged) << "nothing is logged for a portless entry";
	add(8, N);
	// order() stops at the first entry without a port, so seeing 8 before -1 shows that the later
	// port was put in front of it.
	EXPECT_THAT(order(), ElementsAre(6, 8, -1));
	// -1 is the answer for an entry without a port, and must not work as a port number that
	// removes one.
	EXPECT_FALSE(q.RemoveFromQueueAfterIntercomFinish(-1));
	EXPECT_EQ(EventQueue::GetCallLevelFromEvent(portless(), ports), -1);
	EXPECT_EQ(EventQueue::GetCallStateFromEvent(portless(), ports), -1);
}

TEST_F(EventQueueTest, AnalogSwitchResolvesToTheStationOfItsTerminal)
{
	g.line(511);
	// It is the only input alive, so its terminal number is 1 and the queue has to ask for station
	// 1.
	AnalogSwitchInput input(511, 3000, 4, 50);
	ports.set(1, U, RING);
	EventInfo e(EventInfo::EVENT_PORT_CALL, NonOwning(&input));
	q.AddEvent(e, ports);
	EXPECT_THAT(ports.asked, testing::Contains(1));
	EXPECT_EQ(EventQueue::GetCallStateFromEvent(e, ports), RING);
	EXPECT_EQ(q.Front().callLevelSnapshot, U);
}

TEST_F(EventQueueTest, IntercomFinishKeepsAnEscalatedRequest)
{
	struct Case {
		int level, state;
		bool removed;
		const char* logs;
	};
	// Each call is queued at Normal and then changed. A raised level keeps the entry while the
	// call is only initiated; once it is connected the entry goes, even at Emergency.
	const Case cases[] = {
	    {E, INIT, false, "Escalated call detected, reservice"},
	    {E, CONN, true, "Remove active call from port 4  Level=Emergency, State=Connected)"},
	    {N, INIT, true, "Remove active call from port 4  Level=Normal, State=Initiated)"},
	};
	for (const Case& c : cases) {
		add(4, N);
		ports.set(4, c.level, c.state);
		EXPECT_EQ(q.RemoveFromQueueAfterIntercomFinish(4), c.removed);
		EXPECT_EQ(log().back(), c.logs);
		EXPECT_EQ(q.Empty(), c.removed);
		// A kept entry would leak into the next case. Setting the port back to Normal ends the
		// escalation, so the removal goes through.
		while (!q.Empty())
			ports.set(4, N), q.RemoveFromQueueAfterIntercomFinish(4);
	}
	EXPECT_FALSE(q.RemoveFromQueueAfterIntercomFinish(11)) << "not queued";
}

TEST_F(EventQueueTest, BumpTakesTheFirstConnectedNormalOrUrgentCall)
{
	add(4, E);
	add(6, U);
	add(8, N);
	addPortless();
	ports.set(4, E, CONN);
	ports.set(6, U, RING);
	ports.set(8, N, CONN);
	// Port 4 is connected but is itself an emergency, and port 6 is only ringing, so port 8 is the
	// first that qualifies.
	EXPECT_TRUE(q.BumpActiveCallForEmergency());
	EXPECT_EQ(log().back(), "Bumping active call from port 8  Level=Normal, State=Connected)");
	// The second call finds nothing to bump and has to get past the entry without a port as well.
	EXPECT_FALSE(q.BumpActiveCallForEmergency());
	EXPECT_THAT(order(), ElementsAre(4, 6, -1));
}

TEST_F(EventQueueTest, PrintShowsEveryEntry)
{
	testing::internal::CaptureStdout();
	q.PrintQueueState(ports);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	add(2, U);
	addPortless();
	// Capture starts after the adds, so the text compared is what PrintQueueState() writes.
	testing::internal::CaptureStdout();
	q.PrintQueueState(ports);
	EXPECT_EQ(testing::internal::GetCapturedStdout(),
	          "[Queue] Current contents (2 entries):\n"
	          "  [0] Port<--Call  Port = 2  Level = Urgent  State = Ringing\n"
	          "  [1] DCS<--DCS_Add  Port = -1  Level = Unknown  State = Unknown\n"
	          "\n");
}

TEST_F(EventQueueTest, FrontOfAnEmptiedQueueThrowsInsteadOfReadingNothing)
{
	add(3, N);
	ASSERT_FALSE(q.Empty());
	// Another thread ends the intercom call between Empty() and Front().
	ASSERT_TRUE(q.RemoveFromQueueAfterIntercomFinish(3));
	EXPECT_THROW(q.Front(), std::out_of_range);
}

TEST(EventQueueTextTest, LevelAndStateNames)
{
	// 3 lies past the last level, and -1 is what an entry without a port yields.
	const std::pair<int, const char*> levels[] = {{0, "Normal"}, {1, "Urgent"}, {2, "Emergency"}, {3, "Unknown"}, {-1, "Unknown"}};
	for (auto [v, text] : levels)
		EXPECT_EQ(EventQueue::CallLevelToString(v), text);
	const std::pair<int, const char*> states[] = {{0, "Idle"}, {1, "Initiated"}, {2, "Ringing"}, {3, "Connected"}, {4, "Unknown"}};
	for (auto [v, text] : states)
		EXPECT_EQ(EventQueue::CallStateToString(v), text);
}

TEST_F(EventQueueTest, AddsAndRemovalsFromTwoThreadsKeepOneEntryPerPort)
{
	// The levels are set before the second thread starts, because calls_ has no lock; from then on
	// it is only read.
	for (int p = 1; p <= 20; ++p)
		ports.set(p, p % 3);
	std::thread remover([&] {
		for (int round = 0; round < 200; ++round)
			for (int p = 1; p <= 20; ++p)
				q.RemoveFromQueueAfterIntercomFinish(p);
	});
	for (int round = 0; round < 200; ++round) {
		for (int p = 1; p <= 20; ++p) {
			EventInfo e = ports.event(p);
			q.AddEvent(e, ports);
		}
	}
	// order() takes entries off the queue itself, so the remover must have finished first.
	remover.join();
	std::vector<int> seen = order();
	std::sort(seen.begin(), seen.end());
	// How many ports are left depends on the interleaving, so only duplicates are checked; sorting
	// puts them side by side.
	EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

}  // namespace
