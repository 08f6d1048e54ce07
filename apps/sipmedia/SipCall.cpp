// Calls: incoming and outgoing INVITE sessions over libre's sipsess, SDP
// offer/answer, and the hand-over of each negotiated stream to CallMedia.
#include "PlaceholderMedia.h"
#include "SipLog.h"
#include "SipLoop.h"
#include "SipRequestCheck.h"
#include "UaCore.h"

#include <atomic>
#include <cstring>
#include <list>
#include <openssl/rand.h>
#include <random>

namespace uacore {

// Runs incoming and outgoing calls as records in a fixed table of slots, where the slot index is
// the call id. Outgoing calls start in sua_call_make_call and incoming ones in onIncomingInvite;
// libre's session handlers then drive both, with the record as their argument, and store each
// negotiation in `nego`, from which startMedia starts the stream. The sua_ functions that look at
// or change calls pass their work to the SIP loop, so the table needs no lock. Ending goes through
// disconnect(), which reports the state, drops the media and moves the record to a retired list;
// the list is drained on a later turn, because a session handler may still be using the record.
struct Call {
	sua_call_id id = SUA_INVALID_ID;
	sua_acc_id accId = SUA_INVALID_ID;
	bool accNamed = true;  // see sua_call_info::acc_named
	sua_role role = SUA_ROLE_UAC;
	sua_inv_state state = SUA_INV_STATE_NULL;
	// Raw references: ~Call releases neither `sess` nor `pending`. drainRetired does that for an
	// ended call. An incoming call has `pending` until sipsess_accept succeeds and `sess` from
	// then on, and much of the code below tells the two phases apart by which one is set.
	struct sipsess* sess = nullptr;
	const struct sip_msg* pending = nullptr;  // incoming INVITE not yet accepted
	std::unique_ptr<CallMedia> media;
	std::string localIp;
	std::string cuser = "korvane";
	bool haveOffer = false;  // the peer's INVITE carried an offer
	// Kept from the INVITE because the application may answer much later; answer() then builds the
	// SDP answer from it.
	SdpAudio offer;
	SdpResult nego;
	bool mediaStarted = false;
	sua_call_media_status mediaStatus = SUA_CALL_MEDIA_NONE;
	// localSdp() hands out the version and raises it, so a later description of the same session
	// carries a higher number under the same id.
	uint64_t sdpId = 0, sdpVersion = 0;
	bool srtp = false;  // SRTP optional: crypto offered and answered
	sm_srtp_key srtpKey80{}, srtpKey32{};
	std::string localInfo, remoteInfo, localContact, remoteContact, callIdHdr;
	int lastStatus = 0;
	std::string lastStatusText;
	// Zero means "not yet". `connectMs` also serves as the test for an answered call when a
	// hang-up has to choose between status 200 and 487.
	uint64_t startMs = 0, connectMs = 0, endMs = 0;
	struct tmr ringTimer {};  // an incoming call's time to be answered

