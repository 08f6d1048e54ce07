/*
 * Places and ends SIP calls for the unit and tests an incoming INVITE for two intercom headers.
 * The placing functions share g_account_reg_uri, from which the server part of the dialled URI is
 * cut, and g_incoming_intercom_call, which blocks a new outgoing call while it is set. Hanging up
 * everything clears that flag, directly or from a job posted to the SIP loop. The header tests
 * first require an INVITE from the registrar, unless no server is configured.
 */
#include "KorvaneCall.h"

#include "SipLoop.h"

#include <cctype>
#include <cstdio>

#include "KorvaneShared.h"
#include "KorvaneUtils.h"
#include "LogSink.h"
#include "OrderMarks.h"
#include "SipLog.h"
#include "media/KorvaneMedia.h"

namespace {

const ModuleLog kLog{"calls"};

const char* const kSender = "Call";

// An account with a registration counts as a server, and so does a non-empty g_account_reg_uri.
// The URI alone decides when the accounts cannot be listed or none of them has a registration.
bool serverConfigured()
{
	sua_acc_id ids[SUA_MAX_ACC];
	unsigned count = SUA_MAX_ACC;
	if (sua_enum_accs(ids, &count) != SM_SUCCESS)
		return !g_account_reg_uri.empty();
	for (unsigned i = 0; i < count; ++i) {
		sua_acc_info info;
		if (sua_acc_get_info(ids[i], &info) == SM_SUCCESS && info.has_registration)
			return true;
	}
	return !g_account_reg_uri.empty();
}

bool fromServer(const SipRxData* rdata)
{
	return rdata->fromRegistrar() || !serverConfigured();
}

// A header of the INVITE whose value starts with `value` (case-insensitive,
// as header values of this kind are compared).
bool hasHeaderValue(const SipRxData* rdata, const char* name, const std::string& value)
{
	// The source is tested before the headers are read, so a matching header from elsewhere has no
	// effect once a server is configured.
	if (!rdata || !rdata->isRequest() || rdata->method() != "INVITE" || !fromServer(rdata))
		return false;
	for (const std::string& v : rdata->headers(name)) {
		size_t b = v.find_first_not_of(" \t");
		// The length test keeps v[b + i] inside the string; a blank value is skipped too.
		if (b == std::string::npos || v.size() - b < value.size())
			continue;
		bool same = true;
		// Only the header's side is lowered, so `value` must be given in lower case. It is a
		// prefix match: " Intercom;x" starts at b = 1 and matches "intercom". The cast is needed
		// because tolower is undefined for negative chars.
		for (size_t i = 0; i < value.size() && same; ++i)
			same = std::tolower(static_cast<unsigned char>(v[b + i])) == value[i];
		if (same)
			return true;
	}
	return false;
}

[[nodiscard]] sm_status_t makeCall(int acc_id, const std::string& uri, sua_call_setting* setting, sua_call_id* call_id)
{
	sua_call_setting defaults;
	sua_call_setting_default(&defaults);
	return sua_call_make_call(acc_id, uri, setting ? setting : &defaults, nullptr, call_id);
}

}  // namespace

// With "sip:pbx:5060;transport=tcp>" the part after the first ":" is "pbx:5060;transport=tcp>",
// and the cut at ";" leaves "pbx:5060". A delimiter that is absent gives npos, which keeps the
// whole string.
std::string IoCallServer(const std::string& regUri)
{
	std::string server = extract_ip(regUri);
	server = server.substr(0, server.find(';'));
	return server.substr(0, server.find_first_of(">/"));
}

