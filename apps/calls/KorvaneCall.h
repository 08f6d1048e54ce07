#pragma once
// Placing and ending calls to the registrar and the intercom header tests
// of an incoming INVITE.
#include <string>

#include "SipRxData.h"
#include "SipStatus.h"
#include "SipUserAgent.h"

// A call to `extension` at the server of g_account_reg_uri. The holder is
// -1 unless the call was created. 70004 for a missing holder or settings,
// an invalid account or no server; 70011 while an incoming intercom call
// is active.
[[nodiscard]] sm_status_t krv_io_call(int acc_id, sua_call_id* call_id, const std::string& extension, bool encrypted,
			sua_call_setting* setting);
// A normal call without media for an I/O contact input: `extension`
// followed by `terminal`.
[[nodiscard]] sm_status_t CallIONormal(int acc_id, sua_call_id* call_id, const std::string& extension,
			 const std::string& terminal, bool encrypted);
// Like krv_io_call, with the server taken as everything after the first
// ":" of g_account_reg_uri.
[[nodiscard]] sm_status_t krv_call(int acc_id, sua_call_id* call_id, const std::string& extension, bool encrypted,
		     sua_call_setting* setting);

void krv_call_hangup_all();
// The same, queued for the SIP loop: for a thread that may not wait for
// it (the media thread, whose audio the hang-up's teardown may wait for),
// as an emergency all-call hangs up the calls it displaced.
void krv_call_hangup_all_later();
void krv_call_hangup(sua_call_id* call_id);

// True while an incoming intercom call is active.
bool IsIncomingCallActive();

// The INTERCOM lines of an ended call's connected and total durations.
void LogCallDurations(const sua_call_info& ci);

// The INVITE asks to be answered at once ("Alert-Info: intercom") or to
// be monitored ("Station-Monitor: true"). Only real headers of a request
// from the configured server count (any source when no server is
// configured).
bool GetAutoAnswer(const SipRxData* invite);
bool GetStationMonitor(const SipRxData* invite);

// The host (and port) of a registration URI as krv_io_call dials it:
// after the first ":", before any ";", ">" or "/".
std::string IoCallServer(const std::string& regUri);
