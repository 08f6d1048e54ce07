#pragma once
// Pending station call requests of the station bridge, highest call level
// first, first come first within a level, one entry per port. Entries
// without a port wait at the end.
#include "EventInfo.h"
#include "StationCallPorts.h"

#include <deque>
#include <mutex>
#include <string>

class EventQueue {
public:
	static constexpr int CALL_LVL_NORMAL = 0;
	static constexpr int CALL_LVL_URGENT = 1;
	static constexpr int CALL_LVL_EMERGENCY = 2;
	static constexpr int CALL_STATE_IDLE = 0;
	static constexpr int CALL_STATE_INITIATED = 1;
	static constexpr int CALL_STATE_RINGING = 2;
	static constexpr int CALL_STATE_CONNECTED = 3;

	// The ports behind the two removals, which have no handler argument.
	explicit EventQueue(StationCallPorts& ports);
	~EventQueue();
	EventQueue(const EventQueue&) = delete;
	EventQueue& operator=(const EventQueue&) = delete;

	void AddEvent(EventInfo& evt, StationCallPorts& hDCS);
	// Throws std::out_of_range when the queue is empty.
	EventInfo Front();
	bool Empty();
	// Frees a channel for an emergency: drops the first queued port whose
	// call is a connected Normal or Urgent one.
	bool BumpActiveCallForEmergency();
	bool RemoveFromQueueAfterIntercomFinish(int port);
	void PrintQueueState(StationCallPorts& hDCS);
	size_t Size();

	static int GetPortNumberFromEvent(const EventInfo& evt, StationCallPorts& hDCS);
	static int GetCallLevelFromEvent(const EventInfo& evt, StationCallPorts& hDCS);
	static int GetCallStateFromEvent(const EventInfo& evt, StationCallPorts& hDCS);

	static std::string CallLevelToString(int level);
	static std::string CallStateToString(int state);

private:
	static StationCall Resolve(const EventInfo& evt, StationCallPorts& hDCS);
	void InsertByLevel(const EventInfo& evt, int level);

	std::deque<EventInfo> queue_;
	std::mutex mutex_;
	StationCallPorts& ports_;
};
