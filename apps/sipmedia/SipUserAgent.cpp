#include "SipLog.h"
#include "SipLoop.h"
#include "SipRequestCheck.h"
#include "UaCore.h"

#include <fcntl.h>
#include <linux/sock_diag.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <chrono>
#include <cstring>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace uacore {

namespace {
Ua* g_ua = nullptr;
SipEndpoint g_endpoint;
constexpr const char* kSender = "sua";
constexpr int kTlsBacklog = 128;
constexpr size_t kUdpMax = 65535;
// A server may send thousands of NOTIFYs at once, far faster than they are
// answered; the system's default receive buffer (about 200 KiB, a few
// hundred datagrams) would drop most of a burst, and a sender gives up on
// a request after a few retransmissions. This holds a burst of some
// thousands while the loop works through it.
constexpr int kUdpReceiveBuffer = 8 << 20;
constexpr uint64_t kDropCheckMs = 5000;
}  // namespace

Ua& ua()
{
	return *g_ua;
}

bool g_uaExists()
{
	return g_ua != nullptr;
}

[[nodiscard]] sm_status_t onLoop(const std::function<sm_status_t()>& fn)
{
	sm_status_t st = SM_EINVALIDOP;
	if (!SipLoop::get().runSync([&] { st = fn(); }))
		return SipLoop::get().answering() ? SM_EINVALIDOP : SM_ETIMEDOUT;
	return st;
}

[[nodiscard]] sm_status_t fromErrno(int err)
{
	return sm_status_from_errno(err);
}

std::string plStr(const struct pl& pl)
{
	return pl.p ? std::string(pl.p, pl.l) : std::string();
}

std::string saIp(const struct sa& sa)
{
	char buf[64] = "";
	if (sa_isset(&sa, SA_ADDR))
		sa_ntop(&sa, buf, sizeof buf);
	return buf;
}

bool sameHostAddr(const struct sa& a, const struct sa& b)
{
	return sa_isset(&a, SA_ADDR) && sa_isset(&b, SA_ADDR) && sa_cmp(&a, &b, SA_ADDR);
}

bool isRegistrarAddr(const struct sa& src)
{
	if (!g_ua)
		return false;
	for (const auto& acc : g_ua->accounts) {
		if (!acc)
			continue;
		if (acc->haveRegistrarAddr && sameHostAddr(acc->registrarAddr, src))
			return true;
		struct sa host;
		if (!acc->regHost.empty() && sa_set_str(&host, acc->regHost.c_str(), 0) == 0 &&
		    sameHostAddr(host, src))
			return true;
	}
	return false;
}

bool anyRegistrarConfigured()
{
	if (!g_ua)
		return false;
	for (const auto& acc : g_ua->accounts)
		if (acc && (!acc->regHost.empty() || !acc->cfg.reg_uri.empty()))
			return true;
	return false;
}

const Transport* transportOf(sua_transport_id id)
{
	for (const auto& t : g_ua->transports)
		if (t.id == id)
			return &t;
	return nullptr;
}

const Transport* defaultTransport()
{
	return g_ua->transports.empty() ? nullptr : &g_ua->transports.front();
}

void addTlsHost(const std::string& host)
{
	if (!g_ua || !g_ua->tls || !g_ua->tlsVerifyServer || host.empty())
		return;
	SSL_CTX* ctx = tls_openssl_context(g_ua->tls);
	X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
	struct sa ip;
	if (sa_set_str(&ip, host.c_str(), 0) == 0)
		X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
	else
		X509_VERIFY_PARAM_add1_host(param, host.c_str(), 0);
}

namespace {
constexpr uint64_t kKeptReplyMs = 32000;  // 64 * T1

void dropEndedReplies(Ua& u)
{
	uint64_t now = sm_monotonic_ms();
	while (!u.keptUntil.empty() && u.keptUntil.front() <= now)
		u.keptUntil.pop_front();
}

bool printVia(const struct sip_hdr* hdr, const struct sip_msg*, void* arg)
{
	return mbuf_printf(static_cast<struct mbuf*>(arg), "Via: %r\r\n", &hdr->val) != 0;
}
}  // namespace

