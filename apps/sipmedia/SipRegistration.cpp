// Accounts and our own REGISTER client.
#include "SipLog.h"
#include "SipLoop.h"
#include "UaCore.h"

#include <cstring>
#include <list>

namespace uacore {

namespace {

constexpr const char* kSender = "sua_acc";

// Un-REGISTERs of deleted accounts, kept until answered or timed out.
std::list<std::unique_ptr<Account>> g_deleting;

void notifyRegState(sua_acc_id id)
{
	// Last thing a handler does: the callback may delete the account.
	if (g_uaExists() && ua().cfg.cb.on_reg_state)
		ua().cfg.cb.on_reg_state(id);
}

std::string uriUser(const std::string& uri)
{
	struct pl pl;
	struct uri u;
	pl_set_str(&pl, uri.c_str());
	if (uri_decode(&u, &pl))
		return {};
	return plStr(u.user);
}

std::string uriHost(const std::string& uri)
{
	struct pl pl;
	struct uri u;
	pl_set_str(&pl, uri.c_str());
	if (uri_decode(&u, &pl))
		return {};
	return plStr(u.host);
}

// Falls back to the default transport when the account's own is not found; false when there is
// neither.
bool accUsesTls(const Account& acc)
{
	const Transport* t = transportOf(acc.cfg.transport_id);
	if (!t)
		t = defaultTransport();
	return t && t->type == SUA_TRANSPORT_TLS;
}

void freeRequest(Account& acc)
{
	tmr_cancel(&acc.reqTimer);
	// A request still in flight goes on without us.
	acc.req = static_cast<struct sip_request*>(mem_deref(acc.req));
}

// Releases the timers and stack objects that carry `acc` as their argument before the erase
// destroys the account. Callers must not touch `acc` afterwards.
void finishDelete(Account* acc)
{
	freeRequest(*acc);
	tmr_cancel(&acc->timer);
	acc->dlg = static_cast<struct sip_dialog*>(mem_deref(acc->dlg));
	acc->auth = static_cast<struct sip_auth*>(mem_deref(acc->auth));
	for (auto it = g_deleting.begin(); it != g_deleting.end(); ++it) {
		if (it->get() == acc) {
			g_deleting.erase(it);
			return;
		}
	}
}

// Serves both the refresh after a success and the retry after a failure, as the two share
// acc->timer.
void timerHandler(void* arg)
{
	auto* acc = static_cast<Account*>(arg);
	regSend(*acc, acc->cfg.reg_timeout, true);
}

// Records the failure and arms the retry; a negative delay means no retry. The count is raised
// first, so the first failure asks for the delay of attempt 1. Telling the application is left to
// the handlers, which call notifyRegState last.
void failure(Account& acc, int code, const std::string& text, sm_status_t err)
{
	acc.registered = false;
	acc.status = code;
	acc.statusText = text;
	acc.lastErr = err;
	acc.failuresInRow++;
	acc.lastFailureMs = sm_monotonic_ms();
	RegistrationRetry r{acc.cfg.reg_retry_interval, acc.cfg.reg_first_retry_interval, acc.cfg.reg_always_retry};
	long delay = RegistrationSchedule::retryDelay(r, code, acc.failuresInRow);
	if (delay >= 0) {
		sm_log(4, kSender, "Account %d: registration failed (%d %s), retrying in %ld s", acc.id, code,
		       text.c_str(), delay);
		tmr_start(&acc.timer, uint64_t(delay) * 1000, timerHandler, &acc);
	} else {
		sm_log(3, kSender, "Account %d: registration failed (%d %s)", acc.id, code, text.c_str());
	}
}

// Runs once the local and remote addresses of the request are known, and builds the Contact from
// them. The address and transport are kept because contactHandler must rebuild the same URI to
// find our binding in the answer.
int sendHandler(enum sip_transp tp, const struct sa* src, const struct sa* dst, struct mbuf* mb, void* arg)
{
	auto* acc = static_cast<Account*>(arg);
	acc->contactAddr = *src;
	acc->contactTp = tp;
	acc->registrarAddr = *dst;
	acc->haveRegistrarAddr = true;
	return mbuf_printf(mb, "Contact: <sip:%s@%J%s>\r\n", acc->user.c_str(), src, sip_transp_param(tp));
}

struct ContactMatch {
	Account* acc;
	long expires = -1;
};

// A registrar may list other bindings of the same user, so only the Contact equal to ours counts.
// Returning true ends the walk over the headers; `expires` stays -1 when our Contact has no such
// parameter.
bool contactHandler(const struct sip_hdr* hdr, const struct sip_msg*, void* arg)
{
	auto* m = static_cast<ContactMatch*>(arg);
	struct sip_addr c;
	if (sip_addr_decode(&c, &hdr->val))
		return false;
	char uri[256];
	if (re_snprintf(uri, sizeof uri, "sip:%s@%J%s", m->acc->user.c_str(), &m->acc->contactAddr,
			sip_transp_param(m->acc->contactTp)) < 0)
		return false;
	if (pl_strcasecmp(&c.auri, uri))
		return false;
	struct pl val;
	if (!msg_param_decode(&c.params, "expires", &val))
		m->expires = long(pl_u32(&val));
	return true;
}

void respHandler(int err, const struct sip_msg* msg, void* arg)
{
	auto* acc = static_cast<Account*>(arg);
	// Provisional answers leave reqTimer running: only a final answer ends the wait.
	if (!err && msg && msg->scode < 200)
		return;
	tmr_cancel(&acc->reqTimer);

	// A deleted account answers a challenge to its un-REGISTER if it can; another outcome, or a
	// resend that does not start, destroys it. The application is not notified, since the id may
	// already belong to a new account.
	if (acc->deleting) {
		if (!err && msg && (msg->scode == 401 || msg->scode == 407) &&
		    sip_auth_authenticate(acc->auth, msg) == 0) {
			regSend(*acc, 0, false);
			if (acc->req)
				return;
		}
		finishDelete(acc);
		return;
	}

	if (err || !msg) {
		int code = err == ETIMEDOUT ? REG_STATUS_TIMEOUT : REG_STATUS_TRANSPORT;
		failure(*acc, code, err == ETIMEDOUT ? "Request Timeout" : strerror(err), fromErrno(err));
		if (code == REG_STATUS_TRANSPORT && acc->contactTp == SIP_TRANSP_TLS && ua().cfg.cb.on_transport_state) {
			sua_transport_state_info info;
			info.status = fromErrno(err);
			info.remote = saIp(acc->registrarAddr);
			ua().cfg.cb.on_transport_state(nullptr, SUA_TP_STATE_DISCONNECTED, &info);
		}
		notifyRegState(acc->id);
		return;
	}

	const int code = msg->scode;
	const std::string text = plStr(msg->reason);
	if (code == 401 || code == 407) {
		int aerr = sip_auth_authenticate(acc->auth, msg);
		if (aerr == 0) {
			// The stored challenge must survive into this request, hence no reset: with a reset
			// the REGISTER would go out without credentials again.
			regSend(*acc, acc->expiresAsked, false);
			if (acc->req)
				return;
		}
		// Credentials refused (or none fit): a failure like any other.
	} else if (code == 423) {
		const struct sip_hdr* minexp = sip_msg_hdr(msg, SIP_HDR_MIN_EXPIRES);
		uint32_t min = minexp ? pl_u32(&minexp->val) : 0;
		// Resending only for a larger minimum keeps a registrar from drawing the same request in a
		// loop. Asked 60 with Min-Expires 300: sent again at once with 300. Asked 300 with
		// Min-Expires 300, or no such header: an ordinary failure.
		if (min > acc->expiresAsked && acc->expiresAsked) {
			regSend(*acc, min, false);
			if (acc->req)
				return;
		}
	} else if (code >= 200 && code < 300) {
		acc->status = code;
		acc->statusText = text;
		acc->lastErr = SM_SUCCESS;
		acc->failuresInRow = 0;
		// No refresh needs cancelling here, because regSend stopped the timer when the un-REGISTER
		// went out.
		if (acc->unregistering) {
			acc->unregistering = false;
			acc->registered = false;
			sm_log(3, kSender, "Account %d: unregistered", acc->id);
			notifyRegState(acc->id);
			return;
		}
		ContactMatch m{acc};
		sip_msg_hdr_apply(msg, true, SIP_HDR_CONTACT, contactHandler, &m);
		// The lifetime comes from our own Contact first, then the Expires header, then what we
		// asked for. With "expires=300" on our Contact and "Expires: 600" in the message, 300 is
		// used. A result of 0 counts as not registered.
		long granted = m.expires;
		if (granted < 0 && pl_isset(&msg->expires))
			granted = long(pl_u32(&msg->expires));
		if (granted < 0)
			granted = long(acc->expiresAsked);
		acc->registered = granted > 0;
		acc->registeredUntilMs = sm_monotonic_ms() + uint64_t(granted) * 1000;
		long refresh = RegistrationSchedule::refreshDelay(unsigned(granted), acc->cfg.reg_delay_before_refresh);
		if (refresh > 0)
			tmr_start(&acc->timer, uint64_t(refresh) * 1000, timerHandler, acc);
		sm_log(3, kSender, "Account %d: registered for %ld s, refresh in %ld s", acc->id, granted, refresh);
		notifyRegState(acc->id);
		return;
	}
	acc->unregistering = false;
	failure(*acc, code, text, SM_SIP_STATUS_START + code);
	notifyRegState(acc->id);
}

// Our own limit on the wait for a final answer. Dropping the request clears acc->req, which lets a
// later renewal send again.
void reqTimeoutHandler(void* arg)
{
	auto* acc = static_cast<Account*>(arg);
	freeRequest(*acc);
	if (acc->deleting) {
		finishDelete(acc);
		return;
	}
	failure(*acc, REG_STATUS_TIMEOUT, "Request Timeout", SM_ETIMEDOUT);
	notifyRegState(acc->id);
}

}  // namespace

// Takes the first credential in list order whose realm fits, "*" fitting every realm, so a
// wildcard placed early hides later entries. The strings are duplicated because the stack releases
// them itself.
int regAuthHandler(char** user, char** pass, const char* realm, void* arg)
{
	auto* acc = static_cast<Account*>(arg);
	for (const auto& c : acc->cfg.cred_info) {
		if (c.realm == "*" || c.realm == realm) {
			int err = str_dup(user, c.username.c_str());
			err |= str_dup(pass, c.data.c_str());
			return err;
		}
	}
	return EAUTH;
}

// Sends one REGISTER in place of a pending one; `expires` 0 asks for removal of the binding. There
// is no return value: callers look at acc.req, which is set while a request is in flight and null
// when sending failed.
void regSend(Account& acc, uint32_t expires, bool resetAuth)
{
	Ua& u = ua();
	tmr_cancel(&acc.timer);
	freeRequest(acc);
	// The dialog is kept across refreshes, so they share a Call-ID with a rising CSeq. Changed
	// URIs or routes take effect only after regStop has dropped it.
	if (!acc.dlg) {
		const char* routev[1] = {acc.route.c_str()};
		int err = sip_dialog_alloc(&acc.dlg, acc.reqUri.c_str(), acc.cfg.id.c_str(), nullptr, acc.cfg.id.c_str(),
					   acc.route.empty() ? nullptr : routev, acc.route.empty() ? 0 : 1);
		if (!err && !acc.auth)
			err = sip_auth_alloc(&acc.auth, regAuthHandler, &acc, false);
		if (err) {
			// Without this, the next attempt would find a dialog, skip this block and might send
			// with no authentication state.
			acc.dlg = static_cast<struct sip_dialog*>(mem_deref(acc.dlg));
			failure(acc, REG_STATUS_TRANSPORT, strerror(err), fromErrno(err));
			return;
		}
	}
	// A fresh attempt forgets earlier challenges, so credentials refused before are tried anew.
	if (resetAuth)
		sip_auth_reset(acc.auth);
	acc.expiresAsked = expires;
	int err = sip_drequestf(&acc.req, u.sip, true, "REGISTER", acc.dlg, 0, acc.auth, sendHandler, respHandler, &acc,
				"Expires: %u\r\n"
				"Content-Length: 0\r\n"
				"\r\n",
				expires);
	if (err) {
		acc.req = nullptr;
		// A deleting account gets no retry; its caller sees the null request and finishes the
		// deletion.
		if (!acc.deleting)
			failure(acc, REG_STATUS_TRANSPORT, strerror(err), fromErrno(err));
		return;
	}
	tmr_start(&acc.reqTimer, u.cfg.request_timeout_ms, reqTimeoutHandler, &acc);
}

// Clears the failure count so that the retry schedule starts from its beginning. Without a
// registrar it does nothing.
void regStart(Account& acc)
{
	if (acc.cfg.reg_uri.empty())
		return;
	acc.failuresInRow = 0;
	regSend(acc, acc.cfg.reg_timeout, true);
}

// Ends registration locally; nothing is sent to the registrar. Dropping dialog and authentication
// state makes the next regSend build both from the current configuration.
void regStop(Account& acc)
{
	tmr_cancel(&acc.timer);
	freeRequest(acc);
	acc.dlg = static_cast<struct sip_dialog*>(mem_deref(acc.dlg));
	acc.auth = static_cast<struct sip_auth*>(mem_deref(acc.auth));
	acc.registered = false;
}

void regDropWithUnregister(std::unique_ptr<Account> acc)
{
	tmr_cancel(&acc->timer);
	acc->deleting = true;
	Account& a = *acc;
	// The list takes ownership before anything is sent, because the handlers find the account
	// through a raw pointer. Moving the unique_ptr does not move the Account, so `a` stays valid.
	g_deleting.push_back(std::move(acc));
	if (!a.registered || !a.dlg) {
		finishDelete(&a);
		return;
	}
	regSend(a, 0, true);
	if (!a.req)
		finishDelete(&a);
}

unsigned regPendingDeletes()
{
	return unsigned(g_deleting.size());
}

// Ends pending deletions without waiting for answers. Each finishDelete removes the front entry,
// which is what ends the loop.
void regFlushDeletes()
{
	while (!g_deleting.empty())
		finishDelete(g_deleting.front().get());
}

}  // namespace uacore

