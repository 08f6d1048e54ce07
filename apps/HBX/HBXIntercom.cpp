/*
 * Takes an intercom call from its arrival to its end: chooses a channel, switches the station to
 * it, answers, connects the audio and finally gives everything back. The call id stored on the
 * channel ties the steps together: later callbacks find their channel through it, and once
 * HandleIntercomFinish has reset it they find none and do nothing. Callbacks other than the
 * incoming call pass through InOrder, which holds them while a placed call's id is not yet
 * recorded. Confirmed hands over to the run loop through g_incoming_intercom_call, which
 * ServeSoundDevice polls together with the underflow count.
 */
#include "HBXIntercom.h"

#include "CallController.h"
#include "HBXChannels.h"
#include "HBXPortController.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "media/KorvaneMedia.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"HBX"};
}  // namespace

namespace {

constexpr unsigned kIntercomPriority = 3;
constexpr unsigned kEmergencyIntercomPriority = 1;
constexpr unsigned kEmergencyAllCallPriority = 2;

}  // namespace

HBXIntercom::HBXIntercom(Host& host, HBXChannels& channels, CallController& calls, const int intercomDevices[2])
    : host_(host), channels_(channels), calls_(calls), devices_{intercomDevices[0], intercomDevices[1]}
{
}

void HBXIntercom::OnIncomingCall(int callId, bool autoAnswer, bool stationMonitor)
{
	calls_.SetStationMonitor(stationMonitor);
	kLog.log(KorvaneLogCategory::INTERCOM, "Incoming call");
	if (host_.CallCount() > 1) {
		kLog.log(KorvaneLogCategory::INTERCOM, "  An intercom call is already in progress, answer busy");
		host_.Answer(callId, 486);
		return;
	}
	const std::string extension = host_.CalledExtension(callId);
	int port = host_.PortFromExtension(extension);
	// Nobody would hear it: refuse before any channel is taken.
	if (port < 1) {
		kLog.warning("Incoming call for unknown extension " + extension);
		host_.Answer(callId, 404);
		return;
	}
	if (channels_.IsPortOnHigherPriority(port, kIntercomPriority)) {
		kLog.log(KorvaneLogCategory::INTERCOM, "  The port is busy with a higher priority call, answer busy");
		host_.Answer(callId, 486);
		return;
	}
	// Must come before the answer: the flag left by the previous call would make MediaChanged
	// ignore this call's first media state.
	NewCall();
	HandleIncomingIntercomCall(extension, callId, channels_.GetUnusedChannel(), autoAnswer);
}

void HBXIntercom::HandleIncomingIntercomCall(const std::string& extension, int callId, unsigned channel,
					     bool autoanswer)
{
	int port = host_.PortFromExtension(extension);
	unsigned c = channel;
	// Channel 0 means none is free. The channel the station is already on is taken first; only a
	// station on neither channel costs the least important user its channel.
	if (channel == 0) {
		c = port > 0 ? channels_.relays().GetPortChannel(port) : 0;
		if (c == 0) {
			unsigned low = 0;
			unsigned lowest = channels_.GetLowestPriorityChannel(&low);
			// A lower number is more important: if the least important channel is at 2, both are
			// out of reach and the caller gets busy; if it is at 4, that channel is interrupted.
			if (lowest <= kEmergencyAllCallPriority) {
				kLog.log(KorvaneLogCategory::INTERCOM, "  The port is busy with a higher priority call, answer busy");
				host_.Answer(callId, 486);
				return;
			}
			c = low;
			kLog.log(KorvaneLogCategory::INTERCOM, "  Interrupting channel " + std::to_string(c) + " with intercom call");
		}
		host_.PausePages(channels_.GetCurrentPriorityOnChannel(c));
		kLog.log(KorvaneLogCategory::INTERCOM, "Port " + std::to_string(port) + " is currently playing on channel " + std::to_string(c));
		host_.SoundPortDisconnect(c);
		channels_.CloseAnalogPorts(c);
	}
	AnswerIntercomCall(extension, c, callId, autoanswer);
	std::string name = host_.StreamName(callId);
	if (!name.empty() && c >= 1 && c <= HBXChannels::kChannels)
		channels_.UpdateStreamName(c, name.c_str());
}