bool keptReplyAllowed()
{
	Ua& u = ua();
	dropEndedReplies(u);
	if (u.keptUntil.size() >= kKeptRepliesMax)
		return false;
	u.keptUntil.push_back(sm_monotonic_ms() + kKeptReplyMs);
	return true;
}

size_t keptReplies()
{
	if (!g_ua)
		return 0;
	dropEndedReplies(*g_ua);
	return g_ua->keptUntil.size();
}

int replyWithoutTransaction(const struct sip_msg* msg, uint16_t code, const char* reason, const std::string& rest)
{
	struct mbuf* mb = mbuf_alloc(512 + rest.size());
	if (!mb)
		return ENOMEM;
	const struct sip_hdr* cseq = sip_msg_hdr(msg, SIP_HDR_CSEQ);
	struct pl noCseq = PL("");
	int err = mbuf_printf(mb, "SIP/2.0 %u %s\r\n", code, reason);
	if (sip_msg_hdr_apply(msg, true, SIP_HDR_VIA, printVia, mb))
		err = ENOMEM;
	err |= mbuf_printf(mb, "To: %r", &msg->to.val);
	if (code > 100 && !pl_isset(&msg->to.tag))
		err |= mbuf_printf(mb, ";tag=%016llx", msg->tag);
	err |= mbuf_printf(mb, "\r\nFrom: %r\r\nCall-ID: %r\r\nCSeq: %r\r\nServer: %s\r\n%s", &msg->from.val,
			   &msg->callid, cseq ? &cseq->val : &noCseq, g_ua->cfg.user_agent.c_str(), rest.c_str());
	if (!err) {
		mb->pos = 0;
		struct sa dst;
		sip_reply_addr(&dst, msg, false);
		err = sip_send(g_ua->sip, msg->sock, msg->tp, &dst, mb);
	}
	mem_deref(mb);
	return err;
}

namespace {

size_t messageSize(const struct sip_msg* msg)
{
	const char* begin = msg->req ? msg->met.p : msg->ver.p;
	const char* end = reinterpret_cast<const char*>(msg->mb->buf) + msg->mb->end;
	return begin && end > begin ? size_t(end - begin) : msg->mb->end;
}

int receiveBuffer(int fd)
{
	int size = 0;
	socklen_t len = sizeof size;
	return fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &len) == 0 ? size : 0;
}

// Datagrams the kernel dropped on the socket because its receive buffer
// was full.
uint32_t receiveDrops(int fd)
{
	uint32_t info[SK_MEMINFO_VARS] = {};
	socklen_t len = sizeof info;
	if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &len) != 0 ||
	    len < (SK_MEMINFO_DROPS + 1) * sizeof info[0])
		return 0;
	return info[SK_MEMINFO_DROPS];
}

void checkDrops(void*)
{
	Ua& u = ua();
	for (Transport& t : u.transports) {
		const uint32_t drops = receiveDrops(t.udpFd);
		if (drops == t.dropsLogged)
			continue;
		// Lost requests: shown whatever the console level.
		sm_log(1, kSender, "SIP socket %s:%u dropped %u datagrams (receive buffer of %d bytes full), %u in all",
		       saIp(t.laddr).c_str(), sa_port(&t.laddr), drops - t.dropsLogged, receiveBuffer(t.udpFd), drops);
		t.dropsLogged = drops;
	}
	tmr_start(&u.dropTimer, kDropCheckMs, checkDrops, nullptr);
}

