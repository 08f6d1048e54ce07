/*
 * Turns station call requests into SIP calls, either from the head of the request queue or for an
 * extension that a NOTIFY named. A pass of ServiceCallQueue places the head's call, leaves it
 * waiting, or hangs up the running call so that a later pass can place an emergency. A placement
 * needs a channel, taken from pages when neither is free; once the host has placed the call, it is
 * recorded in the call controller and on the channel. PlacementRecorded comes last, because it
 * releases the SIP callbacks held since the placement. Of its own state the class keeps only the
 * failure count and the port it belongs to.
 */
#include "HBXCallQueue.h"

#include "CallController.h"
#include "HBXChannels.h"
#include "HBXPortController.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "LogSink.h"

namespace {

const ModuleLog kLog{"HBX"};

// Same numbering as CallLevelToString; this level alone gets channel priority 1 and may end a
// running call.
constexpr int kEmergency = 2;

}  // namespace

HBXCallQueue::HBXCallQueue(Host& host, HBXChannels& channels, CallController& calls)
    : host_(host), channels_(channels), calls_(calls)
{
}

const char* HBXCallQueue::CallLevelToString(int level)
{
	switch (level) {
	case 0: return "Normal";
	case 1: return "Urgent";
	case 2: return "Emergency";
	default: return "Unknown";
	}
}

const char* HBXCallQueue::CallStateToString(int state)
{
	switch (state) {
	case 0: return "Idle";
	case 1: return "Initiated";
	case 2: return "Ringing";
	case 3: return "Connected";
	default: return "Unknown";
	}
}

// Port -1 counts as an empty queue. callId changes only if a placement gets as far as the host: it
// is set to -1 first, then the host may fill it in.
void HBXCallQueue::ServiceCallQueue(int& callId)
{
	StationCall head;
	if (!host_.Head(head) || head.port == -1)
		return;
	if (!calls_.IsCallInProgress() && !calls_.IsCallPending()) {
		host_.Print(std::string("Make ") + CallLevelToString(head.level) + " call from port " +
			    std::to_string(head.port) + "\n");
		int status = MakeCallFromButtonPress(static_cast<unsigned>(head.port), head.level, &callId);
		// kTooMany means the station or the line is busy, so the request stays queued, is tried
		// again on a later pass and does not count as a failure.
		if (status == 0 || status == kTooMany) {
			failures_ = 0;
			return;
		}
		// A placement the stack refuses would otherwise hold the head for good.
		if (head.port != failedPort_) {
			failedPort_ = head.port;
			failures_ = 0;
		}
		// Port 7 failing on three passes counts 1, 2, 3 and is dropped on the third; another port
		// failing in between starts the count again at 1.
		if (++failures_ >= kMaxAttempts) {
			LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING,
							  "Call from port " + std::to_string(head.port) +
								  " failed " + std::to_string(failures_) +
								  " times, dropping the request");
			host_.StationIdle(static_cast<unsigned>(head.port));
			host_.Dequeue(static_cast<unsigned>(head.port));
			failures_ = 0;
			failedPort_ = -1;
		}
		return;
	}
	if (calls_.IsEmergencyCallInProgress()) {
		kLog.log(KorvaneLogCategory::INTERCOM, "There is already an emergency call in progress, queue will be serviced after call is terminated");
		return;
	}
	// Nothing is placed here: the emergency stays at the head until a pass finds no call in
	// progress or pending. A Normal or Urgent head just waits.
	if (head.level == kEmergency) {
		kLog.log(KorvaneLogCategory::INTERCOM, "The call in progress is not an EMERGENCY, but an EMERGENCY call is ready to be made");
		host_.BumpActiveCallForEmergency();
		host_.Hangup(calls_.GetCallId());
	}
}