using namespace uacore;

namespace {

// Checks everything before the first assignment, so a refused configuration leaves `acc` as it
// was.
[[nodiscard]] sm_status_t configure(Account& acc, const sua_acc_config& cfg)
{
	if (cfg.id.empty())
		return SM_EINVAL;
	std::string user = uriUser(cfg.id);
	if (user.empty() && uriHost(cfg.id).empty())
		return SM_EINVAL;
	if (!cfg.reg_uri.empty() && uriHost(cfg.reg_uri).empty())
		return SM_EINVAL;
	for (const auto& c : cfg.cred_info)
		if (c.data_type != 0)
			return SM_ENOTSUP;
	// Must come before accUsesTls below, which reads the transport id from acc.cfg.
	acc.cfg = cfg;
	acc.user = user;
	acc.regHost = uriHost(cfg.reg_uri);
	acc.reqUri = cfg.reg_uri;
	acc.route.clear();
	// "sip:host" on a TLS account becomes "sip:host;transport=tls". A "sips:" URI, or one that
	// names a transport already, stays as given.
	if (!cfg.reg_uri.empty() && accUsesTls(acc) && cfg.reg_uri.rfind("sip:", 0) == 0 &&
	    cfg.reg_uri.find("transport=") == std::string::npos) {
		acc.reqUri = cfg.reg_uri + ";transport=tls";
	}
	addTlsHost(acc.regHost);
	return SM_SUCCESS;
}

// Null for an id out of range, an empty slot or a missing user agent. For the loop thread only;
// the pointer lasts until the slot is emptied.
Account* account(sua_acc_id id)
{
	if (!g_uaExists() || id < 0 || id >= SUA_MAX_ACC)
		return nullptr;
	return ua().accounts[size_t(id)].get();
}

}  // namespace