// The transport's socket, named by the first datagram it receives: its
// receive buffer is raised (beyond the system's maximum where we may) and
// its drops are watched from now on.
void adoptUdpSocket(Ua& u, const struct sip_msg* msg)
{
	for (Transport& t : u.transports) {
		if (t.type != SUA_TRANSPORT_UDP || t.udpFd >= 0 || !sa_cmp(&t.laddr, &msg->dst, SA_ALL))
			continue;
		const int fd = udp_sock_fd(static_cast<struct udp_sock*>(msg->sock), sa_af(&msg->dst));
		if (fd < 0)
			return;
		t.udpFd = fd;
		int size = kUdpReceiveBuffer;
		if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
			(void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
		t.dropsLogged = receiveDrops(fd);
		sm_log(4, kSender, "SIP socket %s:%u receives into %d bytes", saIp(t.laddr).c_str(), sa_port(&t.laddr),
		       receiveBuffer(fd));
		if (!tmr_isrunning(&u.dropTimer))
			tmr_start(&u.dropTimer, kDropCheckMs, checkDrops, nullptr);
		return;
	}
}

// First listener: refuses oversized messages before anything parses them
// further, and keeps requests of unanswered incoming calls away from the
// session layer.
bool guardHandler(const struct sip_msg* msg, void*)
{
	Ua& u = ua();
	size_t body = mbuf_get_left(msg->mb);
	// Over UDP a datagram longer than the stack's receive buffer arrives
	// cut short: its Content-Length promises more than there is.
	if (pl_isset(&msg->clen) && pl_u32(&msg->clen) > body) {
		sm_log(2, kSender, "Refusing a truncated message from %s", saIp(msg->src).c_str());
		if (msg->req && pl_strcmp(&msg->met, "ACK"))
			(void)sip_reply(u.sip, msg, 400, "Bad Request");
		return true;
	}
	if (messageSize(msg) > u.cfg.max_message_size || body > u.cfg.max_body_size) {
		sm_log(2, kSender, "Refusing a %zu-byte message from %s", messageSize(msg), saIp(msg->src).c_str());
		if (msg->req && pl_strcmp(&msg->met, "ACK"))
			(void)sip_reply(u.sip, msg, 513, "Message Too Large");
		return true;
	}
	if (msg->tp == SIP_TRANSP_UDP && msg->sock) {
		// The stack reads datagrams into buffers of 8 KiB unless told
		// otherwise; our own size limit must be the one that applies.
		// Whole datagrams, so that longer ones meet the size check below.
		udp_rxsz_set(static_cast<struct udp_sock*>(msg->sock), kUdpMax);
		adoptUdpSocket(u, msg);
		if (!u.probeToken.empty() && !pl_strcmp(&msg->callid, u.probeToken.c_str()))
			return true;
	}
	SipRequestVerdict v = sipCheckRequest(msg);
	if (!v.ok()) {
		sm_log(3, kSender, "Refusing a %.*s from %s: %d %s", int(msg->met.l), msg->met.p,
		       saIp(msg->src).c_str(), v.code, v.reason.c_str());
		if (pl_strcmp(&msg->met, "ACK")) {
			if (keptReplyAllowed())
				(void)sip_replyf(u.sip, msg, uint16_t(v.code), v.reason.c_str(),
						 "%sContent-Length: 0\r\n\r\n", v.hdrs.c_str());
			else
				(void)replyWithoutTransaction(msg, uint16_t(v.code), v.reason.c_str(),
							      v.hdrs + "Content-Length: 0\r\n\r\n");
		}
		return true;
	}
	return callsGuardRequest(msg);
}

// Sends our own UDP transport one request the guard swallows: its receive
// buffer is raised before the first datagram from a peer arrives.
void probeUdpTransport(Ua& u, const struct sa& laddr)
{
	if (u.probeToken.empty()) {
		unsigned char raw[12];
		if (RAND_bytes(raw, sizeof raw) != 1)
			return;
		char hex[2 * sizeof raw + 1];
		for (size_t i = 0; i < sizeof raw; i++)
			snprintf(hex + 2 * i, 3, "%02x", raw[i]);
		u.probeToken = std::string("probe-") + hex;
	}
	int fd = socket(sa_af(&laddr), SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return;
	std::string ip = sa_af(&laddr) == AF_INET6 ? "[" + saIp(laddr) + "]" : saIp(laddr);
	const char* host = ip.c_str();
	char text[512];
	int n = snprintf(text, sizeof text,
			 "OPTIONS sip:%s SIP/2.0\r\n"
			 "Via: SIP/2.0/UDP %s;branch=z9hG4bK%s\r\n"
			 "From: <sip:%s>;tag=1\r\n"
			 "To: <sip:%s>\r\n"
			 "Call-ID: %s\r\n"
			 "CSeq: 1 OPTIONS\r\n"
			 "Content-Length: 0\r\n\r\n",
			 host, host, u.probeToken.c_str(), host, host, u.probeToken.c_str());
	if (n > 0 && size_t(n) < sizeof text)
		(void)sendto(fd, text, size_t(n), MSG_DONTWAIT, &laddr.u.sa, laddr.len);
	close(fd);
}

// libre listens for TLS with a backlog of 5: a burst of registrars and
// peers connecting at once would be refused. listen() again on the bound
// socket raises it.
void raiseListenBacklog(const struct sa& laddr)
{
	long maxFd = sysconf(_SC_OPEN_MAX);
	if (maxFd <= 0 || maxFd > 65536)
		maxFd = 65536;
	for (int fd = 0; fd < int(maxFd); fd++) {
		if (fcntl(fd, F_GETFD) < 0)
			continue;
		int listening = 0;
		socklen_t len = sizeof listening;
		if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) || !listening)
			continue;
		struct sa local;
		sa_init(&local, AF_UNSPEC);
		local.len = sizeof local.u;
		if (getsockname(fd, &local.u.sa, &local.len) || !sa_cmp(&local, &laddr, SA_ALL))
			continue;
		(void)listen(fd, kTlsBacklog);
		return;
	}
}

