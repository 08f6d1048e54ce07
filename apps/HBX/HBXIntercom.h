#pragma once
// Intercom calls of the station bridge: an incoming call takes a channel
// and switches its station to it; every call, incoming or placed by the
// bridge, ends here too, giving the channel back and putting the station
// back on a page it left.
//
// SIP callbacks run on the SIP loop; the run loop alone selects the
// sound device of a confirmed call (StartDevice, ResetDevice).
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CallController;
class HBXChannels;

class HBXIntercom {
public:
	// What an intercom call needs of the SIP stack, the stations and the
	// audio paths around it.
	class Host {
	public:
		virtual ~Host() = default;
		// SIP stack.
		virtual unsigned CallCount() = 0;
		virtual void Answer(int callId, unsigned code) = 0;
		// The extension an incoming call is for (the account its
		// Request-URI named, else its To's); "" when none.
		virtual std::string CalledExtension(int callId) = 0;
		virtual unsigned StationOfCall(int callId) = 0;  // through the call's account
		virtual bool MediaActive(int callId) = 0;
		virtual std::string StreamName(int callId) = 0;  // "" without audio stream
		virtual bool IsIncoming(int callId) = 0;
		virtual int ConfPort(int callId) = 0;
		virtual void Connect(int source, int sink) = 0;
		virtual void Disconnect(int source, int sink) = 0;
		virtual void SelectSoundDevice(int device) = 0;  // -1: the null device
		// Queues `work` on the SIP loop, behind what is queued there
		// already; never runs it inline. False when the loop has stopped.
		virtual bool PostToSipLoop(std::function<void()> work) = 0;
		// Stations.
		virtual int PortFromExtension(const std::string& extension) = 0;
		virtual void StationConnected(unsigned port) = 0;
		virtual void StationDisconnected(unsigned port) = 0;
		virtual bool StationEscalatedAndConnected(unsigned port) = 0;
		virtual bool StationPrivacy(unsigned port) = 0;
		virtual void Dequeue(unsigned port) = 0;
		virtual void Report(unsigned port, bool inProgress) = 0;
		virtual void ClearCallRequestIndicator(unsigned port) = 0;
		// A check-in runs and the call's station still owes its check-in.
		virtual bool CheckinBlocksMedia(int callId) = 0;
		// Audio.
		virtual void ApplyTalkbackGain(unsigned port, unsigned channel) = 0;
		virtual void SetIntercomVolume(unsigned port, unsigned channel) = 0;
		virtual void Mute(unsigned channel) = 0;
		virtual void SoundPortDisconnect(unsigned channel) = 0;
		virtual void PausePages(unsigned priority) = 0;
		virtual void ResumePages(unsigned priority) = 0;
		virtual unsigned CurrentStreamPriority() = 0;
		virtual void Sleep(unsigned ms) = 0;
	};

	HBXIntercom(Host& host, HBXChannels& channels, CallController& calls, const int intercomDevices[2]);

	// The SIP callbacks.
	void OnIncomingCall(int callId, bool autoAnswer, bool stationMonitor);
	void OnConfirmed(int callId);
	void OnDisconnected(int callId);
	void OnMediaState(int callId);
	void OnDTMF(int callId);
	void OnStreamDestroyed(int callId);

	void HandleIncomingIntercomCall(const std::string& extension, int callId, unsigned channel, bool autoanswer);
	void AnswerIntercomCall(const std::string& extension, unsigned channel, int callId, bool autoanswer);
	void HandleIntercomFinish(int callId);

	// Run loop: a confirmed call gets its channel's sound device; many
	// underflows make it reopen the device.
	void ServeSoundDevice();
	void StartDevice();
	void ResetDevice();

	void NewCall() { mediaStateProcessed_ = false; }
	// A call the bridge places is known to its channel only once the stack
	// has returned its id, and the far end may answer before that: from
	// PlacementStarted (run loop) the SIP callbacks are held. After
	// PlacementRecorded (run loop, once the channel took the id, or after a
	// failed placement) the SIP loop runs them in order; until it has, later
	// callbacks queue behind them.
	void PlacementStarted();
	void PlacementRecorded();
	// The sound device was opened again (a re-INVITE, a device reset): the
	// next media state is acted on.
	void ExpectMediaChange() { mediaStateProcessed_ = false; }
	bool MediaStateProcessed() const { return mediaStateProcessed_; }
	bool callEstablished() const { return callEstablished_; }
	static constexpr unsigned kUnderflowLimit = 5;

private:
	Host& host_;
	HBXChannels& channels_;
	CallController& calls_;
	int devices_[2];
	// Runs the callback now, or holds it while a placement is in flight.
	void InOrder(std::function<void()> callback);
	// SIP loop: the callbacks held since the placement now recorded.
	void ReplayHeld();
	void Confirmed(int callId);
	void Disconnected(int callId);
	void MediaChanged(int callId);
	void Digit(int callId);
	void StreamEnded(int callId);

	std::atomic<bool> mediaStateProcessed_{false};
	std::atomic<bool> callEstablished_{false};
	std::atomic<unsigned> standbyPriority_{0};
	std::mutex placingMutex_;
	// Placements started whose replay has not run yet.
	unsigned placements_ = 0;
	std::deque<std::function<void()>> deferred_;
};