[[nodiscard]] sm_status_t krv_io_call(int acc_id, sua_call_id* call_id, const std::string& extension, bool encrypted,
			sua_call_setting* setting)
{
	if (!call_id || !setting)
		return SM_EINVAL;
	*call_id = SUA_INVALID_ID;
	// The holder is already SUA_INVALID_ID here, so a caller that looks only at the id sees no
	// call after any of the refusals below.
	if (IsIncomingCallActive()) {
		sm_log(3, kSender, "Rejecting outgoing call while incoming intercom call is active");
		return SM_EBUSY;
	}
	if (!sua_acc_is_valid(acc_id)) {
		sm_log(1, kSender, "Cannot make call: invalid account ID %d", acc_id);
		return SM_EINVAL;
	}
	std::string server = IoCallServer(g_account_reg_uri);
	if (server.empty()) {
		sm_log(1, kSender, "Cannot make call: empty SIP server address");
		return SM_EINVAL;
	}
	std::string uri = (encrypted ? "sips:" : "sip:") + extension + "@" + server;
	sm_log(3, kSender, "Making %s call to %s using account %d (flags=0x%x aud_cnt=%u vid_cnt=%u)",
	       encrypted ? "TLS" : "non-TLS", uri.c_str(), acc_id, setting->flag, setting->aud_cnt, setting->vid_cnt);
	sm_status_t status = sua_call_make_call(acc_id, uri, setting, nullptr, call_id);
	if (status != SM_SUCCESS) {
		sm_perror(kSender, "pjsua_call_make_call failed", status);
		*call_id = SUA_INVALID_ID;
		return status;
	}
	sm_log(3, kSender, "Outgoing call created with call ID %d", *call_id);
	return SM_SUCCESS;
}

[[nodiscard]] sm_status_t CallIONormal(int acc_id, sua_call_id* call_id, const std::string& extension,
			 const std::string& terminal, bool encrypted)
{
	sua_call_setting setting;
	sua_call_setting_default(&setting);
	// No SDP offer and zero audio and video streams: the call signals the contact without opening
	// media. Extension "12" with terminal "3" dials "123".
	setting.flag = SUA_CALL_NO_SDP_OFFER;
	setting.aud_cnt = 0;
	setting.vid_cnt = 0;
	return krv_io_call(acc_id, call_id, extension + terminal, encrypted, &setting);
}

// Null settings are allowed here and mean the stack's defaults. The server keeps any parameters
// after ";", and a refusal for an incoming call leaves the holder as it was.
[[nodiscard]] sm_status_t krv_call(int acc_id, sua_call_id* call_id, const std::string& extension, bool encrypted,
		     sua_call_setting* setting)
{
	if (!call_id)
		return SM_EINVAL;
	if (IsIncomingCallActive())
		return SM_EBUSY;
	std::string server = extract_ip(g_account_reg_uri);
	kLog.printf("Calling %s at %s\n", extension.c_str(), server.c_str());
	std::string uri = (encrypted ? "sips:" : "sip:") + extension + "@" + server;
	kLog.printf("  %s\n", uri.c_str());
	return makeCall(acc_id, uri, setting, call_id);
}

void krv_call_hangup_all()
{
	sua_call_hangup_all();
	// Without this reset IsIncomingCallActive would stay true and later outgoing calls would be
	// refused with SM_EBUSY.
	g_incoming_intercom_call = 0;
}

void krv_call_hangup_all_later()
{
	// Returns before the calls have ended. When the loop no longer takes work, nothing is hung up
	// and the incoming call flag stays as it is.
	if (!SipLoop::get().post([] {
		    OrderMarks::Reached(OrderMark::DisplacedCallsHangUp);
		    krv_call_hangup_all();
	    }))
		kLog.printf("krv_call_hangup_all: the SIP loop has stopped\n");
}

void krv_call_hangup(sua_call_id* call_id)
{
	if (!call_id || sua_call_hangup(*call_id) != SM_SUCCESS)
		kLog.printf("krv_call_hangup failed\n");
}

bool IsIncomingCallActive()
{
	if (!g_incoming_intercom_call)
		return false;
	sm_log(3, kSender, "  %s: There is already an incoming intercom call", __func__);
	return true;
}

void LogCallDurations(const sua_call_info& ci)
{
	const auto text = [](const sua_duration& d) {
		return std::to_string(d.sec) + "s " + std::to_string(d.msec) + "ms";
	};
	kLog.log(KorvaneLogCategory::INTERCOM, "  Connection Duration:             " + text(ci.connect_duration));
	kLog.log(KorvaneLogCategory::INTERCOM, "  Total Duration (w/ setup time):  " + text(ci.total_duration));
}

bool GetAutoAnswer(const SipRxData* invite)
{
	return hasHeaderValue(invite, "Alert-Info", "intercom");
}

bool GetStationMonitor(const SipRxData* invite)
{
	return hasHeaderValue(invite, "Station-Monitor", "true");
}
