#pragma once
// Inside of the user agent; loop thread only. Not for the program.
#include "ReInclude.h"
#include "RegistrationSchedule.h"
#include "SdpNegotiator.h"
#include "SipUserAgent.h"

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace uacore {

struct Account {
	sua_acc_id id = SUA_INVALID_ID;
	sua_acc_config cfg;
	std::string user;          // user part of the account id
	std::string regHost;       // host of the registrar URI
	std::string reqUri;        // registrar URI as sent (transport forced)
	std::string route;         // "" or the route that forces the transport
	struct sa registrarAddr {};
	bool haveRegistrarAddr = false;

	struct sip_dialog* dlg = nullptr;
	struct sip_auth* auth = nullptr;
	struct sip_request* req = nullptr;
	struct tmr timer {};       // refresh or retry
	struct tmr reqTimer {};    // our answer time-out
	uint32_t expiresAsked = 0; // Expires of the request in flight
	bool unregistering = false;
	bool registered = false;
	uint64_t registeredUntilMs = 0;
	int status = 0;
	std::string statusText;
	sm_status_t lastErr = SM_SUCCESS;
	unsigned failuresInRow = 0;
	uint64_t lastFailureMs = 0;  // monotonic time of the last failure
	struct sa contactAddr {};
	enum sip_transp contactTp = SIP_TRANSP_UDP;
	bool deleting = false;     // un-REGISTER in flight, then freed
};

struct Call;

struct Transport {
	sua_transport_id id = SUA_INVALID_ID;
	sua_transport_type type = SUA_TRANSPORT_UDP;
	struct sa laddr {};
	// UDP: the socket, once its first datagram (our probe) named it, and
	// the drops of its receive queue logged so far.
	int udpFd = -1;
	uint32_t dropsLogged = 0;
};

struct Ua {
	Ua();
	~Ua();
	bool created = false, initialised = false, started = false;
	sua_config cfg;
	sua_media_config mediaCfg;
	struct sip* sip = nullptr;
	struct dnsc* dnsc = nullptr;
	struct tls* tls = nullptr;
	bool tlsVerifyServer = false;
	struct sipsess_sock* sock = nullptr;
	struct sip_lsnr* guardLsnr = nullptr;
	struct sip_lsnr* moduleLsnr = nullptr;
	std::vector<Transport> transports;
	std::array<std::unique_ptr<Account>, SUA_MAX_ACC> accounts;
	sua_acc_id defaultAcc = SUA_INVALID_ID;
	std::vector<std::unique_ptr<Call>> calls;  // max_calls slots
	unsigned nextCallSlot = 0;
	std::vector<SipModule*> modules;
	int nextModuleId = 0;
	std::vector<SdpCodec> codecs = sdpDefaultCodecs();
	SipEndpoint* endpoint = nullptr;
	// The request being handed to modules, and whether it got an answer.
	const struct sip_msg* dispatching = nullptr;
	bool dispatchAnswered = false;
	// Call-ID of the request that raises our UDP receive buffer.
	std::string probeToken;
	// When each kept answer's transaction ends (monotonic ms), oldest first.
	std::deque<uint64_t> keptUntil;
	// Looks at the UDP sockets' drops now and then.
	struct tmr dropTimer {};
};

Ua& ua();
bool g_uaExists();

// Runs `fn` on the loop; SM_EINVALIDOP when the loop is gone, SM_ETIMEDOUT
// when it did not take `fn` up in time (SipLoop::runSync).
[[nodiscard]] sm_status_t onLoop(const std::function<sm_status_t()>& fn);

[[nodiscard]] sm_status_t fromErrno(int err);
std::string plStr(const struct pl& pl);
std::string saIp(const struct sa& sa);
bool sameHostAddr(const struct sa& a, const struct sa& b);
// The address of a registrar host of a configured account.
bool isRegistrarAddr(const struct sa& src);
// Whether some account names a registrar: the unit then takes calls and
// commands only from a registrar's host.
bool anyRegistrarConfigured();
const Transport* transportOf(sua_transport_id id);
const Transport* defaultTransport();
void addTlsHost(const std::string& host);

// Registration (SipRegistration.cpp).
void regStart(Account& acc);
void regSend(Account& acc, uint32_t expires, bool resetAuth);
void regStop(Account& acc);
// Sends an un-REGISTER of its own and forgets the account.
void regDropWithUnregister(std::unique_ptr<Account> acc);
int regAuthHandler(char** user, char** pass, const char* realm, void* arg);
// Outstanding un-REGISTERs of deleted accounts.
unsigned regPendingDeletes();
// Gives up on them (the stack is closing).
void regFlushDeletes();

// Calls (SipCall.cpp).
void callsInit();
void callsDestroy();
void onIncomingInvite(const struct sip_msg* msg);
// A request for a call not yet accepted (INVITE retransmission, CANCEL):
// true when it was handled.
bool callsGuardRequest(const struct sip_msg* msg);

// Every answer the stack sends keeps its server transaction (and the
// request, some KiB) for 32 s. At most this many of our answers are kept
// at a time; beyond it they go out without a transaction.
constexpr size_t kKeptRepliesMax = 256;
// True when one more answer may keep its transaction (and counts it).
bool keptReplyAllowed();
// Answers kept now.
size_t keptReplies();
// Answers `msg` without a server transaction; `rest` holds the extra
// header lines, Content-Length, the empty line and the body.
int replyWithoutTransaction(const struct sip_msg* msg, uint16_t code, const char* reason, const std::string& rest);

}  // namespace uacore

class SipEndpoint {
public:
	int unused = 0;
};