void HBXIntercom::AnswerIntercomCall(const std::string& extension, unsigned channel, int callId, bool autoanswer)
{
	if (!channels_.VerifyChannel(channel, "AnswerIntercomCall"))
		return;
	calls_.Update(CallController::CALL_TYPE_NORMAL, CallController::CALL_STATE_INCOMING_PENDING, callId);
	int port = host_.PortFromExtension(extension);
	if (port < 1) {
		kLog.warning("AnswerIntercomCall - invalid port (<=0)");
	} else {
		host_.Mute(channel);
		// A channel still playing something else is cut off first, so that its relays and sound
		// port do not carry over into the call.
		if (channels_.channel(channel).IsChannelActive()) {
			kLog.info("Reinitializing audio for new stream on active channel");
			channels_.CloseAnalogPorts(channel);
			host_.SoundPortDisconnect(channel);
		}
		channels_.relays().ClosePorts({static_cast<unsigned>(port)});
		channels_.OpenAnalogPorts({static_cast<unsigned>(port)}, channel, kIntercomPriority);
		// The id has to be on the channel before the answer goes out, as the media and stream
		// callbacks that follow look the channel up by it and give up when they find none.
		channels_.channel(channel).SetCallId(callId);
		channels_.setIntercomPort(port);
	}
	// 200 takes the call at once, 180 only lets it ring.
	host_.Answer(callId, autoanswer ? 200 : 180);
}

// A count rather than a flag, so that a second placement may start before the first one's replay
// has run.
void HBXIntercom::PlacementStarted()
{
	std::lock_guard<std::mutex> lock(placingMutex_);
	++placements_;
}

void HBXIntercom::PlacementRecorded()
{
	// The held callbacks belong to the SIP loop, and a callback it delivers
	// before the replay has run must not overtake them.
	if (host_.PostToSipLoop([this] { ReplayHeld(); }))
		return;
	// No loop left: nothing of the stack remains to act on.
	std::lock_guard<std::mutex> lock(placingMutex_);
	// The test for zero keeps the unsigned count from wrapping. Held callbacks are dropped only
	// with the last open placement.
	if (placements_ > 0 && --placements_ == 0)
		deferred_.clear();
}

// With two placements open, the first replay sees 2, runs nothing and lowers the count to 1; the
// second sees 1, runs all held callbacks in order and lowers it to 0.
void HBXIntercom::ReplayHeld()
{
	std::unique_lock<std::mutex> lock(placingMutex_);
	// While another placement is unrecorded, its callbacks may already be
	// held too: its own replay runs them all.
	while (placements_ <= 1 && !deferred_.empty()) {
		std::function<void()> callback = std::move(deferred_.front());
		deferred_.pop_front();
		// The callback runs unlocked because it may take long or come back to this mutex. The
		// count is still above 0 meanwhile, so new callbacks queue behind, and the loop tests both
		// conditions again afterwards in case a placement has started.
		lock.unlock();
		callback();
		lock.lock();
	}
	// Lowered under the same lock that found the queue empty, so no callback can be queued in
	// between and left behind.
	if (placements_ > 0)
		--placements_;
}

void HBXIntercom::InOrder(std::function<void()> callback)
{
	{
		std::lock_guard<std::mutex> lock(placingMutex_);
		if (placements_ > 0) {
			deferred_.push_back(std::move(callback));
			return;
		}
	}
	callback();
}

void HBXIntercom::OnConfirmed(int callId)
{
	InOrder([this, callId] { Confirmed(callId); });
}

void HBXIntercom::OnDisconnected(int callId)
{
	InOrder([this, callId] { Disconnected(callId); });
}

void HBXIntercom::OnMediaState(int callId)
{
	InOrder([this, callId] { MediaChanged(callId); });
}

void HBXIntercom::OnDTMF(int callId)
{
	InOrder([this, callId] { Digit(callId); });
}

void HBXIntercom::OnStreamDestroyed(int callId)
{
	InOrder([this, callId] { StreamEnded(callId); });
}

void HBXIntercom::Confirmed(int callId)
{
	kLog.log(KorvaneLogCategory::INTERCOM, "  OnCallState: CONFIRMED");
	if (callId == calls_.GetCallId())
		calls_.ProgressCall();
	unsigned port = host_.StationOfCall(callId);
	if (port > 0) {
		host_.StationConnected(port);
		host_.Report(port, true);
		// With privacy on, the microphone stays off the call, so no talkback gain is set; Digit
		// and ResetDevice follow the same flag.
		if (host_.StationPrivacy(port)) {
			kLog.log(KorvaneLogCategory::INTERCOM, "   -- Microphone not connected to call");
			calls_.SetPrivacyMode(true);
		} else if (unsigned c = channels_.GetChannelFromCallId(callId)) {
			host_.ApplyTalkbackGain(port, c);
		}
	}
	g_incoming_intercom_call = 1;
}

