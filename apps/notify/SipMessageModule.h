#pragma once
// The one request module through which the server's NOTIFY commands enter
// the program. It drops repeats, hands the request to the running
// personality's handler or, for the device types without one, carries the
// command out itself and answers it.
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
	// A personality's own NOTIFY handler: it answers the request itself.
	using RxMsgHandler = bool (*)(SipRxData*);
	// Personalities with their own handler, in the order the device type
	// is tested: "TW", "QD", "ZR", "ZR25", "PW", "HBX", "ZR450P", "ZR45",
	// "LNK25P2", "VoIP". Set before the user agent starts.
	static bool SetRxMsgHandler(const std::string& personality, RxMsgHandler handler);

	// Stateless answers go through here (tests record them).
	using Responder = std::function<void(SipRxData*, int code)>;
	static void SetResponder(Responder responder);
	// Whether the sender may command us: by default the configured SIP
	// server (a registrar host of an account), or anyone while no account
	// registers with a server.
	using SenderCheck = std::function<bool(const SipRxData&)>;
	static void SetSenderCheck(SenderCheck check);

	// -1: no NOTIFY taken by the built-in dispatch yet.
	static int64_t LastCSeq();
	// Back to the state after start; nullptr hooks restore the defaults.
	static void Reset();

	static void Respond(SipRxData* rdata, int code);
	static bool SenderAllowed(const SipRxData& rdata);
	static bool AnyServerConfigured();
};
