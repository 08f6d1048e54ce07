#pragma once
// The one current call of a personality: its SIP call id, urgency and
// state, and the administrative calls to the registrar. The personality
// keeps the record current (Update, ProgressCall); the SIP callbacks read
// it from their own thread, hence the atomics.
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "SipStatus.h"
#include "SipUserAgent.h"
#include "StatusReport.h"

class CallController {
public:
	enum eCallType {
		CALL_TYPE_EMERGENCY = 0,
		CALL_TYPE_URGENT = 1,
		CALL_TYPE_NORMAL = 2,
		CALL_TYPE_NONE = 3,
		CALL_TYPE_MAX = 4,
	};
	enum eCallState {
		CALL_STATE_NOT_IN_PROGRESS = 0,
		CALL_STATE_OUTGOING_PENDING = 1,
		CALL_STATE_INCOMING_PENDING = 2,
		CALL_STATE_OUTGOING_IN_PROGRESS = 3,
		CALL_STATE_INCOMING_IN_PROGRESS = 4,
		CALL_STATE_MAX = 5,
	};

	CallController() = default;

	// Where the intercom reports of the calls go (any thread): out at once
	// unless a personality hands them to the queue its other call reports
	// take, so that they go out in the order of the calls' lives (a
	// replaced call's TERMINATED before its successor's PENDING). Set
	// before the first call.
	using Reports = std::function<void(unsigned port, sr_state_t state)>;
	void SetReports(Reports reports) { reports_ = std::move(reports); }
	void Report(unsigned port, sr_state_t state) const;

	bool IsCallInProgress() const;
	bool IsCallPending() const;
	bool IsCallOutgoing() const;
	bool IsCallIncoming() const;
	bool IsIncomingCallInProgress() const;
	bool IsEmergencyCallInProgress() const;

	// The id is kept only while a call is in some state of progress.
	void Update(eCallType type, eCallState state, sua_call_id id);
	// What a placer records of its call (SIP thread, before any event of
	// the call is reported): see sua_call_setting::on_placed.
	using Placed = std::function<void(sua_call_id)>;
	// The call just placed: recorded as outgoing and pending.
	void RecordPlaced(eCallType type, sua_call_id id);
	// The end of call `id` as the SIP side reports it: true when it is the
	// recorded call, whose record the caller then ends.
	bool EndReported(sua_call_id id) const;
	// The recorded call while it is one the unit placed and has not been
	// answered (outgoing and pending); SUA_INVALID_ID otherwise.
	sua_call_id UnansweredPlacedCall() const;
	// Pending -> in progress, in the same direction.
	void ProgressCall();
	void SetState(eCallState state);

	eCallType GetCallType() const { return currentCallType_; }
	eCallState GetCallState() const { return currentCallState_; }
	sua_call_id GetCallId() const { return currentCallId_; }
	void SetStationMonitor(bool on) { stationMonitor_ = on; }
	bool IsStationMonitor() const { return stationMonitor_; }
	void SetPrivacyMode(bool on) { privacyMode_ = on; }
	bool IsPrivacyMode() const { return privacyMode_; }

	void ShowCallStatus() const;
	static const char* TypeText(eCallType type);
	// The call a station's request level asks for (0 Normal, 1 Urgent,
	// 2 Emergency); NONE for any other level.
	static eCallType TypeOfStationLevel(int level);
	static const char* StateText(eCallState state);

	// "*0" for EMERGENCY, "*00" for URGENT, "0" for NORMAL; NORMAL is
	// refused with 70003 while a call is recorded, other types with 70004.
	[[nodiscard]] sm_status_t PlaceAdminCall(int acc_id, sua_call_id* call_id, eCallType type, const std::string& regUri,
						 bool srtp, unsigned port, const Placed& placed = {});
	// Calls `extension` at everything after the first ":" of `regUri` and
	// reports the pending intercom call for `port`. A URI longer than 99
	// characters is refused with 70005.
	[[nodiscard]] sm_status_t Call(int acc_id, sua_call_id* call_id, const std::string& extension, const std::string& regUri,
				       bool srtp, unsigned port, const Placed& placed = {});

private:
	// Orders a record against the reads of the SIP thread.
	mutable std::mutex recordMutex_;
	std::atomic<sua_call_id> currentCallId_{SUA_INVALID_ID};
	std::atomic<eCallType> currentCallType_{CALL_TYPE_NONE};
	std::atomic<eCallState> currentCallState_{CALL_STATE_NOT_IN_PROGRESS};
	std::atomic<bool> stationMonitor_{false};
	std::atomic<bool> privacyMode_{false};
	static constexpr std::array<const char*, CALL_TYPE_MAX> callTypeToString_ = {"EMERGENCY", "URGENT", "NORMAL",
										     "NONE"};
	static constexpr std::array<const char*, CALL_STATE_MAX> callStateToString_ = {
		"Not In Progress", "Outgoing (Pending)", "Incoming (Pending)", "Outgoing (In Progress)",
		"Incoming (In Progress)"};
	Reports reports_;
};
