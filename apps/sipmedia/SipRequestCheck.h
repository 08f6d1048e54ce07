#pragma once
// Checks of a received request before any call or request module sees it.
// Loop thread (or any thread for a message it owns); no state.
#include <string>

struct sip_msg;

struct SipRequestVerdict {
	int code = 0;        // 0: acceptable; else the answer to send
	std::string reason;  // reason phrase of that answer
	std::string hdrs;    // extra header lines ("Name: value\r\n")
	bool ok() const { return code == 0; }
};

// Header, number, scheme, extension and body rules every request must
// meet. An ACK that fails gets no answer: the caller drops it.
SipRequestVerdict sipCheckRequest(const sip_msg* msg);

// What a session needs of a dialog-creating INVITE (Contact, From tag,
// Record-Route); checked before a call slot is taken.
SipRequestVerdict sipCheckNewInvite(const sip_msg* msg);
