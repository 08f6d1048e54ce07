#include "CallController.h"

#include "KorvaneLogger.h"
#include "KorvaneUtils.h"
#include "LogSink.h"
#include "StatusReport.h"

namespace {

constexpr size_t kMaxDialUri = 99;

const ModuleLog kLog{"calls"};

}  // namespace

void CallController::Report(unsigned port, sr_state_t state) const
{
	if (reports_)
		reports_(port, state);
	else
		sr_report(port, SR_EVENT_INTERCOM, state);
}

bool CallController::IsCallInProgress() const
{
	eCallState s = currentCallState_;
	return s == CALL_STATE_OUTGOING_IN_PROGRESS || s == CALL_STATE_INCOMING_IN_PROGRESS;
}

bool CallController::IsCallPending() const
{
	eCallState s = currentCallState_;
	return s == CALL_STATE_OUTGOING_PENDING || s == CALL_STATE_INCOMING_PENDING;
}

bool CallController::IsCallOutgoing() const
{
	eCallState s = currentCallState_;
	return s == CALL_STATE_OUTGOING_PENDING || s == CALL_STATE_OUTGOING_IN_PROGRESS;
}

bool CallController::IsCallIncoming() const
{
	eCallState s = currentCallState_;
	return s == CALL_STATE_INCOMING_PENDING || s == CALL_STATE_INCOMING_IN_PROGRESS;
}

bool CallController::IsIncomingCallInProgress() const
{
	return currentCallState_ == CALL_STATE_INCOMING_IN_PROGRESS;
}

bool CallController::IsEmergencyCallInProgress() const
{
	return currentCallType_ == CALL_TYPE_EMERGENCY;
}

void CallController::Update(eCallType type, eCallState state, sua_call_id id)
{
	std::lock_guard<std::mutex> lock(recordMutex_);
	currentCallType_ = type;
	currentCallState_ = state;
	currentCallId_ = state != CALL_STATE_NOT_IN_PROGRESS ? id : SUA_INVALID_ID;
}

void CallController::RecordPlaced(eCallType type, sua_call_id id)
{
	std::lock_guard<std::mutex> lock(recordMutex_);
	currentCallType_ = type;
	currentCallState_ = CALL_STATE_OUTGOING_PENDING;
	currentCallId_ = id;
}

bool CallController::EndReported(sua_call_id id) const
{
	std::lock_guard<std::mutex> lock(recordMutex_);
	return id != SUA_INVALID_ID && id == currentCallId_;
}

sua_call_id CallController::UnansweredPlacedCall() const
{
	std::lock_guard<std::mutex> lock(recordMutex_);
	return currentCallState_ == CALL_STATE_OUTGOING_PENDING ? currentCallId_.load() : SUA_INVALID_ID;
}

void CallController::ProgressCall()
{
	eCallState s = currentCallState_;
	if (s == CALL_STATE_OUTGOING_PENDING)
		currentCallState_ = CALL_STATE_OUTGOING_IN_PROGRESS;
	else if (s == CALL_STATE_INCOMING_PENDING)
		currentCallState_ = CALL_STATE_INCOMING_IN_PROGRESS;
}

void CallController::SetState(eCallState state)
{
	if (currentCallId_ == SUA_INVALID_ID || currentCallType_ == CALL_TYPE_NONE)
		LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING,
						  "Setting call state for a call that has not been handled");
	currentCallState_ = state;
}

const char* CallController::TypeText(eCallType type)
{
	return type >= 0 && type < CALL_TYPE_MAX ? callTypeToString_[type] : "";
}

CallController::eCallType CallController::TypeOfStationLevel(int level)
{
	switch (level) {
	case 0:
		return CALL_TYPE_NORMAL;
	case 1:
		return CALL_TYPE_URGENT;
	case 2:
		return CALL_TYPE_EMERGENCY;
	default:
		return CALL_TYPE_NONE;
	}
}

const char* CallController::StateText(eCallState state)
{
	return state >= 0 && state < CALL_STATE_MAX ? callStateToString_[state] : "";
}

void CallController::ShowCallStatus() const
{
	sua_call_id id = currentCallId_;
	if (id == SUA_INVALID_ID)
		return;
	kLog.info("Call ID: " + std::to_string(id) + "   Call Type: " + TypeText(currentCallType_) +
		"   Call State: " + StateText(currentCallState_));
}

sm_status_t CallController::PlaceAdminCall(int acc_id, sua_call_id* call_id, eCallType type,
					   const std::string& regUri, bool srtp, unsigned port, const Placed& placed)
{
	kLog.info("Place admin call using account ID " + std::to_string(acc_id) + " (" + TypeText(type) + ")");
	switch (type) {
	case CALL_TYPE_EMERGENCY:
		return Call(acc_id, call_id, "*0", regUri, srtp, port, placed);
	case CALL_TYPE_URGENT:
		return Call(acc_id, call_id, "*00", regUri, srtp, port, placed);
	case CALL_TYPE_NORMAL:
		if (currentCallType_ != CALL_TYPE_NONE)
			return SM_ETOOMANYCONN;
		return Call(acc_id, call_id, "0", regUri, srtp, port, placed);
	default:
		return SM_EINVAL;
	}
}

sm_status_t CallController::Call(int acc_id, sua_call_id* call_id, const std::string& extension,
				 const std::string& regUri, bool srtp, unsigned port, const Placed& placed)
{
	std::string server = extract_ip(regUri);
	kLog.log(KorvaneLogCategory::INTERCOM, "Calling " + extension + " at " + server);
	kLog.log(KorvaneLogCategory::INTERCOM, srtp ? "  Voice traffic is encrypted" : "  Voice traffic is unencrypted");
	std::string uri = (srtp ? "sips:" : "sip:") + extension + "@" + server;
	// A cut URI would dial someone else.
	if (uri.size() > kMaxDialUri) {
		kLog.log(KorvaneLogCategory::INTERCOM, "Dial URI longer than 99 characters, not calling");
		return SM_ENAMETOOLONG;
	}
	sua_call_setting setting;
	sua_call_setting_default(&setting);
	// Queued reports: PENDING takes its place before anything the call
	// reports, and behind the reports of the calls before it.
	setting.on_placed = [this, port, &placed](sua_call_id id) {
		if (reports_)
			reports_(port, SR_STATE_PENDING);
		if (placed)
			placed(id);
	};
	sm_status_t status = sua_call_make_call(acc_id, uri, &setting, nullptr, call_id);
	if (status == SM_SUCCESS && !reports_)
		sr_report(port, SR_EVENT_INTERCOM, SR_STATE_PENDING);
	return status;
}
