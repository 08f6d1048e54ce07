/*
 * Orders call requests by the level they had when queued, while port, level and state are looked
 * up afresh through StationCallPorts whenever they are needed. AddEvent inserts, ignores or raises
 * an entry; Front hands out a copy and leaves it queued, and the two removal methods take entries
 * out. One mutex guards the queue and stays held during the port lookups. A StationCallPorts
 * implementation must therefore not call back into the queue, as std::mutex is not recursive.
 */
#include "EventQueue.h"

#include "AnalogSwitchInput.h"
#include "KorvaneLogger.h"
#include "LogSink.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace {
const ModuleLog kLog{"lib"};
}  // namespace

EventQueue::EventQueue(StationCallPorts& ports) : ports_(ports) {}

EventQueue::~EventQueue() = default;

// Ports and analog switches lead to a station call. Other sources, or a null object, give a
// default StationCall; callers read a negative port as "no port".
StationCall EventQueue::Resolve(const EventInfo& evt, StationCallPorts& hDCS)
{
	if (evt.tSource == EventInfo::SOURCE_PORT && evt.port())
		return hDCS.PortCall(*evt.port());
	if (evt.tSource == EventInfo::SOURCE_ACS && evt.acs())
		return hDCS.StationPortCall(static_cast<uint8_t>(evt.acs()->GetTerminalId()));
	return StationCall{};
}

int EventQueue::GetPortNumberFromEvent(const EventInfo& evt, StationCallPorts& hDCS)
{
	return Resolve(evt, hDCS).port;
}

int EventQueue::GetCallLevelFromEvent(const EventInfo& evt, StationCallPorts& hDCS)
{
	StationCall call = Resolve(evt, hDCS);
	// Level and state count only when there is a port, so both getters give -1 without one.
	return call.port < 0 ? -1 : call.level;
}

int EventQueue::GetCallStateFromEvent(const EventInfo& evt, StationCallPorts& hDCS)
{
	StationCall call = Resolve(evt, hDCS);
	return call.port < 0 ? -1 : call.state;
}

std::string EventQueue::CallLevelToString(int level)
{
	switch (level) {
	case CALL_LVL_NORMAL: return "Normal";
	case CALL_LVL_URGENT: return "Urgent";
	case CALL_LVL_EMERGENCY: return "Emergency";
	default: return "Unknown";
	}
}

std::string EventQueue::CallStateToString(int state)
{
	switch (state) {
	case CALL_STATE_IDLE: return "Idle";
	case CALL_STATE_INITIATED: return "Initiated";
	case CALL_STATE_RINGING: return "Ringing";
	case CALL_STATE_CONNECTED: return "Connected";
	default: return "Unknown";
	}
}

// Call with mutex_ held. Searching for a strictly lower level puts the entry behind its equals:
// level 1 goes into 2, 1, 0 at index 2. Entries without a port carry -1, so every real level lands
// before them.
void EventQueue::InsertByLevel(const EventInfo& evt, int level)
{
	auto at = std::find_if(queue_.begin(), queue_.end(), [level](const EventInfo& e) { return e.callLevelSnapshot < level; });
	queue_.insert(at, evt);
}

void EventQueue::AddEvent(EventInfo& evt, StationCallPorts& hDCS)
{
	std::lock_guard lock(mutex_);
	StationCall call = Resolve(evt, hDCS);
	int level = call.port < 0 ? -1 : call.level;
	// Written to the caller's event as well as to the queued copy.
	evt.callLevelSnapshot = level;
	// Without a port there is nothing to match against, so such events are not merged and may
	// repeat.
	if (call.port < 0) {
		queue_.push_back(evt);
		return;
	}
	// Queued entries are resolved again to compare ports. Those without one never match, because
	// call.port is 0 or more here.
	auto queued = std::find_if(queue_.begin(), queue_.end(),
	                           [&](const EventInfo& e) { return Resolve(e, hDCS).port == call.port; });
	if (queued == queue_.end()) {
		InsertByLevel(evt, level);
		kLog.log(KorvaneLogCategory::QUEUE, "Added Port " + std::to_string(call.port) + " at level " + CallLevelToString(level) +
		         "  (queue size = " + std::to_string(queue_.size()) + ")");
		return;
	}
	int old = queued->callLevelSnapshot;
	// An equal or lower request changes nothing: a port queued at 2 that now asks at 1 keeps its
	// place and its 2.
	if (old >= level) {
		kLog.log(KorvaneLogCategory::QUEUE, "Port " + std::to_string(call.port) + " already queued (level " + std::to_string(old) + ")");
		return;
	}
	// Copied before the erase, which invalidates the iterator. The entry first queued moves up
	// with the new level, and evt itself is not inserted.
	EventInfo raised = *queued;
	queue_.erase(queued);
	raised.callLevelSnapshot = level;
	// Affects the log text only. With levels 1, 0 left in the queue, an entry raised to 1 passes
	// the 0 and counts as moved ahead.
	bool ahead = std::any_of(queue_.begin(), queue_.end(), [level](const EventInfo& e) { return e.callLevelSnapshot < level; });
	InsertByLevel(raised, level);
	kLog.log(KorvaneLogCategory::QUEUE, "Port " + std::to_string(call.port) + " escalated from " + std::to_string(old) + " to " + std::to_string(level) +
	         (ahead ? " (moved ahead)" : " (moved to end)"));
}