// Last listener: request modules, then the stack's default answer.
bool moduleHandler(const struct sip_msg* msg, void*)
{
	Ua& u = ua();
	if (!pl_strcmp(&msg->met, "ACK"))
		return true;  // a stray ACK gets no answer
	SipRxData rdata(msg, isRegistrarAddr(msg->src));
	const struct sip_msg* outer = u.dispatching;
	bool outerAnswered = u.dispatchAnswered;
	u.dispatching = msg;
	u.dispatchAnswered = false;
	bool taken = false;
	// A module may unregister itself while handling: walk a copy.
	auto modules = u.modules;
	for (SipModule* m : modules) {
		if (m->on_rx_request && m->on_rx_request(&rdata)) {
			taken = true;
			break;
		}
	}
	bool answered = u.dispatchAnswered;
	u.dispatching = outer;
	u.dispatchAnswered = outerAnswered;
	// Servers ping with OPTIONS as a keepalive and mark a unit down on an
	// error; one that no module took is answered 200, with no log line.
	if (!taken && !answered && !pl_strcmp(&msg->met, "OPTIONS")) {
		(void)sip_replyf(u.sip, msg, 200, "OK",
				 "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS, NOTIFY, INFO\r\n"
				 "Accept: application/sdp\r\n"
				 "Supported: \r\n"
				 "Content-Length: 0\r\n\r\n");
		return true;
	}
	// Taken or answered: the stack must not answer a second time.
	return taken || answered;
}

void closeStack(Ua& u)
{
	tmr_cancel(&u.dropTimer);
	callsDestroy();
	regFlushDeletes();
	for (auto& acc : u.accounts) {
		if (acc)
			regStop(*acc);
		acc.reset();
	}
	u.moduleLsnr = static_cast<struct sip_lsnr*>(mem_deref(u.moduleLsnr));
	u.guardLsnr = static_cast<struct sip_lsnr*>(mem_deref(u.guardLsnr));
	// Ends the BYEs still in flight, which frees their sessions.
	if (u.sip)
		sip_close(u.sip, true);
	// A session whose 2xx waits for its ACK keeps itself, the socket and
	// the stack (transports bound) for 32 s or more: end those now. Only
	// sessions nobody else holds are left at this point.
	sipsess_close_all(u.sock);
	u.sock = static_cast<struct sipsess_sock*>(mem_deref(u.sock));
	u.sip = static_cast<struct sip*>(mem_deref(u.sip));
	u.tls = static_cast<struct tls*>(mem_deref(u.tls));
	u.dnsc = static_cast<struct dnsc*>(mem_deref(u.dnsc));
}

