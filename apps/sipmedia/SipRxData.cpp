/*
 * Copies a decoded SIP message into plain strings and numbers once, in the constructor, and
 * answers later queries from those copies. Only msg_ still points at the stack's own message, so
 * it is the one member tied to that message's lifetime. Header lookups walk the copied list in
 * received order and treat compact and long names as equal.
 */
#include "SipRxData.h"

#include "ReInclude.h"

#include <cstdio>
#include <strings.h>

namespace {

std::string str(const struct pl& pl)
{
	return pl.p ? std::string(pl.p, pl.l) : std::string();
}

// RFC 3261 compact header names.
std::string_view longName(std::string_view name)
{
	if (name.size() != 1)
		return name;
	// Setting bit 0x20 lowers an ASCII letter, so 'F' (0x46) becomes 'f' (0x66) and both give
	// "From".
	switch (name[0] | 0x20) {
	case 'i': return "Call-ID";
	case 'm': return "Contact";
	case 'e': return "Content-Encoding";
	case 'l': return "Content-Length";
	case 'c': return "Content-Type";
	case 'f': return "From";
	case 's': return "Subject";
	case 'k': return "Supported";
	case 't': return "To";
	case 'v': return "Via";
	case 'o': return "Event";
	default: return name;
	}
}

bool sameName(std::string_view a, std::string_view b)
{
	a = longName(a);
	b = longName(b);
	// The size test comes first because the views need not end in NUL; it keeps strncasecmp()
	// within both.
	return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

SipRxData::SipRxData(const sip_msg* msg, bool fromRegistrar) : msg_(msg), fromRegistrar_(fromRegistrar)
{
	request_ = msg->req;
	if (request_) {
		method_ = str(msg->met);
		requestUri_ = str(msg->ruri);
	} else {
		status_ = msg->scode;
	}
	cseq_ = msg->cseq.num;
	cseqMethod_ = str(msg->cseq.met);
	callId_ = str(msg->callid);
	// The raw text starts at the first token of the start line: the method of a request, the
	// version of a response.
	const char* begin = request_ ? msg->met.p : msg->ver.p;
	const char* end = reinterpret_cast<const char*>(msg->mb->buf) + msg->mb->end;
	if (begin && end > begin)
		raw_.assign(begin, end);
	// Decoding leaves the buffer position after the headers, so what remains is the body.
	body_.assign(reinterpret_cast<const char*>(mbuf_buf(msg->mb)), mbuf_get_left(msg->mb));
	char ip[64] = "";
	if (sa_isset(&msg->src, SA_ADDR))
		sa_ntop(&msg->src, ip, sizeof ip);
	srcIp_ = ip;
	srcPort_ = sa_port(&msg->src);
	transport_ = sip_transp_name(msg->tp);
	for (struct le* le = msg->hdrl.head; le; le = le->next) {
		auto* hdr = static_cast<const struct sip_hdr*>(le->data);
		headers_.push_back({str(hdr->name), str(hdr->val)});
	}
}

std::optional<std::string> SipRxData::header(std::string_view name) const
{
	for (const auto& h : headers_)
		if (sameName(h.name, name))
			return h.value;
	return std::nullopt;
}

std::vector<std::string> SipRxData::headers(std::string_view name) const
{
	std::vector<std::string> out;
	for (const auto& h : headers_)
		if (sameName(h.name, name))
			out.push_back(h.value);
	return out;
}

std::string SipRxData::info() const
{
	char buf[160];
	// snprintf() cuts the text at 159 characters, so an overlong method shortens the line and
	// cannot overrun the buffer.
	if (request_)
		snprintf(buf, sizeof buf, "Request msg %s/cseq=%u (rdata%p)", method_.c_str(), cseq_,
			 static_cast<const void*>(this));
	else
		snprintf(buf, sizeof buf, "Response msg %d/%s/cseq=%u (rdata%p)", status_, cseqMethod_.c_str(), cseq_,
			 static_cast<const void*>(this));
	return buf;
}

std::string sm_rx_data_get_info(const SipRxData* rdata)
{
	return rdata ? rdata->info() : std::string();
}