	Call() = default;
	// The session handlers and the ring timer hold the address of this record, and a copy would
	// share its raw references, so a record stays where it was allocated and only its unique_ptr
	// moves.
	Call(const Call&) = delete;
	Call& operator=(const Call&) = delete;
	// The timer's argument is this record; left running, it would fire into freed memory.
	~Call() { tmr_cancel(&ringTimer); }
};

namespace {

constexpr const char* kSender = "sua_call";

PlaceholderMediaFactory g_placeholder;
// Set from whatever thread calls sua_set_call_media_factory, without going through the loop, and
// read on the loop, hence atomic. Null selects the placeholder.
std::atomic<CallMediaFactory*> g_factory{nullptr};
// Calls that ended; freed on the next turn of the loop, after their session.
std::list<std::unique_ptr<Call>> g_retired;

// A final answer >= 300 to an INVITE that no session owns. The stack keeps
// its transaction through the ACK window, so the refusal is retransmitted
// and repeated INVITEs are absorbed instead of ringing again; past the
// budget of kept answers it goes out without one.
int replyFinal(const struct sip_msg* invite, uint16_t code, const char* text, const std::string& hdrs)
{
	if (!keptReplyAllowed())
		return replyWithoutTransaction(invite, code, text, hdrs + "Content-Length: 0\r\n\r\n");
	// `hdrs` is either empty or a run of complete lines ending in CRLF, so the text added here
	// closes the head. It goes in as a "%s" argument, so a percent sign in a header value is not
	// read as a format.
	return sip_replyf(ua().sip, invite, code, text, "%sContent-Length: 0\r\n\r\n", hdrs.c_str());
}

const char* stateText(sua_inv_state s)
{
	switch (s) {
	case SUA_INV_STATE_NULL: return "NULL";
	case SUA_INV_STATE_CALLING: return "CALLING";
	case SUA_INV_STATE_INCOMING: return "INCOMING";
	case SUA_INV_STATE_EARLY: return "EARLY";
	case SUA_INV_STATE_CONNECTING: return "CONNECTING";
	case SUA_INV_STATE_CONFIRMED: return "CONFIRMED";
	case SUA_INV_STATE_DISCONNECTED: return "DISCONNECTED";
	}
	return "?";
}

class Events : public CallMediaEvents {
public:
	void onDtmfDigit(sua_call_id call, int digit) override
	{
		// The digit is passed on from the loop, with the call's id rather than a pointer, since
		// the call may have ended by the time this runs; the check for an active call covers that.
		SipLoop::get().post([call, digit] {
			if (g_uaExists() && ua().cfg.cb.on_dtmf_digit && sua_call_is_active(call))
				ua().cfg.cb.on_dtmf_digit(call, digit);
		});
	}
};
Events g_events;

void drainRetired()
{
	while (!g_retired.empty()) {
		// The entry leaves the list before its session is released, so the list is consistent
		// whatever that release sets off. The record itself is freed at the end of the round,
		// after the session whose handlers point to it.
		auto call = std::move(g_retired.front());
		g_retired.pop_front();
		mem_deref(call->sess);
		mem_deref(const_cast<struct sip_msg*>(call->pending));
	}
}

// Looks up a call by id, giving null for an id out of range, an empty slot or no user agent. Call
// it on the loop thread; the pointer is good for the current piece of work and should not be kept.
Call* callOf(sua_call_id id)
{
	if (!g_uaExists() || id < 0 || size_t(id) >= ua().calls.size())
		return nullptr;
	return ua().calls[size_t(id)].get();
}

// Searches round robin from the slot after the last one handed out, so the id of a call that just
// ended is not reused at once. With 4 slots, nextCallSlot 3, slot 3 taken and slot 0 free, it
// returns 0 and the next search starts at 1. The slot is not reserved: it stays empty until the
// caller stores a record there. Returns -1 when the table is full or has no slots.
int freeSlot()
{
	Ua& u = ua();
	size_t n = u.calls.size();
	for (size_t i = 0; i < n; i++) {
		size_t slot = (u.nextCallSlot + i) % n;
		if (!u.calls[slot]) {
			u.nextCallSlot = unsigned((slot + 1) % n);
			return int(slot);
		}
	}
	return -1;
}

void setState(Call& c, sua_inv_state s, SipEvent* e = nullptr)
{
	if (c.state == s)
		return;
	c.state = s;
	sm_log(4, kSender, "Call %d state changed to %s", c.id, stateText(s));
	if (ua().cfg.cb.on_call_state) {
		// Stands in when the caller has no event, so that the callback gets a valid pointer. It
		// lives only as long as the callback.
		SipEvent local;
		ua().cfg.cb.on_call_state(c.id, e ? e : &local);
	}
}

void stopMedia(Call& c)
{
	if (!c.media)
		return;
	// Reported before stop(), while the stream can still be looked at. A renegotiation calls
	// media->stop() directly instead, so swapping streams within a call is not reported here.
	if (c.mediaStarted && ua().cfg.cb.on_stream_destroyed)
		ua().cfg.cb.on_stream_destroyed(c.id, c.media->stream(), 0);
	c.media->stop();
	c.mediaStarted = false;
	c.mediaStatus = SUA_CALL_MEDIA_NONE;
}

// Ends the call record: the last thing any path does with `c`.
void disconnect(Call& c, int status, const std::string& text, SipEvent* e = nullptr)
{
	// Ending twice is harmless: a handler called from setState() below may hang up again, and that
	// call returns here.
	if (c.state == SUA_INV_STATE_DISCONNECTED)
		return;
	c.lastStatus = status;
	c.lastStatusText = text.empty() ? sm_status_text(status) : text;
	// Set before the state callback, so that a handler asking for the call's info gets final
	// durations. The media is dropped after the callback for the same reason: the handler can
	// still read it.
	c.endMs = sm_monotonic_ms();
	setState(c, SUA_INV_STATE_DISCONNECTED, e);
	stopMedia(c);
	c.media.reset();
	sm_log(4, kSender, "Call %d disconnected (%d %s)", c.id, status, c.lastStatusText.c_str());
	Ua& u = ua();
	size_t slot = size_t(c.id);
	// Only the pointer moves, so `c` remains valid for the callers up the stack until drainRetired
	// runs, while its slot is free for a new call from here on.
	if (slot < u.calls.size() && u.calls[slot].get() == &c) {
		g_retired.push_back(std::move(u.calls[slot]));
		SipLoop::get().post(drainRetired);
	}
}

// Starts the stream from c.nego, so the caller must store the new result there first and stop a
// running stream itself. Does nothing without a usable negotiation or without media.
void startMedia(Call& c)
{
	if (!c.nego.ok || !c.media)
		return;
	CallMediaParams p;
	p.callId = c.id;
	p.codec = c.nego.codec;
	p.localIp = c.localIp;
	p.localPort = c.media->localPort();
	p.remoteIp = c.nego.remoteIp;
	p.remotePort = c.nego.remotePort;
	p.dir = c.nego.dir;
	p.srtp = c.nego.srtp;
	sm_status_t st = c.media->start(p);
	if (st) {
		// A stream that fails to start does not end the call. It goes on with an error status, and
		// the media callback below is made in either case.
		sm_perror(kSender, "Cannot start the media of the call", st);
		c.mediaStatus = SUA_CALL_MEDIA_ERROR;
	} else {
		c.mediaStarted = true;
		c.mediaStatus = p.dir == SM_MEDIA_DIR_NONE || p.dir == SM_MEDIA_DIR_ENCODING ? SUA_CALL_MEDIA_REMOTE_HOLD
											     : SUA_CALL_MEDIA_ACTIVE;
		sm_log(4, kSender, "Call %d media: %s pt %u to %s:%u%s", c.id, p.codec.id.c_str(), p.codec.pt,
		       p.remoteIp.c_str(), p.remotePort, p.srtp.suite != SM_SRTP_NONE ? " (SRTP)" : "");
	}
	if (ua().cfg.cb.on_call_media_state)
		ua().cfg.cb.on_call_media_state(c.id);
}

SdpLocal localSdp(Call& c)
{
	SdpLocal l;
	l.ip = c.localIp;
	// A call placed without audio has no media object; port 0 then makes the description refuse
	// audio.
	l.port = c.media ? c.media->localPort() : 0;
	l.sessionId = c.sdpId;
	// Each call takes a version number, even when the text is thrown away. For an incoming call
	// with an offer, the check on arrival uses 0 and the answer sent later carries 1.
	l.sessionVersion = c.sdpVersion++;
	l.srtp = c.srtp;
	l.srtpKey80 = c.srtpKey80;
	l.srtpKey32 = c.srtpKey32;
	return l;
}

// Optional SRTP when the call's account asks for it, with fresh keys for
// this call; without good random bytes the call stays plain RTP.
void setupSrtp(Call& c)
{
	// Must run before the first localSdp() of the call, which copies the flag and the keys. The
	// keys then stay the same for the whole call, so answerHandler can compare an answer with what
	// was offered.
	Ua& u = ua();
	c.srtp = false;
	if (c.accId < 0 || size_t(c.accId) >= u.accounts.size() || !u.accounts[size_t(c.accId)] ||
	    u.accounts[size_t(c.accId)]->cfg.use_srtp == SUA_SRTP_DISABLED)
		return;
	if (RAND_bytes(c.srtpKey80.data(), int(c.srtpKey80.size())) != 1 ||
	    RAND_bytes(c.srtpKey32.data(), int(c.srtpKey32.size())) != 1) {
		sm_log(2, kSender, "Call %d: no random bytes for SRTP keys, using plain RTP", c.id);
		return;
	}
	c.srtp = true;
}

struct mbuf* toMbuf(const std::string& s)
{
	struct mbuf* mb = mbuf_alloc(s.size() + 1);
	if (!mb)
		return nullptr;
	mbuf_write_str(mb, s.c_str());
	// Writing left the position at the end. Readers of an mbuf start at its position, so without
	// the rewind the body would look empty.
	mb->pos = 0;
	return mb;
}

// Separates "no offer" from "bad offer": a missing body or one of another type returns true with
// *present false, while SDP that does not parse returns false with *present true. Callers need to
// check both.
bool parseBody(const struct sip_msg* msg, SdpAudio* sdp, bool* present)
{
	*present = false;
	if (!mbuf_get_left(msg->mb))
		return true;
	if (msg_ctype_cmp(&msg->ctyp, "application", "sdp") == 0)
		return true;  // a body of another kind is no offer
	*present = true;
	std::string why;
	std::string_view text(reinterpret_cast<const char*>(mbuf_buf(msg->mb)), mbuf_get_left(msg->mb));
	if (!sdpParse(text, sdp, &why)) {
		sm_log(2, kSender, "Bad SDP from %s: %s", saIp(msg->src).c_str(), why.c_str());
		return false;
	}
	return true;
}

// Turns the caller's headers into "Name: value" lines, each ending in CRLF. It is all or nothing:
// a CR or LF would start another header or end the head early, and a colon in a name would shift
// where the name ends, so one such entry sets *ok to false and yields no headers. Null data is
// fine and gives an empty string.
std::string extraHeaders(const SipMsgData* d, bool* ok)
{
	*ok = true;
	std::string s;
	if (!d)
		return s;
	for (const auto& [name, value] : d->hdrs) {
		if (name.empty() || name.find_first_of("\r\n:") != std::string::npos ||
		    value.find_first_of("\r\n") != std::string::npos) {
			*ok = false;
			return {};
		}
		s += name + ": " + value + "\r\n";
	}
	return s;
}

CallMediaFactory& factory()
{
	CallMediaFactory* f = g_factory.load();
	return f ? *f : g_placeholder;
}

std::string addrText(const struct sip_taddr& a)
{
	return plStr(a.val);
}

// --- sipsess handlers (arg is the Call) -----------------------------------

int offerHandler(struct mbuf** descp, const struct sip_msg* msg, void* arg)
{
	auto* c = static_cast<Call*>(arg);
	// An ended call keeps its session until the retired list is drained, so handlers can still be
	// called for it; each of them checks for this first.
	if (c->state == SUA_INV_STATE_DISCONNECTED)
		return EINVAL;
	SdpAudio offer;
	bool present;
	if (!parseBody(msg, &offer, &present))
		return EBADMSG;
	if (!present) {
		// A response that reaches this handler should carry the peer's offer, since our INVITE had
		// none. Without one there is nothing to answer.
		if (!msg->req)
			return EBADMSG;
		// A re-INVITE without SDP asks for our offer; the ACK answers it
		// and the running media stays until then.
		*descp = toMbuf(sdpBuildOffer(localSdp(*c), ua().codecs));
		return *descp ? 0 : ENOMEM;
	}
	std::string answer;
	SdpResult r = sdpAnswerOffer(offer, localSdp(*c), ua().codecs, &answer);
	if (!r.ok && msg->req) {
		// Refused with 488; the session goes on as it was.
		sm_log(2, kSender, "Call %d: re-offer refused: %s", c->id, r.why.c_str());
		// c->nego has not been touched yet, so the running stream and the reported codec remain
		// those of the last agreed negotiation.
		return EPROTONOSUPPORT;
	}
	if (!r.ok) {
		sm_log(2, kSender, "Call %d: offer refused: %s", c->id, r.why.c_str());
		// This offer came in a 2xx, which can no longer be refused with a status code. The answer
		// turns the audio down with port 0, and the call stays up without a stream.
		answer = sdpBuildRefusal(localSdp(*c), offer);
		*descp = toMbuf(answer);
		stopMedia(*c);
		return 0;
	}
	c->nego = r;
	*descp = toMbuf(answer);
	if (!*descp)
		return ENOMEM;
	// A re-offer in a running call, or the offer of a 2xx to our
	// offerless INVITE: the answer goes out with this, media starts now.
	if (c->mediaStarted)
		c->media->stop();
	startMedia(*c);
	return 0;
}

int answerHandler(const struct sip_msg* msg, void* arg)
{
	auto* c = static_cast<Call*>(arg);
	if (c->state == SUA_INV_STATE_DISCONNECTED)
		return 0;
	SdpAudio ans;
	bool present;
	if (!parseBody(msg, &ans, &present) || !present)
		return 0;
	// Reading an answer needs just the SRTP part of what we offered, so address, port and version
	// stay at their defaults.
	SdpLocal offered;
	offered.srtp = c->srtp;
	offered.srtpKey80 = c->srtpKey80;
	offered.srtpKey32 = c->srtpKey32;
	SdpResult r = sdpReadAnswer(ans, ua().codecs, &offered);
	if (!r.ok) {
		sm_log(2, kSender, "Call %d: answer unusable: %s", c->id, r.why.c_str());
		// An unusable answer does not end the call: the earlier negotiation and any running stream
		// are kept.
		return 0;
	}
	c->nego = r;
	if (c->mediaStarted)
		c->media->stop();
	startMedia(*c);
	return 0;
}

void progressHandler(const struct sip_msg* msg, void* arg)
{
	auto* c = static_cast<Call*>(arg);
	if (c->state == SUA_INV_STATE_DISCONNECTED)
		return;
	c->lastStatus = msg->scode;
	c->lastStatusText = plStr(msg->reason);
	// 100 says only that a hop received the INVITE, so it updates the last status but not the
	// state. With 180 followed by 183 the state callback runs once, for the 180, though the last
	// status moves on to 183.
	if (msg->scode > 100) {
		SipRxData rd(msg, isRegistrarAddr(msg->src));
		SipEvent e{SipEvent::RX_MSG, &rd, msg->scode};
		setState(*c, SUA_INV_STATE_EARLY, &e);
	}
}

void establishHandler(const struct sip_msg* msg, void* arg)
{
	auto* c = static_cast<Call*>(arg);
	if (c->state == SUA_INV_STATE_DISCONNECTED)
		return;
	// Set before any state callback: a handler that hangs up from here on ends an answered call,
	// so it is reported as 200 and not 487.
	c->connectMs = sm_monotonic_ms();
	// An outgoing call goes through CONNECTING here. An incoming one was already moved there by
	// answer(), which also set its last status.
	if (c->role == SUA_ROLE_UAC) {
		c->lastStatus = msg->scode;
		c->lastStatusText = plStr(msg->reason);
		c->remoteInfo = addrText(msg->to);
		setState(*c, SUA_INV_STATE_CONNECTING);
		// The CONNECTING callback may have hung up; going on would bring an ended call back as
		// CONFIRMED.
		if (c->state == SUA_INV_STATE_DISCONNECTED)
			return;
	}
	SipRxData rd(msg, isRegistrarAddr(msg->src));
	SipEvent e{SipEvent::RX_MSG, &rd, msg->scode};
	setState(*c, SUA_INV_STATE_CONFIRMED, &e);
}

void infoHandler(struct sip* sip, const struct sip_msg* msg, void* arg)
{
	auto* c = static_cast<Call*>(arg);
	(void)sip_reply(sip, msg, 200, "OK");
	if (c->state == SUA_INV_STATE_DISCONNECTED)
		return;
	// msg_ctype_cmp returns true on a match, while re_regex returns 0 on one. "Signal=5" and
	// "Signal= 5" both report the character '5', not the number 5; one INFO gives at most one
	// digit.
	if (msg_ctype_cmp(&msg->ctyp, "application", "dtmf-relay")) {
		struct pl sig;
		if (!re_regex(reinterpret_cast<const char*>(mbuf_buf(msg->mb)), mbuf_get_left(msg->mb),
			      "Signal=[ ]*[0-9A-D*#]1", nullptr, &sig) &&
		    ua().cfg.cb.on_dtmf_digit)
			ua().cfg.cb.on_dtmf_digit(c->id, sig.p[0]);
	}
}

void closeHandler(int err, const struct sip_msg* msg, void* arg)
{
	auto* c = static_cast<Call*>(arg);
	if (c->state == SUA_INV_STATE_DISCONNECTED)
		return;
	// A final response from the peer outranks the error code, so a 486 is reported as 486. Without
	// one, a timeout becomes 408, a hang-up 200 or 487 depending on whether the call was answered,
	// and other errors 503 with the system's text. An empty text is filled in by disconnect().
	int status;
	std::string text;
	if (msg && msg->scode >= 300) {
		status = msg->scode;
		text = plStr(msg->reason);
	} else if (err == ETIMEDOUT) {
		status = 408;
	} else if (err == ECONNRESET || !err) {
		// The peer hung up (BYE) or cancelled.
		status = c->connectMs ? 200 : 487;
		text = c->connectMs ? "Normal call clearing" : "";
	} else {
		status = 503;
		text = strerror(err);
	}
	if (msg) {
		SipRxData rd(msg, isRegistrarAddr(msg->src));
		SipEvent e{SipEvent::RX_MSG, &rd, status};
		disconnect(*c, status, text, &e);
	} else {
		disconnect(*c, status, text);
	}
}

int authHandler(char** user, char** pass, const char* realm, void* arg)
{
	auto* c = static_cast<Call*>(arg);
	// The account may have been removed while the call was running, so its slot is checked each
	// time credentials are asked for.
	if (!g_uaExists() || c->accId < 0 || c->accId >= SUA_MAX_ACC || !ua().accounts[size_t(c->accId)])
		return EAUTH;
	return regAuthHandler(user, pass, realm, ua().accounts[size_t(c->accId)].get());
}

// `named`: the Request-URI's user is the account's (a proxy that retargets
// a call keeps the To as dialled, and only the Request-URI names us).
sua_acc_id matchAccount(const struct sip_msg* msg, bool* named)
{
	Ua& u = ua();
	const std::string uriUser = plStr(msg->uri.user);
	// The To user is a fallback for a Request-URI without one. A match found that way still
	// returns the account but leaves *named false, as does falling back to the default account.
	std::string user = uriUser.empty() ? plStr(msg->to.uri.user) : uriUser;
	for (const auto& a : u.accounts)
		if (a && !user.empty() && a->user == user) {
			*named = !uriUser.empty();
			return a->id;
		}
	*named = false;
	return u.defaultAcc;
}

// libre's reject sends our text as the end of the head, so it must close
// the head itself: without the blank line strict peers cannot read the
// answer (baresip drops it, and the caller never learns the call ended).
int rejectSession(Call& c, uint16_t code, const char* text, const std::string& hdrs)
{
	return sipsess_reject(c.sess, code, text, "%sContent-Length: 0\r\n\r\n", hdrs.c_str());
}

// For an INVITE that has no session yet. The call ends even if the reply could not be sent; the
// returned status tells the caller about that.
[[nodiscard]] sm_status_t rejectPending(Call& c, unsigned code, const char* reason, const std::string& hdrs)
{
	const char* text = reason && *reason ? reason : sm_status_text(int(code));
	int err = replyFinal(c.pending, uint16_t(code), text, hdrs);
	disconnect(c, int(code), text);
	return err ? fromErrno(err) : SM_SUCCESS;
}

// Handles the three kinds of answer: 101 to 199 reports progress, 200 to 299 accepts with SDP, and
// 300 to 699 refuses and ends the call. 100 is not accepted because onIncomingInvite has already
// sent it. The first progress or acceptance creates the session; later ones use it.
[[nodiscard]] sm_status_t answer(Call& c, unsigned code, const char* reason, const SipMsgData* data)
{
	if (c.role != SUA_ROLE_UAS || c.state == SUA_INV_STATE_DISCONNECTED || c.state == SUA_INV_STATE_CONFIRMED ||
	    c.state == SUA_INV_STATE_CONNECTING)
		return SM_EINVALIDOP;
	if (code < 101 || code > 699)
		return SM_EINVAL;
	bool ok;
	std::string hdrs = extraHeaders(data, &ok);
	if (!ok)
		return SM_EINVAL;
	const char* text = reason && *reason ? reason : sm_status_text(int(code));
	Ua& u = ua();
	if (code >= 300) {
		if (!c.sess)
			return rejectPending(c, code, reason, hdrs);
		int err = rejectSession(c, uint16_t(code), text, hdrs);
		disconnect(c, int(code), text);
		return err ? fromErrno(err) : SM_SUCCESS;
	}
	struct mbuf* desc = nullptr;
	if (code >= 200) {
		// With the peer's offer our answer, else our offer (answered in the ACK).
		std::string sdp;
		if (c.haveOffer) {
			// The same offer passed this check when the INVITE arrived; here it is run again to
			// get the text, and the result is kept for startMedia.
			SdpResult r = sdpAnswerOffer(c.offer, localSdp(c), u.codecs, &sdp);
			c.nego = r;
		} else {
			// The peer sent no offer, so its answer arrives later through answerHandler, which
			// starts the media.
			sdp = sdpBuildOffer(localSdp(c), u.codecs);
		}
		desc = toMbuf(sdp);
		if (!desc)
			return SM_ENOMEM;
	}
	int err;
	if (!c.sess) {
		err = sipsess_accept(&c.sess, u.sock, c.pending, uint16_t(code), text, c.cuser.c_str(), "application/sdp",
				     desc, authHandler, &c, false, offerHandler, answerHandler, establishHandler,
				     infoHandler, nullptr, closeHandler, &c, "%s", hdrs.c_str());
		if (!err) {
			// The session has taken over the INVITE. Clearing `pending` also takes this call out
			// of the matching in callsGuardRequest.
			mem_deref(const_cast<struct sip_msg*>(c.pending));
			c.pending = nullptr;
		}
	} else if (code >= 200) {
		err = sipsess_answer(c.sess, uint16_t(code), text, desc, "%s", hdrs.c_str());
	} else {
		err = sipsess_progress(c.sess, uint16_t(code), text, nullptr, "%s", hdrs.c_str());
	}
	// Drops our own reference on success and failure alike; for a progress reply it is null, which
	// mem_deref accepts.
	mem_deref(desc);
	if (err) {
		sm_log(1, kSender, "Call %d: cannot answer %u: %s", c.id, code, strerror(err));
		// The caller must not be left with 100 Trying and the slot held.
		if (c.pending) {
			(void)replyFinal(c.pending, err == EBADMSG ? 400 : 500,
					 err == EBADMSG ? "Bad Request" : "Server Internal Error", "");
			disconnect(c, err == EBADMSG ? 400 : 500, strerror(err));
		} else if (code >= 200) {
			(void)rejectSession(c, 500, "Server Internal Error", "");
			disconnect(c, 500, strerror(err));
		}
		// A progress reply that fails on an existing session ends nothing: the call stays as it
		// was and can be answered again.
		return fromErrno(err);
	}
	c.lastStatus = int(code);
	c.lastStatusText = text;
	if (code >= 200) {
		setState(c, SUA_INV_STATE_CONNECTING);
		// The state callback may have hung up, in which case the media is already gone.
		if (c.state != SUA_INV_STATE_DISCONNECTED && c.haveOffer)
			startMedia(c);
	} else if (code > 100) {
		setState(c, SUA_INV_STATE_EARLY);
	}
	return SM_SUCCESS;
}

// `byeNow`: the BYE or CANCEL goes out before the call is reported
// DISCONNECTED (whose handlers may take a while), which is safe only
// outside any handler of the call's session: from work another thread
// posted.
[[nodiscard]] sm_status_t hangup(Call& c, unsigned code, const char* reason, const SipMsgData* data,
				 bool byeNow = false)
{
	// `code`, `reason` and the headers matter only while an incoming INVITE is unanswered; a BYE
	// or CANCEL goes out without them. A code below 300 cannot refuse, so it becomes 603: hanging
	// up a ringing call with code 0 sends 603, while the ring timer's 480 is sent as it is.
	if (c.state == SUA_INV_STATE_DISCONNECTED)
		return SM_EINVALIDOP;
	bool ok;
	std::string hdrs = extraHeaders(data, &ok);
	// Unlike answer(), a hang-up goes ahead when the headers are unusable and just leaves them
	// out.
	if (!ok)
		hdrs.clear();
	if (c.pending) {
		unsigned rc = code >= 300 ? code : 603;
		return rejectPending(c, rc, reason, hdrs);
	}
	int status = c.connectMs ? 200 : 487;
	if (c.role == SUA_ROLE_UAS && c.sess && !c.connectMs && c.state == SUA_INV_STATE_EARLY) {
		unsigned rc = code >= 300 ? code : 603;
		const char* text = reason && *reason ? reason : sm_status_text(int(rc));
		(void)rejectSession(c, uint16_t(rc), text, hdrs);
		status = int(rc);
	}
	// Releasing the session sends the BYE or CANCEL; the retired list does
	// it on the next turn, outside any handler of that session, unless it
	// may go now.
	if (byeNow)
		c.sess = static_cast<struct sipsess*>(mem_deref(c.sess));
	disconnect(c, status, status == 200 ? "Normal call clearing" : "");
	return SM_SUCCESS;
}

}  // namespace

Ua::Ua() = default;
Ua::~Ua() = default;

void callsInit()
{
	drainRetired();
	ua().calls.clear();
	// The table keeps this size, so the slot index is a stable id and max_calls is the limit that
	// freeSlot() enforces.
	ua().calls.resize(ua().cfg.max_calls);
}

void callsDestroy()
{
	if (!g_uaExists())
		return;
	// hangup() empties slots but does not resize the vector, so the iteration remains valid.
	for (auto& slot : ua().calls)
		if (slot)
			// Ending every call: one already ending is no fault.
			(void)hangup(*slot, 0, nullptr, nullptr);
	// Done at once rather than on the next turn, so the sessions are released before the caller
	// goes on. The drain that disconnect() posted will then find an empty list.
	drainRetired();
}

// A call that nobody answered or cancelled (or whose CANCEL was lost) must
// not ring, and hold back pages, for ever.
static void ringTimeout(void* arg)
{
	Call& c = *static_cast<Call*>(arg);
	// Answering does not stop the timer, so it may fire in an answered call; the state tells
	// whether it still rings.
	if (c.state != SUA_INV_STATE_INCOMING && c.state != SUA_INV_STATE_EARLY)
		return;
	sm_log(3, kSender, "Call %d: not answered in time, refused 480", c.id);
	(void)hangup(c, 480, "Temporarily Unavailable", nullptr);
}

// Checks come first and the record enters the table last. Up to that point, returning after a
// refusal is enough, since the unique_ptr frees the record and its media and no callback has heard
// of the call.
void onIncomingInvite(const struct sip_msg* msg)
{
	Ua& u = ua();
	if (!u.started) {
		(void)replyFinal(msg, 503, "Service Unavailable", "");
		return;
	}
	SipRequestVerdict v = sipCheckNewInvite(msg);
	if (!v.ok()) {
		sm_log(3, kSender, "Refusing a call from %s: %s", saIp(msg->src).c_str(), v.reason.c_str());
		(void)replyFinal(msg, uint16_t(v.code), v.reason.c_str(), v.hdrs);
		return;
	}
	// With a server configured, calls come only from its host.
	if (anyRegistrarConfigured() && !isRegistrarAddr(msg->src)) {
		sm_log(3, kSender, "Refusing a call from %s: not the configured server", saIp(msg->src).c_str());
		(void)replyFinal(msg, 403, "Forbidden", "");
		return;
	}
	int slot = freeSlot();
	if (slot < 0) {
		sm_log(3, kSender, "Refusing a call from %s: too many calls", saIp(msg->src).c_str());
		(void)replyFinal(msg, 486, "Busy Here", "");
		return;
	}
	auto call = std::make_unique<Call>();
	Call& c = *call;
	c.id = slot;
	c.role = SUA_ROLE_UAS;
	c.accId = matchAccount(msg, &c.accNamed);
	if (c.accId >= 0 && u.accounts[size_t(c.accId)] && !u.accounts[size_t(c.accId)]->user.empty())
		c.cuser = u.accounts[size_t(c.accId)]->user;
	c.localIp = saIp(msg->dst);
	c.remoteInfo = addrText(msg->from);
	c.localInfo = addrText(msg->to);
	c.callIdHdr = plStr(msg->callid);
	const struct sip_hdr* contact = sip_msg_hdr(msg, SIP_HDR_CONTACT);
	if (contact)
		c.remoteContact = plStr(contact->val);
	c.startMs = sm_monotonic_ms();
	std::random_device rd;
	c.sdpId = rd();
	setupSrtp(c);
	if (!parseBody(msg, &c.offer, &c.haveOffer)) {
		(void)replyFinal(msg, 400, "Bad Request", "");
		return;
	}
	c.media = factory().create(c.id, c.localIp, g_events);
	if (!c.media) {
		sm_log(1, kSender, "No media for a call from %s", saIp(msg->src).c_str());
		(void)replyFinal(msg, 500, "Internal Server Error", "");
		return;
	}
	if (c.haveOffer) {
		// Run just for its verdict, without building an answer, so that a call with no common
		// codec is refused before it rings.
		SdpResult r = sdpAnswerOffer(c.offer, localSdp(c), u.codecs, nullptr);
		if (!r.ok) {
			sm_log(3, kSender, "Refusing a call from %s: %s", saIp(msg->src).c_str(), r.why.c_str());
			(void)replyFinal(msg, 488, "Not Acceptable Here", "");
			return;
		}
	}
	// The stack's message would otherwise end with this handler, but the reply needs it later.
	// answer() drops this reference once a session exists, else drainRetired does.
	c.pending = static_cast<const struct sip_msg*>(mem_ref(const_cast<struct sip_msg*>(msg)));
	// Set directly instead of through setState(), because a new call is announced by
	// on_incoming_call and not by the state callback.
	c.state = SUA_INV_STATE_INCOMING;
	if (u.cfg.ring_timeout_ms)
		tmr_start(&c.ringTimer, u.cfg.ring_timeout_ms, ringTimeout, &c);
	u.calls[size_t(slot)] = std::move(call);
	(void)sip_reply(u.sip, msg, 100, "Trying");
	sm_log(4, kSender, "Incoming call %d from %s", c.id, c.remoteInfo.c_str());
	SipRxData rdata(msg, isRegistrarAddr(msg->src));
	if (u.cfg.cb.on_incoming_call)
		u.cfg.cb.on_incoming_call(c.accId, slot, &rdata);
	else
		// answer() logs a failure and ends the call.
		(void)answer(c, 486, nullptr, nullptr);
}

// Handles repeats and cancellation of INVITEs that have no session yet; true means the request was
// dealt with. Requests with a To tag belong to an existing dialog and are left alone.
bool callsGuardRequest(const struct sip_msg* msg)
{
	bool invite = !pl_strcmp(&msg->met, "INVITE");
	bool cancel = !pl_strcmp(&msg->met, "CANCEL");
	if ((!invite && !cancel) || pl_isset(&msg->to.tag))
		return false;
	for (auto& slot : ua().calls) {
		if (!slot || !slot->pending)
			continue;
		Call& c = *slot;
		// A retransmission, and the CANCEL of an INVITE, repeat its Call-ID, CSeq number and top
		// Via branch. The method part of the CSeq differs for CANCEL, so only the number is
		// compared. These functions return nonzero when the values differ.
		if (pl_cmp(&c.pending->callid, &msg->callid) || c.pending->cseq.num != msg->cseq.num ||
		    pl_cmp(&c.pending->via.branch, &msg->via.branch))
			continue;
		// A repeated INVITE gets another 100 and does not open a second call.
		if (invite) {
			(void)sip_reply(ua().sip, msg, 100, "Trying");
			return true;
		}
		(void)sip_reply(ua().sip, msg, 200, "OK");
		(void)replyFinal(c.pending, 487, "Request Terminated", "");
		// Comes after both replies, as it retires the record that holds the INVITE. It also
		// empties the slot being visited, so the loop returns right after.
		disconnect(c, 487, "Request Terminated");
		return true;
	}
	return false;
}

}  // namespace uacore

