#pragma once
// Station call requests of the station bridge: the head of the request
// queue (emergencies first) gets an administrator call to the server on
// the station's own account, one call at a time. An emergency at the head
// ends a running Normal or Urgent call instead.
#include <string>

#include "StationCallPorts.h"

class CallController;
class HBXChannels;

class HBXCallQueue {
public:
	static constexpr int kTooMany = 70010;
	// The station has no account of its own to call from.
	static constexpr int kNoAccount = 70004;
	// Placements that fail in a row before the request is dropped.
	static constexpr unsigned kMaxAttempts = 3;

	class Host {
	public:
		virtual ~Host() = default;
		// The queue.
		virtual bool Head(StationCall& head) = 0;
		virtual void BumpActiveCallForEmergency() = 0;
		virtual void Dequeue(unsigned port) = 0;
		// The SIP side.
		// `account`: the stack's id of the station's account.
		virtual int PlaceAdminCall(int account, int* callId, int callType, unsigned port) = 0;
		virtual void Hangup(int callId) = 0;
		// A call to a dial string for the station, on its stack account.
		virtual int Call(int accountId, int* callId, const std::string& dial, unsigned port) = 0;
		// The call just placed is on its channel (or the placement failed):
		// its SIP callbacks held since the placement may run now.
		virtual void PlacementRecorded() = 0;
		// The stack's id of the station's account; below 0 when it has none
		// (not configured, or refused by the stack).
		virtual int AccountId(unsigned port) = 0;
		virtual int PortFromExtension(const std::string& extension) = 0;
		virtual void SelectSoundDevice(unsigned channel) = 0;
		// Stations and audio.
		virtual void StationIdle(unsigned port) = 0;
		virtual void ClearCallRequestIndicator(unsigned port) = 0;
		virtual void ApplyTalkbackGain(unsigned port, unsigned channel) = 0;
		virtual void SetIntercomVolume(unsigned port, unsigned channel) = 0;
		virtual void Mute(unsigned channel) = 0;
		virtual void SoundPortDisconnect(unsigned channel) = 0;
		virtual void PausePages(unsigned priority) = 0;
		virtual void ResumePages(unsigned priority) = 0;
		virtual void Sleep(unsigned ms) = 0;
		virtual void Print(const std::string& line) = 0;
	};

	HBXCallQueue(Host& host, HBXChannels& channels, CallController& calls);

	void ServiceCallQueue(int& callId);
	int MakeCallFromButtonPress(unsigned port, int callLevel, int* callId);
	// The call a NOTIFY asked for: from the station of `extension` to `dial`.
	void MakeIntercomCall(const std::string& extension, const std::string& dial);
	int SetupCall();

	static const char* CallLevelToString(int level);
	static const char* CallStateToString(int state);

private:
	void undo(unsigned port, unsigned channel, int pausedPriority);

	Host& host_;
	HBXChannels& channels_;
	CallController& calls_;
	int failedPort_ = -1;
	unsigned failures_ = 0;
};
