#pragma once
// The one request module through which the server's NOTIFY commands enter
// the program. It makes every check of a NOTIFY once, for all: the method,
// the sender, the repeated CSeq and the run loop's intake (NotifyRunLoop:
// 503 while the unit waits to leave). A NOTIFY that passes goes to the
// routed personality through one hook, as the SIP layer's events do. While
// no personality takes it, the module answers it: with its own commands
// for the types whose personality has none, else 400.
//
// Threads: requests come on the SIP thread; the hook is set on the run
// loop.
#include <cstdint>
#include <functional>
#include <optional>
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
	// The routed personality's NOTIFY hook, set as the SIP layer's
	// callbacks are. It gets only NOTIFYs that passed the checks, on the
	// SIP thread, and hands each to the personality, which answers it; its
	// return is the module's. Nothing while no personality is routed.
	using PersonalityHook = std::optional<bool> (*)(SipRxData*);
	static void SetPersonalityHook(PersonalityHook hook);

	// Stateless answers go through here (tests record them).
	using Responder = std::function<void(SipRxData*, int code)>;
	static void SetResponder(Responder responder);
	// Whether the sender may command us: by default the configured SIP
	// server (a registrar host of an account), or anyone while no account
	// registers with a server.
	using SenderCheck = std::function<bool(const SipRxData&)>;
	static void SetSenderCheck(SenderCheck check);

	// The CSeq of the last NOTIFY carried out, by the personality or the
	// module's own commands; -1 before the first, so no first NOTIFY is a
	// repeat.
	static int64_t LastCSeq();
	// Back to the state after start; nullptr hooks restore the defaults.
	static void Reset();

	static void Respond(SipRxData* rdata, int code);
	// The answer to a command that cannot be taken now (the run loop
	// waits to leave, or too many wait for it): the server may send it
	// again later.
	static constexpr int kUnavailableCode = 503;
	static bool SenderAllowed(const SipRxData& rdata);
	static bool AnyServerConfigured();
};