using namespace uacore;

// Takes effect for calls created afterwards; those in progress keep their media. The factory is
// not owned here, and null goes back to the placeholder.
void sua_set_call_media_factory(CallMediaFactory* f)
{
	g_factory = f;
}

void sua_call_setting_default(sua_call_setting* s)
{
	*s = sua_call_setting{};
}

[[nodiscard]] sm_status_t sua_call_make_call(sua_acc_id acc_id, const std::string& dst_uri, const sua_call_setting* setting,
			       const SipMsgData* msg_data, sua_call_id* call_id)
{
	if (call_id)
		*call_id = SUA_INVALID_ID;
	// A prefix test in which the scheme must be lower case. The next check keeps out characters
	// that would break the header lines the URI is written into.
	if (dst_uri.rfind("sip:", 0) != 0 && dst_uri.rfind("sips:", 0) != 0)
		return SM_EINVAL;
	if (dst_uri.find_first_of("\r\n<> ") != std::string::npos)
		return SM_EINVAL;
	sua_call_setting def;
	if (!setting)
		setting = &def;
	return onLoop([&]() -> sm_status_t {
		if (!g_uaExists() || !ua().started)
			return SM_EINVALIDOP;
		Ua& u = ua();
		if (acc_id < 0 || acc_id >= SUA_MAX_ACC || !u.accounts[size_t(acc_id)])
			return SM_EINVAL;
		Account& acc = *u.accounts[size_t(acc_id)];
		bool ok;
		std::string hdrs = extraHeaders(msg_data, &ok);
		if (!ok)
			return SM_EINVAL;
		int slot = freeSlot();
		if (slot < 0)
			return SM_ETOOMANY;
		const Transport* tp = transportOf(acc.cfg.transport_id);
		if (!tp)
			tp = defaultTransport();
		if (!tp)
			return SM_EINVALIDOP;
		auto call = std::make_unique<Call>();
		Call& c = *call;
		// Needed before the media is created and before the record enters the table, as
		// disconnect() finds the slot by this id.
		c.id = slot;
		c.role = SUA_ROLE_UAC;
		c.accId = acc_id;
		c.cuser = acc.user.empty() ? "korvane" : acc.user;
		c.localIp = saIp(tp->laddr);
		c.localInfo = acc.cfg.id;
		c.remoteInfo = dst_uri;
		c.startMs = sm_monotonic_ms();
		std::random_device rd;
		c.sdpId = rd();
		setupSrtp(c);
		// With no audio wanted there is no media object, and the offer carries port 0.
		if (setting->aud_cnt > 0) {
			c.media = factory().create(c.id, c.localIp, g_events);
			if (!c.media)
				return SM_ENOMEM;
		}
		struct mbuf* desc = nullptr;
		// Without an offer the INVITE has no body. The peer then offers in its 2xx, and
		// offerHandler writes the answer.
		if (!(setting->flag & SUA_CALL_NO_SDP_OFFER)) {
			desc = toMbuf(sdpBuildOffer(localSdp(c), u.codecs));
			if (!desc)
				return SM_ENOMEM;
		}
		// Over TLS the INVITE goes through the registrar's TLS port even
		// for a "sip:" target.
		std::string route;
		// With regHost H and an empty reqUri, the route is sip:H;transport=tls;lr in angle
		// brackets; a non-empty reqUri takes the place of the part before ";lr". A "sips:" target
		// gets no route.
		if (tp->type == SUA_TRANSPORT_TLS && dst_uri.rfind("sip:", 0) == 0 && !acc.regHost.empty())
			route = "<" + (acc.reqUri.empty() ? "sip:" + acc.regHost + ";transport=tls" : acc.reqUri) + ";lr>";
		const char* routev[1] = {route.c_str()};
		// Stored before connecting, so the handlers find the call by its id. `c` stays valid
		// because the record itself does not move.
		u.calls[size_t(slot)] = std::move(call);
		int err = sipsess_connect(&c.sess, u.sock, dst_uri.c_str(), nullptr, acc.cfg.id.c_str(), c.cuser.c_str(),
					  route.empty() ? nullptr : routev, route.empty() ? 0 : 1, "application/sdp", desc,
					  authHandler, &c, false, offerHandler, answerHandler, progressHandler,
					  establishHandler, infoHandler, nullptr, closeHandler, &c, "%s", hdrs.c_str());
		mem_deref(desc);
		if (err) {
			sm_log(1, kSender, "Cannot call %s: %s", dst_uri.c_str(), strerror(err));
			// Frees the record directly, without disconnect(): no state was reported, so the
			// caller learns of the failure from the returned status alone. `c` must not be used
			// after this.
			u.calls[size_t(slot)].reset();
			return fromErrno(err);
		}
		c.callIdHdr = sip_dialog_callid(sipsess_dialog(c.sess));
		if (call_id)
			*call_id = slot;
		// The answer may be back before this returns to the placer.
		if (setting->on_placed)
			setting->on_placed(slot);
		// Reported after the id has been handed over, so a state handler deals with a call its
		// placer can already name.
		setState(c, SUA_INV_STATE_CALLING);
		return SM_SUCCESS;
	});
}