// Whichever of this and StreamEnded comes second finds the channel's call id already reset, so a
// finished call is not torn down twice.
void HBXIntercom::Disconnected(int callId)
{
	// A call that never got audio has no stream to end it.
	if (channels_.GetChannelFromCallId(callId) != 0)
		HandleIntercomFinish(callId);
}

void HBXIntercom::MediaChanged(int callId)
{
	// Only the first media state of a call is acted on, until NewCall or ExpectMediaChange clears
	// the flag.
	if (mediaStateProcessed_)
		return;
	unsigned c = channels_.GetChannelFromCallId(callId);
	if (c == 0)
		return;
	unsigned port = host_.StationOfCall(callId);
	// A placed call whose station still owes its check-in gets no audio, except the emergency call
	// the queue placed. The flag stays unset here, so a later media state is looked at again.
	if (!host_.IsIncoming(callId) && host_.CheckinBlocksMedia(callId) &&
	    !(calls_.IsEmergencyCallInProgress() && g_bridge_emergency_call_id == callId))
		return;
	if (host_.MediaActive(callId)) {
		g_num_underflows = 0;
		std::string name = host_.StreamName(callId);
		if (!name.empty())
			channels_.UpdateStreamName(c, name.c_str());
		host_.SetIntercomVolume(port, c);
		// A placed call is connected both ways here. An incoming one gets its caller-to-station
		// path in StartDevice and its microphone path in Digit.
		if (calls_.GetCallState() == CallController::CALL_STATE_OUTGOING_PENDING) {
			int slot = host_.ConfPort(callId);
			host_.Connect(slot, 0);
			host_.Connect(0, slot);
		}
	}
	mediaStateProcessed_ = true;
}

// A digit from the far end of the current call opens the station's microphone towards it, slot 0
// being the sound device side, and moves the call on a state.
void HBXIntercom::Digit(int callId)
{
	kLog.log(KorvaneLogCategory::INTERCOM, "OnDTMFdigit Call ID: " + std::to_string(callId));
	if (callId != calls_.GetCallId())
		return;
	if (!calls_.IsPrivacyMode()) {
		host_.Connect(0, host_.ConfPort(callId));
		kLog.log(KorvaneLogCategory::INTERCOM, "   -- Microphone connected to call");
	}
	callEstablished_ = true;
	calls_.ProgressCall();
}

void HBXIntercom::StreamEnded(int callId)
{
	unsigned c = channels_.GetChannelFromCallId(callId);
	if (c == 0)
		return;
	kLog.log(KorvaneLogCategory::INTERCOM, "HBX::OnStreamDestroyed: hanging up");
	if (callId == calls_.GetCallId()) {
		callEstablished_ = false;
		channels_.ClearStreamName(c);
		HandleIntercomFinish(callId);
	}
}

