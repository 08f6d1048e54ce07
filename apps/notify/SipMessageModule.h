#pragma once
// The one request module through which the server's NOTIFY commands enter
// the program. It makes every check of a NOTIFY once, for all: the method,
// the sender and the repeated CSeq. A NOTIFY that passes goes to the
// handler the routed personality registered or, while none is registered,
// to the module's own commands, which it carries out and answers.
//
// Threads: requests come on the SIP thread; the handler is set and removed
// on the run loop.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "SipLayer.h"

extern SipModule mod_krv_msg_rx;

// Registers the module on the user agent's endpoint (again after every
// restart of the SIP side); the layer's status unchanged.
[[nodiscard]] sm_status_t RegisterModules(SipEndpoint* endpt);
bool krv_on_rx_msg(SipRxData* rdata);
// 200 OK without a transaction; a send failure is ignored.
void NotifyResponse(SipRxData* rdata);
// Runs a tool with its argument vector (never through a shell).
void ExecuteCommand(const std::vector<std::string>& argv);

class SipMessageModule {
public:
	// A personality's own NOTIFY handler. It gets only NOTIFYs that passed
	// the checks, on the SIP thread, and gives each its answer; its return
	// is the module's.
	using Handler = std::function<bool(SipRxData*)>;
	// Requests go to `handler` from now on. A handler it replaces is called
	// no more once this returns, as with RemoveHandler.
	static void SetHandler(Handler handler);
	// No call of the handler starts after this returns, and the one in
	// progress on another thread has ended: its owner may go. The wait is
	// bounded by kHandlerCallBound (a NOTIFY being answered); past it one
	// ERROR line says so and the removal returns.
	static void RemoveHandler();
	static constexpr std::chrono::seconds kHandlerCallBound{5};
	// Test seam: runs on the removing thread, outside the module's lock,
	// when a removal (or replacement) finds a call in progress and waits.
	static void SetRemovalWaitHook(std::function<void()> hook);

	// Stateless answers go through here (tests record them).
	using Responder = std::function<void(SipRxData*, int code)>;
	static void SetResponder(Responder responder);
	// Whether the sender may command us: by default the configured SIP
	// server (a registrar host of an account), or anyone while no account
	// registers with a server.
	using SenderCheck = std::function<bool(const SipRxData&)>;
	static void SetSenderCheck(SenderCheck check);

	// The CSeq of the last NOTIFY carried out, by a handler or the module's
	// own commands; -1 before the first, so no first NOTIFY is a repeat.
	static int64_t LastCSeq();
	// Back to the state after start; nullptr hooks restore the defaults.
	static void Reset();

	static void Respond(SipRxData* rdata, int code);
	static bool SenderAllowed(const SipRxData& rdata);
	static bool AnyServerConfigured();
};