void sua_acc_config_default(sua_acc_config* cfg)
{
	*cfg = sua_acc_config{};
}

[[nodiscard]] sm_status_t sua_acc_add(const sua_acc_config* cfg, bool is_default, sua_acc_id* acc_id)
{
	if (!cfg)
		return SM_EINVAL;
	return onLoop([&]() -> sm_status_t {
		if (!g_uaExists() || !ua().initialised)
			return SM_EINVALIDOP;
		Ua& u = ua();
		int slot = -1;
		// The lowest free slot becomes the id, so ids of deleted accounts are used again: with 0
		// and 2 taken, the new account is 1.
		for (int i = 0; i < SUA_MAX_ACC; i++) {
			if (!u.accounts[size_t(i)]) {
				slot = i;
				break;
			}
		}
		if (slot < 0)
			return SM_ETOOMANY;
		auto acc = std::make_unique<Account>();
		acc->id = slot;
		sm_status_t st = configure(*acc, *cfg);
		if (st)
			return st;
		Account& a = *acc;
		u.accounts[size_t(slot)] = std::move(acc);
		// The first account becomes the default even when not asked to.
		if (is_default || u.defaultAcc == SUA_INVALID_ID)
			u.defaultAcc = slot;
		if (acc_id)
			*acc_id = slot;
		// The password stays out of the log.
		sm_log(4, kSender, "Account %d added: %s, registrar %s", slot, cfg->id.c_str(),
		       cfg->reg_uri.empty() ? "none" : cfg->reg_uri.c_str());
		// A REGISTER that cannot be sent does not fail the add; it shows in the account's status.
		if (cfg->register_on_acc_add)
			regStart(a);
		return SM_SUCCESS;
	});
}