[[nodiscard]] sm_status_t sua_call_answer(sua_call_id call_id, unsigned code, const char* reason, const SipMsgData* msg_data)
{
	return onLoop([&]() -> sm_status_t {
		Call* c = callOf(call_id);
		if (!c)
			return SM_EINVAL;
		return answer(*c, code, reason, msg_data);
	});
}

// Gives SM_EINVAL once the slot is empty, and SM_EINVALIDOP when called from the call's own
// DISCONNECTED callback, where the record is still in its slot.
[[nodiscard]] sm_status_t sua_call_hangup(sua_call_id call_id, unsigned code, const char* reason, const SipMsgData* msg_data)
{
	return onLoop([&]() -> sm_status_t {
		Call* c = callOf(call_id);
		if (!c)
			return SM_EINVAL;
		return hangup(*c, code, reason, msg_data);
	});
}

void sua_call_hangup_all()
{
	// From another thread the work runs on its own turn of the loop, in no
	// session's handler: the far ends get their BYE first.
	const bool byeNow = !SipLoop::get().onLoopThread();
	// Without a user agent there is no call to end.
	(void)onLoop([byeNow]() -> sm_status_t {
		if (!g_uaExists())
			return SM_EINVALIDOP;
		for (auto& slot : ua().calls)
			if (slot)
				// Ending every call: one already ending is no fault.
				(void)hangup(*slot, 0, nullptr, nullptr, byeNow);
		return SM_SUCCESS;
	});
}