// The copy shares ownership of its source, so it stays usable after the entry is removed.
EventInfo EventQueue::Front()
{
	std::lock_guard lock(mutex_);
	// A SIP thread may have taken the last entry since the caller's Empty().
	if (queue_.empty())
		throw std::out_of_range("EventQueue::Front on an empty queue");
	return queue_.front();
}

bool EventQueue::Empty()
{
	std::lock_guard lock(mutex_);
	return queue_.empty();
}

size_t EventQueue::Size()
{
	std::lock_guard lock(mutex_);
	return queue_.size();
}

// Takes the entry out of the queue and does not end the call itself. Queue order decides: with
// entries at 2, 1 and 0, all connected, the one at 1 goes.
bool EventQueue::BumpActiveCallForEmergency()
{
	std::lock_guard lock(mutex_);
	for (auto it = queue_.begin(); it != queue_.end(); ++it) {
		StationCall call = Resolve(*it, ports_);
		if (call.port < 0)
			continue;
		// Tests the present level, not the snapshot, so a call that has since become an emergency
		// is kept.
		if ((call.level == CALL_LVL_NORMAL || call.level == CALL_LVL_URGENT) && call.state == CALL_STATE_CONNECTED) {
			kLog.log(KorvaneLogCategory::QUEUE, "Bumping active call from port " + std::to_string(call.port) + "  Level=" + CallLevelToString(call.level) +
			         ", State=" + CallStateToString(call.state) + ")");
			queue_.erase(it);
			return true;
		}
	}
	return false;
}

// False means either that the port is not queued or that its entry was kept for another round.
bool EventQueue::RemoveFromQueueAfterIntercomFinish(int port)
{
	std::lock_guard lock(mutex_);
	for (auto it = queue_.begin(); it != queue_.end(); ++it) {
		StationCall call = Resolve(*it, ports_);
		// The first test keeps a port argument of -1 from matching entries that have no port.
		if (call.port < 0 || call.port != port)
			continue;
		// The port asked again as an emergency while its earlier call was ending. Removing the
		// entry would lose that request.
		if (call.level == CALL_LVL_EMERGENCY && call.state == CALL_STATE_INITIATED) {
			kLog.log(KorvaneLogCategory::QUEUE, "Escalated call detected, reservice");
			return false;
		}
		kLog.log(KorvaneLogCategory::QUEUE, "Remove active call from port " + std::to_string(call.port) + "  Level=" + CallLevelToString(call.level) +
		         ", State=" + CallStateToString(call.state) + ")");
		queue_.erase(it);
		return true;
	}
	return false;
}

void EventQueue::PrintQueueState(StationCallPorts& hDCS)
{
	std::lock_guard lock(mutex_);
	if (queue_.empty())
		return;
	kLog.out() << "[Queue] Current contents (" << queue_.size() << " entries):\n";
	for (size_t i = 0; i < queue_.size(); ++i) {
		const EventInfo& e = queue_[i];
		StationCall call = Resolve(e, hDCS);
		// Without a port, -1 is passed on and both names print as "Unknown".
		bool port = call.port >= 0;
		kLog.out() << "  [" << i << "] " << e.Source() << "<--" << e.Type() << "  Port = " << (port ? call.port : -1)
		          << "  Level = " << CallLevelToString(port ? call.level : -1)
		          << "  State = " << CallStateToString(port ? call.state : -1) << "\n";
	}
	kLog.out() << std::endl;
}