sm_status_t sua_acc_modify(sua_acc_id acc_id, const sua_acc_config* cfg)
{
	if (!cfg)
		return SM_EINVAL;
	return onLoop([&]() -> sm_status_t {
		Account* acc = account(acc_id);
		if (!acc)
			return SM_EINVAL;
		// The new configuration is tried on a scratch account, so an invalid one leaves the
		// running registration untouched. Its fields are then copied over, as the live account
		// keeps its id and timers.
		Account fresh;
		fresh.id = acc_id;
		sm_status_t st = configure(fresh, *cfg);
		if (st)
			return st;
		regStop(*acc);
		acc->cfg = fresh.cfg;
		acc->user = fresh.user;
		acc->regHost = fresh.regHost;
		acc->reqUri = fresh.reqUri;
		acc->route = fresh.route;
		acc->status = 0;
		acc->statusText.clear();
		if (cfg->register_on_acc_add)
			regStart(*acc);
		return SM_SUCCESS;
	});
}

[[nodiscard]] sm_status_t sua_acc_del(sua_acc_id acc_id)
{
	return onLoop([&]() -> sm_status_t {
		Account* acc = account(acc_id);
		if (!acc)
			return SM_EINVAL;
		Ua& u = ua();
		// Empties the slot at once: the id is free while the un-REGISTER is still under way.
		auto owned = std::move(u.accounts[size_t(acc_id)]);
		if (u.defaultAcc == acc_id) {
			u.defaultAcc = SUA_INVALID_ID;
			// The remaining account with the lowest id takes over as default: with 1 and 3 left,
			// that is 1.
			for (int i = 0; i < SUA_MAX_ACC; i++)
				if (u.accounts[size_t(i)]) {
					u.defaultAcc = i;
					break;
				}
		}
		regDropWithUnregister(std::move(owned));
		return SM_SUCCESS;
	});
}