bool sua_call_is_active(sua_call_id call_id)
{
	return SipLoop::get().call<bool>(
		[&] {
			Call* c = callOf(call_id);
			return c && c->state != SUA_INV_STATE_DISCONNECTED;
		},
		false);
}

// Fills a copy on the loop, so the values belong together. An ended call can be read from its
// DISCONNECTED callback but not after disconnect() has emptied the slot.
[[nodiscard]] sm_status_t sua_call_get_info(sua_call_id call_id, sua_call_info* info)
{
	if (!info)
		return SM_EINVAL;
	return onLoop([&]() -> sm_status_t {
		Call* c = callOf(call_id);
		if (!c)
			return SM_EINVAL;
		*info = sua_call_info{};
		info->id = c->id;
		info->role = c->role;
		info->acc_id = c->accId;
		info->acc_named = c->accNamed;
		info->local_info = c->localInfo;
		info->local_contact = c->localContact;
		info->remote_info = c->remoteInfo;
		info->remote_contact = c->remoteContact;
		info->call_id = c->callIdHdr;
		info->state = c->state;
		info->state_text = stateText(c->state);
		info->last_status = c->lastStatus;
		info->last_status_text = c->lastStatusText;
		info->media_status = c->mediaStatus;
		info->media_dir = c->mediaStarted ? c->nego.dir : SM_MEDIA_DIR_NONE;
		info->codec_id = c->nego.ok ? c->nego.codec.id : std::string();
		info->conf_slot = c->media ? c->media->confSlot() : -1;
		// Durations run up to now for a live call and stop at endMs for an ended one. 61250 ms is
		// returned as 61 seconds and 250 milliseconds; a call that was never answered has a
		// connect duration of 0.
		uint64_t end = c->endMs ? c->endMs : sm_monotonic_ms();
		uint64_t total = end - c->startMs;
		uint64_t conn = c->connectMs ? end - c->connectMs : 0;
		info->total_duration = {long(total / 1000), long(total % 1000)};
		info->connect_duration = {long(conn / 1000), long(conn % 1000)};
		return SM_SUCCESS;
	});
}