// What other threads read of the user agent without a trip to the loop
// (the media thread may not wait for it): published by the loop at
// creation and initialisation, withdrawn at teardown. Each published copy
// lives to the end of the process, as a reader may hold it across a
// re-initialisation.
std::atomic<bool> g_published{false};
std::atomic<const sua_callback*> g_publishedCb{nullptr};
std::atomic<const sua_media_config*> g_publishedMedia{nullptr};
std::mutex g_copiesMutex;
std::deque<std::unique_ptr<sua_callback>> g_cbCopies;
std::deque<std::unique_ptr<sua_media_config>> g_mediaCopies;

void publish(const Ua& u)
{
	std::lock_guard<std::mutex> lock(g_copiesMutex);
	g_cbCopies.push_back(std::make_unique<sua_callback>(u.cfg.cb));
	g_mediaCopies.push_back(std::make_unique<sua_media_config>(u.mediaCfg));
	g_publishedCb.store(g_cbCopies.back().get());
	g_publishedMedia.store(g_mediaCopies.back().get());
}

void teardown()
{
	if (!g_ua)
		return;
	g_published.store(false);
	g_publishedCb.store(nullptr);
	g_publishedMedia.store(nullptr);
	closeStack(*g_ua);
	delete g_ua;
	g_ua = nullptr;
	sm_log(4, kSender, "User agent destroyed");
}

void connHandler(const struct sip_msg* msg, void*)
{
	onIncomingInvite(msg);
}

[[nodiscard]] sm_status_t initStack(Ua& u)
{
	// Without name servers registrar and call URIs must be addresses.
	struct sa nsv[4];
	uint32_t nsc = 4;
	char domain[64] = "";
	if (dns_srv_get(domain, sizeof domain, nsv, &nsc) == 0 && nsc > 0 &&
	    dnsc_alloc(&u.dnsc, nullptr, nsv, nsc) != 0)
		sm_log(2, kSender, "No DNS client; names in SIP URIs will not resolve");
	int err = sip_alloc(&u.sip, u.dnsc, 32, 32, 32, u.cfg.user_agent.c_str(), nullptr, nullptr);
	if (err)
		return fromErrno(err);
	err = sip_listen(&u.guardLsnr, u.sip, true, guardHandler, nullptr);
	if (!err)
		err = sipsess_listen(&u.sock, u.sip, 32, connHandler, nullptr);
	if (!err)
		err = sip_listen(&u.moduleLsnr, u.sip, true, moduleHandler, nullptr);
	if (err)
		return fromErrno(err);
	callsInit();
	return SM_SUCCESS;
}

}  // namespace

}  // namespace uacore

using namespace uacore;

// ---------------------------------------------------------------------------

void sua_config_default(sua_config* cfg)
{
	*cfg = sua_config{};
}

void sua_logging_config_default(sua_logging_config* cfg)
{
	*cfg = sua_logging_config{};
}

void sua_media_config_default(sua_media_config* cfg)
{
	*cfg = sua_media_config{};
}

[[nodiscard]] sm_status_t sua_create()
{
	// A destroy asked for from a callback may still be queued; it runs first.
	return onLoop([]() -> sm_status_t {
		if (g_ua)
			return SM_EEXISTS;
		g_ua = new Ua;
		g_ua->created = true;
		g_ua->endpoint = &g_endpoint;
		publish(*g_ua);
		g_published.store(true);
		sm_log(4, kSender, "User agent created");
		return SM_SUCCESS;
	});
}

sm_status_t sua_init(const sua_config* ua_cfg, const sua_logging_config* log_cfg, const sua_media_config* media_cfg)
{
	return onLoop([&]() -> sm_status_t {
		if (!g_ua || g_ua->initialised)
			return SM_EINVALIDOP;
		Ua& u = *g_ua;
		if (ua_cfg)
			u.cfg = *ua_cfg;
		if (media_cfg)
			u.mediaCfg = *media_cfg;
		if (log_cfg)
			sm_log_set_level(log_cfg->console_level);
		u.cfg.max_calls = std::clamp(u.cfg.max_calls, 1u, unsigned(SUA_MAX_CALLS));
		sm_status_t st = initStack(u);
		if (st != SM_SUCCESS) {
			closeStack(u);
			return st;
		}
		u.initialised = true;
		publish(u);
		return SM_SUCCESS;
	});
}