bool sua_acc_is_valid(sua_acc_id acc_id)
{
	return SipLoop::get().call<bool>([&] { return account(acc_id) != nullptr; }, false);
}

[[nodiscard]] sm_status_t sua_acc_set_default(sua_acc_id acc_id)
{
	return onLoop([&]() -> sm_status_t {
		if (!account(acc_id))
			return SM_EINVAL;
		ua().defaultAcc = acc_id;
		return SM_SUCCESS;
	});
}

sua_acc_id sua_acc_get_default()
{
	return SipLoop::get().call<sua_acc_id>([] { return g_uaExists() ? ua().defaultAcc : SUA_INVALID_ID; },
					       SUA_INVALID_ID);
}

unsigned sua_acc_get_count()
{
	return SipLoop::get().call<unsigned>(
		[] {
			unsigned n = 0;
			if (g_uaExists())
				for (const auto& a : ua().accounts)
					n += a ? 1 : 0;
			return n;
		},
		0u);
}

// `count` gives the room in `ids` and returns the number written. With room for 2 and accounts 0,
// 1 and 3, the result is 0 and 1, and the count 2.
[[nodiscard]] sm_status_t sua_enum_accs(sua_acc_id ids[], unsigned* count)
{
	if (!ids || !count)
		return SM_EINVAL;
	return onLoop([&]() -> sm_status_t {
		if (!g_uaExists())
			return SM_EINVALIDOP;
		unsigned n = 0;
		for (int i = 0; i < SUA_MAX_ACC && n < *count; i++)
			if (ua().accounts[size_t(i)])
				ids[n++] = i;
		*count = n;
		return SM_SUCCESS;
	});
}