unsigned sua_call_get_count()
{
	return SipLoop::get().call<unsigned>(
		[] {
			// Counts occupied slots, so a call is included during its DISCONNECTED callback but
			// not while it waits on the retired list.
			unsigned n = 0;
			if (g_uaExists())
				for (const auto& c : ua().calls)
					n += c ? 1 : 0;
			return n;
		},
		0u);
}

unsigned sua_call_get_max_count()
{
	return SipLoop::get().call<unsigned>([] { return g_uaExists() ? unsigned(ua().calls.size()) : 0u; }, 0u);
}

// *count is the room in `ids` on entry and the number written on return. Calls that do not fit are
// left out without an error.
[[nodiscard]] sm_status_t sua_enum_calls(sua_call_id ids[], unsigned* count)
{
	if (!ids || !count)
		return SM_EINVAL;
	return onLoop([&]() -> sm_status_t {
		unsigned n = 0;
		if (g_uaExists())
			for (const auto& c : ua().calls)
				if (c && n < *count)
					ids[n++] = c->id;
		*count = n;
		return SM_SUCCESS;
	});
}

int sua_call_get_conf_port(sua_call_id call_id)
{
	return SipLoop::get().call<int>(
		[&] {
			Call* c = callOf(call_id);
			return c && c->media ? c->media->confSlot() : -1;
		},
		-1);
}

// The call owns the returned object and destroys it in disconnect(), so the pointer must not be
// used once the call has ended.
CallMedia* sua_call_get_media(sua_call_id call_id)
{
	return SipLoop::get().call<CallMedia*>(
		[&] {
			Call* c = callOf(call_id);
			return c ? c->media.get() : nullptr;
		},
		nullptr);
}