int HBXCallQueue::MakeCallFromButtonPress(unsigned port, int callLevel, int* callId)
{
	// Never a neighbour's account: a station whose account the stack
	// refused cannot call.
	int account = host_.AccountId(port);
	if (account < 0) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING,
						  "Port " + std::to_string(port) + " has no registered account, no call");
		return kNoAccount;
	}
	// A lower number outranks a higher one, so an emergency at 1 can take a station from activity
	// that a normal call at 3 must leave alone.
	unsigned priority = callLevel == kEmergency ? 1 : 3;
	if (channels_.IsPortOnHigherPriority(port, priority)) {
		kLog.log(KorvaneLogCategory::INTERCOM, "Port " + std::to_string(port) + " is on a higher priority than " + std::to_string(priority) +
		     " and cannot be interrupted");
		return kTooMany;
	}
	kLog.log(KorvaneLogCategory::INTERCOM, "Port " + std::to_string(port) + " is on a lower priority than " + std::to_string(priority) +
	     " and can be interrupted");
	// Stays -1 when an unused channel is taken, which tells undo that there are no pages to
	// resume.
	int pausedPriority = -1;
	unsigned c = channels_.GetUnusedChannel();
	if (c != 0) {
		kLog.log(KorvaneLogCategory::INTERCOM, "Channel " + std::to_string(c) + " is unused");
		if (calls_.GetCallId() != -1) {
			kLog.log(KorvaneLogCategory::INTERCOM, "Call already in progress - queue this call");
			return kTooMany;
		}
	} else if ((c = channels_.relays().GetPortChannel(port)) != 0) {
		// The station already plays on this channel, so the call takes it over and the other
		// channel keeps running.
		pausedPriority = channels_.GetCurrentPriorityOnChannel(c);
		host_.PausePages(pausedPriority);
		kLog.log(KorvaneLogCategory::INTERCOM, "Port " + std::to_string(port) + " is currently playing on channel " + std::to_string(c));
	} else {
		c = 2;
		pausedPriority = channels_.GetCurrentPriorityOnChannel(c);
		host_.PausePages(pausedPriority);
		kLog.log(KorvaneLogCategory::INTERCOM, "Port " + std::to_string(port) + " isn't playing anything, so squash channel 2");
	}
	// Only levels 2 and 1 are singled out; 0 and anything unexpected go out as a normal call.
	CallController::eCallType type = callLevel == kEmergency ? CallController::CALL_TYPE_EMERGENCY
				       : callLevel == 1		  ? CallController::CALL_TYPE_URGENT
									  : CallController::CALL_TYPE_NORMAL;
	host_.ApplyTalkbackGain(port, c);
	host_.Mute(c);
	// The old audio must be off the channel before its sound device is selected for the call.
	if (channels_.channel(c).IsChannelActive()) {
		channels_.CloseAnalogPorts(c);
		host_.SoundPortDisconnect(c);
	}
	channels_.relays().ClosePorts({port});
	host_.SetIntercomVolume(port, c);
	host_.SelectSoundDevice(c);
	host_.Sleep(150);
	*callId = -1;
	int status = host_.PlaceAdminCall(account, callId, type, port);
	if (status != 0) {
		// The call controller and the channel go back to holding no call before the held callbacks
		// are released.
		undo(port, c, pausedPriority);
		host_.PlacementRecorded();
		return status;
	}
	// Recorded before the relay opens, so the station is let onto the
	// channel as the call's own station.
	calls_.Update(type, CallController::CALL_STATE_OUTGOING_PENDING, *callId);
	channels_.OpenAnalogPorts({port}, c, static_cast<int>(priority));
	channels_.channel(c).SetPriority(priority);
	channels_.channel(c).SetCallId(*callId);
	if (priority == 1)
		g_bridge_emergency_call_id = *callId;
	channels_.channel(c).SetPortMap({port});
	channels_.setIntercomPort(port);
	// Must stay after the channel has its call id, port map and intercom port, since callbacks
	// released earlier would find the call only half recorded.
	host_.PlacementRecorded();
	return status;
}

// Priorities start at 1, so the -1 of an unused channel skips the resume.
void HBXCallQueue::undo(unsigned port, unsigned channel, int pausedPriority)
{
	calls_.Update(CallController::CALL_TYPE_NONE, CallController::CALL_STATE_NOT_IN_PROGRESS, -1);
	channels_.channel(channel).SetCallId(-1);
	channels_.relays().ClosePorts({port});
	host_.ClearCallRequestIndicator(port);
	if (pausedPriority > 0)
		host_.ResumePages(static_cast<unsigned>(pausedPriority));
}

int HBXCallQueue::SetupCall()
{
	// Read before a channel is chosen, so the interruption below depends on how busy the channels
	// were on entry.
	bool bothActive = channels_.BothChannelsActive();
	kLog.log(KorvaneLogCategory::INTERCOM, "callId = " + std::to_string(calls_.GetCallId()));
	if (calls_.IsEmergencyCallInProgress()) {
		kLog.log(KorvaneLogCategory::INTERCOM, "SetupCall: Emergency Call");
	} else if (calls_.GetCallId() >= 0) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING,
						  " Intercom call in progress already....PJ_ETOOMANY");
		return kTooMany;
	}
	unsigned c = channels_.GetAvailableChannel(3);
	if (bothActive) {
		kLog.log(KorvaneLogCategory::INTERCOM, "SetupCall: Both Channels Active");
		channels_.InterruptChannel(c, false);
	}
	kLog.log(KorvaneLogCategory::INTERCOM, "SetupCall: Channel Available = " + std::to_string(c));
	if (c != 0)
		host_.SelectSoundDevice(c);
	return 0;
}

void HBXCallQueue::MakeIntercomCall(const std::string& extension, const std::string& dial)
{
	if (calls_.IsCallInProgress())
		return;
	int port = host_.PortFromExtension(extension);
	// A call nobody would hear; never a bogus station.
	if (port < 1) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING,
						  "Intercom call from unknown extension " + extension + " ignored");
		return;
	}
	int account = host_.AccountId(static_cast<unsigned>(port));
	if (account < 0) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING, "Intercom call from extension " + extension +
										    ": its station has no registered account, ignored");
		return;
	}
	SetupCall();
	// Everything below is fixed to channel 1, so the call is given up if channel 1 is not the one
	// available.
	if (channels_.GetAvailableChannel(3) != 1)
		return;
	int callId = -1;
	if (host_.Call(account, &callId, dial, static_cast<unsigned>(port)) != 0) {
		// No call state has been written yet, so a failed placement only has to release the
		// callbacks.
		host_.PlacementRecorded();
		return;
	}
	unsigned p = static_cast<unsigned>(port);
	host_.SetIntercomVolume(p, 1);
	// As with a button press, the controller learns of the call before the relay opens.
	calls_.Update(CallController::CALL_TYPE_NORMAL, CallController::CALL_STATE_OUTGOING_PENDING, callId);
	channels_.channel(1).SetPriority(3);
	channels_.OpenAnalogPorts({p}, 1, 3);
	channels_.channel(1).SetCallId(callId);
	channels_.channel(1).SetPortMap({p});
	channels_.setIntercomPort(p);
	host_.PlacementRecorded();
}