sm_status_t sua_acc_get_info(sua_acc_id acc_id, sua_acc_info* info)
{
	if (!info)
		return SM_EINVAL;
	return onLoop([&]() -> sm_status_t {
		Account* acc = account(acc_id);
		if (!acc)
			return SM_EINVAL;
		*info = sua_acc_info{};
		info->id = acc_id;
		info->is_default = ua().defaultAcc == acc_id;
		info->acc_uri = acc->cfg.id;
		info->has_registration = !acc->cfg.reg_uri.empty();
		info->status = acc->status;
		info->status_text = acc->statusText;
		info->reg_last_err = acc->lastErr;
		if (acc->registered) {
			uint64_t now = sm_monotonic_ms();
			// Whole seconds, rounded down: 59900 ms left gives 59. The comparison keeps the
			// unsigned difference from wrapping once the lifetime has passed.
			info->expires = acc->registeredUntilMs > now ? int((acc->registeredUntilMs - now) / 1000) : 0;
		}
		if (acc->haveRegistrarAddr)
			info->registrar_ip = saIp(acc->registrarAddr);
		return SM_SUCCESS;
	});
}

// Success means the request was accepted, not that a REGISTER was sent or answered; the outcome
// arrives through on_reg_state.
[[nodiscard]] sm_status_t sua_acc_set_registration(sua_acc_id acc_id, bool renew)
{
	return onLoop([&]() -> sm_status_t {
		Account* acc = account(acc_id);
		if (!acc)
			return SM_EINVAL;
		if (acc->cfg.reg_uri.empty())
			return SM_EINVALIDOP;
		if (renew) {
			acc->unregistering = false;
			// A REGISTER already in flight answers for this one too; after
			// a refusal the retry keeps its configured interval, so that a
			// registrar that refuses us is not flooded by renewals. That
			// holds too for a refusal that is not retried on its own (a
			// wrong password draws a second 401).
			const RegistrationRetry r{acc->cfg.reg_retry_interval, acc->cfg.reg_first_retry_interval,
						  acc->cfg.reg_always_retry};
			const uint64_t holdMs =
				uint64_t(RegistrationSchedule::renewalHold(r, acc->failuresInRow)) * 1000;
			// The failure count is tested because the same timer also runs for the refresh after a
			// success, which must not block a renewal. With a hold of 60 s and a failure at 100000
			// ms, renewals before 160000 ms send nothing.
			const bool retryWaits = acc->failuresInRow > 0 &&
						(tmr_isrunning(&acc->timer) || sm_monotonic_ms() < acc->lastFailureMs + holdMs);
			if (!acc->req && !retryWaits)
				regSend(*acc, acc->cfg.reg_timeout, true);
		} else {
			// Tells respHandler to take a 2xx as the end of the registration instead of reading a
			// granted lifetime from it.
			acc->unregistering = true;
			regSend(*acc, 0, true);
		}
		return SM_SUCCESS;
	});
}
