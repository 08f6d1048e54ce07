/*
 * Screens a received SIP request and returns either an empty verdict, meaning accept, or a status
 * code, reason phrase and extra header lines for the refusal. The checks run in a fixed order and
 * the first failure decides the answer, so later ones can rely on what earlier ones established.
 * Headers that may repeat are walked with sip_msg_hdr_apply(), whose handlers return true to stop
 * the walk and report through a variable on the caller's stack. The check for a new INVITE adds
 * what a dialog needs and ends with a trial build of one.
 */
#include "SipRequestCheck.h"

#include "ReInclude.h"

#include <cstdint>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

SipRequestVerdict refuse(int code, std::string reason, std::string hdrs = {})
{
	return {code, std::move(reason), std::move(hdrs)};
}

bool isLws(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A decimal number of at most 32 bits, nothing else: no sign, no blank
// inside, no overflow (the stack's own reader wraps silently).
bool readU32(const char* p, size_t n, uint32_t* out)
{
	// Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum, so the range test
	// after the loop is exact: 4294967296 is added up whole, then refused. Leading zeros count
	// towards the ten.
	if (n == 0 || n > 10)
		return false;
	uint64_t v = 0;
	for (size_t i = 0; i < n; i++) {
		if (p[i] < '0' || p[i] > '9')
			return false;
		v = v * 10 + uint64_t(p[i] - '0');
	}
	if (v > UINT32_MAX)
		return false;
	*out = uint32_t(v);
	return true;
}

bool schemeIsSip(const struct pl& scheme)
{
	return !pl_strcasecmp(&scheme, "sip") || !pl_strcasecmp(&scheme, "sips");
}

// Scheme of the raw Request-URI, also when the stack could not split it.
bool requestUriIsSip(const struct sip_msg* msg)
{
	if (pl_isset(&msg->uri.scheme))
		return schemeIsSip(msg->uri.scheme);
	struct pl scheme = msg->ruri;
	const char* colon = pl_strchr(&scheme, ':');
	if (!colon)
		return false;
	// Only the local copy is cut at the first colon: "tel:123" becomes "tel" and is refused, while
	// msg->ruri stays whole.
	scheme.l = size_t(colon - scheme.p);
	return schemeIsSip(scheme);
}

// "CSeq: 1*DIGIT LWS method", the method being the request's.
bool cseqValid(const struct sip_msg* msg)
{
	// Used without a null test because sipCheckRequest() has already counted exactly one CSeq
	// header.
	const struct sip_hdr* h = sip_msg_hdr(msg, SIP_HDR_CSEQ);
	const char* p = h->val.p;
	size_t n = h->val.l, i = 0;
	while (i < n && p[i] >= '0' && p[i] <= '9')
		i++;
	uint32_t num;
	if (!readU32(p, i, &num))
		return false;
	size_t digitsEnd = i;
	while (i < n && isLws(p[i]))
		i++;
	// For "12 INVITE" digitsEnd is 2 and the method starts at 3. "12INVITE" has no blank after the
	// digits and "12 " has no method; both are refused.
	if (i == digitsEnd || i == n)
		return false;
	size_t metStart = i;
	while (i < n && !isLws(p[i]))
		i++;
	size_t metLen = i - metStart;
	while (i < n && isLws(p[i]))
		i++;
	// Nothing but blanks may follow the method, and memcmp() compares case: "invite" does not
	// match INVITE.
	return i == n && metLen == msg->met.l && memcmp(p + metStart, msg->met.p, metLen) == 0;
}

struct ClenState {
	bool bad = false;
	bool seen = false;
	uint32_t value = 0;
};

bool clenHandler(const struct sip_hdr* hdr, const struct sip_msg*, void* arg)
{
	auto* s = static_cast<ClenState*>(arg);
	uint32_t v;
	// Repeated headers pass only when their values agree: 10 and 10 is accepted, 10 and 12 is bad.
	if (!readU32(hdr->val.p, hdr->val.l, &v) || (s->seen && v != s->value)) {
		s->bad = true;
		return true;
	}
	s->seen = true;
	s->value = v;
	return false;
}

struct RequireState {
	std::string tags;
	bool bad = false;  // a tag that is no token: never echoed back
};

bool isTokenChar(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
	       strchr("-.!%*_+`'~", c) != nullptr;
}

bool requireHandler(const struct sip_hdr* hdr, const struct sip_msg*, void* arg)
{
	auto* s = static_cast<RequireState*>(arg);
	// One header may carry several comma-separated tags.
	const char* p = hdr->val.p;
	size_t n = hdr->val.l, i = 0;
	while (i < n) {
		while (i < n && (isLws(p[i]) || p[i] == ','))
			i++;
		size_t start = i;
		while (i < n && p[i] != ',' && !isLws(p[i]))
			i++;
		for (size_t k = start; k < i; k++) {
			// strchr() also finds the terminating NUL of its set, so isTokenChar() alone would
			// accept a NUL byte.
			if (p[k] == '\0' || !isTokenChar(p[k])) {
				s->bad = true;
				return true;
			}
		}
		if (i > start) {
			if (!s->tags.empty())
				s->tags += ", ";
			// The list grows across all Require headers: "a,b" followed by "c" gives "a, b, c",
			// ready for the Unsupported line.
			s->tags.append(p + start, i - start);
		}
	}
	return false;
}

// Shared by Contact and Record-Route. It is not called when the header is absent, so the flag
// stays false and a request without Record-Route passes.
bool routeHandler(const struct sip_hdr* hdr, const struct sip_msg*, void* arg)
{
	struct sip_addr addr;
	if (sip_addr_decode(&addr, &hdr->val) || !schemeIsSip(addr.uri.scheme) || !pl_isset(&addr.uri.host)) {
		*static_cast<bool*>(arg) = true;
		return true;
	}
	return false;
}

}  // namespace