[[nodiscard]] sm_status_t sua_start()
{
	return onLoop([]() -> sm_status_t {
		if (!g_ua || !g_ua->initialised)
			return SM_EINVALIDOP;
		g_ua->started = true;
		return SM_SUCCESS;
	});
}

[[nodiscard]] sm_status_t sua_destroy()
{
	SipLoop& loop = SipLoop::get();
	if (loop.onLoopThread()) {
		// From a callback: the stack is still on the call stack, so the
		// teardown waits for the next turn of the loop.
		loop.post(teardown);
		return SM_SUCCESS;
	}
	// Un-REGISTER first and give the registrar a moment to answer.
	if (sua_unregister_all() > 0) {
		auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
		while (std::chrono::steady_clock::now() < end && sua_unregister_pending() > 0)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	loop.runSync(teardown);
	return SM_SUCCESS;
}

unsigned sua_unregister_all()
{
	unsigned sent = 0;
	SipLoop::get().runSync([&] {
		if (!g_ua)
			return;
		for (auto& acc : g_ua->accounts) {
			if (acc && acc->registered) {
				regDropWithUnregister(std::move(acc));
				++sent;
			}
		}
	});
	return sent > 0 ? sua_unregister_pending() : 0;
}

unsigned sua_unregister_pending()
{
	return SipLoop::get().call<unsigned>([] { return regPendingDeletes(); }, 0u);
}

bool sua_is_created()
{
	return g_published.load();
}

SipEndpoint* sua_get_endpoint()
{
	return SipLoop::get().call<SipEndpoint*>([] { return g_ua ? g_ua->endpoint : nullptr; }, nullptr);
}

const sua_callback* sua_get_callbacks()
{
	return g_publishedCb.load();
}

const sua_media_config* sua_get_media_config()
{
	return g_publishedMedia.load();
}

// ---------------------------------------------------------------------------
// Transports

void sua_transport_config_default(sua_transport_config* cfg)
{
	*cfg = sua_transport_config{};
}

void sua_tls_setting_default(sua_tls_setting* tls)
{
	*tls = sua_tls_setting{};
}

namespace {

[[nodiscard]] sm_status_t setupTls(Ua& u, const sua_tls_setting& s)
{
	int err = tls_alloc(&u.tls, TLS_METHOD_SSLV23, s.cert_file.empty() ? nullptr : s.cert_file.c_str(), nullptr);
	if (err) {
		sm_log(1, "sua", "TLS set-up failed: %s", strerror(err));
		return fromErrno(err);
	}
	SSL_CTX* ctx = tls_openssl_context(u.tls);
	if (s.method == SUA_TLSV1_2_METHOD) {
		SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
		SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
	} else {
		SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
	}
	if (!s.ca_list_file.empty()) {
		err = tls_add_ca(u.tls, s.ca_list_file.c_str());
		if (err) {
			sm_log(1, "sua", "Cannot load the CA list %s", s.ca_list_file.c_str());
			return fromErrno(err);
		}
	}
	// libre checks nothing of the peer by itself: the chain and the host
	// name are checked by OpenSSL during the handshake, which fails on a
	// mismatch.
	u.tlsVerifyServer = s.verify_server;
	if (s.verify_server) {
		SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
		SSL_CTX_set_verify_depth(ctx, 8);
		X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
		X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
		for (const auto& acc : u.accounts)
			if (acc)
				addTlsHost(acc->regHost);
	}
	if (s.verify_client)
		tls_set_verify_client(u.tls);
	return SM_SUCCESS;
}

}  // namespace

[[nodiscard]] sm_status_t sua_transport_create(sua_transport_type type, const sua_transport_config* cfg, sua_transport_id* id)
{
	if (!cfg)
		return SM_EINVAL;
	return onLoop([&]() -> sm_status_t {
		if (!g_ua || !g_ua->initialised)
			return SM_EINVALIDOP;
		Ua& u = *g_ua;
		struct sa laddr;
		if (!cfg->bound_addr.empty()) {
			if (sa_set_str(&laddr, cfg->bound_addr.c_str(), 0))
				return SM_EINVAL;
		} else if (net_default_source_addr_get(AF_INET, &laddr)) {
			// No default route: loopback keeps the stack usable on the unit itself.
			sa_set_str(&laddr, "127.0.0.1", 0);
			sm_log(2, kSender, "No default route; binding SIP to 127.0.0.1");
		}
		sa_set_port(&laddr, uint16_t(cfg->port));
		int err;
		if (type == SUA_TRANSPORT_TLS) {
			if (u.tls)
				return SM_EEXISTS;
			sm_status_t st = setupTls(u, cfg->tls_setting);
			if (st) {
				u.tls = static_cast<struct tls*>(mem_deref(u.tls));
				return st;
			}
			err = sip_transp_add(u.sip, SIP_TRANSP_TLS, &laddr, u.tls);
		} else {
			err = sip_transp_add(u.sip, SIP_TRANSP_UDP, &laddr);
		}
		if (err) {
			sm_log(1, kSender, "Cannot bind the %s transport to %s:%u: %s",
			       type == SUA_TRANSPORT_TLS ? "TLS" : "UDP", saIp(laddr).c_str(), cfg->port, strerror(err));
			return fromErrno(err);
		}
		Transport t;
		t.id = sua_transport_id(u.transports.size());
		t.type = type;
		// The bound port, when the system chose it.
		struct sa dst;
		sa_set_str(&dst, saIp(laddr).c_str(), 5060);
		if (sip_transp_laddr(u.sip, &t.laddr, type == SUA_TRANSPORT_TLS ? SIP_TRANSP_TLS : SIP_TRANSP_UDP, &dst))
			t.laddr = laddr;
		if (type == SUA_TRANSPORT_TLS)
			raiseListenBacklog(t.laddr);
		else
			probeUdpTransport(u, t.laddr);
		u.transports.push_back(t);
		if (id)
			*id = t.id;
		sm_log(4, kSender, "SIP %s transport on %s:%u", type == SUA_TRANSPORT_TLS ? "TLS" : "UDP",
		       saIp(t.laddr).c_str(), sa_port(&t.laddr));
		return SM_SUCCESS;
	});
}

sm_status_t sua_transport_get_info(sua_transport_id id, sua_transport_info* info)
{
	if (!info)
		return SM_EINVAL;
	return onLoop([&]() -> sm_status_t {
		if (!g_ua)
			return SM_EINVALIDOP;
		const Transport* t = transportOf(id);
		if (!t)
			return SM_ENOTFOUND;
		info->id = t->id;
		info->type = t->type;
		info->local_ip = saIp(t->laddr);
		info->local_port = sa_port(&t->laddr);
		info->rx_buffer = receiveBuffer(t->udpFd);
		info->rx_drops = receiveDrops(t->udpFd);
		return SM_SUCCESS;
	});
}

// ---------------------------------------------------------------------------
// Request modules

[[nodiscard]] sm_status_t sm_endpt_register_module(SipEndpoint* endpt, SipModule* module)
{
	if (!endpt || !module)
		return SM_EINVAL;
	return onLoop([&]() -> sm_status_t {
		if (!g_ua || endpt != g_ua->endpoint)
			return SM_EINVAL;
		auto& mods = g_ua->modules;
		if (std::find(mods.begin(), mods.end(), module) != mods.end())
			return SM_EEXISTS;
		module->id = g_ua->nextModuleId++;
		// Lower priority first; equal priorities keep registration order.
		auto pos = std::upper_bound(mods.begin(), mods.end(), module,
					    [](const SipModule* a, const SipModule* b) { return a->priority < b->priority; });
		mods.insert(pos, module);
		return SM_SUCCESS;
	});
}

sm_status_t sm_endpt_unregister_module(SipEndpoint* endpt, SipModule* module)
{
	if (!endpt || !module)
		return SM_EINVAL;
	return onLoop([&]() -> sm_status_t {
		if (!g_ua)
			return SM_EINVAL;
		auto& mods = g_ua->modules;
		auto it = std::find(mods.begin(), mods.end(), module);
		if (it == mods.end())
			return SM_ENOTFOUND;
		mods.erase(it);
		module->id = -1;
		return SM_SUCCESS;
	});
}

namespace {
bool headerSafe(const std::string& s)
{
	return s.find_first_of("\r\n") == std::string::npos;
}
}  // namespace

[[nodiscard]] sm_status_t sm_endpt_respond_stateless(SipEndpoint* endpt, SipRxData* rdata, int code, const char* reason,
				       const SipMsgData* data)
{
	if (!endpt || !rdata || !rdata->msg() || code < 100 || code > 699)
		return SM_EINVAL;
	return onLoop([&]() -> sm_status_t {
		if (!g_ua || endpt != g_ua->endpoint || !g_ua->sip)
			return SM_EINVALIDOP;
		std::string extra;
		if (data) {
			for (const auto& [name, value] : data->hdrs) {
				if (!headerSafe(name) || !headerSafe(value))
					return SM_EINVAL;
				extra += name + ": " + value + "\r\n";
			}
			if (!data->msg_body.empty()) {
				if (!headerSafe(data->content_type))
					return SM_EINVAL;
				extra += "Content-Type: " + data->content_type + "\r\n";
			}
		}
		const std::string body = data ? data->msg_body : std::string();
		const char* text = (reason && *reason) ? reason : sm_status_text(code);
		int err;
		if (code < 200 || keptReplyAllowed()) {
			err = sip_replyf(g_ua->sip, rdata->msg(), uint16_t(code), text, "%sContent-Length: %zu\r\n\r\n%s",
					 extra.c_str(), body.size(), body.c_str());
		} else {
			err = replyWithoutTransaction(rdata->msg(), uint16_t(code), text,
						      extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
							      body);
		}
		if (g_ua->dispatching == rdata->msg() && code >= 200)
			g_ua->dispatchAnswered = true;
		return err ? fromErrno(err) : SM_SUCCESS;
	});
}

const char* sm_status_text(int code)
{
	switch (code) {
	case 100: return "Trying";
	case 180: return "Ringing";
	case 181: return "Call Is Being Forwarded";
	case 182: return "Queued";
	case 183: return "Session Progress";
	case 200: return "OK";
	case 202: return "Accepted";
	case 400: return "Bad Request";
	case 401: return "Unauthorized";
	case 403: return "Forbidden";
	case 404: return "Not Found";
	case 405: return "Method Not Allowed";
	case 406: return "Not Acceptable";
	case 408: return "Request Timeout";
	case 480: return "Temporarily Unavailable";
	case 481: return "Call/Transaction Does Not Exist";
	case 486: return "Busy Here";
	case 487: return "Request Terminated";
	case 488: return "Not Acceptable Here";
	case 500: return "Internal Server Error";
	case 501: return "Not Implemented";
	case 503: return "Service Unavailable";
	case 504: return "Server Time-out";
	case 513: return "Message Too Large";
	case 600: return "Busy Everywhere";
	case 603: return "Decline";
	default: return "Unknown";
	}
}

// ---------------------------------------------------------------------------
// Codecs

[[nodiscard]] sm_status_t sua_codec_set_priority(const char* codec_id, uint8_t priority)
{
	if (!codec_id || !*codec_id)
		return SM_EINVAL;
	return onLoop([&]() -> sm_status_t {
		if (!g_ua)
			return SM_EINVALIDOP;
		bool found = false;
		size_t n = strlen(codec_id);
		for (auto& c : g_ua->codecs) {
			if (c.id.size() >= n && strncasecmp(c.id.c_str(), codec_id, n) == 0) {
				c.priority = priority;
				found = true;
			}
		}
		return found ? SM_SUCCESS : SM_ENOTFOUND;
	});
}

sm_status_t sua_enum_codecs(std::vector<sua_codec_info>* codecs)
{
	if (!codecs)
		return SM_EINVAL;
	return onLoop([&]() -> sm_status_t {
		if (!g_ua)
			return SM_EINVALIDOP;
		codecs->clear();
		for (const auto& c : g_ua->codecs)
			codecs->push_back({c.id, c.priority});
		return SM_SUCCESS;
	});
}