void HBXIntercom::HandleIntercomFinish(int callId)
{
	unsigned c = channels_.GetChannelFromCallId(callId);
	kLog.log(KorvaneLogCategory::INTERCOM, "Intercom call " + std::to_string(callId) + " finished for channel " + std::to_string(c));
	if (c == 0)
		return;
	host_.Mute(c);
	// Stations and priority are read now because the steps below close the ports and set the
	// channel to idle.
	std::vector<unsigned> ports = channels_.GetCurrentPortsOnChannel(c);
	unsigned p = channels_.GetCurrentPriorityOnChannel(c);
	channels_.setIntercomPort(0);
	if (ports.empty()) {
		kLog.log(KorvaneLogCategory::INTERCOM, "HandleIntercomFinish: Bailing out since this port has already been shut down");
		return;
	}
	unsigned alt = c == 1 ? 2 : 1;
	kLog.log(KorvaneLogCategory::INTERCOM, "HandleIntercomFinish: Alternate channel " + std::to_string(alt));
	standbyPriority_ = p;
	// An answered call opened its channel for one station, so the first entry is the call's
	// station.
	unsigned s = ports.front();
	// An escalated station gets two disconnects, this one and the next. Clearing the escalation
	// also lets the paused pages resume further down.
	if (host_.StationEscalatedAndConnected(s)) {
		host_.StationDisconnected(s);
		g_call_escalation = false;
	}
	host_.StationDisconnected(s);
	int slot = host_.ConfPort(callId);
	if (slot >= 0) {
		host_.Disconnect(slot, 0);
		host_.Disconnect(0, slot);
	}
	kLog.log(KorvaneLogCategory::INTERCOM, "HandleIntercomFinish: Closing analog ports ");
	channels_.CloseAnalogPorts(c);
	// Has to run before the call state is reset below, since it depends on the call having been an
	// outgoing one in progress.
	if (host_.CurrentStreamPriority() != kEmergencyIntercomPriority &&
	    calls_.GetCallState() == CallController::CALL_STATE_OUTGOING_IN_PROGRESS)
		host_.ClearCallRequestIndicator(s);
	kLog.log(KorvaneLogCategory::INTERCOM, "HandleIntercomFinish: Explicitly disabling talkback ");
	// From here on the call id leads to no channel, which turns later callbacks of this call into
	// no-ops.
	channels_.channel(c).SetCallId(-1);
	channels_.channel(c).SetPriority(LOWEST_PRIORITY);
	channels_.ClearStreamName(c);
	if (g_bridge_emergency_call_id == callId)
		g_bridge_emergency_call_id = -1;
	host_.Dequeue(s);
	// During an escalation the pages stay paused and the priority is kept; 0 means there is
	// nothing to resume.
	if (standbyPriority_ != 0 && !g_call_escalation) {
		host_.ResumePages(standbyPriority_);
		standbyPriority_ = 0;
	}
	calls_.Update(CallController::CALL_TYPE_NONE, CallController::CALL_STATE_NOT_IN_PROGRESS, -1);
	calls_.SetPrivacyMode(false);
	callEstablished_ = false;
	// Puts the station back on a page it left. If station 7 was on the call and the other channel
	// plays to 5, 7 and 9, that whole list is opened again at that channel's own priority.
	if (channels_.channel(alt).IsChannelActive()) {
		std::vector<unsigned> altPorts = channels_.GetCurrentPortsOnChannel(alt);
		kLog.log(KorvaneLogCategory::INTERCOM, "PORT VECTOR: " + vectorToString(altPorts));
		for (unsigned a : altPorts)
			if (a == s) {
				channels_.OpenAnalogPorts(altPorts, alt, channels_.GetCurrentPriorityOnChannel(alt));
				break;
			}
	}
	g_pending_intercom_call = false;
	host_.Report(s, false);
}

// A newly confirmed call goes first, and its start also zeroes the underflows. Otherwise 4
// underflows are tolerated and the fifth reopens the device.
void HBXIntercom::ServeSoundDevice()
{
	if (g_incoming_intercom_call == 1)
		StartDevice();
	else if (g_num_underflows >= kUnderflowLimit)
		ResetDevice();
}

void HBXIntercom::StartDevice()
{
	g_incoming_intercom_call = 0;
	int id = calls_.GetCallId();
	// A channel without a call holds -1 as well, so a negative id is not looked up.
	unsigned c = id < 0 ? 0 : channels_.GetChannelFromCallId(id);
	if (c == 0)
		return;
	kLog.info("Starting intercom for call " + std::to_string(id));
	host_.SelectSoundDevice(devices_[c - 1]);
	host_.Sleep(150);
	// Only the caller's voice to the station is connected here.
	host_.Connect(host_.ConfPort(id), 0);
	g_num_underflows = 0;
}

void HBXIntercom::ResetDevice()
{
	g_incoming_intercom_call = 0;
	int id = calls_.GetCallId();
	unsigned c = id < 0 ? 0 : channels_.GetChannelFromCallId(id);
	if (c == 0) {
		// Without a call the count is dropped, or each pass of the run loop would come back here.
		g_num_underflows = 0;
		return;
	}
	kLog.warning("Underflow threshold detected, resetting intercom for call " + std::to_string(id));
	int slot = host_.ConfPort(id);
	host_.Disconnect(0, slot);
	host_.Disconnect(slot, 0);
	// Passing through the null device closes the real one, so that selecting it again truly
	// reopens it.
	host_.SelectSoundDevice(-1);
	host_.Sleep(100);
	host_.SelectSoundDevice(devices_[c - 1]);
	host_.Sleep(100);
	if (!calls_.IsPrivacyMode())
		host_.Connect(0, slot);
	host_.Connect(slot, 0);
	// Zeroed last, so underflows counted during the reset do not trigger another one.
	g_num_underflows = 0;
}