SipRequestVerdict sipCheckRequest(const sip_msg* msg)
{
	struct HeaderRule {
		enum sip_hdrid id;
		const char* name;
	};
	static const HeaderRule kOnce[] = {
		{SIP_HDR_CALL_ID, "Call-ID"},
		{SIP_HDR_FROM, "From"},
		{SIP_HDR_TO, "To"},
		{SIP_HDR_CSEQ, "CSeq"},
	};
	for (const auto& r : kOnce) {
		uint32_t n = sip_msg_hdr_count(msg, r.id);
		if (n == 0)
			return refuse(400, std::string("Missing ") + r.name + " header");
		if (n > 1)
			return refuse(400, std::string("Duplicate ") + r.name + " header");
	}
	if (!pl_isset(&msg->callid))
		return refuse(400, "Bad Call-ID header");
	if (!cseqValid(msg))
		return refuse(400, "Bad CSeq header");
	ClenState clen;
	(void)sip_msg_hdr_apply(msg, true, SIP_HDR_CONTENT_LENGTH, clenHandler, &clen);
	if (clen.bad)
		return refuse(400, "Bad Content-Length header");
	if (!requestUriIsSip(msg))
		return refuse(416, "Unsupported URI Scheme");
	bool ack = !pl_strcmp(&msg->met, "ACK");
	bool cancel = !pl_strcmp(&msg->met, "CANCEL");
	// ACK and CANCEL ignore Require: they cannot be refused for it.
	if (!ack && !cancel) {
		RequireState req;
		(void)sip_msg_hdr_apply(msg, true, SIP_HDR_REQUIRE, requireHandler, &req);
		if (req.bad)
			return refuse(400, "Bad Require header");
		// Any tag at all leads to 420. A Require header holding just commas or blanks leaves the
		// list empty and passes.
		if (!req.tags.empty())
			return refuse(420, "Bad Extension", "Unsupported: " + req.tags + "\r\n");
	}
	// msg_ctype_cmp() returns true on a match, the reverse of pl_strcmp(), so == 0 selects a body
	// that is not application/sdp. An INVITE without a body passes.
	if (!pl_strcmp(&msg->met, "INVITE") && mbuf_get_left(msg->mb) > 0 &&
	    msg_ctype_cmp(&msg->ctyp, "application", "sdp") == 0)
		return refuse(415, "Unsupported Media Type", "Accept: application/sdp\r\n");
	return {};
}

SipRequestVerdict sipCheckNewInvite(const sip_msg* msg)
{
	if (!pl_isset(&msg->from.tag))
		return refuse(400, "Missing From tag");
	if (sip_msg_hdr_count(msg, SIP_HDR_CONTACT) != 1)
		return refuse(400, "Bad Contact header");
	bool badContact = false;
	(void)sip_msg_hdr_apply(msg, true, SIP_HDR_CONTACT, routeHandler, &badContact);
	if (badContact)
		return refuse(400, "Bad Contact header");
	bool badRoute = false;
	(void)sip_msg_hdr_apply(msg, true, SIP_HDR_RECORD_ROUTE, routeHandler, &badRoute);
	if (badRoute)
		return refuse(400, "Bad Record-Route header");
	// Whatever else the session needs of the request: build its dialog once.
	struct sip_dialog* dlg = nullptr;
	int err = sip_dialog_accept(&dlg, msg);
	// Released whether or not the build succeeded, as mem_deref() accepts null; err alone decides
	// the verdict.
	mem_deref(dlg);
	if (err)
		return refuse(400, "Bad Request");
	return {};
}
